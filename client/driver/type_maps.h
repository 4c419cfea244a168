// Maps between the platform's value kinds and field descriptions and the
// driver's column type codes, and the comparison of a record value with a
// sought value.
#pragma once

#include <cstdint>

#include "platform/item.h"
#include "platform/workarea.h"

namespace zen {

// The column type of a value: integer or long 2, double 2050, date 8,
// logical 4, text 1, memo 64; any other kind its platform type letter.
int16_t itemColumnType(const plat::Item& value);

// The column type of a platform field: its driver type code when it has
// one (typeExt, set by the open from the server's record), else by its
// letter: N with no decimals and length at most 9 gives 2, any other N
// 2048; D 8; L 4; C 1; M 64 (a driver code 65, the second memo kind, also
// gives 64). Any other letter, or a driver type code that is not one of 1,
// 2, 4, 8, 64, 65 and 2048, raises "ZEN" 1020 without a work
// area ("rddExtendType", "Unsupported field type") and answers 0.
int16_t rddExtendType(const plat::FieldInfo& field);

// The platform field letter of a column type: 1 C, 2 N, 4 L, 8 D, 64 M,
// 2048 and 2050 N; any other type 0 (none).
char columnItemType(int16_t type);

// 0 when the record value equals the sought value (a sought text that is a
// prefix of the record text matches), non-zero otherwise.
int compareItems(const plat::Item& record, const plat::Item& sought, int decimals);

} // namespace zen
