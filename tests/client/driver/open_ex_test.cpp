// The extended open against the scripted server: a query prepared on the
// calling thread goes out as REQ_OPEN_EX with its exact bytes (rewritten
// text, second text, storage block, pad, parameter block), makes a
// read-only forward-only work area, and is used once; its SQL error is
// kept quietly or raised; a query that cannot be rewritten sends nothing
// and stays for the next open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/driver/driver.h"
#include "client/driver/work_area.h"
#include "client/session/session.h"
#include "client/session/sql_text.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/driver/remote_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::ScriptedServer;
using drvtest::put16;
using drvtest::put32;

// A parameter block of integer values with a placeholder list.
Bytes intBlock(const std::vector<int32_t>& values, const std::vector<uint16_t>& list) {
    const uint32_t n = static_cast<uint32_t>(values.size());
    Bytes b;
    put32(b, 14 + 4 * n + 10 * n + 2 * static_cast<uint32_t>(list.size()));
    put16(b, static_cast<uint16_t>(n));
    put16(b, static_cast<uint16_t>(list.size()));
    put32(b, 14 * n);
    for (uint32_t i = 0; i < n; ++i) put32(b, 4 * n + 10 * i);
    for (int32_t v : values) {
        put16(b, 2);
        put32(b, 4);
        put32(b, static_cast<uint32_t>(v));
    }
    for (uint16_t k : list) put16(b, k);
    put16(b, 0);
    return b;
}

Bytes queryOpenReply(uint16_t code) {
    Bytes p;
    drvtest::putColumnRecord(p, 0, zen::kTypeCharacter, 10, 0, 0, "A");
    drvtest::putOrders(p, {});
    return ScriptedServer::replyFrame(code + 1000, zen::RSP_OK, 1, 1, 5, p, 7);
}

class OpenExTest : public drvtest::RemoteDriverTest {
protected:
    void SetUp() override {
        RemoteDriverTest::SetUp();
        if (HasFatalFailure()) return;
        plat::NETERR(false);
        ts = zen::ZenThreadGetLocalStorage();
        ASSERT_NE(ts, nullptr);
        scriptLogin();
    }
    void TearDown() override {
        closeAreasAndClear();
        zen::clearSqlParamCount(ts);
        ts->nextOpenQuery = 0;
        for (int16_t& o : ts->queryOptions) o = 0;
        LoopbackSession::TearDown();
    }
    // What ZenSetQry / ZenSetCurs and ZenSqlPar leave on the thread.
    void prepare(const std::string& texts, std::vector<int16_t> options, int16_t precision, const Bytes& params) {
        ts->queryText.assign(zen::sqlBufferSize(), '\0');
        std::memcpy(ts->queryText.data(), texts.data(), texts.size());
        for (size_t i = 0; i < 5; ++i) ts->queryOptions[i] = options[i];
        ts->queryPrecision = precision;
        ts->nextOpenQuery = 1;
        ts->sqlParams.assign(zen::sqlBufferSize(), 0);
        std::copy(params.begin(), params.end(), ts->sqlParams.begin());
    }
    uint16_t open(const std::string& path) {
        plat::OpenInfo info;
        info.table = path;
        info.shared = true;
        return plat::openArea(zen::kCdxDriverName, info, true);
    }
    std::vector<zen::testing::CapturedFrame> afterLogin() {
        auto all = server.requests();
        all.erase(all.begin(), all.begin() + 2);
        return all;
    }
    zen::ZenThreadState* ts = nullptr;
};

