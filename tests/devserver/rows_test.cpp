// The row requests of the local server as the raw client sends them:
// controlling order, row batches of go top, go bottom, skip and go to,
// seek, record locks between two sessions, record writes read back, and
// the deleted-records setting. Every reply is decoded here with this
// test's own reading of the row wire form.
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <map>

#include "devserver/server.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::i32;
using rawclient::getU32;
using devtest::openPayload;

constexpr int16_t kArea = 2;
constexpr uint16_t kShared = 0x0400;

Bytes frame(uint16_t code, int16_t session, const Bytes& payload, uint32_t paramA = 0, uint32_t paramB = 0,
            int16_t paramC = 0, int16_t area = kArea, uint16_t flags = 0) {
    return rawclient::flaggedRequest(code, session, payload, paramA, paramB, paramC, area, flags);
}

Bytes skipPayload(int32_t n, int16_t index) {
    Bytes b = i32(n);
    rawclient::putU16(b, 4, uint16_t(index));
    return b;
}

Bytes textKey(const std::string& key) {
    Bytes b;
    rawclient::putU16(b, 0, 1);
    rawclient::putU32(b, 2, uint32_t(key.size()));
    b.insert(b.end(), key.begin(), key.end());
    if (b.size() % 2)
        b.push_back(0);
    return b;
}

// A row of the sample table, its character columns decoded.
struct Row {
    int32_t recno = 0;
    uint16_t count = 0;
    int32_t length = 0;
    uint16_t flags = 0;
    std::vector<int> codes;
    std::vector<std::string> texts;
};

Row decodeRow(const Bytes& b, size_t off) {
    Row r;
    r.recno = int32_t(getU32(b, off));
    r.count = getU16(b, off + 4);
    r.length = int32_t(getU32(b, off + 6));
    r.flags = getU16(b, off + 10);
    size_t at = off + 12 + 2 * ((r.count + 3) / 4);
    for (size_t i = 0; i < r.count; ++i) {
        const int code = (getU16(b, off + 12 + 2 * (i / 4)) >> ((i % 4) * 4)) & 0xF;
        r.codes.push_back(code);
        std::string text;
        if (code == 1) {
            const size_t n = b.at(at);
            text.assign(b.begin() + long(at) + 1, b.begin() + long(at + 1 + n));
            at += 1 + n + ((1 + n) % 2);
        } else {
            EXPECT_EQ(code, 0) << "the sample's texts are short single-byte texts";
        }
        r.texts.push_back(text);
    }
    EXPECT_EQ(at, off + size_t(r.length)) << "the row length covers the head, the map and the padded values";
    return r;
}

struct Batch {
    uint16_t code = 0;
    uint16_t status = 0;
    int32_t position = 0;
    std::vector<Row> rows;
    std::vector<int32_t> recnos() const {
        std::vector<int32_t> out;
        for (const Row& r : rows)
            out.push_back(r.recno);
        return out;
    }
};

Batch decodeBatch(const Bytes& b) {
    Batch out;
    out.code = getU16(b, 4);
    out.status = getU16(b, 10);
    if (out.status & zen::RSP_HAS_TEXT)
        return out;
    out.position = int32_t(getU32(b, 22));
    EXPECT_EQ(getU32(b, 16), 4u) << "rows right behind the reply position";
    size_t at = 22 + getU32(b, 16);
    for (uint16_t i = 0; i < getU16(b, 20); ++i) {
        out.rows.push_back(decodeRow(b, at));
        at += size_t(out.rows.back().length);
    }
    EXPECT_EQ(at, b.size()) << "nothing behind the rows";
    return out;
}

// A write body: no key columns, then a row of the three sample columns
// with the given texts (the others not sent).
Bytes writeBody(int32_t recno, uint16_t flags, const std::map<int, std::string>& texts, uint16_t count = 3) {
    Bytes row(14, 0);
    uint16_t map = 0;
    for (int i = 0; i < count; ++i)
        map = uint16_t(map | ((texts.count(i) ? 1 : 15) << (i * 4)));
    rawclient::putU32(row, 0, uint32_t(recno));
    rawclient::putU16(row, 4, count);
    rawclient::putU16(row, 10, flags);
    rawclient::putU16(row, 12, map);
    for (const auto& [i, t] : texts) {
        row.push_back(uint8_t(t.size()));
        row.insert(row.end(), t.begin(), t.end());
        if (row.size() % 2)
            row.push_back(0);
    }
    rawclient::putU32(row, 6, uint32_t(row.size()));
    Bytes body(2, 0);
    body.insert(body.end(), row.begin(), row.end());
    return body;
}

