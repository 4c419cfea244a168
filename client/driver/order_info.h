// The answers of the platform's order-information codes (OrderInfo, slot
// 68) for a remote work area. Most come from the order records; the key
// value asks the server (REQ_KEY_VALUE), and so do the key position and the
// key count of an order (REQ_KEY_POSITION, REQ_KEY_COUNT, or the go to a
// key position, see key_positions.h); a new descending setting of the
// current order is told to it (REQ_SET_DESCEND).
//
// Everything here runs under the library lock (the table's wrappers).
#pragma once

#include <cstdint>

#include "platform/workarea.h"

namespace zen {

// The codes this driver answers.
inline constexpr uint16_t kOrdInfoCondition = 1;
inline constexpr uint16_t kOrdInfoExpression = 2;
inline constexpr uint16_t kOrdInfoKeyPosition = 3;
inline constexpr uint16_t kOrdInfoRecNo = 4;
inline constexpr uint16_t kOrdInfoName = 5;
inline constexpr uint16_t kOrdInfoNumber = 6;
inline constexpr uint16_t kOrdInfoBagName = 7;
inline constexpr uint16_t kOrdInfoBagExt = 8;
inline constexpr uint16_t kOrdInfoCount = 9;
inline constexpr uint16_t kOrdInfoIsCondition = 11;
inline constexpr uint16_t kOrdInfoDescending = 12;
inline constexpr uint16_t kOrdInfoUnique = 13;
inline constexpr uint16_t kOrdInfoFullPath = 20;
inline constexpr uint16_t kOrdInfoKeyCount = 26;
inline constexpr uint16_t kOrdInfoKeyValue = 38;
inline constexpr uint16_t kOrdInfoTopScope = 39;
inline constexpr uint16_t kOrdInfoBottomScope = 40;
inline constexpr uint16_t kOrdInfoClearTopScope = 41;
inline constexpr uint16_t kOrdInfoClearBottomScope = 42;
inline constexpr uint16_t kOrdInfoRawKeyPosition = 51;
inline constexpr uint16_t kOrdInfoRawKeyCount = 52;
inline constexpr uint16_t kOrdInfoSetScopes = 109;
inline constexpr uint16_t kOrdInfoClearScopes = 110;

// Answers into info->result. Every code answers success except the key
// value, the key position and the key count when their request fails: the
// failure (the exchange's status, its error already raised) is the answer
// and info->result is left as it was, so that a failure never reads as a
// position or a count.
uint16_t OrderInfo(plat::WorkArea* area, uint16_t infoCode, plat::OrderInfo* info);

} // namespace zen
