// The SQL functions against the scripted server: the exact bytes of every
// request (text rewritten for the server kind, parameter block, header
// fields), the replies read back (values of each type, rows affected,
// statement handles), the quiet and the raised SQL error, and the roads
// that send nothing (bad placeholders, no parameters, a statement beyond
// the message limit, no connection).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/national.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/functions/sql.h"
#include "client/functions/sql_params.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "client/session/sql_text.h"
#include "client/session/wire_constants.h"
#include "platform/error.h"
#include "tests/client/session/session_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::ScriptedServer;
using ::testing::HasSubstr;

using zen::testing::put16;
using zen::testing::put32;

// Runs a library function directly, with no symbol lookup: the arguments are moved into a frame,
// the function reads them there and leaves its answer there. A function that sets no result shows
// up as whatever the frame holds by default, so tests check both isNil() and the errors seen.
plat::Item call(plat::NativeFn fn, std::vector<plat::Item> args) {
    plat::Frame frame(std::move(args));
    fn(frame);
    return frame.result();
}

plat::Item str(const std::string& s) { return plat::Item::string(s); }

// The test's own writer of a parameter block: the records given (each a
// type and its data), the placeholder list given.
Bytes block(const std::vector<std::pair<int16_t, Bytes>>& records, const std::vector<uint16_t>& list) {
    // The records are built first, apart from the block, because the block's header needs their
    // total size and the offset of each before any record can be written.
    Bytes recs;
    std::vector<uint32_t> offsets;
    const uint32_t n = static_cast<uint32_t>(records.size());
    for (const auto& [type, data] : records) {
        // An offset counts from the start of the offset table, which is byte 12 of the block, so
        // the first record lies at 4 * n. With two records of 10 bytes each the offsets are 8 and
        // 18.
        offsets.push_back(4 * n + static_cast<uint32_t>(recs.size()));
        put16(recs, static_cast<uint16_t>(type));
        // The length is that of the data alone. The padding byte added below for odd data is not
        // counted, so a reader has to round up to find the next record: "A" with its encoding word
        // has length 3 but takes 4 bytes.
        put32(recs, static_cast<uint32_t>(data.size()));
        recs.insert(recs.end(), data.begin(), data.end());
        if (data.size() % 2) recs.push_back(0);
    }
    Bytes b;
    // 14 is the 12 bytes of fixed header (this length, two counts, the list offset) plus the
    // closing zero word. The offset table takes 4 bytes a record and the placeholder list 2 bytes
    // an entry.
    put32(b, static_cast<uint32_t>(14 + 4 * n + recs.size() + 2 * list.size()));
    put16(b, static_cast<uint16_t>(n));
    put16(b, static_cast<uint16_t>(list.size()));
    // The place of the placeholder list, counted from byte 12 like the record offsets: it follows
    // the last record directly.
    put32(b, 4 * n + static_cast<uint32_t>(recs.size()));
    for (uint32_t o : offsets) put32(b, o);
    b.insert(b.end(), recs.begin(), recs.end());
    // Each entry is the 1-based number of the parameter that one placeholder takes, in the order
    // the placeholders stand in the text. The same parameter may therefore be named in any
    // position, as in {2, 1}.
    for (uint16_t k : list) put16(b, k);
    put16(b, 0);
    return b;
}

// Four bytes of a 32-bit integer. It serves both as the data of a type 2 record and as the payload
// of replies that carry a row count or an integer value.
Bytes i32Data(int32_t v) {
    Bytes b;
    put32(b, static_cast<uint32_t>(v));
    return b;
}
// Character data: the encoding number as a word, low byte first, then the bytes as they are. There
// is no terminator, the record's length says where the text ends, so a text may hold zero bytes.
Bytes textData(uint16_t enc, const std::string& s) {
    Bytes b(2 + s.size());
    b[0] = static_cast<uint8_t>(enc & 0xFF);
    b[1] = static_cast<uint8_t>(enc >> 8);
    for (size_t i = 0; i < s.size(); ++i) b[2 + i] = static_cast<uint8_t>(s[i]);
    return b;
}

// The payload of a statement request: the offset word, the text with its
// terminator padded to even, the block.
Bytes statementPayload(const std::string& text, const Bytes& params) {
    // The terminator is added before the padding, so a text of odd length needs no extra byte and
    // one of even length gets two zeros. "select 1" has 8 characters: 9 bytes with the terminator,
    // 10 after padding.
    Bytes t(text.begin(), text.end());
    t.push_back(0);
    if (t.size() % 2) t.push_back(0);
    Bytes p;
    // The offset word counts from its own first byte, hence the 4 added. For a 10-byte text the
    // block begins at 14. A request without parameters has 0 here and nothing after the text.
    put32(p, params.empty() ? 0 : static_cast<uint32_t>(t.size() + 4));
    p.insert(p.end(), t.begin(), t.end());
    p.insert(p.end(), params.begin(), params.end());
    return p;
}

// The request header is 22 bytes long and the payload is all that follows. The frame must hold at
// least the header, or the range would be invalid.
Bytes payloadOf(const zen::testing::CapturedFrame& f) { return Bytes(f.plain.begin() + 22, f.plain.end()); }

// Fixture for the SQL functions. It adds to the loopback session a known start for the per-thread
// SQL state, a login with a chosen server kind, and short ways to the last request and the last
// error.
class SqlFunctions : public zen::sessiontest::LoopbackSession {
protected:
    void SetUp() override {
        LoopbackSession::SetUp();
        plat::clearPending();
        zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
        ASSERT_NE(ts, nullptr);
        // Packed parameters and the mark for the next open live in the thread's state, not in the
        // session. Without these two resets parameters left by an earlier test would join the
        // first statement of the next one.
        zen::clearSqlParamCount(ts);
        ts->nextOpenQuery = 0;
    }
    // The settings are global, so they are put back here and not at the end of the tests that
    // change them: a failed ASSERT leaves a test body early, but TearDown still runs.
    void TearDown() override {
        zen::zenSettings().sqlEnc.store(1);
        zen::zenSettings().c1AsLog.store(0);
        zen::zenSettings().setPGCL.store(0);
        LoopbackSession::TearDown();
    }
    // Logs in to a scripted server of the given kind. Both replies are queued before login() is
    // called, in the order the client asks for them, since login() returns only after the exchange
    // is over.
    void loginAs(int16_t serverKind) {
        server.reply(ScriptedServer::handshakeReply(handshake()));
        ScriptedServer::Login l;
        l.serverKind = serverKind;
        server.reply(ScriptedServer::loginReply(l));
        ASSERT_EQ(login(), zen::kLoginOk);
    }
    // A fresh client for the next case of a table (the server takes the
    // next connection).
    void resetForCase() {
        zen::testing::resetClientForTests();
        // Errors raised for the previous case would otherwise be counted with those of the next
        // one.
        errors.seen.clear();
    }
    // Counts the requests from the start of the connection, those of the login included. Tests
    // that expect silence therefore take the count beforehand and compare, and do not expect zero.
    size_t sent() const { return server.requests().size(); }
    // Gives a copy of the newest request, so the caller can go on examining it after further
    // calls. At least one request must have arrived.
    zen::testing::CapturedFrame last() const { return server.requests().back(); }
    // The newest error. The list must not be empty, so the tests first assert that an error was
    // seen. The reference should not be used after errors.seen is cleared.
    const plat::ErrorObject& lastError() const { return *errors.seen.back(); }
};

