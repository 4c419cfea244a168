// The memo transfer against the scripted server: the bytes of the read
// request, its continuation frames and the chunks of a write; the
// acknowledgements and the final reply; conversion of text memos in every
// encoding; every failure of the transfer, hostile memo blocks among them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/driver/memo.h"
#include "client/driver/record_codec.h"
#include "client/driver/work_area.h"
#include "client/driver/write_path.h"
#include "client/session/session.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/driver/remote_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;
using drvtest::put16;
using drvtest::put32;

// The id the scripted replies hand out and the requests must carry at offset 6. Keep it between 0
// and 255: chunkAck and kContinue put it into one byte of a braced list, where a larger constant
// would be a narrowing error.
constexpr int16_t kSid = 7;
constexpr uint16_t kTextMemo = 0x1000 | 0x0400;   // memo kind given: wide (text)
constexpr uint16_t kBinaryMemo = 0x1000 | 0x0200; // memo kind given: single byte (binary)

// The column record of an open reply with its own flags and encoding.
void putColumn(Bytes& p, uint16_t flags, int16_t type, uint16_t len, uint16_t encoding, const char* name) {
    // Six 16-bit values and a 12-byte name make 24 bytes. The name buffer starts zeroed and at
    // most 11 characters are copied, so a terminating zero always remains.
    put16(p, flags);
    put16(p, static_cast<uint16_t>(type));
    put16(p, len);
    put16(p, 0);
    put16(p, 0);
    put16(p, encoding);
    char n[12] = {};
    std::strncpy(n, name, 11);
    p.insert(p.end(), n, n + 12);
}

// NAME C4, then the memo columns NOTE (and DOC) of the given kind.
Bytes openReply(uint16_t memoFlags, uint16_t encoding, int memos) {
    Bytes p;
    putColumn(p, 0, zen::kTypeCharacter, 4, 1, "NAME");
    putColumn(p, memoFlags, zen::kTypeMemo, 10, encoding, "NOTE");
    if (memos > 1) putColumn(p, memoFlags, zen::kTypeMemo, 10, encoding, "DOC");
    put16(p, 0); // no orders
    // The column count, NAME included: two memos give 3. It has to agree with the records written
    // above, which cover one or two memos.
    const auto n = static_cast<uint32_t>(1 + memos);
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, static_cast<int32_t>(n), n, 5, p, kSid);
}

// Record 42: NAME "ab", each memo with the given length.
Bytes row42(uint32_t note, uint32_t doc) {
    // Layout with both memos: record number at 0, a 16-bit 3 at 4, the row length at 6, a 16-bit
    // zero at 10, the column kinds at 12, NAME at 14, NOTE at 18 and DOC at 22, 26 bytes in all.
    Bytes b;
    put32(b, 42);
    put16(b, 3);
    put32(b, 0);
    put16(b, 0);
    // One nibble per column, the lowest first: 1 for NAME, 2 for NOTE, 2 for DOC, 0 for the unused
    // fourth.
    put16(b, 0x0221); // NAME short text, NOTE and DOC i32, column 4 unused
    b.insert(b.end(), {2, 'a', 'b', 0});
    put32(b, note);
    put32(b, doc);
    const auto length = static_cast<uint32_t>(b.size());
    // The length is known only now, so it replaces the zero placeholder at offset 6, low byte
    // first: 26 becomes 1A 00 00 00.
    for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<uint8_t>(length >> (8 * i));
    return b;
}

Bytes memoGetReply(uint32_t total, const Bytes& block) {
    return ScriptedServer::replyFrame(zen::REQ_MEMO_GET + 1000, zen::RSP_OK, 0, total, 0, block, kSid);
}
// The same frame as memoGetReply, but here the number is the size of this one block, not of the
// whole memo. It is passed apart from the bytes so that a test can announce more or less than the
// frame holds.
Bytes blockReply(uint32_t announced, const Bytes& block) {
    return ScriptedServer::replyFrame(zen::REQ_MEMO_GET + 1000, zen::RSP_OK, 0, announced, 0, block, kSid);
}
// A bare 8-byte frame without the rest of a reply header: the length 8 with its high byte first,
// then code and session id with the low byte first. The code 0x0407 is 1031, request 31 plus the
// 1000 that marks a reply.
Bytes chunkAck() { return {0, 0, 0, 8, 0x07, 0x04, kSid, 0}; }
Bytes memoSetReply() { return ScriptedServer::okReply(zen::REQ_MEMO_SET); }
Bytes writeReply() {
    Bytes p;
    put32(p, 42);
    return ScriptedServer::replyFrame(zen::REQ_WRITE_RECORD + 1000, zen::RSP_OK, 0, 0, 0, p, kSid);
}

