// The local server's order creation and order-information requests on the
// sample table, through raw frames: an order created on a column, its
// SQLite index, focus, descending setting and key value; an order on a key
// the client computes (the key-column reply, the fill, the open that
// announces it, the writes that must carry it); and requests with hostile
// offsets, names and key texts, which are refused and change neither the
// catalogue nor the SQLite file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/store.h"
#include "tests/devserver/raw_client.h"
#include "tests/devserver/sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getU16;
using rawclient::getU32;
using devtest::openPayload;

constexpr int16_t kArea = 0;
constexpr uint16_t kShared = 0x0400;

Bytes frame(uint16_t code, int16_t session, const Bytes& payload, uint32_t paramA = 0, uint32_t paramB = 0,
            int16_t paramC = 0, int16_t area = kArea, uint16_t flags = 0) {
    return rawclient::flaggedRequest(code, session, payload, paramA, paramB, paramC, area, flags);
}

// The payload of REQ_CREATE_ORDER from byte 22 and its paramA.
struct CreateBody {
    Bytes payload;
    uint32_t keyOffset = 0;
};
CreateBody createBody(const std::string& bag, const std::string& tag, const std::string& key, int16_t keyLen = 10) {
    CreateBody b;
    b.payload.assign(50, 0xFF);
    rawclient::putU16(b.payload, 50, uint16_t(keyLen));
    size_t at = 52;
    rawclient::putText(b.payload, at, bag);
    at += bag.size() + 1;
    rawclient::putText(b.payload, at, tag);
    at += tag.size() + 1;
    b.keyOffset = uint32_t(at);
    rawclient::putText(b.payload, at, key);
    return b;
}

class DevserverOrderCreate : public devtest::SampleServerTest {
protected:
    void openRv(rawclient::Client& c) {
        login(c);
        if (HasFatalFailure()) return;
        Bytes r = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), openPayload("", "rv"), 10, 0, 20, kArea, kShared));
        ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
    }
    Bytes create(rawclient::Client& c, const CreateBody& b, uint16_t flags = 0) {
        return exchange(c, frame(zen::REQ_CREATE_ORDER, c.sessionId(), b.payload, b.keyOffset, 1, 1, kArea, flags));
    }
    size_t orderCount() {
        devsrv::TableDef def;
        bool found = false;
        EXPECT_TRUE(server_->store().findTable("rv", def, found).isOk());
        EXPECT_TRUE(found);
        return def.orders.size();
    }
};

TEST_F(DevserverOrderCreate, OrderOnAColumnIsIndexedFocusedAndAnswersItsKey) {
    rawclient::Client c;
    openRv(c);
    Bytes r = create(c, createBody("RV", "RV09", "trans_rv  "), 0x1);
    ASSERT_EQ(getU16(r, 10), zen::RSP_OK) << rawclient::getText(r, 22);
    EXPECT_EQ(getU32(r, 16), 0u) << "keyed on the first column";
    const int32_t id = int32_t(getU32(r, 22));
    EXPECT_GT(id, 0);
    EXPECT_EQ(r.size(), 22u + 4 + 3 * 2) << "the id and two flag bytes a column";
    ASSERT_EQ(orderCount(), 3u);

    // The new order is the third of the work area's list.
    EXPECT_EQ(getU16(exchange(c, frame(zen::REQ_SET_ORDER, c.sessionId(), {}, 2)), 10), zen::RSP_OK);
    exchange(c, frame(zen::REQ_GO_TOP, c.sessionId(), {}, 0, 0, 1));
    Bytes cacheIndex(2, 0);
    Bytes k = exchange(c, frame(zen::REQ_KEY_VALUE, c.sessionId(), cacheIndex, 2));
    EXPECT_EQ(getU16(k, 10), zen::RSP_OK);
    EXPECT_EQ(getU32(k, 12), 1u) << "character key";
    ASSERT_EQ(getU32(k, 16), 10u);
    EXPECT_EQ(std::string(k.begin() + 22, k.begin() + 32), "0000000001");

    // Descending on the current order: the top is the last key.
    EXPECT_EQ(getU16(exchange(c, frame(zen::REQ_SET_DESCEND, c.sessionId(), {}, 2, 1)), 10), zen::RSP_OK);
    exchange(c, frame(zen::REQ_GO_TOP, c.sessionId(), {}, 0, 0, 1));
    k = exchange(c, frame(zen::REQ_KEY_VALUE, c.sessionId(), cacheIndex, 2));
    EXPECT_EQ(std::string(k.begin() + 22, k.begin() + 32), "0000000004");

    // At end of file there is no value.
    exchange(c, frame(zen::REQ_SKIP, c.sessionId(), {10, 0, 0, 0, 0, 0}, 0, 0, 1));
    k = exchange(c, frame(zen::REQ_KEY_VALUE, c.sessionId(), cacheIndex, 2));
    EXPECT_EQ(getU16(k, 10), zen::RSP_OK | zen::RSP_ANSWER);

    // Refused: a key value of no order, a key column to fill.
    EXPECT_NE(getU16(exchange(c, frame(zen::REQ_KEY_VALUE, c.sessionId(), cacheIndex, 9)), 10) & zen::RSP_HAS_TEXT, 0);
    EXPECT_NE(getU16(exchange(c, frame(zen::REQ_FILL_KEY_COLUMN, c.sessionId(), Bytes(50, 0xFF))), 10) &
                  zen::RSP_HAS_TEXT,
              0);
    EXPECT_NE(getU16(exchange(c, frame(zen::REQ_SET_DESCEND, c.sessionId(), {}, 7, 1)), 10) & zen::RSP_HAS_TEXT, 0);
}

