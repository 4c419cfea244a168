// Type maps between platform values and column types, and compareItems
// (see type_maps.h).
#include "client/driver/type_maps.h"

#include <algorithm>
#include <cmath>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/work_area.h"

namespace zen {
namespace {

// The largest length of an N field that still fits a 32-bit integer.
constexpr uint16_t kIntegerFieldMaxLen = 9;
// Exclusive limit on the size of a double before it is cast to int32_t; the cast is undefined for
// values the type can't hold.
constexpr double kInt32Bound = 2147483648.0;

// itemColumnType gives a number only these two codes, so the field type kTypeNumeric need not be
// listed here.
bool isNumericType(int16_t type) { return type == kTypeInteger || type == kTypeNumericFromDouble; }

// Negative decimals ask for an exact comparison: the value passes through unrounded.
double rounded(double value, int decimals) { return decimals >= 0 ? roundServerNumber(value, decimals) : value; }

int compareRounded(double a, double b, int decimals) { return rounded(a, decimals) == rounded(b, decimals) ? 0 : 1; }

} // namespace

// Long and integer numbers share kTypeInteger, so compareItems has to look at the number kind
// again to tell them apart.
int16_t itemColumnType(const plat::Item& value) {
    switch (value.type()) {
    case plat::ItemType::Number:
        return value.asNumber().kind == plat::NumberKind::Double ? kTypeNumericFromDouble : kTypeInteger;
    case plat::ItemType::Date: return kTypeDate;
    case plat::ItemType::Logical: return kTypeLogical;
    case plat::ItemType::String: return value.typeCode() == 'M' ? kTypeMemo : kTypeCharacter;
    default: return static_cast<int16_t>(value.typeCode());
    }
}

// A server type code wins over the platform letter. On an unknown type the error is raised first
// and 0 comes back, which WapCreate takes as a failed lay-out.
int16_t rddExtendType(const plat::FieldInfo& field) {
    if (field.typeExt != 0) {
        // The server's own type code, when it is one the driver knows.
        switch (static_cast<int16_t>(field.typeExt)) {
        case kTypeCharacter:
        case kTypeInteger:
        case kTypeLogical:
        case kTypeDate:
        case kTypeMemo:
        case kTypeNumeric: return static_cast<int16_t>(field.typeExt);
        case kTypeMemoText: return kTypeMemo; // the second memo kind shows as a memo
        default:
            raiseZenErrorNoArea(kSubsysZen, kErrInvalidDatatype, msg::kOpRddExtendType, msg::kDetUnsupportedFieldType);
            return 0;
        }
    }
    switch (field.type) {
    // Nine digits reach at most 999999999, which fits 32 bits; ten digits could hold 9999999999,
    // so N of length 10 becomes kTypeNumeric even without decimals.
    case 'N': return field.dec == 0 && field.len <= kIntegerFieldMaxLen ? kTypeInteger : kTypeNumeric;
    case 'D': return kTypeDate;
    case 'L': return kTypeLogical;
    case 'C': return kTypeCharacter;
    case 'M': return kTypeMemo;
    default:
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidDatatype, msg::kOpRddExtendType, msg::kDetUnsupportedFieldType);
        return 0;
    }
}

char columnItemType(int16_t type) {
    switch (type) {
    case kTypeCharacter: return 'C';
    case kTypeInteger:
    case kTypeNumeric:
    case kTypeNumericFromDouble: return 'N';
    case kTypeLogical: return 'L';
    case kTypeDate: return 'D';
    case kTypeMemo: return 'M';
    default: return 0;
    }
}

int compareItems(const plat::Item& record, const plat::Item& sought, int decimals) {
    const int16_t a = itemColumnType(record);
    const int16_t b = itemColumnType(sought);
    // Values of different types never match, except that integer and double may be compared with
    // each other.
    if (a != b && !(isNumericType(a) && isNumericType(b))) return 1;
    switch (a) {
    case kTypeCharacter: {
        const std::string& r = record.asString();
        const std::string& s = sought.asString();
        // The sought text decides the length compared: "AB" matches a record "ABC", "ABC" does not
        // match "AB", and an empty sought text matches every record text.
        if (r.size() < s.size()) return 1;
        return r.compare(0, s.size(), s) == 0 ? 0 : 1;
    }
    case kTypeInteger:
    case kTypeNumericFromDouble: {
        const plat::Number r = record.asNumber();
        const plat::Number s = sought.asNumber();
        // Longs on either side, and doubles in the record, are compared as doubles under the
        // caller's decimals. What remains below is a plain integer record value.
        if (r.kind == plat::NumberKind::Long || s.kind == plat::NumberKind::Long ||
            r.kind == plat::NumberKind::Double)
            return compareRounded(r.asDouble(), s.asDouble(), decimals);
        const int32_t ri = static_cast<int32_t>(r.i);
        if (s.kind != plat::NumberKind::Double) return ri == static_cast<int32_t>(s.i) ? 0 : 1;
        // An integer record ignores decimals and is compared with the sought double rounded to a
        // whole number, so 3 matches 2.6.
        const double whole = roundDecimals(s.d, 0);
        // The negated test also catches NaN, for which every ordered comparison is false, before
        // the cast.
        if (!(std::fabs(whole) < kInt32Bound)) return 1; // no 32-bit integer equals it
        return ri == static_cast<int32_t>(whole) ? 0 : 1;
    }
    case kTypeLogical: return record.asLogical() == sought.asLogical() ? 0 : 1;
    case kTypeDate: return record.asDate().julian == sought.asDate().julian ? 0 : 1;
    // Two memos end here too, so they count as different even when their contents agree.
    default: return 1;
    }
}

} // namespace zen