// Nothing is checked here: from + count must not pass the end of b, or the iterators are invalid.
Bytes slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A pattern of n bytes that holds every byte value, NUL included.
Bytes pattern(size_t n) {
    // The i / 251 term keeps the pattern from repeating every 256 bytes: b[0] is 0 but b[256] is
    // 1, and b[100000] is 238. A block stored at the wrong offset therefore shows up in a
    // comparison.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return b;
}
// A client text of n characters (code page 437) with a few letters above
// 127: a-z, then é (0x82), ü (0x81), ß (0xE1).
std::string text437(size_t n) {
    // A cycle of 30 characters, three of them above 127 and the last a line feed. 300 characters
    // are ten full cycles and so hold 30 letters above 127.
    const std::string letters = "abcdefghijklmnopqrstuvwxyz\x82\x81\xE1\n";
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = letters[i % letters.size()];
    return s;
}
// The same text in each wire encoding.
Bytes wireOf(const std::string& s, uint16_t encoding) {
    // Encoding 2 is UTF-16 with the high byte first, 3 the same with the low byte first, 4 is
    // UTF-8, and the rest keep the client's byte. For é (0x82, U+00E9) that gives 00 E9, E9 00, C3
    // A9 and 82. Only the three letters text437 uses are mapped; another character above 127 would
    // need its own line here.
    Bytes out;
    for (unsigned char ch : s) {
        uint16_t u = ch;
        if (ch == 0x82) u = 0x00E9;
        if (ch == 0x81) u = 0x00FC;
        if (ch == 0xE1) u = 0x00DF;
        switch (encoding) {
        case 2: out.insert(out.end(), {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)}); break;
        case 3: out.insert(out.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)}); break;
        case 4:
            if (u < 0x80) out.push_back(static_cast<uint8_t>(u));
            else out.insert(out.end(), {static_cast<uint8_t>(0xC0 | (u >> 6)), static_cast<uint8_t>(0x80 | (u & 0x3F))});
            break;
        default: out.push_back(ch); break;
        }
    }
    return out;
}

// A test calls openOn42, queues the server's replies, then reads or writes through the field
// functions and checks errors.seen and sent(). Replies have to be queued before the call that
// needs them, because that call runs the whole exchange before it returns. A test with several
// cases ends each with restart().
class MemoTest : public drvtest::RemoteDriverTest {
protected:
    void TearDown() override {
        closeOpenAreas();
        plat::resetWorkAreas();
        plat::clearPending();
        // The setting outlives a test. A failed ASSERT leaves the compatibility case before its
        // own reset, and without this line later tests would write in small chunks.
        zen::zenSettings().qlnComp.store(0);
        LoopbackSession::TearDown();
    }

    // Logs in, opens the table and stands on record 42.
    zen::ZenWorkArea* openOn42(uint16_t memoFlags = kBinaryMemo, uint16_t encoding = 1, uint32_t note = 0,
                               uint32_t doc = 0, uint32_t linkSeed = 0, uint16_t codePage = 0) {
        // A linkSeed of 0 leaves the link unscrambled. Otherwise the scripted login and the server
        // both get the same seed.
        scriptAcceptedLogin(linkSeed);
        if (linkSeed) server.setLinkSeed(linkSeed);
        EXPECT_EQ(login(), zen::kLoginOk);
        server.reply(openReply(memoFlags, encoding, 2));
        server.reply(drvtest::openGoTopReply());
        plat::OpenInfo info;
        info.table = "notes";
        info.shared = true;
        info.codePageId = codePage;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_EQ(n, 1);
        // Errors raised while opening are reported with their code and operation, so that a failed
        // setup shows its cause and not just a null work area.
        for (const plat::ErrorPtr& e : errors.seen) ADD_FAILURE() << e->subCode << " " << e->operation;
        zen::ZenWorkArea* a = zen::asZenArea(plat::areaByNumber(n));
        if (!a) return nullptr;
        {
            zen::LibraryLockGuard lock;
            // The row is placed straight into the first row buffer instead of being fetched, so
            // each test chooses its memo lengths without another request. The buffer is cleared
            // first and the copy capped at rowSize. Row, index and current pointer must be in
            // place before DecodeRecord, which is given nothing but the work area. The library
            // lock is held here as in the other direct calls into the library.
            const Bytes r = row42(note, doc);
            std::memset(a->rowPointers[0], 0, static_cast<size_t>(a->rowSize));
            std::memcpy(a->rowPointers[0], r.data(), std::min<size_t>(r.size(), static_cast<size_t>(a->rowSize)));
            a->rowsCached = 1;
            a->curIndex = 0;
            a->currentRow = a->rowPointers[0];
            a->lastReplyHead[10] = zen::RSP_OK;
            zen::DecodeRecord(a);
            a->recNo = 42;
        }
        // Marks where the setup traffic ends; sent() starts from this count.
        opened = server.requests().size();
        return a;
    }

