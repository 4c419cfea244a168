// Creating orders on remote work areas and the order-information codes,
// against the scripted server after a scripted login: the requests byte
// for byte, the server-built and the client-computed key column, the
// failures before anything is sent, and short or hostile replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/driver/driver.h"
#include "client/driver/order_create.h"
#include "client/driver/order_info.h"
#include "client/driver/work_area.h"
#include "client/session/session.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/driver/remote_fixture.h"
#include "tests/client/session/session_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;

using drvtest::Ord;
using drvtest::put16;
using drvtest::put32;

constexpr uint16_t kRecOrderFlag = 0x0001;
constexpr uint16_t kRecKeyFlag = 0x0002;

struct Col {
    uint16_t flags;
    int16_t type;
    uint16_t len;
    const char* name;
};
// The register table: three character columns, two of them keys of orders.
const std::vector<Col> kCols = {{kRecOrderFlag, zen::kTypeCharacter, 10, "TRANS_RV"},
                                {kRecOrderFlag, zen::kTypeCharacter, 10, "KSEF"},
                                {0, zen::kTypeCharacter, 6, "OTHER"}};
const std::vector<Ord> kOrders = {{11, "RV04", "RV", "TRANS_RV"}, {12, "RV06", "RV", "KSEF"}};

Bytes openReply() {
    Bytes p;
    for (const Col& c : kCols) drvtest::putColumnRecord(p, c.flags, c.type, c.len, 0, 0, c.name);
    drvtest::putOrders(p, kOrders);
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 3, static_cast<uint32_t>(kCols.size()), 5, p,
                                      7);
}

// The reply of a creation keyed on table column `column`.
Bytes createOnColumn(int32_t serverId, uint32_t column, const Bytes& columnFlags = {}) {
    Bytes p;
    put32(p, static_cast<uint32_t>(serverId));
    p.insert(p.end(), columnFlags.begin(), columnFlags.end());
    return ScriptedServer::replyFrame(zen::REQ_CREATE_ORDER + 1000, zen::RSP_OK, 0, column, 0, p, 7);
}

// The reply of a creation that wants a key column (record flags 0x2: the
// client computes it).
Bytes createWithKeyColumn(int32_t serverId, uint32_t serverColumn, uint16_t recordFlags, uint16_t length,
                          bool withRecord = true) {
    Bytes p;
    put32(p, static_cast<uint32_t>(serverId));
    if (withRecord) drvtest::putColumnRecord(p, recordFlags, zen::kTypeCharacter, length, 0, 0, "ZKEY1");
    return ScriptedServer::replyFrame(zen::REQ_CREATE_ORDER + 1000, zen::RSP_OK | zen::RSP_SQL_ERROR, 0,
                                      serverColumn, 0, p, 7);
}

// A positioning reply of the register table: record recNo, every value
// empty.
Bytes rowReply(uint16_t code, int32_t recNo) {
    Bytes p;
    put32(p, static_cast<uint32_t>(recNo));
    put32(p, static_cast<uint32_t>(recNo));
    put16(p, static_cast<uint16_t>(kCols.size()));
    put32(p, 14);
    put16(p, 0);
    put16(p, 0);
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + 1000), zen::RSP_OK, 0, 4, 1, p, 7);
}

// A reply with the number n at byte 22.
Bytes numberReply(uint16_t code, int32_t n) {
    Bytes p;
    put32(p, static_cast<uint32_t>(n));
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + 1000), zen::RSP_OK, 0, 0, 0, p, 7);
}

// The expected payload of REQ_CREATE_ORDER from byte 22: the storage block
// (nothing given), the key length, the names and the key expression.
Bytes createPayload(int16_t keyLen, const std::string& bag, const std::string& tag, const std::string& key,
                    const std::string& sql = std::string(), bool withSql = false) {
    Bytes p(32, 0);
    put16(p, 0xFFFF);
    put16(p, 0xFFFF);
    put32(p, 0xFFFFFFFF);
    put32(p, 0xFFFFFFFF);
    put16(p, 0xFFFF);
    put16(p, 0xFFFF);
    put16(p, 0xFFFF);
    put16(p, static_cast<uint16_t>(keyLen));
    drvtest::putText(p, bag);
    drvtest::putText(p, tag);
    drvtest::putText(p, key);
    if (withSql) drvtest::putText(p, sql);
    return p;
}

Bytes payloadOf(const CapturedFrame& f) { return Bytes(f.plain.begin() + zen::kHeaderSize, f.plain.end()); }

// Bytes as hexadecimal text, so that a difference shows where it lies.
std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t x : b) {
        out += digits[x >> 4];
        out += digits[x & 15];
        out += ' ';
    }
    return out;
}

class OrderCreateTest : public drvtest::RemoteDriverTest {
protected:
    void TearDown() override {
        closeAreasAndClear();
        zen::ZenSettings& s = zen::zenSettings();
        s.idxLimit = 20;
        s.avgIdx = 30;
        s.nIPrec = 4;
        s.chrIdxT = 0;
        if (zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage()) {
            ts->indexKeyLength = 0;
            ts->indexSqlOptions[0] = ts->indexSqlOptions[1] = 0;
        }
        LoopbackSession::TearDown();
    }

    zen::ZenWorkArea* openRegister(const char* driver = zen::kCdxDriverName) {
        scriptLogin();
        return openScripted(openReply(), driver, "rv");
    }

