// The context column and the scope functions through the real driver
// against the local server: a context column chosen, the context count and
// information, the context filter on (a scan sees only the rows whose
// context column holds the context value), an append that carries the
// context value into its row, both filter forms switched off again, and
// scopes set and cleared by ZenSetScpe and ZenClrScpe bounding a scan. Run
// on a shared table (the server appends the row with the value) and on an
// exclusive one (the client puts the value into the row it writes). Linux
// only: the server is not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "server_run.h"

namespace {

struct Good {
    const char* shop;
    const char* name;
};
const std::vector<Good>& goods() {
    static const std::vector<Good> rows = {
        {"A1", "APPLE"}, {"B2", "PEAR"},   {"C3", "PLUM"},  {"B2", "CHERRY"}, {"A1", "LEMON"},
        {"B2", "MANGO"}, {"C3", "GRAPE"},  {"B2", "KIWI"},  {"A1", "FIG"},    {"B2", "DATE"},
    };
    return rows;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

plat::Item callByName(const char* name, std::vector<plat::Item> args = {}) {
    plat::Frame frame(std::move(args));
    if (!plat::callFunction(name, frame)) return plat::Item::string("not callable");
    return frame.result();
}

struct ContextRun {
    bool shared = false;
    bool opened = false;
    std::string previousColumn = "?";
    int64_t listed = -1;
    bool info = false;
    std::vector<plat::Item> infoValues = std::vector<plat::Item>(6);
    bool filterWasOn = true;
    uint32_t skippedTo = 0;                 // two rows on from record 1 once the filter is on
    std::vector<std::string> filtered;      // "SHOP NAME" of every row seen with the filter on
    std::vector<std::string> afterAppend;   // the same after the append
    size_t filterOff = 0;                   // rows seen with the filter off
    bool granted = false;
    std::vector<std::string> filtered2;     // with the second form on
    size_t filter2Off = 0;
    std::vector<std::string> scoped;        // names between the scopes, in key order
    std::string topScope;
    size_t scopesCleared = 0;
};
ContextRun* theRun = nullptr;

std::vector<std::string> scan() {
    std::vector<std::string> seen;
    const uint16_t shop = plat::FIELDPOS("SHOP");
    const uint16_t name = plat::FIELDPOS("NAME");
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        seen.push_back(trimmed(plat::FIELDGET(shop).asString()) + " " + trimmed(plat::FIELDGET(name).asString()));
        plat::DBSKIP(1);
    }
    return seen;
}

void contextProc(plat::Frame&) {
    ContextRun& r = *theRun;
    callByName("ZenCntxUse", {plat::Item::string("STORE-7")});
    plat::DBUSEAREA(true, "ZENCDX", "goods", "GOODS", r.shared, false);
    if (plat::SELECT("GOODS") == 0) return;
    r.opened = true;
    r.previousColumn = callByName("ZenCntxCol", {plat::Item::string("shop")}).asString();
    callByName("ZenCntxVal", {plat::Item::string("B2")});
    r.listed = callByName("ZenCntxLT").asInt();
    {
        plat::Frame f;
        for (plat::Item& v : r.infoValues) f.addRef(&v);
        plat::callFunction("ZenCntxLI", f);
        r.info = f.result().asLogical();
    }
    // From record 1, which the filter leaves out, a skip moves among the
    // rows the filter lets through.
    plat::DBGOTOP();
    r.filterWasOn = callByName("ZenCntxFlt", {plat::Item::logical(true)}).asLogical();
    plat::DBSKIP(2);
    r.skippedTo = plat::RECNO();
    r.filtered = scan();

    plat::DBAPPEND();
    plat::FIELDPUT(plat::FIELDPOS("NAME"), plat::Item::string("NEWROW"));
    plat::DBCOMMIT();
    r.afterAppend = scan();

    callByName("ZenCntxFlt", {plat::Item::logical(false)});
    r.filterOff = scan().size();

    r.granted = callByName("ZenCntxFl2", {plat::Item::logical(true), plat::Item::integer(4)}).asLogical();
    r.filtered2 = scan();
    callByName("ZenCntxFl2", {plat::Item::logical(false)});
    r.filter2Off = scan().size();

    plat::ORDSETFOCUS(plat::Item::string("BYNAME"));
    callByName("ZenSetScpe", {plat::Item::integer(0), plat::Item::string("D")});
    callByName("ZenSetScpe", {plat::Item::integer(1), plat::Item::string("L")});
    r.topScope = callByName("ZenSetScpe").asString();
    for (const std::string& row : scan()) r.scoped.push_back(row.substr(row.find(' ') + 1));
    callByName("ZenClrScpe");
    r.scopesCleared = scan().size();
    plat::DBCLOSEAREA();
}

const plat::Module& contextModule() {
    static const plat::Module module{"CONTEXT", {{"CONTEXT", &contextProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

class ContextAgainstServer : public e2e::LocalServerRun, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        setUpWithServer();
        if (HasFatalFailure()) return;
        std::vector<std::vector<devsrv::CellValue>> rows;
        for (const Good& g : goods()) rows.push_back({{g.shop, 0}, {g.name, 0}});
        // The context column first: its index is 0.
        createTable("goods", {{"SHOP", 'C', 4, 0}, {"NAME", 'C', 10, 0}}, {{"BYNAME", "NAME"}}, rows);
    }
};

TEST_P(ContextAgainstServer, ContextFilterCountAppendAndScopes) {
    ContextRun r;
    r.shared = GetParam();
    theRun = &r;
    const int code = run(contextModule(), {"CONTEXT"});
    theRun = nullptr;
    EXPECT_EQ(code, 0) << console_;
    ASSERT_TRUE(r.opened) << console_;

    std::vector<std::string> b2;
    for (const Good& g : goods())
        if (std::string(g.shop) == "B2") b2.push_back(std::string("B2 ") + g.name);
    EXPECT_EQ(r.previousColumn, "");
    EXPECT_EQ(r.listed, int64_t(b2.size()));
    EXPECT_TRUE(r.info);
    EXPECT_EQ(r.infoValues[0].asInt(), 0);
    EXPECT_EQ(r.infoValues[2].asInt(), int64_t(b2.size()));
    EXPECT_EQ(r.infoValues[5].asString(), "SHOP");
    EXPECT_FALSE(r.filterWasOn);
    EXPECT_EQ(r.skippedTo, 4u) << "the second B2 row after record 1";
    EXPECT_EQ(r.filtered, b2);

    std::vector<std::string> withNew = b2;
    withNew.push_back("B2 NEWROW");
    EXPECT_EQ(r.afterAppend, withNew);
    EXPECT_EQ(r.filterOff, goods().size() + 1);
    EXPECT_TRUE(r.granted);
    EXPECT_EQ(r.filtered2, withNew);
    EXPECT_EQ(r.filter2Off, goods().size() + 1);

    std::vector<std::string> between;
    for (const Good& g : goods())
        if (std::string(g.name) >= "D" && (std::string(g.name) <= "L" || g.name[0] == 'L')) between.push_back(g.name);
    if (std::string("NEWROW") >= "D" && std::string("NEWROW") <= "L") between.push_back("NEWROW");
    std::sort(between.begin(), between.end());
    EXPECT_EQ(r.topScope, "D");
    EXPECT_EQ(r.scoped, between);
    EXPECT_EQ(r.scopesCleared, goods().size() + 1);

    // The appended row as the store holds it.
    std::vector<devsrv::RowData> rows;
    ASSERT_TRUE(server_->store().readRows("goods", rows).isOk());
    ASSERT_EQ(rows.size(), goods().size() + 1);
    EXPECT_EQ(rows.back().values[0].text, "B2");
    EXPECT_EQ(rows.back().values[1].text, "NEWROW");
}

INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, ContextAgainstServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Shared") : std::string("Exclusive");
                         });

} // namespace

#endif