class DevserverRows : public devtest::SampleServerTest {
protected:
    // Logs in and opens the sample table shared in kArea.
    void openRv(rawclient::Client& c) {
        login(c);
        if (HasFatalFailure()) return;
        Bytes r = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), openPayload("", "rv"), 10, 0, 20, kArea, kShared));
        ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
        orderIds_.clear();
        // The index ids follow the column records (3 x 24 bytes) and the count.
        const size_t at = 22 + 3 * 24;
        for (uint16_t i = 0; i < getU16(r, at); ++i)
            orderIds_.push_back(int32_t(getU32(r, at + 2 + 4 * i)));
        ASSERT_EQ(orderIds_.size(), 2u);
    }
    Batch nav(rawclient::Client& c, uint16_t code, const Bytes& payload, int16_t rows, uint16_t flags = 0) {
        return decodeBatch(exchange(c, frame(code, c.sessionId(), payload, 0, 0, rows, kArea, flags)));
    }
    // The order is named by its position in the open reply's order list.
    uint16_t setOrder(rawclient::Client& c, uint32_t index, uint16_t flags) {
        return getU16(exchange(c, frame(zen::REQ_SET_ORDER, c.sessionId(), {}, index, 0, 0, kArea, flags)), 10);
    }
    std::vector<int32_t> orderIds_;
};

constexpr uint16_t kOk = zen::RSP_OK;
constexpr uint16_t kStart = zen::RSP_AT_START;
constexpr uint16_t kEnd = zen::RSP_AT_END;

TEST_F(DevserverRows, GoTopSendsTheRowsInTheirWireForm) {
    rawclient::Client c;
    openRv(c);
    Batch b = nav(c, zen::REQ_GO_TOP, {}, 10);
    EXPECT_EQ(b.code, 1007);
    EXPECT_EQ(b.status, kOk | kStart | kEnd) << "the batch holds the whole table";
    EXPECT_EQ(b.position, 5) << "record count + 1";
    ASSERT_EQ(b.recnos(), (std::vector<int32_t>{1, 2, 3, 4}));
    const Row& first = b.rows[0];
    EXPECT_EQ(first.count, 3);
    EXPECT_EQ(first.flags, 0);
    EXPECT_EQ(first.codes, (std::vector<int>{1, 0, 1})) << "the empty NR_KSEF is code 0";
    EXPECT_EQ(first.texts, (std::vector<std::string>{"0000000001", "", "FV/2026/12/0001"}));
    EXPECT_EQ(first.length, 12 + 2 + 12 + 16) << "10 chars + count = 11, padded to 12; 15 + 1 = 16";
    EXPECT_EQ(b.rows[3].texts[2], "KOR/2026/12/0001");
}

TEST_F(DevserverRows, SetOrderChangesTheRowOrderAndRefusesUnknownOrders) {
    rawclient::Client c;
    openRv(c);
    EXPECT_EQ(setOrder(c, 1, 0x4), kOk) << "NR_KSEF descending";
    EXPECT_EQ(nav(c, zen::REQ_GO_TOP, {}, 10).recnos(), (std::vector<int32_t>{4, 3, 2, 1}));
    EXPECT_EQ(setOrder(c, 0, 0), kOk);
    EXPECT_EQ(nav(c, zen::REQ_GO_TOP, {}, 10).recnos(), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(setOrder(c, 9999, 0) & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT) << "no such order";
    EXPECT_EQ(setOrder(c, 0, 0x1 | 0x2), kOk) << "natural order";
    EXPECT_EQ(nav(c, zen::REQ_GO_TOP, {}, 10).recnos(), (std::vector<int32_t>{1, 2, 3, 4}));
    // Another work area that is not open.
    Bytes r = exchange(c, frame(zen::REQ_SET_ORDER, c.sessionId(), {}, 0, 0, 0, 7, 0x1));
    EXPECT_EQ(getU16(r, 10) & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT);
}

TEST_F(DevserverRows, SkipsMoveFromTheCachedRowInBothDirections) {
    rawclient::Client c;
    openRv(c);
    Batch b = nav(c, zen::REQ_GO_TOP, {}, 2);
    EXPECT_EQ(b.status, kOk | kStart);
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{1, 2}));
    // The client stands on the second cached row and skips 1.
    b = nav(c, zen::REQ_SKIP, skipPayload(1, 1), 3);
    EXPECT_EQ(b.code, 1010);
    EXPECT_EQ(b.status, kOk | kEnd) << "the batch reaches the last row";
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{3, 4}));
    // Back one from row 3: the rows come backwards.
    b = nav(c, zen::REQ_SKIP, skipPayload(-1, 0), 2);
    EXPECT_EQ(b.status, kOk | kStart);
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{2, 1}));
    // Before the first row: the top row alone, with RSP_FIRST_IS_TOP.
    b = nav(c, zen::REQ_SKIP, skipPayload(-5, 0), 3);
    EXPECT_EQ(b.status, kOk | kStart | zen::RSP_FIRST_IS_TOP);
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{1}));
    // Past the last row: end of file, no rows.
    b = nav(c, zen::REQ_SKIP, skipPayload(10, 0), 3);
    EXPECT_EQ(b.status, kOk | kEnd);
    EXPECT_TRUE(b.rows.empty());
    EXPECT_EQ(b.position, 5);
    // Back one from end of file: the last row.
    b = nav(c, zen::REQ_SKIP, skipPayload(-1, 0), 1);
    EXPECT_EQ(b.status, kOk | kEnd);
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{4}));
    // A skip of 0 sends the current row again.
    b = nav(c, zen::REQ_SKIP, skipPayload(0, 0), 1);
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{4}));
    // A skip that is cut short is refused.
    b = nav(c, zen::REQ_SKIP, i32(1), 1);
    EXPECT_EQ(b.status & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT);
}