    // The requests after the login and the open (the open's go top kept
    // out).
    std::vector<CapturedFrame> requestsAfterOpen() {
        std::vector<CapturedFrame> all = drvtest::withoutOpenGoTops(server.requests());
        if (all.size() >= 3) all.erase(all.begin(), all.begin() + 3);
        return all;
    }
    std::vector<uint16_t> codesAfterOpen() {
        std::vector<uint16_t> codes;
        for (const CapturedFrame& f : requestsAfterOpen()) codes.push_back(f.code());
        return codes;
    }

    uint16_t create(zen::ZenWorkArea* za, const std::string& bag, const std::string& tag, const std::string& key,
                    bool unique = false) {
        plat::OrderCreateInfo info;
        info.bagName = bag;
        info.orderName = tag;
        info.keyText = key;
        info.unique = unique;
        return plat::callArea(za, &plat::OpTable::OrdCreate, &info);
    }

    // The replies of the focus and the go top that end a creation.
    void replyFocusAndTop() {
        server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER));
        server.reply(drvtest::openGoTopReply());
    }

    plat::Item info(zen::ZenWorkArea* za, uint16_t code, plat::Item order = plat::Item(), plat::Item bag = plat::Item(),
                    plat::Item newValue = plat::Item()) {
        plat::Item result;
        EXPECT_EQ(infoStatus(za, code, result, std::move(order), std::move(bag), std::move(newValue)), plat::kSuccess);
        return result;
    }
    uint16_t infoStatus(zen::ZenWorkArea* za, uint16_t code, plat::Item& result, plat::Item order = plat::Item(),
                        plat::Item bag = plat::Item(), plat::Item newValue = plat::Item()) {
        plat::OrderInfo oi;
        oi.order = std::move(order);
        oi.bag = std::move(bag);
        oi.newValue = std::move(newValue);
        const uint16_t st = plat::callArea(za, &plat::OpTable::OrderInfo, code, &oi);
        result = oi.result;
        return st;
    }

    void expectRaised(uint16_t subcode, const std::string& detail) {
        ASSERT_FALSE(errors.seen.empty());
        const plat::ErrorPtr& e = errors.seen.back();
        EXPECT_EQ(e->subCode, subcode);
        EXPECT_EQ(e->operation, subcode == zen::kErrReadOnly ? "" : "OrdCreate");
        if (!detail.empty()) {
            EXPECT_NE(e->description.find(detail), std::string::npos) << e->description;
        }
    }
};

TEST_F(OrderCreateTest, ServerKeyedOrderIsSentByteForByteAndBecomesCurrentOnItsFirstRecord) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    const uint32_t spaceBefore = za->keySpaceLeft;

    server.reply(createOnColumn(31, 1));
    replyFocusAndTop();
    ASSERT_EQ(create(za, "", "ByKsef", "KSEF  ", true), plat::kSuccess);
    EXPECT_TRUE(errors.seen.empty());

    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(codesAfterOpen(), (std::vector<uint16_t>{zen::REQ_CREATE_ORDER, zen::REQ_SET_ORDER, zen::REQ_GO_TOP}));
    const CapturedFrame& c = reqs[0];
    EXPECT_EQ(c.u16(zen::kOffAreaIndex), 0);
    EXPECT_EQ(c.u16(zen::kOffRequestFlags), zen::kCreateOrderUnique);
    // Under ZENCDX an empty bag takes the table's name.
    EXPECT_EQ(c.u32(zen::kOffParamA), 54u + 2 + 6);
    EXPECT_EQ(c.u32(zen::kOffParamB), static_cast<uint32_t>(zen::kTypeCharacter));
    EXPECT_EQ(c.u16(zen::kOffParamC), zen::defaultColumnEncoding());
    EXPECT_EQ(payloadOf(c), createPayload(10, "RV", "ByKsef", "KSEF"));

    // The new order: counted, current (REQ_SET_ORDER names it), on its
    // table column, with ZenNIPrec decimals.
    ASSERT_EQ(za->orderCount, 3);
    const zen::ZenOrder& o = za->orders[2];
    EXPECT_STREQ(o.bag, "RV");
    EXPECT_STREQ(o.tag, "ByKsef"); // kept as given, compared without case
    EXPECT_STREQ(o.keyExpr, "KSEF");
    EXPECT_EQ(o.serverId, 31);
    EXPECT_EQ(o.unique, 1);
    EXPECT_EQ(o.keyType, zen::kTypeCharacter);
    EXPECT_EQ(o.keyLen, 10);
    EXPECT_EQ(o.keyDec, 4);
    EXPECT_EQ(o.keyColumn, 1);
    EXPECT_EQ(o.flags & zen::kOrdClientKey, 0);
    EXPECT_EQ(o.compiledKey, nullptr);
    EXPECT_EQ(reqs[1].u32(zen::kOffParamA), 2u);
    EXPECT_EQ(za->currentOrder, 2);
    EXPECT_EQ(za->keySpaceLeft, spaceBefore);
    EXPECT_EQ(plat::ORDNAME(), "ByKsef");
    EXPECT_EQ(za->keyColumnCount, 0);
}