TEST_F(DevserverOrderCreate, HostileRequestsAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        CreateBody body;
    };
    std::vector<Case> cases = {
        {"tag with SQL", createBody("RV", "x\"; DROP TABLE zen_orders; --", "TRANS_RV")},
        {"bag with a quote", createBody("R\"V", "RV10", "TRANS_RV")},
        {"existing order", createBody("RV", "RV04", "TRANS_RV")},
        {"memo or missing column", createBody("RV", "RV10", "NOSUCH")},
    };
    CreateBody pastEnd = createBody("RV", "RV10", "TRANS_RV");
    pastEnd.keyOffset = 0xFFFFFFF0u;
    cases.push_back({"key offset past the frame", pastEnd});
    CreateBody inNames = createBody("RV", "RV10", "TRANS_RV");
    inNames.keyOffset = 53;
    cases.push_back({"key offset inside the names", inNames});
    CreateBody unterminated = createBody("RV", "RV10", "TRANS_RV");
    unterminated.payload.pop_back();
    cases.push_back({"key without its NUL", unterminated});
    CreateBody shortFrame;
    shortFrame.payload.assign(20, 0);
    shortFrame.keyOffset = 10;
    cases.push_back({"frame shorter than the storage block", shortFrame});

    rawclient::Client c;
    openRv(c);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes r = create(c, k.body);
        EXPECT_EQ(getU16(r, 10) & zen::RSP_OK, 0);
        EXPECT_NE(getU16(r, 10) & zen::RSP_HAS_TEXT, 0);
        EXPECT_EQ(orderCount(), 2u);
    }
    // The table and its rows are all there.
    int64_t count = 0;
    EXPECT_TRUE(server_->store().recordCount("rv", count).isOk());
    EXPECT_EQ(count, 4);
}

// A REQ_WRITE_RECORD of record 1 that changes nothing, naming the key
// columns given by their numbers.
Bytes writeNothing(int16_t session, const std::vector<uint16_t>& keys) {
    Bytes body;
    rawclient::putU16(body, 0, uint16_t(keys.size()));
    for (size_t k = 0; k < keys.size(); ++k) rawclient::putU16(body, 2 + 2 * k, keys[k]);
    const size_t row = body.size();
    const size_t columns = 3 + keys.size();
    const size_t mapWords = (columns + 3) / 4;
    rawclient::putU32(body, row, 1);                                // record number
    rawclient::putU16(body, row + 4, uint16_t(columns));            // column count
    rawclient::putU32(body, row + 6, uint32_t(12 + 2 * mapWords));  // row length
    rawclient::putU16(body, row + 10, 0);                           // row flags
    for (size_t w = 0; w < mapWords; ++w) {
        uint16_t word = 0;
        for (size_t i = 4 * w; i < std::min(columns, 4 * w + 4); ++i) word = uint16_t(word | (0xF << ((i % 4) * 4)));
        rawclient::putU16(body, row + 12 + 2 * w, word); // every column not sent
    }
    return frame(zen::REQ_WRITE_RECORD, session, body, 1, 0);
}