TEST_F(DevserverRows, GoToAndGoBottom) {
    rawclient::Client c;
    openRv(c);
    Batch b = nav(c, zen::REQ_GO_TO, i32(3), 1);
    EXPECT_EQ(b.code, 1014);
    EXPECT_EQ(b.status, kOk);
    ASSERT_EQ(b.recnos(), (std::vector<int32_t>{3}));
    EXPECT_EQ(b.rows[0].texts[1], "2222222222-20261202-1B2C3D4E5F6A-02");
    b = nav(c, zen::REQ_GO_TO, i32(9), 1);
    EXPECT_EQ(b.status, kOk | kEnd) << "no such record: end of file";
    EXPECT_TRUE(b.rows.empty());
    b = nav(c, zen::REQ_GO_BOTTOM, {}, 2);
    EXPECT_EQ(b.code, 1008);
    EXPECT_EQ(b.status, kOk | kEnd);
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{4, 3}));
    b = nav(c, zen::REQ_SKIP, skipPayload(-1, 1), 5) ;
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{2, 1})) << "from the second cached row (3) back";
    EXPECT_EQ(b.status, kOk | kStart);
}

TEST_F(DevserverRows, ASkipFromTheEndMarkerCountsFromPastTheBatchsLastRow) {
    rawclient::Client c;
    openRv(c);
    struct Case {
        const char* what;
        uint16_t code;     // the batch before the skip
        Bytes payload;
        int16_t rows;
        int32_t n;         // the skip from the marker (index = the batch's row count)
        std::vector<int32_t> expect;
    } cases[] = {
        // Walked to the end: the marker stands behind row 4.
        {"forward batch at the end, back one", zen::REQ_SKIP, skipPayload(2, 0), 3, -1, {4}},
        {"forward batch at the end, back two", zen::REQ_SKIP, skipPayload(2, 0), 3, -2, {3}},
        {"forward batch at the end, forward one", zen::REQ_SKIP, skipPayload(2, 0), 3, 1, {}},
        // A forward batch that ends inside the table: the marker place is
        // between its last row and the next one.
        {"forward batch inside, forward one", zen::REQ_GO_TOP, {}, 2, 1, {3}},
        {"forward batch inside, back one", zen::REQ_GO_TOP, {}, 2, -1, {2}},
        // A backward batch: its marker is end of file.
        {"backward batch, forward one", zen::REQ_GO_BOTTOM, {}, 2, 1, {}},
        {"backward batch, back one", zen::REQ_GO_BOTTOM, {}, 2, -1, {4}},
    };
    for (const Case& k : cases) {
        nav(c, zen::REQ_GO_TOP, {}, 1);
        Batch before = nav(c, k.code, k.payload, k.rows);
        ASSERT_FALSE(before.rows.empty()) << k.what;
        Batch b = nav(c, zen::REQ_SKIP, skipPayload(k.n, int16_t(before.rows.size())), 1);
        EXPECT_EQ(b.recnos(), k.expect) << k.what;
    }
    // The index past an empty batch (end of file) is end of file too.
    nav(c, zen::REQ_SKIP, skipPayload(10, 0), 1);
    EXPECT_EQ(nav(c, zen::REQ_SKIP, skipPayload(-1, 0), 1).recnos(), (std::vector<int32_t>{4}));
}