TEST_F(OrderCreateTest, NtxOrderTakesTheBagAsItsNameAndTheNumericKeyPrecision) {
    zen::ZenWorkArea* za = openRegister(zen::kNtxDriverName);
    ASSERT_NE(za, nullptr);
    zen::zenSettings().chrIdxT = 1;
    if (zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage()) ts->indexKeyLength = 7;

    server.reply(createOnColumn(40, 0));
    replyFocusAndTop();
    ASSERT_EQ(create(za, "c:\\data\\byno.ntx", "ignored", "TRANS_RV"), plat::kSuccess);
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].u16(zen::kOffRequestFlags), zen::kCreateOrderCharIndexType);
    EXPECT_EQ(reqs[0].u32(zen::kOffParamA), 54u + 4);
    // The one-shot key length serves this creation and is gone after it.
    EXPECT_EQ(hex(payloadOf(reqs[0])), hex(createPayload(7, "byno", "", "TRANS_RV")));
    EXPECT_EQ(zen::ZenThreadGetLocalStorage()->indexKeyLength, 0);
    EXPECT_EQ(za->activeOrders[za->activeOrderCount - 1], za->orderCount - 1);
    // Focused by bag and its number in the active order list.
    EXPECT_EQ(za->currentOrder, za->orderCount - 1);
    EXPECT_EQ(plat::ORDNAME(), "byno");
    // The table column's length wins over the one-shot length.
    EXPECT_EQ(za->orders[za->orderCount - 1].keyLen, 10);
}

TEST_F(OrderCreateTest, ClientComputedKeyColumnIsFilledThenReportedAndChargedToTheKeySpace) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    const uint32_t spaceBefore = za->keySpaceLeft;

    server.reply(createWithKeyColumn(50, 9, kRecOrderFlag | kRecKeyFlag, 12));
    server.reply(drvtest::openGoTopReply()); // the fill's walk over the (empty) table
    server.reply(ScriptedServer::okReply(zen::REQ_FILL_KEY_COLUMN));
    replyFocusAndTop();
    ASSERT_EQ(create(za, "", "K1", "OTHER"), plat::kSuccess);
    EXPECT_TRUE(errors.seen.empty());
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(codesAfterOpen(), (std::vector<uint16_t>{zen::REQ_CREATE_ORDER, zen::REQ_GO_TOP,
                                                       zen::REQ_FILL_KEY_COLUMN, zen::REQ_SET_ORDER,
                                                       zen::REQ_GO_TOP}));
    EXPECT_EQ(hex(payloadOf(reqs[0])), hex(createPayload(6, "RV", "K1", "OTHER")));
    // REQ_FILL_KEY_COLUMN: the header and the storage block, 72 bytes.
    EXPECT_EQ(reqs[2].plain.size(), 72u);
    const Bytes storage = createPayload(0, "", "", "");
    EXPECT_EQ(hex(payloadOf(reqs[2])), hex(Bytes(storage.begin(), storage.begin() + 50)));

    ASSERT_EQ(za->keyColumnCount, 1);
    const zen::ZenColumn& k = za->columns[za->tableColumns];
    EXPECT_EQ(k.serverKeyNo, 9);
    EXPECT_EQ(k.owningOrder, 2);
    EXPECT_EQ(k.len, 12);
    const zen::ZenOrder& o = za->orders[2];
    EXPECT_EQ(o.flags & zen::kOrdClientKey, zen::kOrdClientKey);
    EXPECT_EQ(o.keyColumn, za->tableColumns);
    EXPECT_EQ(o.keyLen, 12);
    EXPECT_NE(o.compiledKey, nullptr);
    EXPECT_EQ(za->keySpaceLeft, spaceBefore - (12 + static_cast<uint32_t>(zen::chrSizeExtra(1))));
    EXPECT_EQ(za->currentOrder, 2);

    // The rebuild walks the table again for every key column.
    server.reply(drvtest::openGoTopReply());
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::OrdListRebuild), plat::kSuccess);
    EXPECT_EQ(codesAfterOpen().back(), zen::REQ_GO_TOP);
}

TEST_F(OrderCreateTest, IndexSqlTextGoesWithTheRequestAndNoKeyIsFilled) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
    ASSERT_NE(ts, nullptr);
    const std::string sql = "CREATE INDEX X ON RV(OTHER)";
    ts->queryText.assign(sql.begin(), sql.end());
    ts->queryText.push_back('\0');
    ts->indexSqlOptions[0] = 1;
    ts->indexSqlOptions[1] = 1;

    server.reply(createWithKeyColumn(51, 3, kRecOrderFlag | kRecKeyFlag, 6));
    replyFocusAndTop();
    ASSERT_EQ(create(za, "", "K2", "OTHER"), plat::kSuccess);
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(codesAfterOpen(), (std::vector<uint16_t>{zen::REQ_CREATE_ORDER, zen::REQ_SET_ORDER, zen::REQ_GO_TOP}));
    EXPECT_EQ(reqs[0].u16(zen::kOffRequestFlags), zen::kCreateOrderIndexSql | zen::kCreateOrderIndexSqlOption);
    EXPECT_EQ(hex(payloadOf(reqs[0])), hex(createPayload(6, "RV", "K2", "OTHER", sql, true)));
    EXPECT_EQ(ts->indexSqlOptions[0], 0); // consumed
}

