// The local server's SQL requests as the raw client sends them: statements
// with parameter blocks read by the server's own decoder, and the blocks
// and texts it refuses (cut short, pointing past the request, a
// placeholder for a value not given, two statements in one text) while
// the session goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devserver/server.h"
#include "devserver/session.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;

void add16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void add32(Bytes& b, uint32_t v) {
    add16(b, uint16_t(v));
    add16(b, uint16_t(v >> 16));
}

// A block of integer values with its placeholder list.
Bytes intBlock(const std::vector<int32_t>& values, const std::vector<uint16_t>& list) {
    const uint32_t n = uint32_t(values.size());
    Bytes b;
    add32(b, 14 + 14 * n + 2 * uint32_t(list.size()));
    add16(b, uint16_t(n));
    add16(b, uint16_t(list.size()));
    add32(b, 14 * n);
    for (uint32_t i = 0; i < n; ++i) add32(b, 4 * n + 10 * i);
    for (int32_t v : values) {
        add16(b, 2);
        add32(b, 4);
        add32(b, uint32_t(v));
    }
    for (uint16_t k : list) add16(b, k);
    add16(b, 0);
    return b;
}

// A statement payload: the block's offset, the text padded to even, the block.
Bytes statement(const std::string& text, const Bytes& block) {
    Bytes t(text.begin(), text.end());
    t.push_back(0);
    if (t.size() % 2) t.push_back(0);
    Bytes p;
    add32(p, block.empty() ? 0 : uint32_t(t.size() + 4));
    p.insert(p.end(), t.begin(), t.end());
    p.insert(p.end(), block.begin(), block.end());
    return p;
}

class DevserverSql : public devtest::SampleServerTest {
protected:
    Bytes exec(rawclient::Client& c, const Bytes& payload, uint16_t code = zen::REQ_EXEC_SQL) {
        return exchange(c, rawclient::request(code, c.sessionId(), payload));
    }
};

TEST_F(DevserverSql, StatementsWithBoundValuesAndRefusedBlocks) {
    rawclient::Client c;
    login(c);
    Bytes r = exec(c, statement("create table k (a integer, b integer)", {}));
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    // Placeholders in text order take values 2 and 1.
    r = exec(c, statement("insert into k values (?, ?)", intBlock({10, 20}, {2, 1})));
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    EXPECT_EQ(getU32(r, 22), 1u);
    r = exec(c, statement("select a from k where b = ?", intBlock({10}, {1})), zen::REQ_SELECT_VALUE);
    EXPECT_EQ(getU32(r, 12), 2u); // an integer value
    EXPECT_EQ(getU32(r, 22), 20u);

    Bytes cut = statement("insert into k values (?, ?)", intBlock({1, 2}, {1, 2}));
    cut.resize(cut.size() - 6);
    Bytes past = statement("insert into k values (?)", intBlock({1}, {1}));
    past[0] = 0xF0; // the block's offset points past the request
    Bytes badRecord = statement("insert into k values (?)", intBlock({1}, {1}));
    badRecord[4 + 26 + 12] = 0x7F; // the record's offset points past the block
    struct Case {
        const char* name;
        Bytes payload;
        const char* text;
        bool sqlError;
    } cases[] = {
        {"block cut short", cut, "longer than the request", false},
        {"block past the request", past, "", false},
        {"record past the block", badRecord, "parameter 1 is cut short", false},
        {"placeholder without its value", statement("insert into k values (?, ?)", intBlock({1}, {1, 2})),
         "placeholder for parameter 2 of 1", false},
        {"two statements", statement("delete from k; drop table k", {}), "one statement at a time", true},
        {"fewer values than placeholders", statement("insert into k values (?, ?)", intBlock({1}, {1})),
         "2 parameters, 1 given", true},
        {"text without terminator", Bytes{0, 0, 0, 0, 's', 'e'}, "malformed", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        r = exec(c, k.payload);
        const uint16_t status = getU16(r, 10);
        EXPECT_EQ(status & zen::RSP_OK, 0);
        EXPECT_EQ((status & zen::RSP_SQL_ERROR) != 0, k.sqlError);
        EXPECT_NE(getText(r, 22).find(k.text), std::string::npos) << getText(r, 22);
    }
    // Nothing of those reached the table, and the session goes on.
    r = exec(c, statement("select count(*) from k", {}), zen::REQ_SELECT_VALUE);
    EXPECT_EQ(getU32(r, 22), 1u);
}

TEST_F(DevserverSql, PreparedStatementKeepsItsPlaceholderList) {
    rawclient::Client c;
    login(c);
    exec(c, statement("create table p (a integer, b integer)", {}));
    Bytes r = exec(c, statement("insert into p values (?, ?)", intBlock({0, 0}, {2, 1})), zen::REQ_PREPARE);
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    const uint32_t handle = getU32(r, 12);
    // Runs send values without a list: the prepared list applies.
    Bytes run;
    add32(run, 4);
    const Bytes b = intBlock({5, 6}, {});
    run.insert(run.end(), b.begin(), b.end());
    r = exchange(c, rawclient::request(zen::REQ_STATEMENT, c.sessionId(), run, handle, 0, 0));
    EXPECT_EQ(getU32(r, 22), 1u) << getText(r, 22);
    r = exec(c, statement("select a from p where b = 5", {}), zen::REQ_SELECT_VALUE);
    EXPECT_EQ(getU32(r, 22), 6u);
    // Freed, then unknown.
    r = exchange(c, rawclient::request(zen::REQ_STATEMENT, c.sessionId(), {}, handle, 0, 1));
    EXPECT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
    r = exchange(c, rawclient::request(zen::REQ_STATEMENT, c.sessionId(), {}, handle, 0, 1));
    EXPECT_NE(getU16(r, 10) & zen::RSP_SQL_ERROR, 0);
}

} // namespace

// A statement that would open or end a transaction on the connection the
// sessions share is undone and answered as an SQL error: another session's
// writes are never held up or taken into it.
TEST_F(DevserverSql, TransactionStatementsAreRefusedAndUndone) {
    rawclient::Client c;
    login(c);
    Bytes r = exec(c, statement("create table t (a integer)", {}));
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    for (const char* text : {"begin", "begin immediate", "savepoint s"}) {
        SCOPED_TRACE(text);
        r = exec(c, statement(text, {}));
        EXPECT_EQ(getU16(r, 10) & zen::RSP_OK, 0);
        EXPECT_NE(getU16(r, 10) & zen::RSP_SQL_ERROR, 0);
        EXPECT_NE(getText(r, 22).find("their own requests"), std::string::npos) << getText(r, 22);
    }
    // No transaction was left open: a second session writes and reads at once.
    rawclient::Client other;
    login(other);
    r = exec(other, statement("insert into t values (7)", {}));
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    r = exec(c, statement("select a from t", {}), zen::REQ_SELECT_VALUE);
    EXPECT_EQ(getU32(r, 22), 7u);
}