    // Frames after the login and the open.
    std::vector<CapturedFrame> sent() const {
        // The min keeps the erase within the list if fewer requests are recorded than were counted
        // at the open.
        std::vector<CapturedFrame> all = server.requests();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(opened, all.size())));
        return all;
    }

    // Writes the changed record and its memos; FIELDPUT alone sends nothing. The result is 0 on
    // success.
    static uint16_t goCold(zen::ZenWorkArea* a) { return plat::callArea(a, &plat::OpTable::dbGoCold); }

    // Between the cases of one test: the session and its work areas go
    // (nothing more is sent), the server forgets the connection.
    void restart() {
        // Work area pointers from before this call are no longer valid, so each case calls
        // openOn42 again. Clearing the errors lets the next case count from index 0.
        zen::testing::resetClientForTests();
        server.dropConnection();
        plat::clearPending();
        errors.seen.clear();
    }

    // subsystem: "ZEN", "NET" or "SRV"; an error raised with the work area
    // names its driver instead.
    void expectError(size_t at, const char* subsystem, uint16_t subCode, const char* operation) const {
        // A failed ASSERT here returns from this helper only; the calling test goes on.
        ASSERT_GT(errors.seen.size(), at);
        EXPECT_EQ(errors.seen[at]->subsystem, subsystem);
        EXPECT_EQ(errors.seen[at]->subCode, subCode);
        EXPECT_EQ(errors.seen[at]->operation, operation);
    }

    size_t opened = 0;
};

// The whole continuation request: length 8, code 32 and the session id. It names neither column
// nor offset, so the blocks can only arrive in order.
const Bytes kContinue = {0, 0, 0, 8, 32, 0, kSid, 0};

// --- Reading ---------------------------------------------------------------

TEST_F(MemoTest, ReadTakesTheFirstBlockAndAsksForTheRestWithContinuationFrames) {
    // Scrambled link: the continuation frames and their answers are
    // scrambled like every frame.
    zen::ZenWorkArea* a = openOn42(kBinaryMemo, 1, 250000, 0, 0x5EED);
    ASSERT_NE(a, nullptr);
    const Bytes memo = pattern(250000);
    // 250000 bytes come as 100000 with the first reply and then 100000 and 50000, each of the
    // later two asked for by one continuation frame. That makes three frames sent.
    server.reply(memoGetReply(250000, slice(memo, 0, 100000)));
    server.reply(blockReply(100000, slice(memo, 100000, 100000)));
    server.reply(blockReply(50000, slice(memo, 200000, 50000)));
    const plat::Item v = plat::FIELDGET(2);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(v.asString(), std::string(memo.begin(), memo.end()));
    const std::vector<CapturedFrame> f = sent();
    ASSERT_EQ(f.size(), 3u);
    // REQ_MEMO_GET: length 26, column index 1 (from 0), record number 42.
    EXPECT_EQ(f[0].plain.size(), 26u);
    EXPECT_EQ(f[0].code(), zen::REQ_MEMO_GET);
    EXPECT_EQ(f[0].u16(6), static_cast<uint16_t>(kSid));
    EXPECT_EQ(f[0].u16(8), 0u);
    EXPECT_EQ(f[0].u32(12), 1u);
    EXPECT_EQ(f[0].u32(22), 42u);
    EXPECT_EQ(f[1].plain, kContinue);
    EXPECT_NE(f[1].raw, kContinue); // it travelled scrambled
    EXPECT_EQ(f[2].plain, kContinue);
    // Loaded: a second read asks the server nothing.
    EXPECT_EQ(plat::FIELDGET(2).asString().size(), 250000u);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(MemoTest, ReadThatFitsTheFirstReplyOrIsEmptySendsNoContinuation) {
    zen::ZenWorkArea* a = openOn42(kBinaryMemo, 1, 5, 9);
    ASSERT_NE(a, nullptr);
    server.reply(memoGetReply(5, bytesOf("hello")));
    EXPECT_EQ(plat::FIELDGET(2).asString(), "hello");
    // The row announced 9 bytes for DOC, but the total in the reply decides. An empty memo still
    // counts as loaded, so that state differs from one not yet read.
    server.reply(memoGetReply(0, {}));
    EXPECT_EQ(plat::FIELDGET(3).asString(), ""); // the server says empty: the column is empty
    EXPECT_EQ(a->columns[2].value.memoLen, 0u);
    EXPECT_NE(a->columns[2].state & zen::kColMemoLoaded, 0);
    EXPECT_TRUE(errors.seen.empty());
    const std::vector<CapturedFrame> f = sent();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1].u32(12), 2u);
}

// A hostile or broken server: the reader takes no more than the total and
// never loops; each case ends the read as a receive failure and drops the
// session.
TEST_F(MemoTest, HostileMemoBlocksEndTheReadAsAReceiveFailure) {
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
        size_t framesSent; // request 32 and the continuation frames
    };
    const Bytes memo = pattern(300);
    // The first case fails on the first reply, 150 bytes against a total of 100, so no
    // continuation is sent. In the second 100 of 300 bytes have arrived and 200 are missing: the
    // frame holds just those 200 but announces 250. The third announces 150 and holds 20. In the
    // fifth the last block announces 0 although 50 bytes follow, so the announced size counts. The
    // last reply is only 8 bytes long.
    const std::vector<Case> cases = {
        {"first block beyond the total", {memoGetReply(100, slice(memo, 0, 150))}, 1},
        {"block beyond the rest", {memoGetReply(300, slice(memo, 0, 100)), blockReply(250, slice(memo, 100, 250 - 50))}, 2},
        {"block announced larger than its frame", {memoGetReply(300, slice(memo, 0, 100)), blockReply(150, slice(memo, 100, 20))}, 2},
        {"empty block", {memoGetReply(300, slice(memo, 0, 100)), blockReply(0, {})}, 2},
        {"empty block after a good one",
         {memoGetReply(300, slice(memo, 0, 100)), blockReply(100, slice(memo, 100, 100)), blockReply(0, slice(memo, 0, 50))},
         3},
        {"frame shorter than a header", {memoGetReply(300, slice(memo, 0, 100)), chunkAck()}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zen::ZenWorkArea* a = openOn42(kBinaryMemo, 1, 300);
        ASSERT_NE(a, nullptr);
        for (const Bytes& r : c.replies) server.reply(r);
        // The failed read frees the work area, so a must not be used after this call.
        plat::FIELDGET(2);
        ASSERT_EQ(errors.seen.size(), 1u);
        expectError(0, "NET", zen::kErrConnectionLost, "ReadMemo");
        EXPECT_FALSE(zen::session().connected);
        EXPECT_EQ(plat::areaByNumber(1), nullptr); // the session took its work areas along
        EXPECT_EQ(sent().size(), c.framesSent);
        restart();
    }
}