TEST_F(OrderCreateTest, SameNameAndKeyOnlyListsTheOrderAnotherKeyDropsItFirst) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    // Same bag and tag, the key differing in letter case and trailing
    // blanks: the order list add focuses it, as no order is current.
    replyFocusAndTop();
    ASSERT_EQ(create(za, "RV", "rv06", "ksef   "), plat::kSuccess);
    EXPECT_EQ(codesAfterOpen(), (std::vector<uint16_t>{zen::REQ_SET_ORDER, zen::REQ_GO_TOP}));
    EXPECT_EQ(za->orderCount, 2);
    EXPECT_EQ(za->currentOrder, 1);

    server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER)); // the order list is cleared first
    server.reply(ScriptedServer::okReply(zen::REQ_DROP_ORDER));
    server.reply(createOnColumn(60, 0));
    replyFocusAndTop();
    ASSERT_EQ(create(za, "RV", "RV06", "TRANS_RV"), plat::kSuccess);
    ASSERT_EQ(codesAfterOpen(), (std::vector<uint16_t>{zen::REQ_SET_ORDER, zen::REQ_GO_TOP, zen::REQ_SET_ORDER,
                                                       zen::REQ_DROP_ORDER, zen::REQ_CREATE_ORDER,
                                                       zen::REQ_SET_ORDER, zen::REQ_GO_TOP}));
    ASSERT_EQ(za->orderCount, 2);
    EXPECT_STREQ(za->orders[1].tag, "RV06");
    EXPECT_STREQ(za->orders[1].keyExpr, "TRANS_RV");
}

TEST_F(OrderCreateTest, RefusalsBeforeTheRequestSendNothing) {
    struct Case {
        const char* name;
        uint16_t subcode;
        const char* detail;
        const char* key;
        void (*prepare)(zen::ZenWorkArea*);
    };
    const Case cases[] = {
        {"read-only", zen::kErrReadOnly, "", "KSEF", [](zen::ZenWorkArea* za) { za->flags1 |= zen::kAreaReadOnly; }},
        {"slots full", zen::kErrTooManyOrders, "Set higher ZenIdxLmt()", "KSEF",
         [](zen::ZenWorkArea* za) { za->orderSlots = za->orderCount; }},
        {"too many columns", zen::kErrLimitExceeded, "Maximum number of RDBMS table columns exceeded", "KSEF",
         [](zen::ZenWorkArea*) { zen::session().maxTableColumns = 5; }},
        {"no key", zen::kErrGeneral, "Index expresion not specified", "", [](zen::ZenWorkArea*) {}},
        {"does not compile", zen::kErrGeneral, "Unable to compile key expression", "NO_SUCH_FIELD",
         [](zen::ZenWorkArea*) {}},
        {"does not evaluate", zen::kErrGeneral, "Unable to compile key expression", "TRANS_RV + 1",
         [](zen::ZenWorkArea*) {}},
    };
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    const uint16_t slots = za->orderSlots;
    const int16_t maxColumns = zen::session().maxTableColumns;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.seen.clear();
        c.prepare(za);
        zen::ZenThreadGetLocalStorage()->indexKeyLength = 5;
        EXPECT_NE(create(za, "", "NEW", c.key), plat::kSuccess);
        // The creation's own error is the only one the caller sees.
        EXPECT_EQ(errors.seen.size(), 1u);
        expectRaised(c.subcode, c.detail);
        EXPECT_EQ(zen::ZenThreadGetLocalStorage()->indexKeyLength, 0);
        EXPECT_TRUE(codesAfterOpen().empty());
        EXPECT_EQ(za->orderCount, 2);
        EXPECT_EQ(za->orders[2].keyExpr, nullptr);
        za->flags1 &= static_cast<uint16_t>(~zen::kAreaReadOnly);
        za->orderSlots = slots;
        zen::session().maxTableColumns = maxColumns;
    }
}

TEST_F(OrderCreateTest, OrderSlotsFromZenIdxLimitAtTheOpen) {
    zen::zenSettings().idxLimit = 2;
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(za->orderSlots, 2);
    EXPECT_NE(create(za, "", "NEW", "KSEF"), plat::kSuccess);
    expectRaised(zen::kErrTooManyOrders, "Set higher ZenIdxLmt()");
    EXPECT_TRUE(codesAfterOpen().empty());
}

TEST_F(OrderCreateTest, HostileCreateRepliesAreRefusedAndTheServerIndexDropped) {
    struct Case {
        const char* name;
        Bytes reply;
    };
    const Case cases[] = {
        {"table column past the table", createOnColumn(70, 3)},
        {"table column far past the table", createOnColumn(70, 0xFFFFFFFF)},
        {"key column record missing", createWithKeyColumn(70, 4, kRecOrderFlag | kRecKeyFlag, 6, false)},
        {"server column number past 16 bits", createWithKeyColumn(70, 0x10000, kRecOrderFlag | kRecKeyFlag, 6)},
        {"no server id", ScriptedServer::replyFrame(zen::REQ_CREATE_ORDER + 1000, zen::RSP_OK, 0, 0, 0, {1}, 7)},
    };
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    const uint32_t space = za->keySpaceLeft;
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.seen.clear();
        server.reply(c.reply);
        server.reply(ScriptedServer::okReply(zen::REQ_DROP_ORDER));
        EXPECT_NE(create(za, "", "NEW", "KSEF"), plat::kSuccess);
        EXPECT_FALSE(errors.seen.empty());
        const auto reqs = requestsAfterOpen();
        ASSERT_EQ(reqs.size(), sent + 2);
        EXPECT_EQ(reqs[sent].code(), zen::REQ_CREATE_ORDER);
        EXPECT_EQ(reqs[sent + 1].code(), zen::REQ_DROP_ORDER);
        EXPECT_EQ(reqs[sent + 1].u32(zen::kOffParamA), 2u);
        sent += 2;
        EXPECT_EQ(za->orderCount, 2);
        EXPECT_EQ(za->keyColumnCount, 0);
        EXPECT_EQ(za->keySpaceLeft, space);
        EXPECT_EQ(za->orders[2].keyExpr, nullptr);
    }
}

