// The seed corpus of the table_reply target (see table_reply_seeds.h):
// for every case the replies a server gives its requests, in order, and
// the refusals where a case has one.
#include "tests/fuzz/table_reply_seeds.h"

#include "client/session/wire_constants.h"

namespace zenfuzz {
namespace {

// Builds the named inputs of the table target: a selector byte, then the reply frames in the order
// in which a case makes its requests. The helpers each make one frame, and tableReplySeeds passes
// lists of them through framesInput under a name. Frames are taken by position, so moving one
// within its list answers a different request. The session id below goes into the frames made by
// reply and chunkAck.
constexpr int16_t kSessionId = 7;

using zen::testing::put32;

// The sum of code and offset is an int, hence the cast back to 16 bits. What a, b and c carry
// depends on the request: memo replies put a length in b, the create reply puts 4 in c.
Bytes reply(uint16_t requestCode, uint16_t status, int32_t a = 0, uint32_t b = 0, uint16_t c = 0,
            const Bytes& payload = {}) {
    return ScriptedServer::replyFrame(static_cast<uint16_t>(requestCode + zen::kReplyCodeOffset), status, a, b, c,
                                      payload, kSessionId);
}
Bytes ok(uint16_t requestCode) { return reply(requestCode, zen::RSP_OK); }
Bytes refused(uint16_t requestCode) { return ScriptedServer::failReply(requestCode, "refused by the server"); }
// The status bit RSP_HAS_RECNO announces the number, which travels as four payload bytes rather
// than in a, b or c; one without the other would not match.
Bytes withRecNo(uint16_t requestCode, int32_t recNo) {
    Bytes p;
    put32(p, static_cast<uint32_t>(recNo));
    return reply(requestCode, zen::RSP_OK | zen::RSP_HAS_RECNO, 0, 0, 0, p);
}
// Nine zeros and the last digit keep the text at ten characters: row(2) holds "0000000002". Record
// 12 would get the same text as record 2.
Bytes row(int32_t recNo) { return registerRow(recNo, "000000000" + std::to_string(recNo % 10)); }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The first reply of a memo read (the total, the first block) and a
// continuation reply (the block's length, the block).
Bytes memoFirst(uint32_t total, const std::string& block) { return reply(zen::REQ_MEMO_GET, zen::RSP_OK, 0, total, 0, text(block)); }
Bytes memoNext(const std::string& block) {
    return reply(zen::REQ_MEMO_GET, zen::RSP_OK, 0, static_cast<uint32_t>(block.size()), 0, text(block));
}
// The acknowledgement of a memo chunk: a frame of 8 bytes.
Bytes chunkAck() {
    // The length 8 stands in the last of its four bytes, high byte first, while the code goes low
    // byte first. The id's high byte is written as 0, so kSessionId must stay below 256.
    return {0, 0, 0, 8, static_cast<uint8_t>(zen::RSP_MEMO_SET & 0xFF), static_cast<uint8_t>(zen::RSP_MEMO_SET >> 8),
            static_cast<uint8_t>(kSessionId), 0};
}

// An open reply answering the extended open of a query.
Bytes queryOpenReply() {
    Bytes open = registerOpenReply();
    const uint16_t code = zen::REQ_OPEN_EX + zen::kReplyCodeOffset;
    // Only the two code bytes are replaced, low byte first; the length and the table description
    // stay as registerOpenReply made them.
    open[zen::kOffRequestCode] = static_cast<uint8_t>(code & 0xFF);
    open[zen::kOffRequestCode + 1] = static_cast<uint8_t>(code >> 8);
    return open;
}

} // namespace

std::vector<std::pair<std::string, Bytes>> tableReplySeeds() {
    using namespace zen;
    std::vector<std::pair<std::string, Bytes>> s;
    auto add = [&s](const std::string& name, TableCase c, uint8_t variant, const std::vector<Bytes>& frames) {
        // With 16 cases, go_to_missing gets 1 + 16 * 3 = 49, which splits again into case 49 % 16
        // = 1 and variant 49 / 16 = 3. Variants above 15 would not fit the byte.
        s.emplace_back(name, framesInput(tableSelector(c, variant), frames));
    };

    // The rows run downwards, 5, 4, 3, as the case goes on with a skip back.
    add("go_bottom", kTabGoBottom, 0, {batchReply(REQ_GO_BOTTOM, 0, 5, {row(5), row(4), row(3)})});
    add("go_bottom_empty", kTabGoBottom, 0, {batchReply(REQ_GO_BOTTOM, RSP_AT_START | RSP_AT_END, 1, {})});
    add("go_bottom_refused", kTabGoBottom, 0, {refused(REQ_GO_BOTTOM)});
    add("go_to", kTabGoTo, 0, {batchReply(REQ_GO_TO, 0, 2, {row(2), row(3)})});
    add("go_to_missing", kTabGoTo, 3, {batchReply(REQ_GO_TO, RSP_AT_END, 6, {})});
    add("go_to_refused", kTabGoTo, 0, {refused(REQ_GO_TO)});
    // The variant is the order here, and its digit in the name keeps the eight seeds apart.
    for (uint8_t order = 0; order < 4; ++order) {
        const std::string n = std::to_string(order);
        add("one_seek_found_" + n, kTabOneSeek, order, {batchReply(REQ_ONE_SEEK, RSP_FOUND, 2, {row(2)})});
        // The refresh costs a second request, so a go-to reply with the same record follows the
        // seek.
        add("fresh_seek_found_" + n, kTabSeekFresh, order,
            {batchReply(REQ_SEEK, RSP_FOUND, 2, {row(2)}), batchReply(REQ_GO_TO, 0, 2, {row(2)})});
    }
    add("one_seek_missed", kTabOneSeek, 0, {batchReply(REQ_ONE_SEEK, RSP_AT_END, 5, {})});
    add("one_seek_refused", kTabOneSeek, 0, {refused(REQ_ONE_SEEK)});
    // Neither RSP_FOUND nor RSP_AT_END is set, yet a row comes: the seek stopped at a row without
    // a match.
    add("fresh_seek_soft", kTabSeekFresh, 4, {batchReply(REQ_SEEK, 0, 3, {row(3)})});
    // Two pairs of parent move and child seek: the skip to row 2 finds child row 2, the go top to
    // row 1 finds child row 1.
    add("relation", kTabRelation, 0,
        {batchReply(REQ_SKIP, 0, 2, {row(2), row(3)}), batchReply(REQ_SEEK, RSP_FOUND, 2, {row(2)}),
         batchReply(REQ_GO_TOP, RSP_AT_START | RSP_FIRST_IS_TOP, 3, {row(1)}),
         batchReply(REQ_SEEK, RSP_FOUND, 1, {row(1)})});
    add("relation_child_missed", kTabRelation, 0,
        {batchReply(REQ_SKIP, 0, 2, {row(2)}), batchReply(REQ_SEEK, RSP_AT_END, 5, {})});
    add("relation_parent_at_end", kTabRelation, 0, {batchReply(REQ_SKIP, RSP_AT_END, 5, {})});
    add("locate", kTabLocate, 0,
        {batchReply(REQ_GO_TOP, RSP_AT_START | RSP_FIRST_IS_TOP, 3, {row(1), row(2)}),
         batchReply(REQ_SKIP, 0, 3, {row(3), row(4)}), batchReply(REQ_SKIP, RSP_AT_END, 5, {})});
    add("create", kTabCreate, 0, {reply(REQ_CREATE, RSP_OK, 0, 0, 4)});
    add("create_refused", kTabCreate, 0, {refused(REQ_CREATE)});
    // The plain success carries no rows, so a go-top reply has to follow with them.
    add("pack", kTabPack, 0, {ok(REQ_PACK), goTopReply()});
    add("pack_refused", kTabPack, 0, {refused(REQ_PACK)});
    add("zap", kTabZap, 0, {ok(REQ_ZAP), batchReply(REQ_GO_TOP, RSP_AT_START | RSP_AT_END, 1, {})});
    add("zap_refused", kTabZap, 0, {refused(REQ_ZAP)});
    add("delete_now", kTabDeleteNow, 0, {ok(REQ_DELETE_NOW)});
    add("delete_now_and_skip", kTabDeleteNow, 1, {ok(REQ_DELETE_NOW), batchReply(REQ_SKIP, 0, 2, {row(2)})});
    add("delete_now_refused", kTabDeleteNow, 1, {refused(REQ_DELETE_NOW)});
    add("delete_mode", kTabDeleteMode, 0, {ok(REQ_DELETE_NOW), batchReply(REQ_SKIP, 0, 2, {row(2)})});
    add("delete_mode_refused", kTabDeleteMode, 0, {refused(REQ_DELETE_NOW)});
    add("memo_read", kTabMemoRead, 0, {memoFirst(5, "HELLO")});
    // The total of 15 covers three blocks of 5; after the first, 10 bytes are still owed.
    add("memo_read_blocks", kTabMemoRead, 0, {memoFirst(15, "HELLO"), memoNext(" MEMO"), memoNext(" TEXT")});
    add("memo_read_empty", kTabMemoRead, 0, {memoFirst(0, "")});
    add("memo_read_refused", kTabMemoRead, 0, {refused(REQ_MEMO_GET)});
    add("memo_write", kTabMemoWrite, 0, {withRecNo(REQ_WRITE_RECORD, 1), ok(REQ_MEMO_SET)});
    add("memo_write_chunks", kTabMemoWrite, 1,
        {withRecNo(REQ_WRITE_RECORD, 1), chunkAck(), chunkAck(), ok(REQ_MEMO_SET)});
    add("memo_write_refused", kTabMemoWrite, 0, {withRecNo(REQ_WRITE_RECORD, 1), refused(REQ_MEMO_SET)});
    // The refusal stands where the first chunk's 8-byte acknowledgement would, so the reader meets
    // an ordinary reply there.
    add("memo_write_chunk_refused", kTabMemoWrite, 1, {withRecNo(REQ_WRITE_RECORD, 1), refused(REQ_MEMO_SET)});
    add("scrambled", kTabScrambled, 0,
        {batchReply(REQ_GO_TOP, RSP_AT_START | RSP_FIRST_IS_TOP, 3, {row(1), row(2)}),
         batchReply(REQ_SKIP, 0, 3, {row(3)}), batchReply(REQ_GO_BOTTOM, 0, 5, {row(5)})});
    add("query_open", kTabQueryOpen, 0, {queryOpenReply(), goTopReply()});
    add("query_open_refused", kTabQueryOpen, 1, {refused(REQ_OPEN_EX)});
    // The same two frames as for a query; only the selector tells the cases apart.
    add("cursor_open", kTabCursorOpen, 0, {queryOpenReply(), goTopReply()});
    add("cursor_open_refused", kTabCursorOpen, 1, {refused(REQ_OPEN_EX)});
    return s;
}

} // namespace zenfuzz