TEST_F(DevserverOrderCreate, KeyTheClientComputesGetsAHiddenColumnThatEveryWriteMustCarry) {
    rawclient::Client c;
    openRv(c);
    // Key type 1 (paramB), encoding 1 (paramC), length 10; the expression
    // with SQL in it is only a text the client evaluates.
    const std::string key = "UPPER(TRANS_RV)+\"'); DROP TABLE t_rv; --\"";
    Bytes r = create(c, createBody("RV", "RV10", key, 10));
    ASSERT_EQ(getU16(r, 10), zen::RSP_OK | zen::RSP_SQL_ERROR) << rawclient::getText(r, 22);
    const uint32_t id = getU32(r, 22);
    ASSERT_GT(id, 0u);
    EXPECT_EQ(getU32(r, 16), id) << "resultB: the server's number of the key column";
    ASSERT_EQ(r.size(), 22u + 4 + 24 + 4 * 2) << "id, column record, flags of 3 columns and 1 key column";
    EXPECT_EQ(getU16(r, 26), 0x0042) << "the client computes it, at every write";
    EXPECT_EQ(getU16(r, 28), 1u) << "character";
    EXPECT_EQ(getU16(r, 30), 10u) << "the key length";
    EXPECT_EQ(getU16(r, 34), id) << "its number in the record too";
    EXPECT_EQ(getU16(r, 36), 1u) << "encoding";
    EXPECT_EQ(rawclient::getText(r, 38), "K_" + std::to_string(id));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(getU16(r, 50 + 2 * i), 0u) << "table column " << i;
    EXPECT_EQ(getU16(r, 56), 0x0040u) << "the key column";
    devsrv::TableDef def;
    bool found = false;
    ASSERT_TRUE(server_->store().findTable("rv", def, found).isOk());
    ASSERT_EQ(def.keyColumns.size(), 1u);
    EXPECT_FALSE(def.keyColumns[0].filled);
    EXPECT_EQ(def.orders.back().expression, key);
    EXPECT_EQ(def.columns.size(), 3u) << "the hidden column is no column of the table";

    // Writes: exactly the table's key columns, by their numbers.
    struct WriteCase {
        const char* what;
        std::vector<uint16_t> keys;
        bool accepted;
    };
    const std::vector<WriteCase> writes = {
        {"without the key column", {}, false},
        {"an unknown key column", {9999}, false},
        {"the key column twice", {uint16_t(id), uint16_t(id)}, false},
        {"the key column", {uint16_t(id)}, true},
    };
    for (const WriteCase& w : writes) {
        SCOPED_TRACE(w.what);
        Bytes wr = exchange(c, writeNothing(c.sessionId(), w.keys));
        EXPECT_EQ((getU16(wr, 10) & zen::RSP_OK) != 0, w.accepted) << rawclient::getText(wr, 22);
    }

    // An open before the fill does not announce the order; the fill makes
    // the index, and later opens announce the key column behind the table's.
    Bytes before = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), openPayload("", "rv"), 10, 0, 20, 1, kShared));
    EXPECT_EQ(getU32(before, 16), 3u) << "no key column record yet";
    EXPECT_EQ(getU16(exchange(c, frame(zen::REQ_FILL_KEY_COLUMN, c.sessionId(), Bytes(50, 0xFF))), 10), zen::RSP_OK);
    EXPECT_NE(getU16(exchange(c, frame(zen::REQ_FILL_KEY_COLUMN, c.sessionId(), Bytes(50, 0xFF))), 10) &
                  zen::RSP_HAS_TEXT,
              0)
        << "nothing left to fill";
    ASSERT_TRUE(server_->store().findTable("rv", def, found).isOk());
    ASSERT_EQ(def.keyColumns.size(), 1u);
    EXPECT_TRUE(def.keyColumns[0].filled);
    Bytes after = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), openPayload("", "rv"), 10, 0, 20, 2, kShared));
    ASSERT_EQ(getU16(after, 10), zen::RSP_OK);
    EXPECT_EQ(getU32(after, 12), 3u);
    ASSERT_EQ(getU32(after, 16), 4u) << "the key column record follows the table's";
    const size_t rec = 22 + 3 * 24;
    EXPECT_EQ(getU16(after, rec), 0x0043) << "defines an order, computed by the client at every write";
    EXPECT_EQ(getU16(after, rec + 2), 1u);
    EXPECT_EQ(getU16(after, rec + 4), 10u);
    EXPECT_EQ(getU16(after, rec + 8), id);
    size_t at = rec + 24;
    EXPECT_EQ(getU16(after, at), 3u) << "RV04, RV06 and the new order";
    at += 2;
    EXPECT_EQ(getU32(after, at + 8), id);
    at += 12;
    for (int skip = 0; skip < 6; ++skip) at += rawclient::getText(after, at).size() + 1; // RV04's, RV06's
    for (const std::string& want : {std::string("RV10"), std::string("RV"), key}) {
        EXPECT_EQ(rawclient::getText(after, at), want);
        at += want.size() + 1;
    }
    EXPECT_EQ(at, after.size());

    // The table is whole.
    int64_t count = 0;
    EXPECT_TRUE(server_->store().recordCount("rv", count).isOk());
    EXPECT_EQ(count, 4);
}

} // namespace