// A query's result in a work area: a batch read from a row on (go to, or
// a skip back from the end marker) says whether the result goes on beyond
// it on the other side.
TEST_F(DevserverRows, BatchesOfAQueryResultKnowItsEdges) {
    rawclient::Client c;
    login(c);
    auto sql = [&](const std::string& text) {
        Bytes r = exchange(c, rawclient::request(zen::REQ_EXEC_SQL, c.sessionId(), rawclient::statementPayload(text)));
        ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    };
    sql("create table q (n integer)");
    sql("insert into q values (1), (2), (3), (4), (5)");
    Bytes open = openPayload("", "q");
    const std::string query = "select 'r' || n as t from q order by n";
    open.insert(open.end(), query.begin(), query.end());
    open.insert(open.end(), 2, 0); // the query's end, an empty second text
    open.insert(open.end(), 50, 0); // the storage block
    Bytes r = exchange(c, frame(zen::REQ_OPEN_EX, c.sessionId(), open, 10, 0, 20, kArea));
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    struct Case {
        int32_t goTo;
        bool skipBack; // then one row back from the end marker of the go to's batch
        uint16_t status;
        std::vector<int32_t> rows;
    } cases[] = {
        {1, false, kOk | kStart, {1}},
        {3, false, kOk, {3}},
        {5, false, kOk | kEnd, {5}},
        {3, true, kOk, {3}},
        {5, true, kOk | kEnd, {5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.goTo) + (k.skipBack ? " and back" : ""));
        Batch b = nav(c, zen::REQ_GO_TO, i32(k.goTo), 1);
        if (k.skipBack)
            b = nav(c, zen::REQ_SKIP, skipPayload(-1, 1), 1);
        EXPECT_EQ(b.status, k.status);
        EXPECT_EQ(b.recnos(), k.rows);
    }
}

TEST_F(DevserverRows, SeekFindsOnTheControllingOrder) {
    rawclient::Client c;
    openRv(c);
    Batch b = nav(c, zen::REQ_SEEK, textKey("0000000003"), 1);
    EXPECT_EQ(b.status & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT) << "no controlling order";
    ASSERT_EQ(setOrder(c, 0, 0), kOk);
    b = nav(c, zen::REQ_SEEK, textKey("0000000003"), 1);
    EXPECT_EQ(b.code, 1020);
    EXPECT_EQ(b.status, kOk | zen::RSP_FOUND);
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{3}));
    b = nav(c, zen::REQ_SEEK, textKey("0000000009"), 1);
    EXPECT_EQ(b.status, kOk | kEnd) << "a miss ends at end of file";
    EXPECT_TRUE(b.rows.empty());
    ASSERT_EQ(setOrder(c, 1, 0), kOk);
    b = nav(c, zen::REQ_SEEK, textKey("2222"), 2);
    EXPECT_EQ(b.status, kOk | zen::RSP_FOUND | kEnd) << "a shorter key matches the keys it begins";
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{3, 4}));
    b = nav(c, zen::REQ_SEEK, textKey("15"), 1, 0x1);
    EXPECT_EQ(b.status, kOk) << "a soft miss stands on the next key";
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{3}));
    b = nav(c, zen::REQ_SEEK, textKey("15"), 1);
    EXPECT_EQ(b.status, kOk | kEnd) << "a miss between two keys ends at end of file";
    EXPECT_TRUE(b.rows.empty());
    b = nav(c, zen::REQ_SEEK, textKey("9"), 1, 0x1);
    EXPECT_EQ(b.status, kOk | kEnd);
    Bytes wrongType = textKey("");
    rawclient::putU16(wrongType, 0, 4);
    b = nav(c, zen::REQ_SEEK, wrongType, 1);
    EXPECT_EQ(b.status & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT) << "a logical key on a character order";
}