// For server kind 1 each "?" outside quotes becomes ":1", ":2" and so on. The "?" inside the
// quoted text must stay, and the doubled quote before it must not be taken for the end of the
// literal.
TEST_F(SqlFunctions, StatementWithParametersForColonServerKind) {
    loginAs(1);
    call(&zen::ZenSqlPar, {plat::Item::integer(7), str("A"), plat::Item::logical(true),
                           plat::Item::date(plat::Date::fromYmd(2026, 12, 19))});
    // The reply is queued before the call because the function waits for it. Its four bytes are
    // the number of rows affected, which becomes the function's result.
    server.reply(ScriptedServer::okReply(zen::REQ_EXEC_SQL, 0, i32Data(3)));
    const plat::Item rows =
        call(&zen::ZenExecSQL, {str("update t set a = ? where b = ? and c = 'it''s ?' and d = ? or e = ?")});
    ASSERT_TRUE(errors.seen.empty());
    EXPECT_EQ(rows.asInt(), 3);
    const auto f = last();
    EXPECT_EQ(f.code(), zen::REQ_EXEC_SQL);
    // The header parameters of request 35 are left at 0.
    EXPECT_EQ(f.u16(zen::kOffRequestFlags), 0);
    EXPECT_EQ(f.u32(zen::kOffParamA), 0u);
    // Four marks are numbered 1 to 4 and the list repeats these numbers. In the date record the
    // first two bytes are century and year of the century, each plus 100: 2026 gives 120 and 126,
    // then month 12 and day 19.
    const Bytes expected = statementPayload(
        "update t set a = :1 where b = :2 and c = 'it''s ?' and d = :3 or e = :4",
        block({{2, i32Data(7)}, {1, textData(1, "A")}, {4, Bytes{1, 0}}, {8, Bytes{120, 126, 12, 19}}},
              {1, 2, 3, 4}));
    EXPECT_EQ(payloadOf(f), expected);

    // The parameters went with that request: the next one has none.
    const size_t before = sent();
    // The placeholder is found while the text is scanned, before a request is built. That is why
    // the error names ZenScanSql as its operation and not the function that was called.
    EXPECT_TRUE(call(&zen::ZenExecSQL, {str("delete from t where a = ?")}).isNil());
    EXPECT_EQ(sent(), before);
    EXPECT_EQ(lastError().subCode, zen::kErrInvalidParameters);
    EXPECT_EQ(lastError().operation, "ZenScanSql");
    EXPECT_THAT(lastError().description, HasSubstr("No parameters specified via ZenSqlPar()"));
}

// The ":k" form lets a statement use the parameters in any order. Kind 3 gets "?" in their place
// and learns the order from the list alone; kind 1 gets the text unchanged and still the same
// list.
TEST_F(SqlFunctions, NumberedPlaceholdersByServerKind) {
    struct Case {
        int16_t kind;
        const char* text;
        const char* wire;
    } cases[] = {
        {3, "where b = :2 or c = :1", "where b = ? or c = ?"},
        {1, "where b = :2 or c = :1", "where b = :2 or c = :1"},
        {3, "x = ':1' and y = :0", "x = ':1' and y = :0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The server kind arrives with the login reply, so each case needs a new client and a new
        // login.
        resetForCase();
        loginAs(c.kind);
        call(&zen::ZenSqlPar, {plat::Item::integer(1), plat::Item::integer(2)});
        server.reply(ScriptedServer::okReply(zen::REQ_EXEC_SQL, 0, i32Data(0)));
        call(&zen::ZenExecSQL, {str(c.text)});
        ASSERT_TRUE(errors.seen.empty());
        // Tells which cases hold real placeholders. In the third one ":1" is inside quotes and
        // ":0" is not counted as a placeholder, so the list is empty, yet both parameters still
        // travel in the block.
        const bool withList = std::strchr(c.wire, '?') || std::string(c.wire).find(":2") != std::string::npos;
        const Bytes params = block({{2, i32Data(1)}, {2, i32Data(2)}},
                                   withList ? std::vector<uint16_t>{2, 1} : std::vector<uint16_t>{});
        EXPECT_EQ(payloadOf(last()), statementPayload(c.wire, params));
    }
}

// Four ways for a statement to be refused by the scan. With two parameters given, ":100" has too
// many digits, ":1a" runs on into a letter, and a third "?" or ":3" asks for a parameter that is
// not there.
TEST_F(SqlFunctions, BadPlaceholdersSendNothingAndKeepTheParameters) {
    loginAs(3);
    struct Case {
        const char* text;
        const char* detail;
    } cases[] = {
        {"a = :100", "Invalid SQL parameter, allowed :0 - :9"},
        {"a = :1a", "Invalid SQL parameter, allowed :0 - :9"},
        {"a = ? and b = ? and c = ?", "Not enough parameters supplied via ZenSqlPar()"},
        {"a = :3", "Not enough parameters supplied via ZenSqlPar()"},
    };
    // Packed once, outside the loop, on purpose: each refused statement must leave both parameters
    // in place for the next case, so that a caller can correct the text and call again.
    call(&zen::ZenSqlPar, {plat::Item::integer(1), plat::Item::integer(2)});
    const size_t before = sent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        errors.seen.clear();
        EXPECT_TRUE(call(&zen::ZenExecSQL, {str(c.text)}).isNil());
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(lastError().subCode, zen::kErrInvalidParameters);
        EXPECT_THAT(lastError().description, HasSubstr(c.detail));
        EXPECT_EQ(zen::sqlParamCount(zen::ZenThreadGetLocalStorage()), 2);
    }
    EXPECT_EQ(sent(), before);
}

TEST_F(SqlFunctions, UnicodeSqlTextIsConvertedWhole) {
    loginAs(1);
    // UTF-8: each of the 300 letters takes two bytes on the wire, and each
    // "?" becomes ":k"; the text is longer on the wire than in characters.
    zen::zenSettings().sqlEnc.store(zen::kEncUtf8);
    // The text as the caller passes it has 8 + 300 + 30 = 338 characters. On the wire it is 8 +
    // 600 + 32 = 640 bytes, so a conversion that reserved room by the character count would cut it
    // short.
    std::string text = "select '";
    std::string wire = "select '";
    for (int i = 0; i < 300; ++i) {
        text += '\x82'; // e acute in the client's code page
        wire += "\xC3\xA9";
    }
    text += "' from t where a = ? and b = ?";
    wire += "' from t where a = :1 and b = :2";
    call(&zen::ZenSqlPar, {plat::Item::integer(5), plat::Item::integer(6)});
    server.reply(ScriptedServer::okReply(zen::REQ_EXEC_SQL, 0, i32Data(1)));
    call(&zen::ZenExecSQL, {str(text)});
    ASSERT_TRUE(errors.seen.empty());
    // With the terminator and a padding byte the 640 bytes become 642, and the block follows at
    // offset 646. The offset has to be worked out from the converted text, not from the caller's.
    EXPECT_EQ(payloadOf(last()), statementPayload(wire, block({{2, i32Data(5)}, {2, i32Data(6)}}, {1, 2})));

    // UTF-16 low byte first: two bytes a character and a two-byte terminator.
    zen::zenSettings().sqlEnc.store(zen::kEncUtf16LE);
    // No parameters are packed again: those of the previous statement went with it, so the offset
    // word of this request is 0 and no block follows.
    server.reply(ScriptedServer::okReply(zen::REQ_EXEC_SQL, 0, i32Data(1)));
    call(&zen::ZenExecSQL, {str("go\x82")});
    Bytes p;
    put32(p, 0);
    // Three characters and the terminator make 8 bytes. The byte 0x82 of the client's code page
    // becomes the single unit 0xE9, the same letter that took two bytes in UTF-8.
    for (uint16_t u : {uint16_t('g'), uint16_t('o'), uint16_t(0xE9), uint16_t(0)}) put16(p, u);
    EXPECT_EQ(payloadOf(last()), p);
}

