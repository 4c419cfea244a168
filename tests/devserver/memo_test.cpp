// The memo transfers of the local server as the raw client sends them:
// reads in blocks with 8-byte continuation frames, writes in chunks with
// 8-byte acknowledgements and the final RSP_MEMO_SET, text memos in every
// encoding against the stored UTF-8, binary memos unchanged in a BLOB, and
// the refusals of malformed transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devserver/server.h"
#include "devserver/session.h"
#include "devserver/store.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::i32;
using rawclient::getU32;
using devtest::openPayload;

constexpr int16_t kArea = 3;
constexpr uint16_t kShared = 0x0400;
// Taken from the server's own header, so the limits and block counts checked here follow the
// server if its block size changes.
constexpr uint32_t kBlock = devsrv::kMemoBlockSize;

Bytes frame(uint16_t code, int16_t session, const Bytes& payload, uint32_t paramA = 0, uint32_t paramB = 0,
            uint16_t flags = 0) {
    return rawclient::flaggedRequest(code, session, payload, paramA, paramB, 0, kArea, flags);
}
// The length comes first with its high byte first and counts itself, 8 in all; code and session
// follow with the low byte first. There is no room for parameters or payload, so the server has to
// remember which memo is being read.
Bytes shortFrame(uint16_t code, int16_t session) {
    return {0, 0, 0, 8, uint8_t(code), uint8_t(code >> 8), uint8_t(session), uint8_t(uint16_t(session) >> 8)};
}
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The replies here keep their payload from byte 22, so callers pass 22. The reply must be at least
// that long, as nothing checks the range.
Bytes tail(const Bytes& b, size_t from) { return Bytes(b.begin() + long(from), b.end()); }