// Seeks on a descending order and for the last match, with a repeated key
// (RV04 is not unique): the matches change places in a descending order,
// and a soft miss there stands on the next key below the sought one.
TEST_F(DevserverRows, SeeksOnADescendingOrderAndForTheLastMatch) {
    rawclient::Client c;
    openRv(c);
    Bytes r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(4, 0, {{0, "0000000003"}}), 1, 0));
    ASSERT_EQ(getU16(r, 10), kOk | zen::RSP_HAS_RECNO);
    constexpr uint16_t kSoft = 0x1, kLast = 0x2, kDescending = 0x4;
    struct Case {
        uint32_t order;
        uint16_t orderFlags;
        const char* key;
        uint16_t seekFlags;
        uint16_t status;
        std::vector<int32_t> rows;
    } cases[] = {
        {0, 0, "0000000003", 0, kOk | zen::RSP_FOUND | kEnd, {3, 4}},
        {0, 0, "0000000003", kLast, kOk | zen::RSP_FOUND | kEnd, {4}},
        {0, kDescending, "0000000003", 0, kOk | zen::RSP_FOUND | kStart, {4, 3, 2}},
        {0, kDescending, "0000000003", kLast, kOk | zen::RSP_FOUND, {3, 2}},
        {0, kDescending, "0000000002", 0, kOk | zen::RSP_FOUND, {2}},
        {0, kDescending, "0000000009", 0, kOk | kEnd, {}},
        {0, kDescending, "0000000009", kSoft, kOk | kStart, {4, 3}},
        {1, kDescending, "15", kSoft, kOk, {2}},
        {1, kDescending, "0", kSoft, kOk | kEnd, {1}},
        {1, kDescending, "", 0, kOk | zen::RSP_FOUND | kEnd, {1}},
        {1, 0, "", 0, kOk | zen::RSP_FOUND | kStart, {1, 2}},
        {1, 0, "", kLast, kOk | zen::RSP_FOUND | kStart, {1, 2}},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(setOrder(c, k.order, k.orderFlags), kOk);
        const Batch b = nav(c, zen::REQ_SEEK, textKey(k.key), int16_t(std::max<size_t>(k.rows.size(), 1)), k.seekFlags);
        EXPECT_EQ(b.recnos(), k.rows) << "order " << k.order << " flags " << k.orderFlags << " key [" << k.key
                                      << "] seek " << k.seekFlags;
        EXPECT_EQ(b.status, k.status) << "order " << k.order << " flags " << k.orderFlags << " key [" << k.key
                                      << "] seek " << k.seekFlags;
    }
    // The area stands on the row found: a skip goes on in the order.
    ASSERT_EQ(setOrder(c, 0, kDescending), kOk);
    nav(c, zen::REQ_SEEK, textKey("0000000003"), 1, kLast);
    EXPECT_EQ(nav(c, zen::REQ_SKIP, skipPayload(1, 0), 5).recnos(), (std::vector<int32_t>{2, 1}));
}

// RV06 is unique over the numbers: a write that would give a second row a
// number one row holds is refused, over either road a write takes, and
// the row keeps its value; blank numbers may repeat.
TEST_F(DevserverRows, ANumberAnotherRowHoldsIsRefused) {
    rawclient::Client c;
    openRv(c);
    const std::string held = "1111111111-20261201-0A1B2C3D4E5F-01";
    Bytes r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(1, 0, {{1, held}}), 1, 0));
    EXPECT_EQ(getU16(r, 10) & (zen::RSP_OK | zen::RSP_HAS_TEXT), zen::RSP_HAS_TEXT) << "a failure reply";
    EXPECT_NE(getText(r, 22).find("UNIQUE"), std::string::npos) << getText(r, 22);
    Bytes payload = i32(1);
    Bytes body = writeBody(1, 0, {{1, held}});
    payload.insert(payload.end(), body.begin(), body.end());
    r = exchange(c, frame(zen::REQ_UNLOCK, c.sessionId(), payload, 1, 4));
    EXPECT_EQ(getU16(r, 10) & (zen::RSP_OK | zen::RSP_HAS_TEXT), zen::RSP_HAS_TEXT) << "with an unlock too";
    EXPECT_EQ(nav(c, zen::REQ_GO_TO, i32(1), 1).rows.at(0).texts[1], "");
    // Row 2 gives its number up (blank like row 1); then row 1 may take it.
    r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(2, 0, {{1, ""}}), 1, 0));
    ASSERT_EQ(getU16(r, 10), kOk | zen::RSP_HAS_RECNO);
    r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(1, 0, {{1, held}}), 1, 0));
    EXPECT_EQ(getU16(r, 10), kOk | zen::RSP_HAS_RECNO);
    EXPECT_EQ(nav(c, zen::REQ_GO_TO, i32(1), 1).rows.at(0).texts[1], held);
}