// The fill of a client-computed key column walks the table a record at a
// time. A skip reply that positions on no record and not at the end (a
// plain success, as the scripted server answers by default) leaves the work
// area where it was: the fill stops with the internal error instead of
// putting the same key for ever.
TEST_F(OrderCreateTest, FillStopsOnASkipReplyThatDoesNotMove) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    server.reply(createWithKeyColumn(52, 9, kRecOrderFlag | kRecKeyFlag, 12));
    server.reply(rowReply(zen::REQ_GO_TOP, 1)); // one record; every reply after it a plain success
    EXPECT_NE(create(za, "", "K1", "OTHER"), plat::kSuccess);
    expectRaised(zen::kErrInternal, "");
    const std::vector<uint16_t> codes = codesAfterOpen();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_LE(codes.size(), 4u);
    EXPECT_EQ(codes[0], zen::REQ_CREATE_ORDER);
    EXPECT_EQ(codes[1], zen::REQ_GO_TOP);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), zen::REQ_FILL_KEY_COLUMN), 0);
    EXPECT_EQ(za->recNo, 1);
}

TEST_F(OrderCreateTest, KeySpaceExhaustedTakesTheColumnBack) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    za->keySpaceLeft = 10;
    server.reply(createWithKeyColumn(80, 4, kRecOrderFlag | kRecKeyFlag, 12));
    server.reply(ScriptedServer::okReply(zen::REQ_DROP_ORDER));
    EXPECT_NE(create(za, "", "BIG", "OTHER"), plat::kSuccess);
    expectRaised(zen::kErrLimitExceeded, "Index key space exhausted: set higher ZenAvgIdx()");
    EXPECT_EQ(codesAfterOpen(), (std::vector<uint16_t>{zen::REQ_CREATE_ORDER, zen::REQ_DROP_ORDER}));
    EXPECT_EQ(za->keyColumnCount, 0);
    EXPECT_EQ(za->orderCount, 2);
    EXPECT_EQ(za->keySpaceLeft, 10u);
    EXPECT_EQ(za->columns[za->tableColumns].value.text, nullptr);
}

TEST_F(OrderCreateTest, RefusedAndLostCreationsLeaveNoOrder) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    server.reply(ScriptedServer::failReply(zen::REQ_CREATE_ORDER, "no such column"));
    EXPECT_NE(create(za, "", "NEW", "KSEF"), plat::kSuccess);
    EXPECT_EQ(za->orderCount, 2);
    EXPECT_EQ(za->orders[2].keyExpr, nullptr);

    // The connection goes at the request: the area is released and closed,
    // nothing of it is touched afterwards (the sanitizer build tells).
    errors.seen.clear();
    server.closeConnection();
    EXPECT_NE(create(za, "", "NEW", "KSEF"), plat::kSuccess);
    EXPECT_TRUE(plat::openAreas().empty());
    EXPECT_FALSE(zen::session().connected);
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrConnectionLost);
}

TEST_F(OrderCreateTest, LongKeyExpressionGrowsTheRequestBuffer) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    // Leading blanks stay in the key text; the compile does not mind them.
    const std::string key = std::string(100000, ' ') + "KSEF";
    server.reply(createOnColumn(90, 1));
    replyFocusAndTop();
    ASSERT_EQ(create(za, "", "LONG", key), plat::kSuccess);
    const auto reqs = requestsAfterOpen();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(hex(payloadOf(reqs[0])), hex(createPayload(10, "RV", "LONG", key)));
}

TEST_F(OrderCreateTest, OrderConditionAsksForDescendingKeys) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::OrdCondition, static_cast<plat::OrderCondInfo*>(nullptr)),
              plat::kSuccess);
    EXPECT_EQ(za->flags1 & zen::kAreaOrderCondPending, 0);
    plat::OrderCondInfo cond;
    cond.descending = true;
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::OrdCondition, &cond), plat::kSuccess);
    EXPECT_NE(za->flags1 & zen::kAreaOrderCondPending, 0);

    server.reply(createOnColumn(91, 1));
    replyFocusAndTop();
    ASSERT_EQ(create(za, "", "DESC", "KSEF"), plat::kSuccess);
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].u16(zen::kOffRequestFlags), zen::kCreateOrderDescending);
    EXPECT_EQ(za->orders[2].descending, 1);
    EXPECT_EQ(za->orders[2].flags & zen::kOrdConditional, zen::kOrdConditional);
    EXPECT_EQ(za->flags1 & zen::kAreaOrderCondPending, 0);
    // The focus asks the server for descending keys.
    EXPECT_EQ(reqs[1].u16(zen::kOffRequestFlags), 0x4);
}

// --- Order information -----------------------------------------------------