TEST_F(OpenExTest, QueryRequestBytesAndForwardOnlyArea) {
    prepare(std::string("select a from t where b = ?\0", 28), {0, 0, 1, 1, 0}, 4, intBlock({9}, {}));
    server.reply(queryOpenReply(zen::REQ_OPEN_EX));
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("qry"), 1);
    const auto reqs = afterLogin();
    ASSERT_GE(reqs.size(), 1u);
    const auto& f = reqs[0];
    EXPECT_EQ(f.code(), zen::REQ_OPEN_EX);
    // Shared, read-only (the first option is off), the third option.
    EXPECT_EQ(f.u16(zen::kOffRequestFlags), 0x0400 | 0x0200 | 0x2000);
    EXPECT_EQ(f.u32(zen::kOffParamA), 10u);
    EXPECT_EQ(f.u32(zen::kOffParamB), 4u);
    EXPECT_EQ(f.u16(zen::kOffParamC), 5);

    Bytes p;
    put16(p, 0x0001); // the fourth option
    put16(p, 0);      // ZenSetPGCL
    put16(p, 1);      // column encoding
    put32(p, 0);      // the block's offset, set below
    p.push_back(0);   // owner
    for (char c : std::string("qry")) p.push_back(static_cast<uint8_t>(c));
    p.push_back(0);
    p.push_back(0); // tablespace block
    p.push_back(0);
    for (char c : std::string("select a from t where b = ?")) p.push_back(static_cast<uint8_t>(c));
    p.push_back(0);
    p.push_back(0); // an empty second text
    uint8_t storage[zen::kStorageBlockSize];
    zen::encodeStorageBlock(zen::StorageBlock{}, storage);
    p.insert(p.end(), storage, storage + zen::kStorageBlockSize);
    if (p.size() % 2) p.push_back(0);
    const uint32_t at = static_cast<uint32_t>(p.size());
    p[6] = static_cast<uint8_t>(at & 0xFF);
    p[7] = static_cast<uint8_t>(at >> 8);
    const Bytes b = intBlock({9}, {1});
    p.insert(p.end(), b.begin(), b.end());
    EXPECT_EQ(Bytes(f.plain.begin() + 22, f.plain.end()), p);

    zen::ZenWorkArea* za = zen::asZenArea(plat::areaByNumber(1));
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(za->flags1 & (zen::kAreaReadOnly | zen::kAreaForwardOnly | zen::kAreaCursor),
              zen::kAreaReadOnly | zen::kAreaForwardOnly | zen::kAreaCursor);
    // Used once: the query and the parameters are gone, the next open is a
    // plain one.
    EXPECT_EQ(ts->nextOpenQuery, 0);
    EXPECT_EQ(zen::sqlParamCount(ts), 0);
    server.reply(ScriptedServer::okReply(zen::REQ_CLOSE));
    plat::closeArea(1);
    server.reply(queryOpenReply(zen::REQ_OPEN));
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("rv"), 1);
    EXPECT_EQ(drvtest::withoutOpenGoTops(afterLogin()).back().code(), zen::REQ_OPEN);
}

TEST_F(OpenExTest, CursorSendsBothTextsAndUpdatableFlags) {
    prepare(std::string("proc\0" "1,2\0", 9), {1, 1, 0, 0, 2}, 6, {});
    server.reply(queryOpenReply(zen::REQ_OPEN_EX));
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("cur"), 1);
    const auto reqs = afterLogin();
    ASSERT_GE(reqs.size(), 1u);
    const auto& f = reqs[0];
    EXPECT_EQ(f.u16(zen::kOffRequestFlags), 0x0400 | 0x0800 | 0x1000);
    EXPECT_EQ(f.u16(22), 0x0008 | 0x0010);
    EXPECT_EQ(f.u32(28), 0u); // no parameters
    const std::string tail(f.plain.begin() + 22 + 10 + 7, f.plain.begin() + 22 + 10 + 7 + 9);
    EXPECT_EQ(tail, std::string("proc\0" "1,2\0", 9));
    zen::ZenWorkArea* za = zen::asZenArea(plat::areaByNumber(1));
    EXPECT_EQ(za->flags1 & zen::kAreaForwardOnly, 0);
}

TEST_F(OpenExTest, SqlErrorKeptQuietOrRaised) {
    const Bytes text = {'n', 'o', ' ', 's', 'u', 'c', 'h', 0};
    const Bytes sqlError = ScriptedServer::replyFrame(zen::REQ_OPEN_EX + 1000, zen::RSP_SQL_ERROR | zen::RSP_HAS_TEXT,
                                                      1, 0, 0, text, 7);
    // Quiet: the open fails, NETERR is set, the error is kept, nothing raised.
    zen::zenSettings().setSQLE.store(1);
    prepare(std::string("select x\0", 9), {1, 0, 0, 0, 0}, 6, {});
    server.reply(sqlError);
    errors.seen.clear();
    EXPECT_EQ(open("bad"), 0);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(plat::NETERR());
    EXPECT_EQ(zen::session().lastServerError, 1);
    EXPECT_EQ(zen::session().lastServerText, "no such");
    EXPECT_EQ(ts->nextOpenQuery, 0);
    // Raised: "SRV" 1401 with the text.
    zen::zenSettings().setSQLE.store(0);
    prepare(std::string("select x\0", 9), {1, 0, 0, 0, 0}, 6, {});
    server.reply(sqlError);
    EXPECT_EQ(open("bad"), 0);
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen.back()->subsystem, "SRV");
    EXPECT_EQ(errors.seen.back()->subCode, zen::kErrServer);
    EXPECT_EQ(ts->nextOpenQuery, 0);
}

TEST_F(OpenExTest, UnrewritableQuerySendsNothingAndStays) {
    prepare(std::string("select x from t where a = ?\0", 28), {1, 0, 0, 0, 0}, 6, {});
    const size_t before = server.requests().size();
    errors.seen.clear();
    EXPECT_EQ(open("bad"), 0);
    EXPECT_EQ(server.requests().size(), before);
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen.back()->operation, "ZenScanSql");
    EXPECT_EQ(ts->nextOpenQuery, 1);
}

} // namespace