// A text of n characters, some of them outside ASCII (é, ß, €, and one
// outside the basic plane), as UTF-8.
std::string utf8Text(size_t chars) {
    // One round of the eight pieces is 15 bytes in UTF-8 but 9 units, or 18 bytes, in UTF-16, so a
    // mix-up of characters, units and bytes changes the length.
    const std::vector<std::string> pieces = {"a", "b", "\xC3\xA9", "\xC3\x9F", "\xE2\x82\xAC", "\xF0\x9F\x99\x82", "\n", "z"};
    std::string s;
    for (size_t i = 0; i < chars; ++i) s += pieces[i % pieces.size()];
    return s;
}
// The same text as UTF-16 in either byte order.
Bytes utf16Of(const std::string& utf8, bool highFirst) {
    // Decodes one UTF-8 sequence per pass and emits its code units. The input must be well formed,
    // as utf8Text makes it: continuation bytes are read without a check for the end of the string.
    Bytes out;
    auto unit = [&](uint32_t u) {
        out.push_back(uint8_t(highFirst ? u >> 8 : u));
        out.push_back(uint8_t(highFirst ? u : u >> 8));
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto c = uint8_t(utf8[i]);
        uint32_t cp = c;
        size_t n = 1;
        // The tests run from the longest form down, because a lead byte of 0xF0 also passes the
        // two below. The euro sign E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        if (c >= 0xF0) cp = c & 0x07u, n = 4;
        else if (c >= 0xE0) cp = c & 0x0Fu, n = 3;
        else if (c >= 0xC0) cp = c & 0x1Fu, n = 2;
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(utf8[i + k]) & 0x3Fu);
        i += n;
        // Code points past 0xFFFF need a surrogate pair. For 0x1F642 the remainder is 0xF642: its
        // upper bits, 0x3D, make 0xD83D and its lower ten, 0x242, make 0xDE42.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}
// The i / 256 term shifts each run of 256 bytes against the one before: byte 1 is 13, byte 257 is
// 14. A lost or repeated stretch is thus likely to show, and zero bytes and values above 127 would
// expose handling as text.
Bytes binaryOf(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 13 + i / 256) & 0xFF);
    return b;
}
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Tests send memos through the wire and check them directly in the store, or the other way round,
// so a fault that cancels out between write and read is still seen. Columns count from 0: NAME,
// NOTE, DATA.
class DevserverMemo : public devtest::SampleServerTest {
protected:
    void SetUp() override {
        SampleServerTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone; without this check
        // the next line would use server_ after a failed start.
        if (HasFatalFailure()) return;
        devsrv::Store& store = server_->store();
        ASSERT_TRUE(store.createTable({"notes", {{"NAME", 'C', 8, 0}, {"NOTE", 'M', 0, 0}, {"DATA", 'B', 0, 0}}, {}})
                        .isOk());
        // These become records 1 and 2. The tests write to record 1 and leave record 2 with empty
        // memos.
        ASSERT_TRUE(store.appendRow("notes", {{"one", 0}, {"", 0}, {"", 0}}).isOk());
        ASSERT_TRUE(store.appendRow("notes", {{"two", 0}, {"", 0}, {"", 0}}).isOk());
    }
    // Logs in and opens the table in kArea with the encoding.
    Bytes open(rawclient::Client& c, int16_t encoding) {
        login(c);
        return exchange(c, frame(zen::REQ_OPEN, c.sessionId(), openPayload("", "notes", encoding), 10, 0, kShared));
    }
    // A missing record is reported as a failure and answers an empty string, so a test expecting
    // an empty memo still fails.
    std::string stored(int64_t recno, size_t column) {
        std::vector<devsrv::RowData> rows;
        EXPECT_TRUE(server_->store().readRows("notes", rows).isOk());
        for (const devsrv::RowData& r : rows)
            if (r.recno == recno) return r.values.at(column).text;
        ADD_FAILURE() << "no record " << recno;
        return {};
    }
    // Just the chosen column's optional gets a value. The assertion ends this helper, not the
    // calling test, which runs on after a failure.
    void store(int64_t recno, size_t column, const std::string& value) {
        std::vector<std::optional<devsrv::CellValue>> values(3);
        values[column] = devsrv::CellValue{value, 0};
        ASSERT_TRUE(server_->store().updateRow("notes", recno, values, std::nullopt).isOk());
    }
    // Reads a memo: the request, then continuation frames until the total
    // is in; every reply must be a block of at most kBlock bytes.
    Bytes readMemo(rawclient::Client& c, int32_t recno, uint32_t column, size_t* blocks = nullptr) {
        Bytes r = exchange(c, frame(zen::REQ_MEMO_GET, c.sessionId(), i32(recno), column));
        EXPECT_EQ(getU16(r, 4), zen::REQ_MEMO_GET + 1000);
        EXPECT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
        // In this first reply the field at byte 16 is the length of the whole memo; in the
        // continuation replies below it is the length of that block alone.
        const uint32_t total = getU32(r, 16);
        Bytes memo = tail(r, 22);
        EXPECT_LE(memo.size(), kBlock);
        size_t n = 1;
        while (memo.size() < total) {
            Bytes b = exchange(c, shortFrame(zen::REQ_MEMO_GET, c.sessionId()));
            const uint32_t size = getU32(b, 16);
            EXPECT_EQ(b.size(), 22 + size);
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, kBlock);
            // The expectations above do not stop the loop. An empty block would leave memo.size()
            // below the total and repeat the request without end.
            if (size == 0 || b.size() != 22 + size) break;
            memo = concat(memo, tail(b, 22));
            ++n;
        }
        // The first reply counts as a block, so an empty memo gives 1, not 0.
        if (blocks) *blocks = n;
        return memo;
    }
    // Writes a memo in chunks of chunk bytes; answers the final reply.
    Bytes writeMemo(rawclient::Client& c, int32_t recno, uint32_t column, const Bytes& memo, size_t chunk,
                    uint16_t flags = devsrv::kMemoSetLast) {
        // The first frame carries the record number before its chunk and the total in paramB;
        // later frames carry bare chunks with their own length there. 250000 bytes by 100000 go as
        // 100000, 100000 and 50000, with two acknowledgements before the final reply. The chunk
        // size must not be 0, or a memo with content would never advance.
        size_t done = std::min(chunk, memo.size());
        Bytes first = concat(i32(recno), Bytes(memo.begin(), memo.begin() + long(done)));
        auto r = c.exchange(frame(zen::REQ_MEMO_SET, c.sessionId(), first, column, uint32_t(memo.size()), flags));
        while (r && done < memo.size()) {
            EXPECT_EQ(r->size(), 8u) << "an acknowledgement between chunks";
            EXPECT_EQ(getU16(*r, 4), zen::RSP_MEMO_SET);
            EXPECT_EQ(int16_t(getU16(*r, 6)), c.sessionId());
            // A longer reply before the last chunk is a refusal or an early end, so it goes back
            // to the caller and no more chunks are sent.
            if (r->size() != 8) return *r;
            const size_t n = std::min(chunk, memo.size() - done);
            const Bytes part(memo.begin() + long(done), memo.begin() + long(done + n));
            r = c.exchange(frame(zen::REQ_MEMO_SET, c.sessionId(), part, column, uint32_t(n), flags));
            done += n;
        }
        EXPECT_TRUE(r.has_value());
        // With no reply, a zeroed header lets callers read the status at byte 10, where they find
        // no RSP_OK.
        return r.value_or(Bytes(22, 0));
    }
};

