// The orders of a remote work area: the active order list (the orders the
// platform numbers 1, 2, 3 ...), the current order the server follows,
// taking an order out of the list or out of the table, the scopes that go
// with it and the cached key position and key count.
//
// An order is named on the wire by its index in the work area's order
// array. Under ZENCDX an order is a bag and a tag; under ZENNTX every order
// is a bag of its own with an empty tag. Every name the platform hands over
// is reduced by orderNameFromPath and compared without regard to the case
// of ASCII letters.
//
// Everything here runs under the library lock (the table's wrappers).
#pragma once

#include <cstdint>

#include "client/driver/work_area.h"
#include "platform/workarea.h"

namespace zen {

// --- Operations of the table ------------------------------------------------

// Adds the bag's orders to the active order list; focuses one (and goes to
// the top) when no order is current.
uint16_t OrdListAdd(plat::WorkArea* area, plat::OrderInfo* info);
// Empties the active order list and selects natural order; clears every
// scope. Under ZENCDX with the structural index opened automatically, the
// structural bag's orders are put back into the list.
uint16_t OrdListClear(plat::WorkArea* area);
// Takes the bag's order out of the active order list.
uint16_t OrdListDel(plat::WorkArea* area, plat::OrderInfo* info);
// Makes an order current (by name, by list position, 0: natural order);
// info->result receives the name of the order current before ("" none).
// The current order changes only when the server accepted REQ_SET_ORDER;
// a failed request leaves it as it was and its status is answered.
uint16_t OrdListFocus(plat::WorkArea* area, plat::OrderInfo* info);
// Removes the order from the table.
uint16_t OrdDestroy(plat::WorkArea* area, plat::OrderInfo* info);
// OrderInfo: see order_info.h.

// --- Internal operations ----------------------------------------------------

// Removes one order (name: the tag under ZENCDX, the bag under ZENNTX; bag
// may be empty under ZENCDX) from the server and from the work area. An
// unknown order raises "ZEN" 1251 without a work area.
uint16_t dropOrder(ZenWorkArea* area, std::string_view name, std::string_view bag);
// Clears the scopes of every order; when any was set, tells the server once
// and drops both key caches.
void clearAreaScopes(ZenWorkArea* area);
// Clears the scope flags of one order and releases its scope values.
void clearOrderScopes(ZenOrder& order);

void dropKeyPosCache(ZenWorkArea* area);
void dropKeyCountCache(ZenWorkArea* area);
void dropKeyCaches(ZenWorkArea* area);
// Drops each cached key value unless it was taken raw.
void expireKeyCaches(ZenWorkArea* area);

} // namespace zen
