// Packing of the SQL parameter block (see sql_params.h and sql_text.h).
#include "client/functions/sql_params.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/common/call_frame.h"
#include "client/common/encoding.h"
#include "client/common/national.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/session/session.h"
#include "client/session/sql_text.h"

namespace zen {
namespace {

// Room below which no record is attempted.
constexpr size_t kMinRecordRoom = 16;
// A record: i16 type, u32 length, then the data.
constexpr size_t kRecordHead = 6;
// A string record's data begins with its u16 encoding.
constexpr size_t kStringHead = 2;
// The text of a string record must fit with this many bytes to spare.
constexpr size_t kStringSpare = 10;
// Added to the first two digit pairs only. 15 March 2024 has the digits 20240315 and packs as 120,
// 124, 3, 15.
constexpr uint8_t kPackedBias = 100;

// Low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Sending the low half first keeps the whole value little-endian, in line with put16.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// The packed date from the date's eight digit characters (YYYYMMDD; an
// empty date's characters are blanks).
void putPackedDate(std::vector<uint8_t>& out, const plat::Date& d) {
    char digits[16];
    if (d.empty()) {
        std::memset(digits, ' ', 8);
    } else {
        int y = 0, m = 0, day = 0;
        d.toYmd(y, m, day);
        // The remainders bound each field's width, so the text is eight characters and every digit
        // pair sits at a fixed position.
        std::snprintf(digits, sizeof digits, "%04d%02d%02d", y % 10000, m % 100, day % 100);
    }
    // Blanks go through the same arithmetic as digits. A blank pair gives (32 - 48) * 10 + (32 -
    // 48) = -176, so an empty date packs as the bytes 180, 180, 80, 80 once the bias and the cast
    // to eight bits are applied.
    auto pair = [&](int at) { return (digits[at] - '0') * 10 + (digits[at + 1] - '0'); };
    out.push_back(static_cast<uint8_t>(pair(0) + kPackedBias));
    out.push_back(static_cast<uint8_t>(pair(2) + kPackedBias));
    out.push_back(static_cast<uint8_t>(pair(4)));
    out.push_back(static_cast<uint8_t>(pair(6)));
}

// The string data (encoding and text bytes) for a string parameter; false
// when it does not fit room.
bool stringData(std::vector<uint8_t>& data, const std::string& text, size_t room, uint16_t encoding) {
    // The spare 10 bytes cover the record head (6), the encoding (2) and a possible pad byte, so
    // text copied byte for byte that passes here also passes the size check in oraEncodeItemGen.
    if (text.size() + kStringSpare > room) return false;
    // An encoding named by the caller is only a label: the text bytes are copied unchanged.
    // Translation happens only on the path below, which uses the session's default column
    // encoding.
    if (encoding >= kEncSingleByte && encoding <= kEncUtf8) {
        put16(data, encoding);
        data.insert(data.end(), text.begin(), text.end());
        return true;
    }
    const uint16_t enc = static_cast<uint16_t>(session().defaultColumnEncoding);
    put16(data, enc);
    if (enc == kEncSingleByte || enc == kEncNotGiven) {
        const size_t at = data.size();
        data.insert(data.end(), text.begin(), text.end());
        // Translated in place, so the length stays the same. The pointer is taken after the insert
        // because the insert may reallocate data.
        if (activeClToSvMap() && !text.empty()) clToSvTransl(nullptr, data.data() + at, text.size());
        return true;
    }
    const size_t need = StrVMAsEncSize(text, enc);
    // Converted text can be longer than the source, so the room is tested again with the measured
    // size. A pad byte is not counted here; oraEncodeItemGen checks for it.
    if (need == 0 || need + kRecordHead + kStringHead > room) return false;
    const size_t at = data.size();
    data.resize(at + need);
    const size_t written = clToSvCopyTransl(nullptr, enc, data.data() + at,
                                            reinterpret_cast<const uint8_t*>(text.data()), text.size(), need);
    if (written == 0 && !text.empty()) return false;
    // The buffer was sized from the measurement; cutting it to what was really written keeps the
    // record's length field exact.
    data.resize(at + written);
    return true;
}

// Packs values with their encodings into the thread's block; false when a
// value is an array, has no SQL form or finds no room (the block then has
// no parameters). An array is reported with its own detail.
bool pack(PublicCall& call, ZenThreadState* ts, const std::vector<plat::Item>& values,
          const std::vector<uint16_t>& encodings) {
    std::vector<uint8_t>& block = ts->sqlParams;
    const size_t n = values.size();
    const size_t capacity = sqlBufferSize();
    // Bytes needed besides the records: header, one u32 offset per value, and the tail. Reserving
    // them up front means a record that fits its room cannot push the block past capacity.
    const size_t fixed = kSqlBlockHeader + 4 * n + kSqlBlockTail;
    std::vector<uint8_t> records;
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < n; ++i) {
        if (values[i].isArray()) {
            clearSqlParamCount(ts);
            call.badArgument(msg::kDetArrayParametersForSQLNotAllowed);
            return false;
        }
        const size_t used = fixed + records.size();
        // The subtraction is unsigned, so it is guarded. A room of 0 makes oraEncodeItemGen refuse
        // the value.
        const size_t room = used < capacity ? capacity - used : 0;
        // Offsets count from the end of the block header, so the first record is at 4 * n. For an
        // integer and a logical the table takes 8 bytes and the records 10 and 8, giving offsets 8
        // and 18 and a list position of 26.
        offsets.push_back(static_cast<uint32_t>(4 * n + records.size()));
        if (oraEncodeItemGen(records, values[i], room, encodings[i]) == 0) {
            clearSqlParamCount(ts);
            call.limitExceeded(msg::kDetSQLParametersTooLong);
            return false;
        }
    }
    const uint32_t list = static_cast<uint32_t>(4 * n + records.size());
    // The block is written only from here on, once every value has been encoded into the separate
    // records vector. The callers have already run QueryParamsMemory, so the block is at least
    // capacity bytes long.
    blockPutU32(block, kSqlBlockOffSize, static_cast<uint32_t>(fixed + records.size()));
    blockPutU16(block, kSqlBlockOffCount, static_cast<uint16_t>(n));
    blockPutU16(block, kSqlBlockOffEntries, 0);
    blockPutU32(block, kSqlBlockOffList, list);
    for (size_t i = 0; i < n; ++i) blockPutU32(block, static_cast<uint32_t>(kSqlBlockHeader + 4 * i), offsets[i]);
    std::copy(records.begin(), records.end(), block.begin() + kSqlBlockHeader + 4 * n);
    blockPutU16(block, kSqlBlockHeader + list, 0);
    return true;
}

// The range is tested on the 64-bit value before callers narrow it to 16 bits; otherwise 65537
// would wrap to 1. kEncNotGiven is accepted and selects the session default in stringData.
bool validEncoding(const plat::Item& v) {
    if (!v.isNumber()) return false;
    const int64_t e = v.asInt();
    return e >= kEncNotGiven && e <= kEncUtf8;
}

} // namespace