// With a national pair of code pages chosen, single-byte SQL text goes to
// the server through the client-to-server map and a character value that
// comes back through the other map, while ZenSetSqlT is on; off, both pass
// unchanged.
TEST_F(SqlFunctions, NationalPagesTranslateSqlTextAndReturnedCharacters) {
    loginAs(3);
    // The server's page comes first and the client's second. The letter's byte in each page is
    // then looked up in the same tables, so the test needs no byte values of its own.
    zen::buildNationalMaps(zen::kNational1250, zen::kNational852);
    const int kL = 7; // the letter ł
    const char client = static_cast<char>(zen::nationalLetters(zen::kNational852)[kL]);
    const char server1250 = static_cast<char>(zen::nationalLetters(zen::kNational1250)[kL]);
    // If the letter had the same byte in both pages, translated and untranslated text would look
    // alike and the test would prove nothing.
    ASSERT_NE(client, server1250);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "ZenSetSqlT on" : "ZenSetSqlT off");
        zen::zenSettings().setSqlT.store(on ? 1 : 0);
        server.reply(ScriptedServer::okReply(zen::REQ_EXEC_SQL, 0, i32Data(1)));
        call(&zen::ZenExecSQL, {str(std::string("update t set a = '") + client + "'")});
        // The expected byte depends on the setting: the server's when translation is on, the
        // client's own when it is off. No parameters are packed, so the payload is the text alone.
        EXPECT_EQ(payloadOf(last()), statementPayload(std::string("update t set a = '") + (on ? server1250 : client) + "'", {}));

        // The reply carries type 1, character, in its first parameter, and its code is the
        // request's plus 1000. The value ends in the server's byte for the letter, so that the way
        // back is tested as well as the way out.
        server.reply(ScriptedServer::replyFrame(zen::REQ_SELECT_VALUE + 1000, zen::RSP_OK, 1, 0, 0,
                                                Bytes{'a', static_cast<uint8_t>(server1250)}));
        const plat::Item v = call(&zen::ZenSelVal, {str("select a from t")});
        EXPECT_EQ(v.asString(), std::string("a") + (on ? client : server1250));
    }
    EXPECT_TRUE(errors.seen.empty());
    // Both the setting and the maps outlast the test, and this fixture's own TearDown resets
    // neither.
    zen::zenSettings().setSqlT.store(1);
    zen::freeNationalMaps();
}

TEST_F(SqlFunctions, StatementBeyondTheMessageLimitIsNotWritten) {
    loginAs(3);
    const size_t before = sent();
    // The statement is refused as a whole before a byte is written. The connection stays usable,
    // which the larger statement sent further down relies on.
    EXPECT_TRUE(call(&zen::ZenExecSQL, {str(std::string(600000, 'x'))}).isNil());
    EXPECT_EQ(sent(), before);
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(lastError().subCode, zen::kErrLimitExceeded);
    // A statement larger than the first buffers but within the limit goes
    // whole, after the buffers have grown.
    errors.seen.clear();
    // 8 + 100000 + 1 = 100009 bytes of text. The terminator makes the length even, so no padding
    // follows.
    const std::string big = "select '" + std::string(100000, 'y') + "'";
    server.reply(ScriptedServer::okReply(zen::REQ_EXEC_SQL, 0, i32Data(0)));
    call(&zen::ZenExecSQL, {str(big)});
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(payloadOf(last()), statementPayload(big, {}));
    // Compatibility mode refuses a statement of 20000 bytes or more that
    // does not fit the buffers as they are.
    zen::zenSettings().qlnComp.store(1);
    errors.seen.clear();
    const size_t sentBefore = sent();
    // The size is read at this point because the buffers have just grown to take the statement
    // above. A text as long as the whole buffer cannot fit, as the header, the offset word and the
    // terminator need room too.
    call(&zen::ZenExecSQL, {str(std::string(zen::commBuffers().size, 'w'))});
    EXPECT_EQ(sent(), sentBefore);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(lastError().subCode, zen::kErrLimitExceeded);
    EXPECT_THAT(lastError().description, HasSubstr("SQL statement length"));
}

TEST_F(SqlFunctions, NothingIsWrittenBeforeTheFirstLogin) {
    // No session and no communication buffers yet.
    for (plat::NativeFn fn : {&zen::ZenExecSQL, &zen::ZenSelVal, &zen::ZenPrepStmt}) {
        errors.seen.clear();
        call(fn, {str("select 1")});
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(lastError().subsystem, "NET");
        EXPECT_EQ(lastError().subCode, zen::kErrNotConnected);
    }
    errors.seen.clear();
    // Unlike the three functions above, which are checked for their error, freeing is checked for
    // its answer, a logical false.
    EXPECT_FALSE(call(&zen::ZenFreeStmt, {plat::Item::integer(1)}).asLogical());
    // The query settings need no connection and leave the buffers alone.
    call(&zen::ZenSetQry, {str("select * from t"), plat::Item::integer(-1), plat::Item::logical(false),
                           plat::Item::logical(false), plat::Item::logical(false)});
    EXPECT_EQ(zen::ZenThreadGetLocalStorage()->nextOpenQuery, 1);
    // Compared with zero and not with an earlier count: no login has taken place in this test, so
    // not even its requests may appear.
    EXPECT_EQ(server.requests().size(), 0u);
}