TEST_F(DevserverMemo, OpenReplyGivesEachMemoItsKind) {
    rawclient::Client c;
    const Bytes r = open(c, 1);
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    // Column records are 24 bytes each from byte 22: NAME at 22, NOTE at 46, DATA at 70. The flags
    // open the record and the type follows 2 bytes on.
    EXPECT_EQ(getU16(r, 22 + 24), devsrv::kColumnMemoKindGiven | devsrv::kColumnWideMemo); // NOTE: text
    EXPECT_EQ(getU16(r, 22 + 24 + 2), devsrv::kWireMemo);
    EXPECT_EQ(getU16(r, 22 + 48), devsrv::kColumnMemoKindGiven | devsrv::kColumnSingleByteMemo); // DATA: binary
}

// Two and a half chunks each way, in every encoding: the text memo in the
// encoding of the open against the stored UTF-8, the binary memo as it is.
TEST_F(DevserverMemo, MemosTravelInBlocksAndChunksInEveryEncoding) {
    const std::string text = utf8Text(70000); // more than 250000 bytes in every encoding
    const Bytes data = binaryOf(250000);
    for (int16_t enc : {1, 2, 3, 4}) {
        SCOPED_TRACE(enc);
        // Clears what the previous encoding left, so a write that stores nothing cannot pass on
        // old contents.
        store(1, 1, "");
        store(1, 2, "");
        rawclient::Client c;
        ASSERT_EQ(getU16(open(c, enc), 10) & zen::RSP_OK, zen::RSP_OK);
        // Encoding 2 sends the high byte first and 3 the low byte first; 1 and 4 send the UTF-8
        // bytes unchanged. There the cut at byte 100000 falls inside the four-byte character (6666
        // rounds of 15 bytes, then 10), so chunks must be joined as bytes.
        const Bytes wire = enc == 2 || enc == 3 ? utf16Of(text, enc == 2) : Bytes(text.begin(), text.end());
        EXPECT_EQ(getU16(writeMemo(c, 1, 1, wire, 100000), 10), zen::RSP_OK);
        EXPECT_EQ(stored(1, 1), text) << "stored as UTF-8 (single bytes as given for encoding 1)";
        const Bytes half = Bytes(data.begin(), data.begin() + 125000);
        EXPECT_EQ(getU16(writeMemo(c, 1, 2, half, 50000), 10), zen::RSP_OK) << "two and a half chunks";
        EXPECT_EQ(stored(1, 2), str(half));
        // The longer memo replaces the half just stored, so this also covers overwriting existing
        // contents.
        EXPECT_EQ(getU16(writeMemo(c, 1, 2, data, 100000), 10), zen::RSP_OK);
        EXPECT_EQ(stored(1, 2), str(data)) << "binary memos as they are";
        size_t blocks = 0;
        EXPECT_EQ(readMemo(c, 1, 1), wire);
        EXPECT_EQ(readMemo(c, 1, 2, &blocks), data);
        // Rounds up: a remainder after the whole blocks takes one more block.
        EXPECT_EQ(blocks, (data.size() + kBlock - 1) / kBlock);
        EXPECT_EQ(readMemo(c, 2, 1, &blocks), Bytes{}) << "an empty memo";
        EXPECT_EQ(blocks, 1u);
    }
}

TEST_F(DevserverMemo, EmptyAndOneChunkWritesNeedNoAcknowledgement) {
    rawclient::Client c;
    open(c, 1);
    // Gives the empty write something to clear; on a memo already empty, the check below would
    // prove nothing.
    store(1, 1, "old text");
    EXPECT_EQ(getU16(writeMemo(c, 1, 1, {}, 100000), 10), zen::RSP_OK);
    EXPECT_EQ(stored(1, 1), "");
    // Exactly one chunk long, the boundary case: the first frame already holds the total, so its
    // reply must be the final one.
    const Bytes one = binaryOf(100000);
    const Bytes r = writeMemo(c, 1, 2, one, 100000);
    EXPECT_EQ(getU16(r, 4), zen::RSP_MEMO_SET);
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
    EXPECT_EQ(stored(1, 2), str(one));
}