// The block only grows: one that is already large enough is kept with its contents. A failed
// allocation is raised as an error here, so callers simply return on false.
bool QueryParamsMemory(ZenThreadState* state) {
    if (!state) return false;
    const size_t capacity = sqlBufferSize();
    if (state->sqlParams.size() >= capacity) return true;
    try {
        state->sqlParams.resize(capacity, 0);
    } catch (const std::bad_alloc&) {
        raiseZenErrorNoArea(kSubsysZen, kErrOutOfMemory, msg::kOpQueryParamsMemory, msg::kNone);
        return false;
    }
    return true;
}

// Appends one record to out and returns its size with padding, or 0 when the value has no SQL form
// or does not fit. The data is built in a local vector first, so out is unchanged on 0.
size_t oraEncodeItemGen(std::vector<uint8_t>& out, const plat::Item& value, size_t room, uint16_t encoding) {
    if (room < kMinRecordRoom) return 0;
    std::vector<uint8_t> data;
    int16_t type = 0;
    switch (value.type()) {
    case plat::ItemType::Number: {
        const plat::Number num = value.asNumber();
        if (num.kind == plat::NumberKind::Integer) {
            type = kSqlTypeInteger;
            put32(data, static_cast<uint32_t>(static_cast<int32_t>(num.i)));
        } else {
            type = kSqlTypeDouble;
            const unsigned dec = num.decimals;
            // The total display width: whole digits, decimals and the decimal point if there is
            // one. A width of 5 with 2 decimals is sent as 8, a width of 5 without decimals as 5.
            data.push_back(static_cast<uint8_t>(num.width + dec + (dec ? 1 : 0)));
            data.push_back(static_cast<uint8_t>(dec));
            const double d = num.asDouble();
            uint8_t raw[8];
            std::memcpy(raw, &d, sizeof raw); // both targets keep doubles little-endian
            data.insert(data.end(), raw, raw + 8);
        }
        break;
    }
    case plat::ItemType::Logical:
        type = kSqlTypeLogical;
        put16(data, value.asLogical() ? 1 : 0);
        break;
    case plat::ItemType::Date:
        type = kSqlTypeDate;
        putPackedDate(data, value.asDate());
        break;
    case plat::ItemType::String:
        if (value.typeCode() != 'C') return 0;
        type = kSqlTypeCharacter;
        if (!stringData(data, value.asString(), room, encoding)) return 0;
        break;
    default:
        return 0;
    }
    // Records are padded to an even size, but the length field holds the unpadded count. A
    // three-character single-byte string has 5 data bytes, so its length is 5 and the record takes
    // 12 bytes.
    const size_t size = kRecordHead + data.size() + (data.size() % 2);
    if (size > room) return 0;
    put16(out, static_cast<uint16_t>(type));
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
    return size;
}