TEST_F(DevserverRows, LocksBelongToOneSessionUntilReleased) {
    rawclient::Client a, b;
    openRv(a);
    openRv(b);
    auto lock = [&](rawclient::Client& c, int32_t recno, uint16_t flags) {
        return exchange(c, frame(zen::REQ_LOCK, c.sessionId(), i32(recno), 1, 0, 0, kArea, flags));
    };
    Bytes r = lock(a, 2, 0x1);
    EXPECT_EQ(getU16(r, 4), 1011);
    EXPECT_EQ(getU16(r, 10), kOk | zen::RSP_GRANTED);
    ASSERT_EQ(getU16(r, 20), 1) << "the current record comes back";
    Row row = decodeRow(r, 22 + getU32(r, 16));
    EXPECT_EQ(row.recno, 2);
    EXPECT_EQ(row.texts[2], "FV/2026/12/0002");
    EXPECT_EQ(getU16(lock(a, 2, 0x1), 10), kOk | zen::RSP_GRANTED) << "a held lock is granted again";
    EXPECT_EQ(getU16(lock(b, 2, 0x1), 10), kOk) << "refused: no RSP_GRANTED";
    r = lock(b, 3, 0x2);
    EXPECT_EQ(getU16(r, 10), kOk | zen::RSP_GRANTED);
    EXPECT_EQ(getU16(r, 20), 0) << "another record than the current one: no row";
    EXPECT_EQ(getU16(lock(a, 0, 0x4), 10), kOk) << "the table lock waits for b's record lock";
    EXPECT_EQ(getU16(lock(b, 9, 0x1), 10), kOk) << "no such record";
    // b cannot write the record a holds.
    r = exchange(b, frame(zen::REQ_WRITE_RECORD, b.sessionId(), writeBody(2, 0, {{2, "X"}}), 1, 0));
    EXPECT_EQ(getU16(r, 10) & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT);
    // b unlocks every lock of its area; then a gets the table.
    r = exchange(b, frame(zen::REQ_UNLOCK, b.sessionId(), i32(0)));
    EXPECT_EQ(getU16(r, 4), 1012);
    EXPECT_EQ(getU16(r, 10), kOk);
    r = lock(a, 1, 0x4);
    EXPECT_EQ(getU16(r, 10), kOk | zen::RSP_GRANTED);
    EXPECT_EQ(getU32(r, 22), 5u) << "record count + 1";
    EXPECT_EQ(getU16(lock(b, 4, 0x1), 10), kOk) << "a holds the table";
    // The phantom record: a record lock is granted without a row; a lock
    // of one more record that is the current phantom answers a batch at
    // end of file.
    EXPECT_EQ(getU16(lock(b, 5, 0x1 | 0x8), 10), kOk | zen::RSP_GRANTED | zen::RSP_ANSWER);
    r = lock(b, 5, 0x2 | 0x10 | 0x8);
    Batch atEnd = decodeBatch(r);
    EXPECT_EQ(atEnd.code, 1011);
    EXPECT_EQ(atEnd.status, kOk | zen::RSP_GRANTED | kEnd);
    EXPECT_EQ(atEnd.position, 5) << "record count + 1";
    EXPECT_TRUE(atEnd.rows.empty());
    EXPECT_EQ(nav(b, zen::REQ_SKIP, skipPayload(-1, 0), 1).recnos(), (std::vector<int32_t>{4}))
        << "the area stands at end of file";
    // a's locks end with its session.
    exchange(a, rawclient::request(zen::REQ_LOGOUT, a.sessionId()));
    EXPECT_TRUE(a.closedByServer());
    // The ended session's thread releases its locks on its own time.
    bool granted = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!granted && std::chrono::steady_clock::now() < giveUp)
        granted = getU16(exchange(b, frame(zen::REQ_LOCK, b.sessionId(), i32(2), 10, 20, 0, kArea, 0x1)), 10) ==
                  (kOk | zen::RSP_GRANTED);
    EXPECT_TRUE(granted);
}

TEST_F(DevserverRows, WritesAreReadBack) {
    rawclient::Client c;
    openRv(c);
    Bytes r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(2, 0, {{2, "ZMIANA"}}), 1, 0));
    EXPECT_EQ(getU16(r, 4), 1009);
    EXPECT_EQ(getU16(r, 10), kOk | zen::RSP_HAS_RECNO);
    EXPECT_EQ(getU32(r, 22), 2u);
    Batch b = nav(c, zen::REQ_GO_TO, i32(2), 1);
    ASSERT_EQ(b.rows.size(), 1u);
    EXPECT_EQ(b.rows[0].texts, (std::vector<std::string>{"0000000002", "1111111111-20261201-0A1B2C3D4E5F-01",
                                                         "ZMIANA"}))
        << "the columns not sent keep their values";
    // A write that rides with a skip (paramA 1, body behind the 6 bytes)
    // lands before the skip moves: record 1 now sorts last on RV04.
    ASSERT_EQ(setOrder(c, 0, 0), kOk);
    Bytes payload = skipPayload(0, 0);
    Bytes body = writeBody(1, 0, {{0, "0000000009"}});
    payload.insert(payload.end(), body.begin(), body.end());
    b = decodeBatch(exchange(c, frame(zen::REQ_SKIP, c.sessionId(), payload, 1, 6, 1)));
    EXPECT_EQ(b.status & zen::RSP_HAS_TEXT, 0) << b.status;
    b = nav(c, zen::REQ_GO_TOP, {}, 10);
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{2, 3, 4, 1}));
    EXPECT_EQ(b.rows[3].texts[0], "0000000009");
    // Malformed rows change nothing: a wrong column count, a text longer
    // than its column, a record that does not exist.
    for (const Bytes& bad : {writeBody(3, 0, {{2, "X"}}, 2), writeBody(3, 0, {{0, "01234567890"}}),
                             writeBody(7, 0, {{2, "X"}})}) {
        r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), bad, 1, 0));
        EXPECT_EQ(getU16(r, 10) & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT);
    }
    Bytes cut = writeBody(3, 0, {{2, "X"}});
    cut.resize(cut.size() - 2);
    r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), cut, 1, 0));
    EXPECT_EQ(getU16(r, 10) & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT) << "a row longer than the message";
    b = nav(c, zen::REQ_GO_TO, i32(3), 1);
    ASSERT_EQ(b.rows.size(), 1u);
    EXPECT_EQ(b.rows[0].texts[2], "FV/2026/12/0003");
    // A work area opened read-only cannot write.
    r = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), openPayload("", "rv"), 10, 0, 5, 6, 0x0200));
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
    r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(3, 0, {{2, "X"}}), 1, 0, 0, 6));
    EXPECT_EQ(getU16(r, 10) & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT);
    // An unlock that carries a write answers the record written.
    payload = i32(0);
    body = writeBody(3, 0, {{2, "PO"}});
    payload.insert(payload.end(), body.begin(), body.end());
    r = exchange(c, frame(zen::REQ_UNLOCK, c.sessionId(), payload, 1, 4));
    EXPECT_EQ(getU16(r, 10), kOk | zen::RSP_HAS_RECNO);
    EXPECT_EQ(getU32(r, 22), 3u);
    EXPECT_EQ(nav(c, zen::REQ_GO_TO, i32(3), 1).rows.at(0).texts[2], "PO");
}