TEST_F(DevserverMemo, MalformedTransfersAreRefusedAndStoreNothing) {
    rawclient::Client c;
    open(c, 1);
    store(1, 2, "kept");
    const int16_t sid = c.sessionId();
    struct Case {
        const char* name;
        std::vector<Bytes> frames; // the last one gets the failure reply
    };
    // The sizes break one rule at a time: 10 bytes against a total of 5, 10 + 10 against 15, and a
    // chunk of 10 announced as 12. Column 0 is the character column NAME, and 9 lies past the
    // three columns.
    const std::vector<Case> cases = {
        {"first chunk past the total", {frame(zen::REQ_MEMO_SET, sid, concat(i32(1), binaryOf(10)), 2, 5)}},
        {"later chunk past the total",
         {frame(zen::REQ_MEMO_SET, sid, concat(i32(1), binaryOf(10)), 2, 15),
          frame(zen::REQ_MEMO_SET, sid, binaryOf(10), 2, 10)}},
        {"chunk other than its paramB",
         {frame(zen::REQ_MEMO_SET, sid, concat(i32(1), binaryOf(10)), 2, 30),
          frame(zen::REQ_MEMO_SET, sid, binaryOf(10), 2, 12)}},
        {"not a memo column", {frame(zen::REQ_MEMO_SET, sid, concat(i32(1), binaryOf(3)), 0, 3)}},
        {"column beyond the table", {frame(zen::REQ_MEMO_SET, sid, concat(i32(1), binaryOf(3)), 9, 3)}},
        {"record that does not exist", {frame(zen::REQ_MEMO_SET, sid, concat(i32(77), binaryOf(3)), 2, 3)}},
        {"read of a record that does not exist", {frame(zen::REQ_MEMO_GET, sid, i32(77), 2)}},
        {"read of a column that is not a memo", {frame(zen::REQ_MEMO_GET, sid, i32(1), 0)}},
    };
    // The cases share one connection, so each also shows that the refused transfer before it left
    // nothing behind that would swallow the next first frame.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes r;
        for (size_t i = 0; i < k.frames.size(); ++i) {
            r = exchange(c, k.frames[i]);
            if (i + 1 < k.frames.size() && k.frames[i].size() > 8) {
                // The size is tested first because an 8-byte acknowledgement has no status field
                // at byte 10 to read.
                EXPECT_TRUE(r.size() == 8 || getU16(r, 10) == zen::RSP_OK) << "the first step is accepted";
            }
        }
        EXPECT_EQ(getU16(r, 10) & zen::RSP_OK, 0) << "refused";
        EXPECT_EQ(getU16(r, 10) & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT);
        EXPECT_EQ(stored(1, 2), "kept");
    }
    // The session goes on.
    EXPECT_EQ(readMemo(c, 1, 2), Bytes({'k', 'e', 'p', 't'}));
}

TEST_F(DevserverMemo, AnotherRequestEndsAReadAndAShortFrameOutsideAReadCloses) {
    // Three blocks leave two outstanding after the first reply, so the read is really unfinished
    // when the other request arrives.
    store(1, 2, str(binaryOf(3 * kBlock)));
    rawclient::Client c;
    open(c, 1);
    Bytes r = exchange(c, frame(zen::REQ_MEMO_GET, c.sessionId(), i32(1), 2));
    EXPECT_EQ(getU32(r, 16), 3 * kBlock);
    // The client gives up after the first block: the read is over.
    r = exchange(c, frame(zen::REQ_REC_COUNT, c.sessionId(), {}));
    EXPECT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
    // Sent without waiting for a reply, since the expected outcome is a closed connection.
    ASSERT_TRUE(c.send(shortFrame(zen::REQ_MEMO_GET, c.sessionId())));
    EXPECT_TRUE(c.closedByServer()) << "an 8-byte frame outside a read breaks the framing";
}

TEST_F(DevserverMemo, CreateKeepsTextAndBinaryMemosApart) {
    rawclient::Client c;
    login(c);
    // Two memo columns: the first with the wide flag (text), the second
    // without (binary).
    Bytes p(52, 0);
    auto column = [&](uint16_t flags, uint16_t type, const char* name) {
        Bytes rec(24, 0);
        rawclient::putU16(rec, 0, flags);
        rawclient::putU16(rec, 2, type);
        rawclient::putU16(rec, 10, 1);
        rawclient::putText(rec, 12, name);
        // Brings the record back to its fixed 24 bytes after the name is put in, so the second one
        // starts at 52 + 24 = 76.
        rec.resize(24);
        p = concat(p, rec);
    };
    // Both columns have the same wire type, so the wide flag alone must decide between 'M' and 'B'
    // below.
    column(devsrv::kColumnWideMemo, devsrv::kWireMemo + 1, "TXT");
    column(0, devsrv::kWireMemo + 1, "BIN");
    for (const char* s : {"", "memos", "", ""}) {
        p.insert(p.end(), s, s + std::strlen(s));
        p.push_back(0);
    }
    // paramA is where the names start in the payload, 52 + 2 * 24 = 100, and paramB is the number
    // of columns. Another column record would change both.
    Bytes r = exchange(c, frame(zen::REQ_CREATE, c.sessionId(), p, 24 * 2 + 52, 2));
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    devsrv::TableDef def;
    bool found = false;
    ASSERT_TRUE(server_->store().findTable("memos", def, found).isOk());
    ASSERT_TRUE(found);
    ASSERT_EQ(def.columns.size(), 2u);
    EXPECT_EQ(def.columns[0].kind, 'M');
    EXPECT_EQ(def.columns[1].kind, 'B');
}

} // namespace