// Strings carry no encoding here, so each goes out in the session's default column encoding. A
// call without arguments packs a block with a count of 0.
void ZenSqlPar(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSqlPar);
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (!QueryParamsMemory(ts)) return;
    std::vector<plat::Item> values;
    for (int i = 1; i <= frame.count(); ++i) values.push_back(frame.arg(i));
    pack(call, ts, values, std::vector<uint16_t>(values.size(), kEncNotGiven));
}

// Each string must be followed by its encoding number, while other values stand alone: a string,
// its encoding and a number make two parameters.
void ZenSqlParEx(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSqlParEx);
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (!QueryParamsMemory(ts)) return;
    std::vector<plat::Item> values;
    std::vector<uint16_t> encodings;
    for (int i = 1; i <= frame.count(); ++i) {
        const plat::Item& v = frame.arg(i);
        uint16_t enc = kEncNotGiven;
        if (v.isString()) {
            if (i == frame.count() || !frame.arg(i + 1).isNumber()) return call.badArgument();
            if (!validEncoding(frame.arg(i + 1))) return call.badArgument(msg::kDetUnexpectedEncoding);
            // The increment consumes the encoding argument, so the loop does not pack it as a
            // parameter of its own.
            enc = static_cast<uint16_t>(frame.arg(++i).asInt());
        }
        values.push_back(v);
        encodings.push_back(enc);
    }
    pack(call, ts, values, encodings);
}

// Takes the values as one array and, optionally, the encodings as a second array of the same
// length, matched by position.
void ZenSqlParA(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSqlParA);
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (!QueryParamsMemory(ts)) return;
    const int count = frame.count();
    if (count < 1 || count > 2 || !frame.arg(1).isArray() || (count == 2 && !frame.arg(2).isArray()))
        return call.badArgument();
    const std::shared_ptr<plat::ItemArray> values = frame.arg(1).asArray();
    std::shared_ptr<plat::ItemArray> encs;
    if (count == 2) {
        encs = frame.arg(2).asArray();
        if (encs->size() != values->size()) return call.badArgument();
    }
    std::vector<uint16_t> encodings(values->size(), kEncNotGiven);
    if (encs) {
        for (size_t i = 0; i < values->size(); ++i) {
            // Encodings are read for strings only, so the entries beside other values may hold
            // anything.
            if (!(*values)[i].isString()) continue;
            if (!validEncoding((*encs)[i])) return call.badArgument(msg::kDetUnexpectedEncoding);
            encodings[i] = static_cast<uint16_t>((*encs)[i].asInt());
        }
    }
    pack(call, ts, *values, encodings);
}

} // namespace zen