TEST_F(OrderCreateTest, OrderInfoCodesFromTheOrderRecords) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    using plat::Item;
    // No current order.
    EXPECT_EQ(info(za, zen::kOrdInfoName, Item::integer(0)).asString(), "");
    EXPECT_EQ(info(za, zen::kOrdInfoCondition, Item::string("RV04")).asString(), "");
    EXPECT_FALSE(info(za, zen::kOrdInfoRecNo, Item::string("RV04")).asLogical());
    EXPECT_FALSE(info(za, zen::kOrdInfoIsCondition, Item::string("RV04")).asLogical());
    EXPECT_EQ(info(za, zen::kOrdInfoBagExt).asString(), ".CDX");
    EXPECT_EQ(info(za, zen::kOrdInfoCount).asInt(), 2);
    EXPECT_EQ(info(za, zen::kOrdInfoExpression, Item::string("rv06")).asString(), "KSEF");
    EXPECT_EQ(info(za, zen::kOrdInfoBagName, Item::string("RV06")).asString(), "RV");
    EXPECT_EQ(info(za, zen::kOrdInfoFullPath, Item::string("RV06")).asString(), "RV");
    EXPECT_FALSE(info(za, zen::kOrdInfoUnique, Item::string("RV06")).asLogical());
    EXPECT_EQ(info(za, zen::kOrdInfoKeyValue, Item::integer(0)).asString(), "");
    EXPECT_TRUE(info(za, 77).isNil()); // unlisted: no answer
    // Natural order: the record number and the record count.
    EXPECT_EQ(info(za, zen::kOrdInfoKeyCount, Item::integer(0)).asInt(), za->lastRecCount);

    // An order of the array that is not in the active order list.
    za->activeOrderCount = 1;
    EXPECT_EQ(info(za, zen::kOrdInfoNumber, Item::string("RV06")).asInt(), 0);
    EXPECT_EQ(info(za, zen::kOrdInfoNumber, Item::string("RV04")).asInt(), 1);
    EXPECT_EQ(info(za, zen::kOrdInfoName, Item::integer(2)).asString(), "");
    EXPECT_TRUE(codesAfterOpen().empty());
}

TEST_F(OrderCreateTest, DescendingChangesTheFlagAndTellsTheServerForTheCurrentOrder) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    using plat::Item;
    EXPECT_FALSE(info(za, zen::kOrdInfoDescending, Item::string("RV06"), Item(), Item::logical(true)).asLogical());
    EXPECT_EQ(za->orders[1].descending, 1);
    EXPECT_TRUE(codesAfterOpen().empty());

    server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER));
    plat::ORDSETFOCUS(Item::string("RV04"));
    server.reply(ScriptedServer::okReply(zen::REQ_SET_DESCEND));
    EXPECT_FALSE(info(za, zen::kOrdInfoDescending, Item::integer(0), Item(), Item::logical(true)).asLogical());
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SET_DESCEND);
    EXPECT_EQ(reqs[1].plain.size(), 22u);
    EXPECT_EQ(reqs[1].u32(zen::kOffParamA), 0u);
    EXPECT_EQ(reqs[1].u32(zen::kOffParamB), 1u);
    EXPECT_TRUE(info(za, zen::kOrdInfoDescending).asLogical());
}

// Key positions and key counts of an order come from the server: request
// 58 or 67 with the index of the order the code resolves and the raw flag
// of the code (51 and 52 raw); a kept position of the current order serves
// again.
TEST_F(OrderCreateTest, KeyPositionAndCountCodesAskForTheResolvedOrder) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    using plat::Item;
    server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER));
    plat::ORDSETFOCUS(Item::string("RV04"));
    za->eof = false; // a record is current
    struct Case {
        const char* name;
        uint16_t code;
        Item order;
        uint16_t request;
        uint32_t orderIndex;
        uint32_t raw;
        int32_t answer;
    };
    const Case cases[] = {
        {"position of another order", zen::kOrdInfoKeyPosition, Item::string("RV06"), zen::REQ_KEY_POSITION, 1, 0, 7},
        {"raw position", zen::kOrdInfoRawKeyPosition, Item::string("rv06"), zen::REQ_KEY_POSITION, 1, 1, 8},
        {"count by list number", zen::kOrdInfoKeyCount, Item::integer(2), zen::REQ_KEY_COUNT, 1, 0, 30},
        {"raw count", zen::kOrdInfoRawKeyCount, Item::string("RV06"), zen::REQ_KEY_COUNT, 1, 1, 31},
        {"position of the current order", zen::kOrdInfoKeyPosition, Item::integer(0), zen::REQ_KEY_POSITION, 0, 0, 5},
        {"raw count of the current order", zen::kOrdInfoRawKeyCount, Item(), zen::REQ_KEY_COUNT, 0, 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = requestsAfterOpen().size();
        server.reply(numberReply(c.request, c.answer));
        const Item answer = info(za, c.code, c.order);
        ASSERT_TRUE(answer.isNumber());
        EXPECT_EQ(answer.asInt(), c.answer);
        const auto reqs = requestsAfterOpen();
        ASSERT_EQ(reqs.size(), before + 1);
        const CapturedFrame& f = reqs.back();
        EXPECT_EQ(f.code(), c.request);
        EXPECT_EQ(f.plain.size(), 24u);
        EXPECT_EQ(f.u16(zen::kOffAreaIndex), 0u);
        EXPECT_EQ(f.u32(zen::kOffParamA), c.orderIndex);
        EXPECT_EQ(f.u32(zen::kOffParamB), c.raw);
        if (c.request == zen::REQ_KEY_POSITION) {
            EXPECT_EQ(f.u16(zen::kOffPayload), static_cast<uint16_t>(za->curIndex));
        }
    }
    const size_t asked = requestsAfterOpen().size();
    EXPECT_EQ(info(za, zen::kOrdInfoKeyPosition).asInt(), 5);
    EXPECT_EQ(requestsAfterOpen().size(), asked);
    EXPECT_TRUE(errors.seen.empty());
}