// A total the client cannot hold is refused before anything is allocated
// for it (on the 32-bit build the total and its NUL would wrap to a tiny
// buffer); the server sent only the first block, so the session stays.
TEST_F(MemoTest, ReadRefusesATotalTheClientCannotHold) {
    struct Case {
        const char* name;
        uint32_t total;
        bool compat;
    };
    const std::vector<Case> cases = {
        {"all bits set", 0xFFFFFFFFu, false},
        {"one past the longest memo", zen::kMemoMaxLength + 1u, false},
        {"beyond the compatibility limit", 64001u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zen::ZenWorkArea* a = openOn42(kBinaryMemo, 1, 300);
        ASSERT_NE(a, nullptr);
        zen::zenSettings().qlnComp.store(c.compat ? 1 : 0);
        server.reply(memoGetReply(c.total, pattern(300)));
        plat::FIELDGET(2);
        ASSERT_EQ(errors.seen.size(), 1u);
        expectError(0, "ZENCDX", zen::kErrInternal, "ReadMemo");
        EXPECT_EQ(sent().size(), 1u); // no continuation asked for
        EXPECT_TRUE(zen::session().connected);
        EXPECT_EQ(a->columns[1].state & zen::kColMemoLoaded, 0);
        EXPECT_EQ(a->columns[1].memoData, nullptr);
        zen::zenSettings().qlnComp.store(0);
        restart();
    }
}

// A large total announced and sent in small blocks: the buffer grows with
// what arrives, every byte in its place.
TEST_F(MemoTest, ReadGrowsItsBufferAsSmallBlocksArrive) {
    const uint32_t total = zen::kMemoFirstCapacity * 2 + 777;
    zen::ZenWorkArea* a = openOn42(kBinaryMemo, 1, total);
    ASSERT_NE(a, nullptr);
    const Bytes memo = pattern(total);
    const uint32_t block = 400000;
    server.reply(memoGetReply(total, slice(memo, 0, 1000)));
    for (uint32_t at = 1000; at < total; at += block) {
        const uint32_t n = std::min(block, total - at);
        server.reply(blockReply(n, slice(memo, at, n)));
    }
    const plat::Item v = plat::FIELDGET(2);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(v.asString(), std::string(memo.begin(), memo.end()));
    EXPECT_EQ(a->columns[1].value.memoLen, total);
}

TEST_F(MemoTest, ReadFailuresOfTheRequestAndTheLink) {
    zen::ZenWorkArea* a = openOn42(kBinaryMemo, 1, 300);
    ASSERT_NE(a, nullptr);
    // The server refuses the read: its error, the column unchanged.
    server.reply(ScriptedServer::failReply(zen::REQ_MEMO_GET, "no such memo"));
    plat::FIELDGET(2);
    expectError(0, "ZENCDX", zen::kErrServer, "ChkRspErr");
    // The column stays unloaded after the refusal, which is why the next FIELDGET sends the
    // request again.
    EXPECT_EQ(a->columns[1].state & zen::kColMemoLoaded, 0);
    EXPECT_TRUE(zen::session().connected);
    // The link breaks after the first block.
    server.reply(memoGetReply(300, pattern(100)));
    // Closing takes effect after the queued reply, so the first 100 bytes still arrive and the
    // failure falls on the continuation.
    server.closeConnection();
    plat::FIELDGET(2);
    expectError(1, "NET", zen::kErrConnectionLost, "ReadMemo");
    EXPECT_FALSE(zen::session().connected);
    // Not connected any more: "NET" 1302 and nothing sent.
    {
        zen::LibraryLockGuard lock;
        const size_t before = server.requests().size();
        // A zeroed work area holds only null pointers, so both calls have to notice the missing
        // session before they look into it.
        zen::ZenWorkArea fake{};
        EXPECT_NE(zen::ReadMemo(&fake, 1), 0);
        EXPECT_NE(zen::WriteMemo(&fake, 1, true), 0);
        EXPECT_EQ(server.requests().size(), before);
    }
    expectError(2, "NET", zen::kErrNotConnected, "");
    expectError(3, "NET", zen::kErrNotConnected, "");
}

// Text memos are converted from the column's encoding; other memos pass
// through unchanged whatever the encoding.
TEST_F(MemoTest, ReadConvertsTextMemosFromEveryEncoding) {
    const std::string text = text437(300);
    for (uint16_t enc : {1, 2, 3, 4}) {
        for (bool textMemo : {true, false}) {
            SCOPED_TRACE(std::to_string(enc) + (textMemo ? " text" : " binary"));
            // Sizes for the 300 characters: 300 bytes in encoding 1, 600 in 2 and 3, 330 in 4. The
            // binary memo has an odd 333 bytes, which could not be whole two-byte characters, and
            // must still come back byte for byte.
            const Bytes wire = textMemo ? wireOf(text, enc) : pattern(333);
            zen::ZenWorkArea* a = openOn42(textMemo ? kTextMemo : kBinaryMemo, enc, static_cast<uint32_t>(wire.size()));
            ASSERT_NE(a, nullptr);
            const auto half = static_cast<uint32_t>(wire.size() / 2);
            server.reply(memoGetReply(static_cast<uint32_t>(wire.size()), slice(wire, 0, half)));
            server.reply(blockReply(static_cast<uint32_t>(wire.size()) - half, slice(wire, half, wire.size() - half)));
            const std::string got = plat::FIELDGET(2).asString();
            EXPECT_TRUE(errors.seen.empty());
            EXPECT_EQ(got, textMemo ? text : std::string(wire.begin(), wire.end()));
            // memoLen counts the converted text, not the wire bytes: 600 bytes of encoding 2
            // become 300.
            EXPECT_EQ(a->columns[1].value.memoLen, got.size());
            restart();
        }
    }
}

// A single-byte text memo is translated between the work area's code page
// (here 1250) and the client's (437), in both directions.
TEST_F(MemoTest, SingleByteTextMemosAreTranslatedBetweenCodePages) {
    // The literals are split because a hex escape takes in every hex digit that follows: without
    // the break, \x81 would swallow the b and e of "ber".
    const std::string text = "caf\x82 \x81" "ber Stra\xE1" "e";     // code page 437
    const Bytes wire = bytesOf("caf\xE9 \xFC" "ber Stra\xDF" "e"); // code page 1250
    zen::ZenWorkArea* a = openOn42(kTextMemo, 1, static_cast<uint32_t>(wire.size()), 0, 0, 1250);
    ASSERT_NE(a, nullptr);
    server.reply(memoGetReply(static_cast<uint32_t>(wire.size()), wire));
    EXPECT_EQ(plat::FIELDGET(2).asString(), text);
    plat::FIELDPUT(2, plat::Item::string(text + "!"));
    server.reply(writeReply());
    server.reply(memoSetReply());
    EXPECT_EQ(goCold(a), 0);
    EXPECT_TRUE(errors.seen.empty());
    const std::vector<CapturedFrame> f = sent();
    // The read request, the record write and the memo write. The memo fits one chunk, so its data
    // starts at offset 26 of the third frame.
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(slice(f[2].plain, 26, f[2].plain.size() - 26), concat(wire, bytesOf("!")));
    EXPECT_EQ(plat::FIELDGET(2).asString(), text + "!") << "the column keeps the client's characters";
}

// --- Writing ---------------------------------------------------------------

// The memo is written after the record: request 9, then request 31 in
// chunks, acknowledged between them, ended by RSP_MEMO_SET.
TEST_F(MemoTest, WriteSendsChunksBetweenAcknowledgements) {
    struct Case {
        const char* name;
        size_t length;
        bool compat;
        std::vector<size_t> chunks;
    };
    // A chunk holds at most 100000 bytes, or 8092 in compatibility mode: 20000 is 8092 + 8092 +
    // 3816. A memo of exactly one chunk is not followed by an empty one, while an empty memo still
    // sends one frame without data, since the server has to learn of it.
    const std::vector<Case> cases = {
        {"two and a half chunks", 250000, false, {100000, 100000, 50000}},
        {"exactly one chunk", 100000, false, {100000}},
        {"empty memo", 0, false, {0}},
        {"compatibility mode", 20000, true, {8092, 8092, 3816}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zen::ZenWorkArea* a = openOn42(kBinaryMemo, 1, 0, 0, 0x1234);
        ASSERT_NE(a, nullptr);
        zen::zenSettings().qlnComp.store(c.compat ? 1 : 0);
        const Bytes memo = pattern(c.length);
        plat::FIELDPUT(2, plat::Item::string(std::string(memo.begin(), memo.end())));
        server.reply(writeReply());
        // One acknowledgement fewer than chunks, because the last chunk is answered by the final
        // reply. Three chunks take two acknowledgements, a single chunk none.
        for (size_t i = 0; i + 1 < c.chunks.size(); ++i) server.reply(chunkAck());
        server.reply(memoSetReply());
        EXPECT_EQ(goCold(a), 0);
        EXPECT_TRUE(errors.seen.empty());
        const std::vector<CapturedFrame> f = sent();
        ASSERT_EQ(f.size(), 1 + c.chunks.size());
        EXPECT_EQ(f[0].code(), zen::REQ_WRITE_RECORD);
        size_t at = 0;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const CapturedFrame& m = f[1 + i];
            // Only the first frame carries the record number, 4 bytes at offset 22, so its data
            // starts at 26 and that of the later frames at 22.
            const size_t head = i == 0 ? 26 : 22;
            EXPECT_EQ(m.code(), zen::REQ_MEMO_SET);
            EXPECT_EQ(m.u16(6), static_cast<uint16_t>(kSid));
            EXPECT_EQ(m.u16(8), 0u);
            EXPECT_EQ(m.u16(10), zen::kMemoSetLast);
            EXPECT_EQ(m.u32(12), 1u);
            // The first frame announces the whole memo, each later one only its own data: 250000,
            // 100000, 50000 in the first case.
            EXPECT_EQ(m.u32(16), i == 0 ? c.length : c.chunks[i]);
            if (i == 0) {
                EXPECT_EQ(m.u32(22), 42u);
            }
            ASSERT_EQ(m.plain.size(), head + c.chunks[i]);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole chunks.
            EXPECT_TRUE(slice(m.plain, head, c.chunks[i]) == slice(memo, at, c.chunks[i]));
            at += c.chunks[i];
        }
        // A finished write clears both the count of changed memos and the column's flag; otherwise
        // the memo would still count as changed.
        EXPECT_EQ(a->changedMemo, 0);
        EXPECT_EQ(a->columns[1].state & zen::kColChanged, 0);
        zen::zenSettings().qlnComp.store(0);
        restart();
    }
}

TEST_F(MemoTest, OnlyTheLastOfTwoChangedMemosCarriesTheLastFlag) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    // The fields are changed in reverse, DOC before NOTE, to show that the order of sending comes
    // from the columns and not from the assignments. Each memo gets a final reply of its own.
    plat::FIELDPUT(3, plat::Item::string("second"));
    plat::FIELDPUT(2, plat::Item::string("first"));
    server.reply(writeReply());
    server.reply(memoSetReply());
    server.reply(memoSetReply());
    EXPECT_EQ(goCold(a), 0);
    EXPECT_TRUE(errors.seen.empty());
    const std::vector<CapturedFrame> f = sent();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1].u32(12), 1u); // column order
    EXPECT_EQ(f[1].u16(10), 0u);
    EXPECT_EQ(slice(f[1].plain, 26, 5), bytesOf("first"));
    EXPECT_EQ(f[2].u32(12), 2u);
    EXPECT_EQ(f[2].u16(10), zen::kMemoSetLast);
    EXPECT_EQ(slice(f[2].plain, 26, 6), bytesOf("second"));
}

