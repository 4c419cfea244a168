// Scopes of a remote work area's orders: the copy of each scope value that
// the order keeps, the scope request (REQ_SCOPE) that bounds the order's
// keys on the server, and the table operations that set, clear and report
// the current order's scopes (slots 77, 71 and 74).
//
// REQ_SCOPE names no order: the server relates it to the controlling
// order, and keeps each order's scopes while another order is current. So
// a scope of the current order is sent at once; one of another order is
// kept with its order (kOrdScopeUnsent) and sent when that order becomes
// current. A scope set that the server refuses restores the value the
// order kept before, so that client and server keep the same scope.
//
// Everything here runs under the library lock.
#pragma once

#include <cstdint>

#include "client/driver/work_area.h"
#include "platform/item.h"
#include "platform/workarea.h"

namespace zen {

// paramA of REQ_SCOPE.
inline constexpr uint32_t kScopeSetTop = 0;
inline constexpr uint32_t kScopeSetBottom = 1;
inline constexpr uint32_t kScopeClearTop = 2;
inline constexpr uint32_t kScopeClearBottom = 3;
inline constexpr uint32_t kScopeClearBoth = 4;
// Bytes the request buffer holds beyond a text scope value.
inline constexpr uint32_t kScopeRequestSpare = 30;

// Copies a number, a text, a logical or a date into target: a
// floating-point number, and an integer of the long kind, as a
// floating-point number (width and decimals kept); other integers as they
// are. Any other kind copies nothing and answers false.
bool itemCopyTyped(plat::Item& target, const plat::Item& source);

// Sets (value not NIL) or clears (NIL or null) the top (which 0) or bottom
// (other) scope of order orderIndex (-1: none, nothing but the write-back).
uint16_t ZenScopeSet(ZenWorkArea* area, uint16_t which, const plat::Item* value, int16_t orderIndex);
// ZenScopeSet without the write-back, for a valid order index and a value
// that is not NIL: the kind check ("ZEN" 1020, "SCOPE expression"), the
// growth of the request buffer for a text (its failure raised under
// bufferOperationKey), the copy the order keeps (itemCopyTyped) and
// REQ_SCOPE. A value the server refuses gives the order its previous
// value back. Answers the status; a refusal by the server is a success,
// told through refused when it is given.
uint16_t setScopeValue(ZenWorkArea* area, uint16_t which, const plat::Item& value, int16_t orderIndex,
                       uint16_t bufferOperationKey, bool* refused = nullptr);
// A copy of the top (which 0) or bottom scope value, NIL when not set.
void getScopeItem(ZenWorkArea* area, uint16_t which, plat::Item& result, int16_t orderIndex);
// Clears the top (0), bottom (1) or both (2) scopes of the order and tells
// the server; nothing for order index -1.
void clearScopeOfOrder(ZenWorkArea* area, uint16_t which, int16_t orderIndex);
// Releases the scope values of order and clears its flags 4 and 8 (which
// 2: both, paramA 4), the top (which 0, paramA 2) or the bottom (any other
// which, paramA 3), and sends REQ_SCOPE whether or not the scope was set;
// its status is ignored. The key caches go afterwards. order must be one
// of area's orders.
void clearScopeSend(ZenWorkArea* area, ZenOrder& order, uint16_t which);

// When the order orderIndex (the current one) has scopes the server has
// not been sent (kOrdScopeUnsent): clears both on the server and sends the
// ones the order keeps; the statuses are ignored. Nothing otherwise.
void sendPendingScopes(ZenWorkArea* area, int16_t orderIndex);

uint16_t dbSetScope(plat::WorkArea* area, const plat::Item& scope);
uint16_t dbClearScope(plat::WorkArea* area);
uint16_t dbScopeInfo(plat::WorkArea* area, uint16_t which, plat::Item& result);

} // namespace zen