TEST_F(DevserverRows, DeletedRowsAreHiddenPerSession) {
    rawclient::Client c, other;
    openRv(c);
    openRv(other);
    Bytes r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(3, 0x1, {}), 1, 0));
    ASSERT_EQ(getU16(r, 10), kOk | zen::RSP_HAS_RECNO);
    Batch b = nav(c, zen::REQ_GO_TOP, {}, 10);
    ASSERT_EQ(b.recnos(), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(b.rows[2].flags, 0x1) << "the deleted mark travels as row flag 0x1";
    r = exchange(c, frame(zen::REQ_SET_DELETED, c.sessionId(), {}, 1, 0, 0, -1));
    EXPECT_EQ(getU16(r, 4), 1015);
    EXPECT_EQ(getU16(r, 10), kOk);
    EXPECT_EQ(nav(c, zen::REQ_GO_TOP, {}, 10).recnos(), (std::vector<int32_t>{1, 2, 4}));
    nav(c, zen::REQ_GO_TOP, {}, 2);
    EXPECT_EQ(nav(c, zen::REQ_SKIP, skipPayload(1, 1), 1).recnos(), (std::vector<int32_t>{4}));
    EXPECT_EQ(nav(c, zen::REQ_GO_BOTTOM, {}, 3).recnos(), (std::vector<int32_t>{4, 2, 1}));
    b = nav(c, zen::REQ_GO_TO, i32(3), 1);
    EXPECT_EQ(b.status, kOk) << "a hidden row is still reached by its number, alone";
    EXPECT_EQ(b.recnos(), (std::vector<int32_t>{3}));
    EXPECT_EQ(nav(c, zen::REQ_SKIP, skipPayload(1, 0), 1).recnos(), (std::vector<int32_t>{4}))
        << "a skip from the hidden row counts from where it would stand";
    EXPECT_EQ(nav(c, zen::REQ_GO_TO, i32(3), 1).recnos(), (std::vector<int32_t>{3}));
    EXPECT_EQ(nav(c, zen::REQ_SKIP, skipPayload(-1, 0), 1).recnos(), (std::vector<int32_t>{2}));
    EXPECT_EQ(nav(other, zen::REQ_GO_TOP, {}, 10).recnos(), (std::vector<int32_t>{1, 2, 3, 4}))
        << "the other session still shows them";
    // Recall: the row comes back.
    r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(3, 0, {}), 1, 0));
    EXPECT_EQ(nav(c, zen::REQ_GO_TOP, {}, 10).recnos(), (std::vector<int32_t>{1, 2, 3, 4}));
}