// A position given with code 3 or 51 goes there in the current order
// (request 87); the answer says whether it was done. A number, a date and
// a one-character text are each taken as a whole number.
TEST_F(OrderCreateTest, KeyPositionCodesWithAPositionGoThere) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    using plat::Item;
    server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER));
    plat::ORDSETFOCUS(Item::string("RV04"));
    struct Case {
        const char* name;
        uint16_t code;
        Item newValue;
        uint32_t position;
        int32_t recNo;
    };
    const Case cases[] = {
        {"number", zen::kOrdInfoKeyPosition, Item::integer(4), 4, 9},
        {"rounded number", zen::kOrdInfoRawKeyPosition, Item::dbl(2.6), 3, 6},
        {"date", zen::kOrdInfoKeyPosition, Item::date(plat::Date{12}), 12, 3},
        {"one character", zen::kOrdInfoRawKeyPosition, Item::string("A"), 65, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = requestsAfterOpen().size();
        server.reply(rowReply(zen::REQ_GO_KEY_POSITION, c.recNo));
        const Item answer = info(za, c.code, Item(), Item(), c.newValue);
        ASSERT_TRUE(answer.isLogical());
        EXPECT_TRUE(answer.asLogical());
        EXPECT_EQ(plat::RECNO(), static_cast<uint32_t>(c.recNo));
        const auto reqs = requestsAfterOpen();
        ASSERT_EQ(reqs.size(), before + 1);
        EXPECT_EQ(reqs.back().code(), zen::REQ_GO_KEY_POSITION);
        EXPECT_EQ(reqs.back().plain.size(), 26u);
        EXPECT_EQ(reqs.back().u32(zen::kOffPayload), c.position);
    }
    // A text of more characters is no position: the answer is the key
    // position, here the one the last go-to kept.
    const size_t went = requestsAfterOpen().size();
    EXPECT_EQ(info(za, zen::kOrdInfoKeyPosition, Item(), Item(), Item::string("AB")).asInt(), 65);
    EXPECT_EQ(requestsAfterOpen().size(), went);

    // A refused go-to answers false; the code itself succeeds.
    errors.seen.clear();
    server.reply(ScriptedServer::failReply(zen::REQ_GO_KEY_POSITION, "no such position"));
    const Item refused = info(za, zen::kOrdInfoKeyPosition, Item(), Item(), Item::integer(3));
    ASSERT_TRUE(refused.isLogical());
    EXPECT_FALSE(refused.asLogical());
    EXPECT_EQ(errors.seen.size(), 1u);
}

// A refused or lost exchange gives no position and no count: the result
// stays empty and the exchange's own report is the only error; the code
// itself answers success, as every code but the key value does.
TEST_F(OrderCreateTest, FailedKeyRequestsLeaveNoAnswer) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    using plat::Item;
    za->eof = false;
    const uint16_t codes[] = {zen::kOrdInfoKeyPosition, zen::kOrdInfoRawKeyPosition, zen::kOrdInfoKeyCount,
                              zen::kOrdInfoRawKeyCount};
    for (uint16_t code : codes) {
        SCOPED_TRACE(code);
        errors.seen.clear();
        const bool position = code == zen::kOrdInfoKeyPosition || code == zen::kOrdInfoRawKeyPosition;
        server.reply(ScriptedServer::failReply(position ? zen::REQ_KEY_POSITION : zen::REQ_KEY_COUNT, "refused"));
        Item result;
        EXPECT_EQ(infoStatus(za, code, result, Item::string("RV06")), plat::kSuccess);
        EXPECT_TRUE(result.isNil());
        EXPECT_EQ(errors.seen.size(), 1u);
    }
    EXPECT_FALSE(za->flags2 & (zen::kArea2KeyPosCached | zen::kArea2KeyCountCached));

    // The connection goes at the request: the area is released and closed,
    // nothing of it is touched afterwards (the sanitizer build tells).
    errors.seen.clear();
    server.closeConnection();
    Item result;
    EXPECT_EQ(infoStatus(za, zen::kOrdInfoRawKeyCount, result, Item::string("RV04")), plat::kSuccess);
    EXPECT_TRUE(result.isNil());
    EXPECT_TRUE(plat::openAreas().empty());
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrConnectionLost);
}