// ZenSelVal builds its result from the type in the reply's first parameter, the decimals in the
// second and the bytes of the payload. Each row of the table is one such reply with the value it
// must become.
TEST_F(SqlFunctions, SelectValueOfEachType) {
    loginAs(3);
    // Both settings are given values that differ from those TearDown restores, so that they can be
    // recognised in the header of each request: 1 in the flags and 5 in paramA.
    zen::zenSettings().c1AsLog.store(1);
    zen::zenSettings().setPGCL.store(5);
    // The value has one decimal more than the reply announces. With decimals 2 the answer must be
    // 12.35, which shows that the number is rounded to the announced decimals.
    double d = 12.345;
    Bytes dbl(8);
    std::memcpy(dbl.data(), &d, 8);
    struct Case {
        const char* name;
        uint16_t status;
        int32_t type;
        uint32_t decimals;
        Bytes data;
        plat::Item expected;
    } cases[] = {
        {"integer", zen::RSP_OK, 2, 0, i32Data(-42), plat::Item::integer(-42)},
        {"double", zen::RSP_OK, 2048, 2, dbl, plat::Item::dbl(12.35, 0, 2)},
        {"logical", zen::RSP_OK, 4, 0, Bytes{1, 0}, plat::Item::logical(true)},
        {"date", zen::RSP_OK, 8, 0, Bytes{120, 126, 2, 28}, plat::Item::date(plat::Date::fromYmd(2026, 2, 28))},
        {"string", zen::RSP_OK, 1, 0, Bytes{'a', 'b', ' '}, str("ab ")},
        {"no row", zen::RSP_OK | zen::RSP_ANSWER, 0, 0, {}, plat::Item()},
        {"unknown type", zen::RSP_OK, 77, 0, i32Data(1), plat::Item()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply(ScriptedServer::replyFrame(zen::REQ_SELECT_VALUE + 1000, c.status, c.type, c.decimals, 0, c.data));
        const plat::Item v = call(&zen::ZenSelVal, {str("select x from t"), plat::Item::integer(4)});
        ASSERT_TRUE(errors.seen.empty());
        // The type is compared first, then the value by the accessor that fits it. For the reply
        // without a row and for the unknown type 77 the expected item is nil, so this line is
        // their whole check; neither raises an error.
        EXPECT_EQ(v.type(), c.expected.type());
        if (v.isNumber()) { EXPECT_DOUBLE_EQ(v.asDouble(), c.expected.asDouble()); }
        if (v.isString()) { EXPECT_EQ(v.asString(), c.expected.asString()); }
        if (v.isLogical()) { EXPECT_EQ(v.asLogical(), c.expected.asLogical()); }
        if (v.isDate()) { EXPECT_EQ(v.asDate().julian, c.expected.asDate().julian); }
        const auto f = last();
        EXPECT_EQ(f.code(), zen::REQ_SELECT_VALUE);
        EXPECT_EQ(f.u16(zen::kOffRequestFlags), 1);
        EXPECT_EQ(f.u32(zen::kOffParamA), 5u);
        // The second argument of ZenSelVal, 4, goes out as paramB. When it is not given, 6 is
        // sent.
        EXPECT_EQ(f.u32(zen::kOffParamB), 4u);
        EXPECT_EQ(f.u16(zen::kOffParamC), 1); // the session's default column encoding
        EXPECT_EQ(payloadOf(f), statementPayload("select x from t", {}));
    }
    // ZenSelStrVal with encoding 2: the value's bytes come back unconverted.
    server.reply(ScriptedServer::replyFrame(zen::REQ_SELECT_VALUE + 1000, zen::RSP_OK, 1, 0, 0, Bytes{0, 'h', 0, 'i'}));
    const plat::Item s = call(&zen::ZenSelStrVal, {str("select n from t"), plat::Item::integer(2)});
    // The length is given because the value begins with a zero byte: without it the string would
    // be built empty. All four bytes must come back, zeros included.
    EXPECT_EQ(s.asString(), std::string("\0h\0i", 4));
    EXPECT_EQ(last().u16(zen::kOffParamC), 2);
    EXPECT_EQ(last().u32(zen::kOffParamB), 6u); // ZenSetQP's default
    // An encoding outside 0 to 4 is refused before anything is sent.
    const size_t before = sent();
    // The refusal is answered with a logical false, where ZenExecSQL answers nil. Callers that
    // test the result have to know which of the two they face.
    EXPECT_FALSE(call(&zen::ZenSelStrVal, {str("select n from t"), plat::Item::integer(5)}).asLogical());
    EXPECT_EQ(sent(), before);
    EXPECT_THAT(lastError().description, HasSubstr("Unexpected encoding"));
}

// The same server error is scripted for three functions. By default it is raised; with setSQLE on
// it is only recorded in the session, and each function answers with its own empty value.
TEST_F(SqlFunctions, SqlErrorQuietOrRaised) {
    loginAs(3);
    const Bytes text = {'U', 'N', 'I', 'Q', 'U', 'E', 0};
    // Builds an SQL error reply for the given request: the reply code must match the request
    // waiting for it. The error number 2067 travels in the first parameter and the text, closed by
    // a zero byte, is the payload.
    auto sqlError = [&](uint16_t code) {
        return ScriptedServer::replyFrame(code + 1000, zen::RSP_SQL_ERROR | zen::RSP_HAS_TEXT, 2067, 0, 0, text);
    };
    // Raised: "SRV" 1401 with the server's text, no value.
    server.reply(sqlError(zen::REQ_EXEC_SQL));
    EXPECT_TRUE(call(&zen::ZenExecSQL, {str("insert into t values (1)")}).isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(lastError().subsystem, "SRV");
    EXPECT_EQ(lastError().subCode, zen::kErrServer);
    EXPECT_THAT(lastError().description, HasSubstr("UNIQUE"));
    // Kept quiet by ZenSetSQLE: 0 rows, the number and text kept.
    errors.seen.clear();
    zen::zenSettings().setSQLE.store(1);
    server.reply(sqlError(zen::REQ_EXEC_SQL));
    // The answer alone cannot tell a quiet error from a statement that touched no rows, since both
    // give 0. The caller has to look at the error number kept in the session.
    EXPECT_EQ(call(&zen::ZenExecSQL, {str("insert into t values (1)")}).asInt(), 0);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(zen::session().lastServerError, 2067);
    // The text is stored without the zero byte that closed it on the wire.
    EXPECT_EQ(zen::session().lastServerText, "UNIQUE");
    server.reply(sqlError(zen::REQ_SELECT_VALUE));
    // The quiet answer depends on the function: nil for a value here, and the handle 0 from
    // ZenPrepStmt below.
    EXPECT_TRUE(call(&zen::ZenSelVal, {str("select 1")}).isNil());
    server.reply(sqlError(zen::REQ_PREPARE));
    EXPECT_EQ(call(&zen::ZenPrepStmt, {str("select 1")}).asInt(), 0);
    // A success clears the last error number.
    server.reply(ScriptedServer::okReply(zen::REQ_EXEC_SQL, 0, i32Data(1)));
    EXPECT_EQ(call(&zen::ZenExecSQL, {str("delete from t")}).asInt(), 1);
    // Only because a success sets the number back to 0 can a caller who works with quiet errors
    // trust it after each statement.
    EXPECT_EQ(zen::session().lastServerError, 0);
}

// The connection breaks while the client still believes it is open. The loss is found out during
// the exchange, which raises a network error and marks the session as not connected.
TEST_F(SqlFunctions, ConnectionLostDuringAStatement) {
    loginAs(3);
    call(&zen::ZenSqlPar, {plat::Item::integer(1)});
    server.closeConnection();
    EXPECT_TRUE(call(&zen::ZenExecSQL, {str("delete from t where a = ?")}).isNil());
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(lastError().subsystem, "NET");
    EXPECT_FALSE(zen::session().connected);
    // The parameters went with the request that was sent.
    EXPECT_EQ(zen::sqlParamCount(zen::ZenThreadGetLocalStorage()), 0);
    // Nothing more is sent on the dropped session.
    errors.seen.clear();
    const size_t before = sent();
    // The next call stops at the check for a connection: it answers false, raises kErrNotConnected
    // and adds no request.
    EXPECT_FALSE(call(&zen::ZenSelVal, {str("select 1")}).asLogical());
    EXPECT_EQ(sent(), before);
    EXPECT_EQ(lastError().subCode, zen::kErrNotConnected);
}

// Follows one statement through its life: prepared under handle 17, run with new parameters, run
// again for a value, then freed. Running and freeing share one request code and differ in paramC,
// 0 to run and 1 to free.
TEST_F(SqlFunctions, PreparedStatementRunAndFreed) {
    loginAs(3);
    // A parameter must be packed before preparing as well, because the statement text holds a "?"
    // that is matched against the parameters at that point.
    call(&zen::ZenSqlPar, {plat::Item::integer(1)});
    server.reply(ScriptedServer::okReply(zen::REQ_PREPARE, 17));
    // The nil in second place leaves the precision at its default, seen below as 6 in paramB. The
    // third argument, 3, goes out as paramC.
    EXPECT_EQ(call(&zen::ZenPrepStmt, {str("insert into t values (?)"), plat::Item(), plat::Item::integer(3)}).asInt(),
              17);
    auto f = last();
    EXPECT_EQ(f.code(), zen::REQ_PREPARE);
    EXPECT_EQ(f.u32(zen::kOffParamB), 6u);
    EXPECT_EQ(f.u16(zen::kOffParamC), 3);
    EXPECT_EQ(payloadOf(f), statementPayload("insert into t values (?)", block({{2, i32Data(1)}}, {1})));

    // Run with new values: the block alone from byte 26.
    call(&zen::ZenSqlPar, {str("xy")});
    server.reply(ScriptedServer::okReply(zen::REQ_STATEMENT, 0, i32Data(1)));
    EXPECT_EQ(call(&zen::ZenExecStmt, {plat::Item::integer(17)}).asInt(), 1);
    f = last();
    EXPECT_EQ(f.code(), zen::REQ_STATEMENT);
    EXPECT_EQ(f.u32(zen::kOffParamA), 17u);
    EXPECT_EQ(f.u16(zen::kOffParamC), 0);
    Bytes p;
    // No text travels when a prepared statement is run, so the block comes straight after the
    // offset word and the offset is 4.
    put32(p, 4);
    // The placeholder list is empty: the order of the parameters was sent with the text when the
    // statement was prepared. Only the new values go out now, and they may be of another type than
    // before.
    const Bytes b = block({{1, textData(1, "xy")}}, {});
    p.insert(p.end(), b.begin(), b.end());
    EXPECT_EQ(payloadOf(f), p);

    // A statement that yields a value answers it.
    server.reply(ScriptedServer::replyFrame(zen::REQ_STATEMENT + 1000, zen::RSP_OK, 2, 0, 1, i32Data(99)));
    // This reply announces type 2 in its first parameter and a count of 1, where the run before
    // had 0 in both. The payload is then read as the value 99 and not as a number of rows.
    EXPECT_EQ(call(&zen::ZenExecStmt, {plat::Item::integer(17)}).asInt(), 99);
    // The parameters were used up by the first run. A run without new ones sends only the zero
    // offset word.
    EXPECT_EQ(payloadOf(last()), i32Data(0));

    // Freed: the header alone, paramC 1.
    server.reply(ScriptedServer::okReply(zen::REQ_STATEMENT));
    EXPECT_TRUE(call(&zen::ZenFreeStmt, {plat::Item::integer(17)}).asLogical());
    f = last();
    EXPECT_EQ(f.plain.size(), 22u);
    EXPECT_EQ(f.u32(zen::kOffParamA), 17u);
    EXPECT_EQ(f.u16(zen::kOffParamC), 1);
    server.reply(ScriptedServer::failReply(zen::REQ_STATEMENT, "no such statement"));
    // A refusal by the server gives false, so the caller can tell that the statement was not
    // freed.
    EXPECT_FALSE(call(&zen::ZenFreeStmt, {plat::Item::integer(17)}).asLogical());
}

// A reply short of what it promises is refused with "ZEN" 1255 and the
// function answers as after a failed exchange.
TEST_F(SqlFunctions, ShortRepliesAreRefused) {
    loginAs(3);
    // Three characters with no zero byte to close them. A text read up to its terminator would run
    // past the end of the reply, so the length of the payload has to be checked first.
    const Bytes noTerminator = {'E', 'R', 'R'};
    // One reply cut short, with the function that receives it. "expected" is the value that
    // function gives after a failed exchange: nil, false or 0. "quiet" says whether setSQLE is on
    // for the case.
    struct Case {
        const char* name;
        plat::NativeFn fn;
        std::vector<plat::Item> args;
        Bytes reply;
        const char* operation;
        plat::Item expected;
        bool quiet;
    } cases[] = {
        {"rows affected missing", &zen::ZenExecSQL, {str("delete from t")},
         ScriptedServer::okReply(zen::REQ_EXEC_SQL, 0, Bytes{5, 0}), "ZenExecSQL", plat::Item(), false},
        {"quiet error without its text", &zen::ZenExecSQL, {str("delete from t")},
         ScriptedServer::replyFrame(zen::REQ_EXEC_SQL + 1000, zen::RSP_SQL_ERROR, 2067, 0, 0, noTerminator),
         "ZenExecSQL", plat::Item(), true},
        {"integer cut short", &zen::ZenSelVal, {str("select 1")},
         ScriptedServer::replyFrame(zen::REQ_SELECT_VALUE + 1000, zen::RSP_OK, 2, 0, 0, Bytes{1, 2}), "ZenSelVal",
         plat::Item::logical(false), false},
        {"double cut short", &zen::ZenSelVal, {str("select 1")},
         ScriptedServer::replyFrame(zen::REQ_SELECT_VALUE + 1000, zen::RSP_OK, 2048, 2, 0, Bytes(7, 1)), "ZenSelVal",
         plat::Item::logical(false), false},
        {"logical cut short", &zen::ZenSelVal, {str("select 1")},
         ScriptedServer::replyFrame(zen::REQ_SELECT_VALUE + 1000, zen::RSP_OK, 4, 0, 0, Bytes{1}), "ZenSelVal",
         plat::Item::logical(false), false},
        {"date cut short", &zen::ZenSelStrVal, {str("select 1")},
         ScriptedServer::replyFrame(zen::REQ_SELECT_VALUE + 1000, zen::RSP_OK, 8, 0, 0, Bytes{120, 126, 2}),
         "ZenSelStrVal", plat::Item::logical(false), false},
        {"quiet select error without its text", &zen::ZenSelVal, {str("select 1")},
         ScriptedServer::replyFrame(zen::REQ_SELECT_VALUE + 1000, zen::RSP_SQL_ERROR, 2067, 0, 0, noTerminator),
         "ZenSelVal", plat::Item::logical(false), true},
        {"statement rows missing", &zen::ZenExecStmt, {plat::Item::integer(3)},
         ScriptedServer::okReply(zen::REQ_STATEMENT), "ZenExecStmt", plat::Item::logical(false), false},
        {"statement value cut short", &zen::ZenExecStmt, {plat::Item::integer(3)},
         ScriptedServer::replyFrame(zen::REQ_STATEMENT + 1000, zen::RSP_OK, 2, 0, 1, Bytes{9}), "ZenExecStmt",
         plat::Item::logical(false), false},
        {"prepare quiet error without its text", &zen::ZenPrepStmt, {str("select 1")},
         ScriptedServer::replyFrame(zen::REQ_PREPARE + 1000, zen::RSP_SQL_ERROR, 2067, 0, 0, noTerminator),
         "ZenPrepStmt", plat::Item::integer(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.seen.clear();
        zen::zenSettings().setSQLE.store(c.quiet ? 1 : 0);
        // A mark that no reply in the table carries. If it is still 17 afterwards, the damaged
        // error reply has not replaced the number kept from before.
        zen::session().lastServerError = 17;
        server.reply(c.reply);
        const plat::Item v = call(c.fn, c.args);
        // One error is expected in the quiet cases too: setSQLE silences what the server reports
        // about a statement, not a reply that cannot be read.
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(lastError().subsystem, "ZEN");
        EXPECT_EQ(lastError().subCode, zen::kErrInternal);
        EXPECT_EQ(lastError().operation, c.operation);
        // The type matters as much as the value here, as nil, false and 0 are easily taken for one
        // another. The two checks below add the value where the type has one.
        EXPECT_EQ(v.type(), c.expected.type());
        if (v.isLogical()) { EXPECT_FALSE(v.asLogical()); }
        if (v.isNumber()) { EXPECT_EQ(v.asInt(), 0); }
        // A quiet error whose text is missing is not kept as the server's.
        if (c.quiet) { EXPECT_EQ(zen::session().lastServerError, 17); }
    }
    zen::zenSettings().setSQLE.store(0);
}

// SQL and query texts travel NUL-terminated: a text holding a NUL is
// refused before anything is sent or stored.
TEST_F(SqlFunctions, TextsHoldingANulAreRefused) {
    loginAs(3);
    zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
    const plat::Item f = plat::Item::logical(false);
    // The length is stated because a string made from the literal alone would end at the zero
    // byte: 8 characters, the zero and 4 more make 13. Cut at the zero, the text would still be a
    // valid statement, "select 1".
    const std::string nul("select 1\0drop", 13);
    const struct {
        const char* name;
        plat::NativeFn fn;
        std::vector<plat::Item> args;
    } cases[] = {
        {"ZenExecSQL", &zen::ZenExecSQL, {str(nul)}},
        {"ZenSelVal", &zen::ZenSelVal, {str(nul)}},
        {"ZenSelStrVal", &zen::ZenSelStrVal, {str(nul)}},
        {"ZenPrepStmt", &zen::ZenPrepStmt, {str(nul)}},
        {"ZenSetQry", &zen::ZenSetQry, {str(nul), plat::Item::integer(-1), f, f, f}},
        {"ZenSetCurs", &zen::ZenSetCurs, {plat::Item::integer(1), str(std::string("p\0q", 3)), str(""),
                                          plat::Item::integer(3), f, f, f}},
        {"ZenSetCurs", &zen::ZenSetCurs, {plat::Item::integer(1), str("p"), str(std::string("1\0", 2)),
                                          plat::Item::integer(3), f, f, f}},
        {"ZenIdxSQL", &zen::ZenIdxSQL, {str(nul)}},
    };
    const size_t before = sent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.seen.clear();
        // Both marks are cleared before each case, so that a value other than 0 afterwards can
        // only come from the refused call.
        ts->nextOpenQuery = 0;
        ts->indexSqlOptions[0] = 0;
        call(c.fn, c.args);
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(lastError().subCode, zen::kErrInvalidParameters);
        // The name of a case is also the operation its error must report, which is why ZenSetCurs
        // stands in the table twice under the same name, once for each of its two texts.
        EXPECT_EQ(lastError().operation, c.name);
        EXPECT_EQ(ts->nextOpenQuery, 0);
        EXPECT_EQ(ts->indexSqlOptions[0], 0);
    }
    EXPECT_EQ(sent(), before);
}

// Statement handles travel in 16 bits: one that does not fit names no
// statement and is refused before anything is sent.
TEST_F(SqlFunctions, StatementHandleBeyondSixteenBitsIsRefused) {
    loginAs(3);
    const size_t before = sent();
    // Values that would turn into a valid handle if they were merely cut to 16 bits: 65536 gives
    // 0, 65537 gives 1 and -1 gives 65535. 4294967297 is 2^32 + 1 and gives 1 even after a cut to
    // 32 bits, so the range must be checked on the number as passed.
    for (const double handle : {65536.0, 65537.0, -1.0, 4294967297.0}) {
        SCOPED_TRACE(handle);
        errors.seen.clear();
        EXPECT_FALSE(call(&zen::ZenExecStmt, {plat::Item::dbl(handle, 0, 0)}).asLogical());
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(lastError().subCode, zen::kErrInvalidParameters);
        EXPECT_EQ(lastError().operation, "ZenExecStmt");
        errors.seen.clear();
        // Freeing needs the same check as running: a handle cut to 16 bits would free some other
        // statement.
        EXPECT_FALSE(call(&zen::ZenFreeStmt, {plat::Item::dbl(handle, 0, 0)}).asLogical());
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(lastError().subCode, zen::kErrInvalidParameters);
        EXPECT_EQ(lastError().operation, "ZenFreeStmt");
    }
    EXPECT_EQ(sent(), before);
    // The largest handle that fits goes out as it is.
    errors.seen.clear();
    server.reply(ScriptedServer::okReply(zen::REQ_STATEMENT, 0, i32Data(2)));
    // 65535 is the upper limit itself and must be accepted, which guards against a range check
    // that is one too strict.
    EXPECT_EQ(call(&zen::ZenExecStmt, {plat::Item::integer(65535)}).asInt(), 2);
    EXPECT_EQ(last().u32(zen::kOffParamA), 65535u);
    server.reply(ScriptedServer::okReply(zen::REQ_STATEMENT));
    EXPECT_TRUE(call(&zen::ZenFreeStmt, {plat::Item::integer(65535)}).asLogical());
    EXPECT_EQ(last().u32(zen::kOffParamA), 65535u);
    EXPECT_TRUE(errors.seen.empty());
}

// Packing needs no connection, so the test does not log in and reads the block straight from the
// thread's state. A block has no placeholder list yet at this stage: the list is added when a
// statement is scanned.
TEST_F(SqlFunctions, ParameterPacking) {
    zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
    // A small integer, a one-letter string, a true logical and a date: four
    // records, the string's record 10 bytes with its padding.
    call(&zen::ZenSqlPar, {plat::Item::integer(3), str("Q"), plat::Item::logical(true), plat::Item::date({})});
    // Without a login the string is marked with encoding 0; after one the tests above expect 1.
    // The records take 10, 10, 8 and 10 bytes, so their offsets are 16, 26, 36 and 44 and the
    // whole block is 14 + 16 + 38 = 68 bytes.
    const Bytes want = block({{2, i32Data(3)}, {1, textData(0, "Q")}, {4, Bytes{1, 0}}, {8, Bytes{180, 180, 80, 80}}}, {});
    // Only as many bytes as the expected block has are compared, because sqlParams is a larger
    // buffer and what follows the block has no meaning.
    EXPECT_EQ(Bytes(ts->sqlParams.begin(), ts->sqlParams.begin() + static_cast<long>(want.size())), want);

    struct Case {
        const char* name;
        plat::NativeFn fn;
        std::vector<plat::Item> args;
        uint16_t countAfter;
        const char* detail; // null: no error
    } cases[] = {
        {"string needs its encoding", &zen::ZenSqlParEx, {str("a")}, 4, ""},
        {"encoding 5", &zen::ZenSqlParEx, {str("a"), plat::Item::integer(5)}, 4, "Unexpected encoding"},
        {"array in ZenSqlPar", &zen::ZenSqlPar, {plat::Item::array({})}, 0, "Array parameters for SQL not allowed"},
        {"no SQL form", &zen::ZenSqlPar, {plat::Item::integer(1), plat::Item::block({})}, 0, "SQL parameters too long"},
        {"arrays of different lengths", &zen::ZenSqlParA,
         {plat::Item::array({plat::Item::integer(1)}), plat::Item::array({})}, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four parameters are packed before each case, so the count afterwards tells two kinds of
        // failure apart: 4 means the call was refused with the old block untouched, 0 means that
        // the old block was given up.
        call(&zen::ZenSqlPar, {plat::Item::integer(1), plat::Item::integer(2), plat::Item::integer(3),
                               plat::Item::integer(4)});
        errors.seen.clear();
        call(c.fn, c.args);
        ASSERT_EQ(errors.seen.size(), 1u);
        // A value with no SQL form is reported as a limit exceeded, while the other cases are
        // reported as invalid parameters. The expected code is therefore picked by the message.
        EXPECT_EQ(lastError().subCode, std::string(c.detail) == "SQL parameters too long" ? zen::kErrLimitExceeded
                                                                                         : zen::kErrInvalidParameters);
        EXPECT_THAT(lastError().description, HasSubstr(c.detail));
        EXPECT_EQ(zen::sqlParamCount(ts), c.countAfter);
    }
    // A number, then a string with encoding 2 copied unconverted.
    errors.seen.clear();
    // In ZenSqlParEx a string is followed by its encoding, while a number stands alone. These
    // three arguments therefore make two parameters.
    call(&zen::ZenSqlParEx, {plat::Item::integer(9), str(std::string("\0a", 2)), plat::Item::integer(2)});
    EXPECT_TRUE(errors.seen.empty());
    const Bytes ex = block({{2, i32Data(9)}, {1, textData(2, std::string("\0a", 2))}}, {});
    EXPECT_EQ(Bytes(ts->sqlParams.begin(), ts->sqlParams.begin() + static_cast<long>(ex.size())), ex);
    // ZenSqlParA with encodings for the strings.
    call(&zen::ZenSqlParA, {plat::Item::array({str("k"), plat::Item::integer(2)}),
                            plat::Item::array({plat::Item::integer(4), plat::Item::integer(0)})});
    // The second array runs parallel to the first: "k" takes encoding 4, and the 0 beside the
    // integer leaves no trace in its record.
    const Bytes arr = block({{1, textData(4, "k")}, {2, i32Data(2)}}, {});
    EXPECT_EQ(Bytes(ts->sqlParams.begin(), ts->sqlParams.begin() + static_cast<long>(arr.size())), arr);
    // A string too long for the block: no room, no parameters.
    errors.seen.clear();
    // A string as long as the whole buffer can never fit, since the block's header, the record's
    // header and the encoding word need room as well.
    call(&zen::ZenSqlPar, {str(std::string(zen::sqlBufferSize(), 'z'))});
    EXPECT_EQ(lastError().subCode, zen::kErrLimitExceeded);
    EXPECT_EQ(zen::sqlParamCount(ts), 0);
}

TEST_F(SqlFunctions, LiteralsByServerKind) {
    // Day 14 cannot be a month, so a literal with day and month exchanged would be noticed.
    const plat::Item date = plat::Item::date(plat::Date::fromYmd(2026, 3, 14));
    struct Case {
        int16_t kind;
        const char* empty;
        const char* literal;
    } cases[] = {
        {1, "to_date(1,'J')", "to_date('20260314','YYYYMMDD')"},
        {2, "'17530101'", "'20260314'"},
        {3, "'0001/01/01'", "'2026/03/14'"},
        {4, "'01/01/0001'", "'14/03/2026'"},
        {5, "'17530101'", "'20260314'"},
        {6, "''", "'20260314'"},
        {7, "'1000-01-01'", "'2026-03-14'"},
        {8, "to_date('00010101','YYYYMMDD')", "to_date('20260314','YYYYMMDD')"},
        {9, "'0001-01-01'", "'2026-03-14'"},
        {0, "''", "'20260314'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Set in the session directly, without a login: these functions only look at the server
        // kind and send nothing.
        zen::session().serverKind = c.kind;
        EXPECT_EQ(call(&zen::ZenEmptyDt, {}).asString(), c.empty);
        // The kinds differ in order and separators. Kind 4 puts the day first, '14/03/2026', kind
        // 3 the year, '2026/03/14', and kinds 1 and 8 wrap the digits in to_date with an explicit
        // format.
        EXPECT_EQ(call(&zen::ZenSqlDate, {date}).asString(), c.literal);
        EXPECT_EQ(call(&zen::ZenEmptyStr, {}).asString(), "' '");
    }
    zen::session().serverKind = 2;
    // An empty date passed to ZenSqlDate gives eight blanks in quotes, not the lowest date that
    // ZenEmptyDt gives for the same kind, '17530101'. An argument that is not a date raises no
    // error either.
    EXPECT_EQ(call(&zen::ZenSqlDate, {plat::Item::date({})}).asString(), "'        '");
    EXPECT_EQ(call(&zen::ZenSqlDate, {str("20260314")}).asString(), "''");
    EXPECT_TRUE(errors.seen.empty());
}

// The settings for the next open share one text buffer and one set of options in the thread's
// state. The calls here run one after another on that state, so their order matters to what each
// check finds.
TEST_F(SqlFunctions, QuerySettingsOfTheNextOpen) {
    zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
    const plat::Item t = plat::Item::logical(true), f = plat::Item::logical(false);
    call(&zen::ZenSetQry, {str("select a from t"), plat::Item::integer(-1), f, t, f, t});
    ASSERT_TRUE(errors.seen.empty());
    EXPECT_STREQ(ts->queryText.data(), "select a from t");
    // The precision -1 stands for the default and is stored as 6.
    EXPECT_EQ(ts->queryPrecision, 6);
    // Entry 3 holds the optional last argument, and entry 4 the cursor type, which is 0 for a
    // plain query.
    EXPECT_EQ(std::vector<int16_t>(ts->queryOptions, ts->queryOptions + 5), (std::vector<int16_t>{1, 1, 0, 1, 0}));
    EXPECT_EQ(ts->nextOpenQuery, 1);

    // A bad precision after the text was stored: the text stays, option 4
    // is cleared, the next open is not marked.
    ts->nextOpenQuery = 0;
    // 21 is outside the accepted precisions. Because the mark for the next open is set only once
    // all arguments have passed, the text already stored has no effect on that open.
    call(&zen::ZenSetQry, {str("select b from t"), plat::Item::integer(21), f, f, f});
    EXPECT_THAT(lastError().description, HasSubstr("Query precision"));
    EXPECT_STREQ(ts->queryText.data(), "select b from t");
    EXPECT_EQ(ts->queryOptions[3], 0);
    EXPECT_EQ(ts->nextOpenQuery, 0);

    // A cursor: both texts, each with its terminator.
    errors.seen.clear();
    call(&zen::ZenSetCurs, {plat::Item::integer(2), str("proc"), str("1,2"), plat::Item::integer(3), t, f, t});
    ASSERT_TRUE(errors.seen.empty());
    // The first zero is written \000 because an octal escape takes up to three digits: \01 would
    // swallow the "1" of the second text. "proc" and "1,2" with a terminator each make 5 + 4 = 9
    // bytes.
    EXPECT_EQ(std::string(ts->queryText.data(), 9), std::string("proc\0001,2\0", 9));
    EXPECT_EQ(ts->queryOptions[4], 2);
    // Cursor types 1 and 2 are accepted in this file, 3 is not.
    call(&zen::ZenSetCurs, {plat::Item::integer(3), str("proc"), str(""), plat::Item::integer(3), t, f, t});
    EXPECT_THAT(lastError().description, HasSubstr("Cursor type"));

    // The index expression shares the text.
    errors.seen.clear();
    // ZenIdxSQL writes to the same buffer as ZenSetQry and ZenSetCurs, so the cursor texts stored
    // above are gone after this call: the last one to write wins.
    call(&zen::ZenIdxSQL, {str("upper(name)"), t});
    ASSERT_TRUE(errors.seen.empty());
    EXPECT_STREQ(ts->queryText.data(), "upper(name)");
    EXPECT_EQ(ts->indexSqlOptions[0], 1);
    EXPECT_EQ(ts->indexSqlOptions[1], 1);
    // Four arguments are one too few. Text, precision and three logicals are required, and only a
    // sixth argument may be left out.
    call(&zen::ZenSetQry, {str("x"), plat::Item::integer(1), f, f});
    EXPECT_EQ(lastError().subCode, zen::kErrInvalidParameters);

    // The optional last option must be a logical too: a 6th argument of
    // ZenSetQry or an 8th of ZenSetCurs of another kind is refused, and the
    // next open is not marked.
    struct Case {
        const char* name;
        plat::NativeFn fn;
        std::vector<plat::Item> args;
        const char* operation;
    } cases[] = {
        {"ZenSetQry 6th", &zen::ZenSetQry,
         {str("select c from t"), plat::Item::integer(-1), f, f, f, plat::Item::integer(1)}, "ZenSetQry"},
        {"ZenSetQry 7 arguments", &zen::ZenSetQry, {str("select c from t"), plat::Item::integer(-1), f, f, f, t, t},
         "ZenSetQry"},
        {"ZenSetCurs 8th", &zen::ZenSetCurs,
         {plat::Item::integer(1), str("p"), str(""), plat::Item::integer(3), t, f, t, str("x")}, "ZenSetCurs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.seen.clear();
        // Cleared for each case, since the successful ZenSetCurs above has set it and a refused
        // call would not take it back.
        ts->nextOpenQuery = 0;
        call(c.fn, c.args);
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(lastError().subCode, zen::kErrInvalidParameters);
        EXPECT_EQ(lastError().operation, c.operation);
        EXPECT_EQ(ts->nextOpenQuery, 0);
    }
    // The same calls with a logical in that place are taken.
    errors.seen.clear();
    call(&zen::ZenSetCurs, {plat::Item::integer(1), str("p"), str(""), plat::Item::integer(3), t, f, t, t});
    EXPECT_TRUE(errors.seen.empty());
    // The eighth argument of ZenSetCurs lands in the same option as the sixth of ZenSetQry.
    EXPECT_EQ(ts->queryOptions[3], 1);
}

// The other tests call the functions by address and would not notice one missing from the module's
// symbol table. Here the table is registered and each name looked up. A function added to the
// module has to be added to this list by hand.
TEST(SqlModule, EveryFunctionIsCallableByName) {
    const char* names[] = {"ZenSetQry",  "ZenSetCurs", "ZenIdxSQL",   "ZenSqlPar",    "ZenSqlParEx", "ZenSqlParA",
                           "ZenExecSQL", "ZenSelVal",  "ZenSelStrVal", "ZenPrepStmt", "ZenExecStmt", "ZenFreeStmt",
                           "ZenEmptyDt", "ZenSqlDate", "ZenEmptyStr", "ZenSqlDump"};
    for (const plat::Symbol& s : zen::sqlModule().symbols) plat::registerSymbol(s);
    // EXPECT and not ASSERT, so that one run reports each missing name.
    for (const char* n : names) EXPECT_NE(plat::findSymbol(n), nullptr) << n;
}

} // namespace

namespace {

// Runs without the SqlFunctions fixture, so it has to set up the library lock and reset the client
// itself before the first call. There is no login, and the "?" marks are written out as they are.
TEST(SqlDump, WritesTheConvertedTextAndTheParameters) {
    zen::initLibraryLock();
    zen::testing::resetClientForTests();
    call(&zen::ZenSqlPar, {plat::Item::integer(1), str("ab")});
    ::testing::internal::CaptureStdout();
    // The output is captured only from here on, after the parameters are packed, so that it holds
    // what the dump writes and nothing else.
    call(&zen::ZenSqlDump, {str("select ? , ?")});
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The two records take 10 bytes each. The list offset is 8 + 20 = 28 and the whole block 14 +
    // 8 + 20 + 4 = 46 bytes. The string's length is 4 because its encoding word is counted with
    // the two letters. The last lines show the list: the first mark takes parameter 1, the second
    // parameter 2.
    EXPECT_EQ(out,
              "SQL TEXT START ---------------------\n"
              "select ? , ?\n"
              "SQL TEXT STOP  ---------------------\n"
              "Parameters data:\n"
              "Numpars=2\nNumoccurs=2\n,Occoffset=28\nPlen=46\n\n"
              "P[0], type=2, len=4\n"
              "P[1], type=1, len=4\n"
              "OC[0] =1\nOC[1] =2\n");
    // Without parameters it writes nothing.
    zen::clearSqlParamCount(zen::ZenThreadGetLocalStorage());
    ::testing::internal::CaptureStdout();
    call(&zen::ZenSqlDump, {str("select 1")});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace
