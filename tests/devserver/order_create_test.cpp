// The local server's order creation and order-information requests on the
// sample table, through raw frames: an order created on a column, its
// SQLite index, focus, descending setting and key value; and requests with
// hostile offsets, names and key texts, which are refused and change
// neither the catalogue nor the SQLite file.
#include <gtest/gtest.h>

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
    Bytes f = rawclient::request(code, session, payload, paramA, paramB, paramC, area);
    rawclient::putU16(f, 10, flags);
    return f;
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
        {"key not a column", createBody("RV", "RV10", "UPPER(TRANS_RV)")},
        {"key with SQL", createBody("RV", "RV10", "TRANS_RV\"); DROP TABLE t_rv; --")},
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

} // namespace