// The connection cut: the chosen request's connection closes in place of
// its reply, after or without serving it, once per server.
TEST_F(DevserverRows, TheConnectionCutDropsOneRequest) {
    struct Case {
        const char* what;
        devsrv::ConnectionCut cut;
        bool written; // the cut write reached the table
    } cases[] = {
        {"the write, served", {1, zen::REQ_WRITE_RECORD, true}, true},
        {"the write, not served", {1, zen::REQ_WRITE_RECORD, false}, false},
        {"the third request (login, open, write)", {3, std::nullopt, true}, true},
        {"the second write, served", {2, zen::REQ_WRITE_RECORD, true}, true},
    };
    for (const Case& k : cases) {
        startServer(k.cut);
        rawclient::Client a;
        openRv(a);
        if (k.cut.code && k.cut.count == 2) {
            Bytes r = exchange(a, frame(zen::REQ_WRITE_RECORD, a.sessionId(), writeBody(3, 0, {{2, "FIRST"}}), 1, 0));
            EXPECT_EQ(getU16(r, 10), kOk | zen::RSP_HAS_RECNO) << k.what << ": the first write is answered";
        }
        EXPECT_FALSE(a.exchange(frame(zen::REQ_WRITE_RECORD, a.sessionId(), writeBody(2, 0, {{2, "CUT"}}), 1, 0))
                         .has_value())
            << k.what;
        EXPECT_TRUE(a.closedByServer()) << k.what;
        // Another connection is served as usual, and sees the write or not.
        rawclient::Client b;
        openRv(b);
        Batch row = nav(b, zen::REQ_GO_TO, i32(2), 1);
        ASSERT_EQ(row.rows.size(), 1u) << k.what;
        EXPECT_EQ(row.rows[0].texts[2], k.written ? "CUT" : "FV/2026/12/0002") << k.what;
        Bytes r = exchange(b, frame(zen::REQ_WRITE_RECORD, b.sessionId(), writeBody(2, 0, {{2, "AFTER"}}), 1, 0));
        EXPECT_EQ(getU16(r, 10), kOk | zen::RSP_HAS_RECNO) << k.what << ": one cut only";
    }
}

// REQ_SET_FIELDS: the rows of the area carry the chosen columns in field
// order, each once; its writes list only those and leave the others as
// stored; a bad choice is refused and keeps the one in force; 0 chooses
// every column again.
TEST_F(DevserverRows, ChosenColumnsShapeTheRowsAndTheWritesOfTheArea) {
    rawclient::Client c;
    openRv(c);
    auto choose = [&](const std::vector<uint16_t>& columns, uint32_t count, int16_t area = kArea) {
        Bytes p;
        for (size_t i = 0; i < columns.size(); ++i)
            rawclient::putU16(p, 2 * i, columns[i]);
        return getU16(exchange(c, frame(zen::REQ_SET_FIELDS, c.sessionId(), p, count, 0, 0, area)), 10);
    };
    EXPECT_EQ(choose({2, 0, 2}, 3), kOk) << "a column named twice is carried once";
    Batch b = nav(c, zen::REQ_GO_TO, i32(3), 1);
    ASSERT_EQ(b.rows.size(), 1u);
    EXPECT_EQ(b.rows[0].count, 2);
    EXPECT_EQ(b.rows[0].texts, (std::vector<std::string>{"0000000003", "FV/2026/12/0003"}));
    b = nav(c, zen::REQ_GO_TOP, {}, 10);
    ASSERT_EQ(b.rows.size(), 4u);
    for (const Row& r : b.rows)
        EXPECT_EQ(r.count, 2);
    // The row of a granted lock has the same shape.
    Bytes r = exchange(c, frame(zen::REQ_LOCK, c.sessionId(), i32(3), 1, 0, 0, kArea, 0x1));
    ASSERT_EQ(getU16(r, 20), 1);
    EXPECT_EQ(decodeRow(r, 22 + getU32(r, 16)).count, 2);

    // A write lists the two columns; NR_KSEF, not carried, stays.
    r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(3, 0, {{1, "FV-NEW"}}, 2), 1, 0));
    EXPECT_EQ(getU16(r, 10), kOk | zen::RSP_HAS_RECNO);
    r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeBody(3, 0, {{1, "FV-BAD"}}, 3), 1, 0));
    EXPECT_EQ(getU16(r, 10) & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT) << "a row of every column does not fit the choice";

    // Refused choices keep the one in force.
    const struct {
        std::vector<uint16_t> columns;
        uint32_t count;
        int16_t area;
    } refused[] = {
        {{3}, 1, kArea},    // no such column
        {{0}, 2, kArea},    // fewer numbers than announced
        {{0}, 0x7FFFFFFF, kArea},
        {{0}, 1, kArea + 1}, // no table open there
    };
    for (const auto& x : refused) {
        SCOPED_TRACE(x.count);
        EXPECT_EQ(choose(x.columns, x.count, x.area) & zen::RSP_HAS_TEXT, zen::RSP_HAS_TEXT);
    }
    EXPECT_EQ(nav(c, zen::REQ_GO_TO, i32(3), 1).rows.at(0).count, 2);

    EXPECT_EQ(choose({}, 0), kOk);
    b = nav(c, zen::REQ_GO_TO, i32(3), 1);
    ASSERT_EQ(b.rows.size(), 1u);
    EXPECT_EQ(b.rows[0].texts,
              (std::vector<std::string>{"0000000003", "2222222222-20261202-1B2C3D4E5F6A-02", "FV-NEW"}));
}

} // namespace