// Without an order the position is the record number and the count the
// last known record count, without a request; a position given goes to
// that record. Under a server-only filter the server answers for no order
// (index -1), and since nothing follows the moves without an order, every
// question asks again.
TEST_F(OrderCreateTest, KeyCodesWithoutAnOrder) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    using plat::Item;
    za->lastRecCount = 12;
    EXPECT_EQ(info(za, zen::kOrdInfoKeyPosition).asInt(), 1);
    EXPECT_EQ(info(za, zen::kOrdInfoRawKeyCount).asInt(), 12);
    EXPECT_TRUE(requestsAfterOpen().empty());
    server.reply(rowReply(zen::REQ_GO_TO, 6));
    EXPECT_EQ(info(za, zen::kOrdInfoRawKeyPosition, Item(), Item(), Item::integer(6)).asInt(), 1);
    EXPECT_EQ(plat::RECNO(), 6u);
    ASSERT_EQ(requestsAfterOpen().size(), 1u);
    EXPECT_EQ(requestsAfterOpen()[0].code(), zen::REQ_GO_TO);
    EXPECT_EQ(info(za, zen::kOrdInfoKeyPosition).asInt(), 6);

    za->flags1 |= zen::kAreaFilterActive | zen::kAreaFilterOnServer | zen::kAreaServerOnlyFilter;
    server.reply(numberReply(zen::REQ_KEY_POSITION, 2));
    EXPECT_EQ(info(za, zen::kOrdInfoKeyPosition).asInt(), 2);
    server.reply(rowReply(zen::REQ_SKIP, 7));
    plat::DBSKIP(1);
    server.reply(numberReply(zen::REQ_KEY_POSITION, 3));
    EXPECT_EQ(info(za, zen::kOrdInfoKeyPosition).asInt(), 3);
    server.reply(numberReply(zen::REQ_KEY_COUNT, 4));
    EXPECT_EQ(info(za, zen::kOrdInfoRawKeyCount).asInt(), 4);
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 5u);
    const uint16_t expected[] = {zen::REQ_GO_TO, zen::REQ_KEY_POSITION, zen::REQ_SKIP, zen::REQ_KEY_POSITION,
                                 zen::REQ_KEY_COUNT};
    for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].code(), expected[i]) << i;
    for (size_t i : {size_t(1), size_t(3), size_t(4)}) {
        EXPECT_EQ(reqs[i].u32(zen::kOffParamA), 0xFFFFFFFFu) << i;
        EXPECT_EQ(reqs[i].u32(zen::kOffParamB), i == 4 ? 1u : 0u) << i;
    }
    za->flags1 &= static_cast<uint16_t>(~(zen::kAreaFilterActive | zen::kAreaFilterOnServer |
                                          zen::kAreaServerOnlyFilter));
}

TEST_F(OrderCreateTest, KeyValueByTypeWithoutValueAndWithShortReplies) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    za->eof = false; // a record is current for the key requests
    using plat::Item;
    auto keyReply = [](int32_t type, uint32_t length, const Bytes& value, uint16_t extra = 0, uint16_t enc = 1) {
        return ScriptedServer::replyFrame(zen::REQ_KEY_VALUE + 1000, zen::RSP_OK | extra, type, length, enc, value, 7);
    };
    Bytes integer;
    put32(integer, 1234);
    double d = 2.5;
    Bytes number(8);
    std::memcpy(number.data(), &d, 8);
    const Bytes date = {120, 126, 3, 9}; // 2026-03-09

    server.reply(keyReply(zen::kTypeCharacter, 4, {'A', 'B', 'C', 'D'}));
    EXPECT_EQ(info(za, zen::kOrdInfoKeyValue, Item::string("RV06")).asString(), "ABCD");
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_KEY_VALUE);
    EXPECT_EQ(reqs[0].plain.size(), 24u);
    EXPECT_EQ(reqs[0].u32(zen::kOffParamA), 1u);
    EXPECT_EQ(reqs[0].u16(22), static_cast<uint16_t>(za->curIndex));

    server.reply(keyReply(zen::kTypeInteger, 4, integer));
    EXPECT_EQ(info(za, zen::kOrdInfoKeyValue, Item::string("RV06")).asInt(), 1234);
    server.reply(keyReply(zen::kTypeNumeric, 8, number));
    EXPECT_DOUBLE_EQ(info(za, zen::kOrdInfoKeyValue, Item::string("RV06")).asDouble(), 2.5);
    server.reply(keyReply(zen::kTypeLogical, 2, {1, 0}));
    EXPECT_TRUE(info(za, zen::kOrdInfoKeyValue, Item::string("RV06")).asLogical());
    server.reply(keyReply(zen::kTypeDate, 4, date));
    EXPECT_EQ(info(za, zen::kOrdInfoKeyValue, Item::string("RV06")).asDate().julian,
              plat::Date::fromYmd(2026, 3, 9).julian);
    // RSP_ANSWER: no value, the empty value of the type.
    server.reply(keyReply(zen::kTypeInteger, 4, integer, zen::RSP_ANSWER));
    EXPECT_EQ(info(za, zen::kOrdInfoKeyValue, Item::string("RV06")).asInt(), 0);
    // A length beyond the reply is cut to what the reply holds.
    server.reply(keyReply(zen::kTypeCharacter, 0xFFFFFFF0u, {'X', 'Y'}));
    EXPECT_EQ(info(za, zen::kOrdInfoKeyValue, Item::string("RV06")).asString(), "XY");
    // A value shorter than its type reads as the empty value.
    server.reply(keyReply(zen::kTypeNumeric, 8, {1, 2}));
    EXPECT_EQ(info(za, zen::kOrdInfoKeyValue, Item::string("RV06")).asDouble(), 0.0);
    // At end of file: the empty value of the type.
    za->eof = true;
    server.reply(keyReply(zen::kTypeDate, 4, date));
    EXPECT_TRUE(info(za, zen::kOrdInfoKeyValue, Item::string("RV06")).asDate().empty());

    // A failed request is the one code that fails.
    server.reply(ScriptedServer::failReply(zen::REQ_KEY_VALUE, "no key"));
    plat::OrderInfo oi;
    oi.order = Item::string("RV06");
    EXPECT_NE(plat::callArea(za, &plat::OpTable::OrderInfo, zen::kOrdInfoKeyValue, &oi), plat::kSuccess);
}

} // namespace
