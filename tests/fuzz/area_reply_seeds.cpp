// The seeds of the area_reply fuzz target (see area_reply_seeds.h): valid
// replies and valid refusals to the requests of each case, in the layouts
// the driver reads.
#include "tests/fuzz/area_reply_seeds.h"

#include <cstring>

#include "client/driver/work_area.h"
#include "client/session/wire_constants.h"

namespace zenfuzz {
namespace {

// Goes into each frame that reply() builds; refusal() and batchReply() are not passed it here.
constexpr int16_t kSessionId = 7;
// Flags of a key-column record: the column is an order's key, and the
// client computes it.
constexpr uint16_t kRecOrderKey = 0x0001;
// Combined with kRecOrderKey this gives 0x0003 in the record's first field. A record holding
// 0x0001 alone is a key column that the server fills.
constexpr uint16_t kRecClientComputes = 0x0002;

using zen::testing::put16;
using zen::testing::put32;

// Takes the plain request code and adds kReplyCodeOffset itself, so callers must not add it. The
// two numbers, the small third one and the payload default to zero and empty; their meaning
// depends on the request, for example type, length and encoding for a key value, or a count for
// the lock list.
Bytes reply(uint16_t requestCode, uint16_t status, int32_t resultA = 0, uint32_t resultB = 0, uint16_t resultC = 0,
            const Bytes& payload = {}) {
    return ScriptedServer::replyFrame(static_cast<uint16_t>(requestCode + zen::kReplyCodeOffset), status, resultA,
                                      resultB, resultC, payload, kSessionId);
}

// Four-byte payload, used alone for counts, positions and record numbers, and as the leading
// server id in the order creation replies.
Bytes number(uint32_t n) {
    Bytes p;
    put32(p, n);
    return p;
}

// Two flag bytes a column of the register table (five columns); the
// first column's first byte marks it (0x04).
Bytes columnFlags() {
    Bytes f(10, 0);
    f[0] = 0x04;
    return f;
}

// Error reply with a text. Not every "refused" seed uses it: the two append refusals are ordinary
// RSP_OK replies that lack the answer bit.
Bytes refusal(uint16_t requestCode, const char* text) {
    return ScriptedServer::failReply(requestCode, text, zen::RSP_REFUSED);
}

// Builds a complete fuzz input: one selector byte, which names the case and its variant, then
// whatever inputOf() makes of the frame. A change to a frame's bytes must therefore be made before
// it is passed in here.
Bytes input(uint8_t selector, const Bytes& frame) {
    Bytes b{selector};
    const Bytes rest = inputOf(frame);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

} // namespace

// The payload is the server id (4 bytes) followed by the column flags (10 bytes), 14 in all. The
// key's column travels outside it, in resultB, and counts from zero: 3 means the fourth column,
// QTY.
Bytes createOnColumnReply(int32_t serverId, uint32_t column) {
    Bytes p = number(static_cast<uint32_t>(serverId));
    const Bytes f = columnFlags();
    p.insert(p.end(), f.begin(), f.end());
    return reply(zen::REQ_CREATE_ORDER, zen::RSP_OK, 0, column, 0, p);
}

// Here a key-column record stands between the server id and the column flags: 4 bytes of id, 24 of
// record (six 16-bit fields and a 12-byte name) and 10 of flags, 38 in all. The RSP_SQL_ERROR bit
// also sets this reply apart from createOnColumnReply's; no error text comes with it, unlike in
// the query seeds.
Bytes createKeyColumnReply(int32_t serverId, uint32_t serverKeyNo, uint16_t length) {
    Bytes p = number(static_cast<uint32_t>(serverId));
    // Must stay the first field after the four-byte id, because the create_key_column_server seed
    // overwrites this field by its offset in the payload.
    put16(p, kRecOrderKey | kRecClientComputes);
    put16(p, static_cast<uint16_t>(zen::kTypeCharacter));
    put16(p, length);
    put16(p, 0); // decimals
    put16(p, 0); // key number
    put16(p, 1); // encoding
    // The name has a fixed width, so all 12 bytes are sent. Zeroing the array first and copying at
    // most 11 characters keeps it terminated: "ZKEY1" is followed by seven zero bytes.
    char name[12] = {};
    std::strncpy(name, "ZKEY1", sizeof name - 1);
    p.insert(p.end(), name, name + sizeof name);
    const Bytes f = columnFlags();
    p.insert(p.end(), f.begin(), f.end());
    return reply(zen::REQ_CREATE_ORDER, zen::RSP_OK | zen::RSP_SQL_ERROR, 0, serverKeyNo, 0, p);
}

// An empty table is at its start and its end at once, so both flags are set and no row follows.
Bytes emptyGoTopReply() { return batchReply(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_AT_END, 1, {}); }

// Each pair is a seed's name and its finished input. Numbered names in the loops carry the
// variant, which keeps them distinct within a case.
std::vector<std::pair<std::string, Bytes>> areaReplySeeds() {
    std::vector<std::pair<std::string, Bytes>> s;
    auto add = [&](const std::string& name, AreaCase c, uint8_t variant, const Bytes& frame) {
        s.emplace_back(name, input(areaSelector(c, variant), frame));
    };

    // Filters: the client evaluates (column flags back), the server took
    // it, a refusal; the clear of each; the server-only filter.
    add("filter_client", kCaseFilterSet, 0, reply(zen::REQ_SET_FILTER, zen::RSP_OK, 0, 0, 0, columnFlags()));
    add("filter_on_server", kCaseFilterSet, 1, reply(zen::REQ_SET_FILTER, zen::RSP_OK | zen::RSP_GRANTED));
    // Same variant as filter_on_server, so only the reply differs: without RSP_GRANTED the column
    // flags come back, as they do for a filter the client evaluates.
    add("filter_not_taken", kCaseFilterSet, 1, reply(zen::REQ_SET_FILTER, zen::RSP_OK, 0, 0, 0, columnFlags()));
    // Variants 2 and 3 reuse the reply bytes of variants 0 and 1; only the selector byte changes.
    add("filter_client_skip", kCaseFilterSet, 2, reply(zen::REQ_SET_FILTER, zen::RSP_OK, 0, 0, 0, columnFlags()));
    add("filter_on_server_skip", kCaseFilterSet, 3, reply(zen::REQ_SET_FILTER, zen::RSP_OK | zen::RSP_GRANTED));
    add("filter_refused", kCaseFilterSet, 0, refusal(zen::REQ_SET_FILTER, "invalid filter"));
    add("filter_clear", kCaseFilterClear, 0, reply(zen::REQ_SET_FILTER, zen::RSP_OK, 0, 0, 0, columnFlags()));
    // A clear is answered under the same request code as a set. There is no RSP_GRANTED here,
    // since no filter is left to grant.
    add("filter_clear_server", kCaseFilterClear, 1, reply(zen::REQ_SET_FILTER, zen::RSP_OK));
    add("filter_clear_refused", kCaseFilterClear, 0, refusal(zen::REQ_SET_FILTER, "no filter"));
    add("server_filter", kCaseServerFilter, 0, reply(zen::REQ_SET_FILTER, zen::RSP_OK | zen::RSP_GRANTED));
    add("server_filter_refused", kCaseServerFilter, 0, refusal(zen::REQ_SET_FILTER, "invalid condition"));
    add("server_filter_clear", kCaseServerFilter, 1, reply(zen::REQ_SET_FILTER, zen::RSP_OK));

    // Scopes: set on each order, top and bottom; the clears.
    for (uint8_t v = 0; v < 8; ++v)
        add("scope_set_" + std::to_string(v), kCaseScopeSet, v, reply(zen::REQ_SCOPE, zen::RSP_OK));
    add("scope_set_refused", kCaseScopeSet, 0, refusal(zen::REQ_SCOPE, "scope refused"));
    for (uint8_t v = 0; v < 4; ++v)
        add("scope_clear_" + std::to_string(v), kCaseScopeClear, v, reply(zen::REQ_SCOPE, zen::RSP_OK));

    // Order creation: keyed on a table column (QTY, the fourth), or on a
    // key column the client computes; refusals.
    add("create_on_column", kCaseCreateOnColumn, 0, createOnColumnReply(21, 3));
    add("create_refused", kCaseCreateOnColumn, 0, refusal(zen::REQ_CREATE_ORDER, "name already used"));
    add("create_key_column", kCaseCreateKeyColumn, 0, createKeyColumnReply(22, 9, 10));
    add("create_key_column_server", kCaseCreateKeyColumn, 0,
        [] {
            // The record without the client-computes flag: the server
            // fills the column itself.
            Bytes f = createKeyColumnReply(23, 9, 10);
            // Skips the four-byte server id to reach the low byte of the record's flags. It turns
            // 0x0003 into 0x0001; the high byte is already zero, so one byte is enough and the
            // frame keeps its length.
            f[zen::kOffPayload + 4] = kRecOrderKey;
            return f;
        }());
    add("fill_key_column", kCaseFillKeyColumn, 0, reply(zen::REQ_FILL_KEY_COLUMN, zen::RSP_OK));
    add("fill_key_column_refused", kCaseFillKeyColumn, 0, refusal(zen::REQ_FILL_KEY_COLUMN, "fill failed"));

    // Key positions and counts, on each order, raw or not.
    for (uint8_t v = 0; v < 8; ++v) {
        add("key_position_" + std::to_string(v), kCaseKeyPosition, v, reply(zen::REQ_KEY_POSITION, zen::RSP_OK, 0, 0, 0, number(3)));
        add("key_count_" + std::to_string(v), kCaseKeyCount, v, reply(zen::REQ_KEY_COUNT, zen::RSP_OK, 0, 0, 0, number(5)));
    }
    // Variants 8 and 12 lie past the 0 to 7 of the loop above. The reply bytes are the same as in
    // the loop, so these seeds add a new selector, not a new layout.
    add("key_no_function", kCaseKeyPosition, 8, reply(zen::REQ_KEY_POSITION, zen::RSP_OK, 0, 0, 0, number(3)));
    add("key_count_function", kCaseKeyCount, 12, reply(zen::REQ_KEY_COUNT, zen::RSP_OK, 0, 0, 0, number(5)));
    add("key_goto_function", kCaseGoKeyPosition, 8,
        batchReply(zen::REQ_GO_KEY_POSITION, 0, 2, {registerRow(2, "0000000002")}));
    add("key_position_refused", kCaseKeyPosition, 0, refusal(zen::REQ_KEY_POSITION, "no position"));
    // The number before the rows is the record of the first one, 2; record 3 comes along in the
    // same batch.
    add("go_key_position", kCaseGoKeyPosition, 0,
        batchReply(zen::REQ_GO_KEY_POSITION, 0, 2, {registerRow(2, "0000000002"), registerRow(3, "0000000003")}));
    // Past the last key there is no row to send, only the end flag and a record number. The 6 is
    // also the number that delayed_append gives to a new record.
    add("go_key_position_end", kCaseGoKeyPosition, 1,
        batchReply(zen::REQ_GO_KEY_POSITION, zen::RSP_AT_END, 6, {}));
    add("go_key_position_refused", kCaseGoKeyPosition, 0, refusal(zen::REQ_GO_KEY_POSITION, "no position"));

    // Key values of each type: text (single-byte), number, date, integer.
    {
        Bytes text{'0', '0', '0', '0', '0', '0', '0', '0', '0', '2'};
        add("key_value_text", kCaseKeyValue, 0, reply(zen::REQ_KEY_VALUE, zen::RSP_OK, zen::kTypeCharacter, 10, 1, text));
        // The ten bytes and the length are those of key_value_text; only resultC differs, 3
        // instead of 1, so the payload alone does not tell the two apart.
        add("key_value_text_wide", kCaseKeyValue, 0,
            reply(zen::REQ_KEY_VALUE, zen::RSP_OK, zen::kTypeCharacter, 10, 3, text));
        Bytes amount(8);
        const double x = 1234.56;
        // Sends the double's own eight bytes in the host's order. The vector must already have its
        // full size, because memcpy does not grow it.
        std::memcpy(amount.data(), &x, sizeof x);
        add("key_value_number", kCaseKeyValue, 1, reply(zen::REQ_KEY_VALUE, zen::RSP_OK, zen::kTypeNumeric, 8, 1, amount));
        // Century and year each carry the bias, month and day do not: 20, 26, 12, 19 is 19
        // December 2026.
        Bytes date{static_cast<uint8_t>(20 + zen::kPackedDateBias), static_cast<uint8_t>(26 + zen::kPackedDateBias), 12,
                   19};
        add("key_value_date", kCaseKeyValue, 2, reply(zen::REQ_KEY_VALUE, zen::RSP_OK, zen::kTypeDate, 4, 1, date));
        add("key_value_integer", kCaseKeyValue, 3, reply(zen::REQ_KEY_VALUE, zen::RSP_OK, zen::kTypeInteger, 4, 1, number(42)));
        Bytes logical;
        put16(logical, 1);
        // Uses variant 0 like the text seeds, so the same request is answered with a different
        // type in resultA and a two-byte value.
        add("key_value_logical", kCaseKeyValue, 0, reply(zen::REQ_KEY_VALUE, zen::RSP_OK, zen::kTypeLogical, 2, 1, logical));
        // No value: the answer bit is set, and length and payload are empty although a type is
        // still named.
        add("key_value_none", kCaseKeyValue, 0, reply(zen::REQ_KEY_VALUE, zen::RSP_OK | zen::RSP_ANSWER, zen::kTypeCharacter));
    }

    // Order focus and the descending flag.
    for (uint8_t v = 0; v < 8; v = static_cast<uint8_t>(v + 2))
        add("focus_" + std::to_string(v / 2), kCaseFocus, v, reply(zen::REQ_SET_ORDER, zen::RSP_OK));
    add("focus_refused", kCaseFocus, 2, refusal(zen::REQ_SET_ORDER, "no such index"));
    // The loop above takes only even variants; an odd one is answered as a REQ_SET_DESCEND request
    // instead of REQ_SET_ORDER.
    add("descending", kCaseFocus, 1, reply(zen::REQ_SET_DESCEND, zen::RSP_OK));

    // Table information.
    add("rec_count", kCaseRecCount, 0, reply(zen::REQ_REC_COUNT, zen::RSP_OK, 0, 0, 0, number(12)));
    add("rec_count_refused", kCaseRecCount, 0, refusal(zen::REQ_REC_COUNT, "no count"));
    {
        Bytes two = number(2);
        const Bytes five = number(5);
        two.insert(two.end(), five.begin(), five.end());
        // resultA is the number of locks and must agree with the payload, four bytes for each
        // record: here 2 locks, records 2 and 5, in 8 bytes. The empty list has zero and no
        // payload.
        add("lock_list", kCaseLockList, 0, reply(zen::REQ_LOCK_LIST, zen::RSP_OK, 2, 0, 0, two));
        add("lock_list_empty", kCaseLockList, 0, reply(zen::REQ_LOCK_LIST, zen::RSP_OK));
    }
    // The lock state is in resultA, with no payload: 1 for locked, 0 for free.
    add("rec_info_locked", kCaseRecInfo, 0, reply(zen::REQ_REC_INFO, zen::RSP_OK, 1));
    add("rec_info_free", kCaseRecInfo, 0, reply(zen::REQ_REC_INFO, zen::RSP_OK, 0));
    for (uint8_t v = 0; v < 4; ++v)
        add("drop_order_" + std::to_string(v), kCaseDropOrder, v, reply(zen::REQ_DROP_ORDER, zen::RSP_OK, 0, 0, 0, columnFlags()));
    add("drop_order_refused", kCaseDropOrder, 0, refusal(zen::REQ_DROP_ORDER, "index in use"));
    add("table_exists", kCaseExists, 0, reply(zen::REQ_TABLE_EXISTS, zen::RSP_OK | zen::RSP_ANSWER));
    add("table_missing", kCaseExists, 0, reply(zen::REQ_TABLE_EXISTS, zen::RSP_OK));
    // Table existence is told by the RSP_ANSWER bit, but the index and drop replies carry their
    // yes as 1 in resultA.
    add("index_exists", kCaseExists, 1, reply(zen::REQ_INDEX_INFO, zen::RSP_OK, 1));
    add("table_dropped", kCaseExists, 2, reply(zen::REQ_DROP_TABLE, zen::RSP_OK, 1));

    // Appends whose reply numbers the record.
    add("delayed_append", kCaseDelayedAppend, 0, reply(zen::REQ_APPEND, zen::RSP_OK | zen::RSP_ANSWER, 0, 0, 0, number(6)));
    // A refused append is a normal reply without the answer bit and without a record number, not
    // an error frame.
    add("delayed_append_refused", kCaseDelayedAppend, 0, reply(zen::REQ_APPEND, zen::RSP_OK));
    add("batch_append", kCaseBatchAppend, 0,
        reply(zen::REQ_APPEND_BATCH, zen::RSP_OK | zen::RSP_ANSWER, 0, 0, 0, number(7)));
    add("batch_append_refused", kCaseBatchAppend, 0, reply(zen::REQ_APPEND_BATCH, zen::RSP_OK));

    // A work area opened on a query: the table's description as for an
    // open; an SQL error, kept quiet or raised.
    {
        // registerOpenReply() is made for another request code, so both code bytes are replaced,
        // low byte first; the description of the table stays as it is.
        Bytes open = registerOpenReply();
        const uint16_t code = zen::REQ_OPEN_EX + zen::kReplyCodeOffset;
        open[zen::kOffRequestCode] = static_cast<uint8_t>(code & 0xFF);
        open[zen::kOffRequestCode + 1] = static_cast<uint8_t>(code >> 8);
        add("query_open", kCaseQueryOpen, 0, open);
        const char text[] = "table or view does not exist";
        // sizeof counts the terminating zero, so the text is sent with it: 29 bytes for 28
        // characters.
        const Bytes t(text, text + sizeof text);
        const Bytes sqlError = reply(zen::REQ_OPEN_EX, zen::RSP_SQL_ERROR | zen::RSP_HAS_TEXT, 942, 0, 0, t);
        // Both seeds share one frame; the variant in the selector alone decides between quiet and
        // raised.
        add("query_sql_error_quiet", kCaseQueryOpen, 1, sqlError);
        add("query_sql_error", kCaseQueryOpen, 0, sqlError);
    }
    return s;
}

} // namespace zenfuzz