TEST_F(MemoTest, WriteConvertsTextMemosIntoEveryEncoding) {
    const std::string text = text437(250);
    for (uint16_t enc : {1, 2, 3, 4}) {
        for (bool textMemo : {true, false}) {
            SCOPED_TRACE(std::to_string(enc) + (textMemo ? " text" : " binary"));
            zen::ZenWorkArea* a = openOn42(textMemo ? kTextMemo : kBinaryMemo, enc);
            ASSERT_NE(a, nullptr);
            plat::FIELDPUT(2, plat::Item::string(text));
            server.reply(writeReply());
            server.reply(memoSetReply());
            EXPECT_EQ(goCold(a), 0);
            EXPECT_TRUE(errors.seen.empty());
            const Bytes wire = textMemo ? wireOf(text, enc) : bytesOf(text);
            const std::vector<CapturedFrame> f = sent();
            ASSERT_EQ(f.size(), 2u);
            // The announced length is that of the converted bytes: 250 characters are 250, 500,
            // 500 and 274 bytes in encodings 1 to 4, the last because 24 letters need a second
            // byte.
            EXPECT_EQ(f[1].u32(16), wire.size());
            EXPECT_EQ(slice(f[1].plain, 26, f[1].plain.size() - 26), wire);
            EXPECT_EQ(plat::FIELDGET(2).asString(), text); // the column keeps the client's text
            restart();
        }
    }
}

TEST_F(MemoTest, WriteFailuresOfTheServerAndTheLink) {
    struct Case {
        const char* name;
        std::vector<Bytes> replies; // after the reply to request 9
        bool closeAfter;
        const char* subsystem;
        uint16_t subCode;
        const char* operation;
        size_t memoFrames; // chunks sent
        bool connectedAfter;
    };
    // The 250000 bytes need three chunks, so a failure in place of the first acknowledgement
    // leaves one chunk sent and a failure at the final reply leaves three. An error reply from the
    // server ends the write but keeps the session. A wrong frame costs the session only where an
    // acknowledgement is due; as the final reply it is an internal error and the connection stays.
    const std::vector<Case> cases = {
        {"a chunk answered with an error", {ScriptedServer::failReply(zen::REQ_MEMO_SET, "memo too long")}, false, "ZENCDX",
         zen::kErrServer, "ChkRspErr", 1, true},
        {"acknowledgement missing", {ScriptedServer::okReply(zen::REQ_GO_TOP)}, false, "NET", zen::kErrConnectionLost,
         "WriteMemo1", 1, false},
        {"link gone before the acknowledgement", {}, true, "NET", zen::kErrConnectionLost, "WriteMemo1", 1, false},
        {"final reply not received", {chunkAck(), chunkAck()}, true, "NET", zen::kErrConnectionLost, "WriteMemo2", 3,
         false},
        {"final reply not RSP_MEMO_SET", {chunkAck(), chunkAck(), ScriptedServer::okReply(zen::REQ_GO_TOP)}, false,
         "ZENCDX", zen::kErrInternal, "WriteMemo", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zen::ZenWorkArea* a = openOn42();
        ASSERT_NE(a, nullptr);
        plat::FIELDPUT(2, plat::Item::string(std::string(250000, 'x')));
        server.reply(writeReply());
        for (const Bytes& r : c.replies) server.reply(r);
        if (c.closeAfter) server.closeConnection();
        EXPECT_NE(goCold(a), 0);
        ASSERT_EQ(errors.seen.size(), 1u);
        expectError(0, c.subsystem, c.subCode, c.operation);
        if (std::string(c.operation) == "WriteMemo1") {
            EXPECT_NE(errors.seen[0]->description.find("Receive"), std::string::npos);
        }
        if (std::string(c.operation) == "WriteMemo") {
            EXPECT_NE(errors.seen[0]->description.find("Not RSP_MEMO_SET"), std::string::npos);
        }
        EXPECT_EQ(zen::session().connected, c.connectedAfter);
        // The 1 is the record write, which goes out before the first chunk.
        EXPECT_EQ(sent().size(), 1 + c.memoFrames);
        restart();
    }
}

// A memo the server refuses after it took the record's row: the write-back
// fails, the memo keeps its change (and only it is counted), and the next
// write-back sends the row of what is left and that memo again; the memo
// written before the refused one is not sent twice.
TEST_F(MemoTest, RefusedMemoStaysChangedAndTheNextWriteBackSendsItAgain) {
    struct Case {
        const char* name;
        bool twoMemos; // NOTE is written and DOC refused; else NOTE alone is refused
    };
    for (const Case& c : {Case{"the only memo", false}, Case{"the second of two memos", true}}) {
        SCOPED_TRACE(c.name);
        zen::ZenWorkArea* a = openOn42();
        ASSERT_NE(a, nullptr);
        plat::FIELDPUT(1, plat::Item::string("xy"));
        plat::FIELDPUT(2, plat::Item::string("note"));
        if (c.twoMemos) plat::FIELDPUT(3, plat::Item::string("doc"));
        const uint16_t refused = c.twoMemos ? 2 : 1;
        server.reply(writeReply());
        if (c.twoMemos) server.reply(memoSetReply());
        server.reply(ScriptedServer::failReply(zen::REQ_MEMO_SET, "memo refused"));
        EXPECT_NE(goCold(a), 0);
        ASSERT_EQ(errors.seen.size(), 1u);
        expectError(0, "ZENCDX", zen::kErrServer, "ChkRspErr");
        EXPECT_NE(a->flags1 & zen::kAreaHot, 0);
        EXPECT_EQ(a->changedCount, 1);
        EXPECT_EQ(a->changedMemo, 1);
        EXPECT_EQ(a->columns[0].state & zen::kColChanged, 0); // the server has the row
        EXPECT_NE(a->columns[refused].state & zen::kColChanged, 0);
        EXPECT_EQ(plat::FIELDGET(refused + 1).asString(), c.twoMemos ? "doc" : "note");

        errors.seen.clear();
        server.reply(writeReply());
        server.reply(memoSetReply());
        EXPECT_EQ(goCold(a), 0);
        EXPECT_TRUE(errors.seen.empty());
        const std::vector<CapturedFrame> f = sent();
        const size_t first = c.twoMemos ? 3 : 2; // the frames of the first write-back
        ASSERT_EQ(f.size(), first + 2);
        const CapturedFrame& again = f[first];
        EXPECT_EQ(again.code(), zen::REQ_WRITE_RECORD);
        EXPECT_EQ(again.u16(34), zen::kRowHasMemos);
        const uint16_t map = again.u16(36);
        EXPECT_EQ(map & 0xF, 0xFu); // NAME is not sent again
        EXPECT_EQ((map >> (4 * (3 - refused))) & 0xF, 0xFu); // nor the other memo
        EXPECT_NE((map >> (4 * refused)) & 0xF, 0xFu); // the refused memo's length
        const CapturedFrame& memo = f[first + 1];
        EXPECT_EQ(memo.code(), zen::REQ_MEMO_SET);
        EXPECT_EQ(memo.u32(12), refused);
        EXPECT_EQ(memo.u16(10), zen::kMemoSetLast);
        EXPECT_EQ(slice(memo.plain, 26, memo.plain.size() - 26), bytesOf(c.twoMemos ? "doc" : "note"));
        EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
        EXPECT_EQ(a->changedCount, 0);
        EXPECT_EQ(a->columns[refused].state & zen::kColChanged, 0);
        restart();
    }
}

// A changed memo and a pending move: the record goes first by itself, the
// memo follows, and the move is sent alone after them.
TEST_F(MemoTest, MemoWriteComesBeforeThePendingMoveWhichGoesAlone) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    plat::FIELDPUT(2, plat::Item::string("note"));
    server.reply(writeReply());
    server.reply(memoSetReply());
    server.reply(drvtest::openGoTopReply());
    plat::DBGOTOP();
    EXPECT_TRUE(errors.seen.empty());
    const std::vector<CapturedFrame> f = sent();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(f[0].u32(12), 1u); // the write body
    EXPECT_EQ(f[0].u32(16), 0u); // behind no parameters
    EXPECT_EQ(f[1].code(), zen::REQ_MEMO_SET);
    EXPECT_EQ(f[1].u16(10), zen::kMemoSetLast);
    EXPECT_EQ(slice(f[1].plain, 26, 4), bytesOf("note"));
    EXPECT_EQ(f[2].code(), zen::REQ_GO_TOP);
    EXPECT_EQ(f[2].u32(12), 0u); // no write body
    EXPECT_EQ(f[2].plain.size(), 22u);
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
}

TEST_F(MemoTest, UnloadedMemoAndLeftOverCountAreRefused) {
    // NOTE has 12 bytes on the server but was neither read nor changed, so there is nothing to
    // write.
    zen::ZenWorkArea* a = openOn42(kBinaryMemo, 1, 12);
    ASSERT_NE(a, nullptr);
    {
        zen::LibraryLockGuard lock;
        EXPECT_NE(zen::WriteMemo(a, 1, true), 0);
    }
    expectError(0, "ZENCDX", zen::kErrInternal, "WriteMemo");
    EXPECT_NE(errors.seen[0]->description.find("Attempt to write unchanged MEMO field"), std::string::npos);
    // A count of changed memos that no column bears out.
    plat::FIELDPUT(2, plat::Item::string("one"));
    server.reply(memoSetReply());
    {
        zen::LibraryLockGuard lock;
        // Only NOTE is changed, so the count is one too high. The mismatch is reported after the
        // changed columns have been written, and the single frame still carries the last flag
        // although the count says 2.
        a->changedMemo = 2;
        EXPECT_NE(zen::writeChangedMemos(a), 0);
    }
    expectError(1, "ZENCDX", zen::kErrInternal, "writeChangedMemos");
    EXPECT_NE(errors.seen[1]->description.find("memoChgd not valid"), std::string::npos);
    EXPECT_EQ(sent().size(), 1u); // the one changed memo was written
    EXPECT_EQ(sent()[0].u16(10), zen::kMemoSetLast);
}

// --- The block reader alone ------------------------------------------------

TEST(MemoBlockReader, TakesNoMoreThanTheTotalAndRefusesEmptyBlocks) {
    const Bytes first = memoGetReply(10, {1, 2, 3, 4});
    // Six bytes are announced and a seventh, 99, follows in the frame. Six is exactly what the
    // total of 10 lacks after the first four.
    const Bytes next = blockReply(6, {5, 6, 7, 8, 9, 10, 99});
    zen::MemoBlockReader r;
    ASSERT_TRUE(r.start(10));
    EXPECT_TRUE(r.takeFirst(zen::ByteReader(first.data(), first.size())));
    // The temporary frame lives until the end of the full expression, long enough for the reader
    // that points into it. 22 is the size of a reply header without data.
    EXPECT_FALSE(r.takeNext(zen::ByteReader(blockReply(0, {}).data(), 22)));
    const Bytes tooMuch = blockReply(7, {5, 6, 7, 8, 9, 10, 11});
    EXPECT_FALSE(r.takeNext(zen::ByteReader(tooMuch.data(), tooMuch.size())));
    // A refused block changes nothing: the count is still 4, and the proper block is accepted
    // afterwards.
    EXPECT_EQ(r.received(), 4u);
    EXPECT_TRUE(r.takeNext(zen::ByteReader(next.data(), next.size()))); // a byte beyond the block is not taken
    EXPECT_TRUE(r.complete());
    const std::unique_ptr<char[]> data = r.release();
    // The escapes are octal, so \10, \11 and \12 are 8, 9 and 10. Eleven bytes are compared: the
    // ten of the memo and the literal's closing zero, which the reader must have put after the
    // data.
    EXPECT_EQ(std::memcmp(data.get(), "\1\2\3\4\5\6\7\10\11\12", 11), 0);
}

TEST(MemoBlockReader, BoundsTheTotalAndAllocatesOnlyWhatArrives) {
    zen::MemoBlockReader r;
    EXPECT_FALSE(r.start(0xFFFFFFFFu));
    EXPECT_TRUE(r.tooLong());
    EXPECT_FALSE(r.outOfMemory());
    EXPECT_FALSE(r.complete());
    // The longest memo the client holds: accepted, nothing near its size
    // allocated until blocks bring it.
    ASSERT_TRUE(r.start(zen::kMemoMaxLength));
    EXPECT_FALSE(r.tooLong());
    const Bytes first = memoGetReply(zen::kMemoMaxLength, {1, 2, 3});
    EXPECT_TRUE(r.takeFirst(zen::ByteReader(first.data(), first.size())));
    EXPECT_EQ(r.received(), 3u);
    EXPECT_FALSE(r.complete());
    // An empty memo completes at once with its NUL.
    ASSERT_TRUE(r.start(0));
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(r.release()[0], '\0');
}

} // namespace
