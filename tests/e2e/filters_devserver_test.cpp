// Filters, scopes and relations through the real driver against the local
// server: a filter the server translates to SQL (granted: only the
// matching rows come), and one it cannot translate (refused: the client
// evaluates it), both walked both ways, each seeing exactly the rows that
// match; a scoped scan of a key order; a relation of two tables walked,
// the child following its parent only when it is read. Linux only: the
// server is not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/common/settings.h"
#include "platform/dbfuncs.h"
#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/workarea.h"
#include "devserver/script.h"
#include "server_run.h"

namespace {

struct FilterPlan {
    std::string table;
    std::string order; // empty: natural order
    std::string filter;
    bool opened = false;
    bool filterSet = false;
    uint16_t onServer = 99;
    std::string filterText;
    std::vector<uint32_t> seen; // record numbers, top to end of file
    std::vector<uint32_t> seenBack; // bottom to beginning of file
};
FilterPlan* thePlan = nullptr;

void filterProc(plat::Frame&) {
    FilterPlan& plan = *thePlan;
    plat::DBUSEAREA(true, "ZENCDX", plan.table, "GOODS", true, false);
    if (plat::SELECT("GOODS") == 0) return;
    plan.opened = true;
    if (!plan.order.empty()) plat::ORDSETFOCUS(plat::Item::string(plan.order));
    std::string error;
    auto expr = plat::compileForArea(plat::areaByNumber(plat::SELECT()), plan.filter, &error);
    if (!expr) return;
    plat::DBSETFILTER(plat::exprBlock(expr), plan.filter);
    plan.filterSet = true;
    plan.onServer = zen::zenSettings().lastFilterOnServer.load();
    plan.filterText = plat::DBFILTER();
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        plan.seen.push_back(plat::RECNO());
        plat::DBSKIP(1);
    }
    plat::DBGOBOTTOM();
    for (int guard = 0; !plat::BOF() && !plat::EOF_() && guard < 100; ++guard) {
        plan.seenBack.push_back(plat::RECNO());
        plat::DBSKIP(-1);
    }
    plat::DBCLEARFILTER();
    plat::DBCLOSEAREA();
}

const plat::Module& filterModule() {
    static const plat::Module module{"FILTERS", {{"FILTERS", &filterProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

struct Row {
    const char* name;
    double qty;
};
// Names out of order; 23 rows, more than one row batch.
std::vector<Row> goods() {
    static const char* const names[] = {"APPLE", "PEAR", "APRICOT", "PLUM", "BANANA", "AVOCADO", "CHERRY"};
    std::vector<Row> rows;
    for (int i = 1; i <= 23; ++i) rows.push_back({names[(i * 3) % 7], double((i * 5) % 11)});
    return rows;
}

class FiltersAgainstServer : public e2e::LocalServerRun {
protected:
    void SetUp() override {
        setUpWithServer();
        if (HasFatalFailure()) return;
        std::vector<std::vector<devsrv::CellValue>> rows;
        for (const Row& r : goods()) rows.push_back({{r.name, 0}, {"", r.qty}});
        createTable("goods", {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}}, {{"BYNAME", "NAME"}}, rows);
    }

    void walk(FilterPlan& plan) {
        thePlan = &plan;
        const int code = run(filterModule(), {"FILTERS"});
        thePlan = nullptr;
        EXPECT_EQ(code, 0) << console_;
        ASSERT_TRUE(plan.opened) << console_;
        ASSERT_TRUE(plan.filterSet);
        EXPECT_EQ(plan.filterText, plan.filter);
    }
};

// The record numbers of the rows that match, in record order.
std::vector<uint32_t> matching(bool (*pass)(const Row&)) {
    std::vector<uint32_t> out;
    const std::vector<Row> rows = goods();
    for (size_t i = 0; i < rows.size(); ++i)
        if (pass(rows[i])) out.push_back(uint32_t(i + 1));
    return out;
}

std::vector<uint32_t> reversed(std::vector<uint32_t> v) { return {v.rbegin(), v.rend()}; }

TEST_F(FiltersAgainstServer, TranslatableFilterIsGrantedAndTheServerSendsOnlyMatchingRows) {
    FilterPlan plan;
    plan.table = "goods";
    plan.filter = "QTY > 4 .AND. (QTY < 8 .OR. .NOT. NAME <> 'PLUMPLUMPL' .OR. NAME = 'APRICOTAPR')";
    walk(plan);
    EXPECT_EQ(plan.onServer, 1);
    const auto want = matching([](const Row& r) { return r.qty > 4 && r.qty < 8; });
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(plan.seen, want);
    EXPECT_EQ(plan.seenBack, reversed(want));
}

TEST_F(FiltersAgainstServer, UntranslatableFilterIsRefusedAndTheClientEvaluatesIt) {
    FilterPlan plan;
    plan.table = "goods";
    plan.filter = "LEFT(NAME, 1) == 'A' .AND. QTY <= 6";
    walk(plan);
    EXPECT_EQ(plan.onServer, 0);
    const auto want = matching([](const Row& r) { return r.name[0] == 'A' && r.qty <= 6; });
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(plan.seen, want);
    EXPECT_EQ(plan.seenBack, reversed(want));
}

TEST_F(FiltersAgainstServer, QuotesAndSqlInALiteralAreOnlyAValue) {
    // The literal reaches SQLite as a bound value: it matches no name, and
    // the table and its rows stay as they are.
    FilterPlan plan;
    plan.table = "goods";
    plan.filter = "NAME = \"A' OR 1=1-\" .OR. NAME = \"');DROP--x\"";
    thePlan = &plan;
    const int code = run(filterModule(), {"FILTERS"});
    thePlan = nullptr;
    EXPECT_EQ(code, 0) << console_;
    ASSERT_TRUE(plan.opened);
    ASSERT_TRUE(plan.filterSet);
    EXPECT_EQ(plan.onServer, 1);
    EXPECT_TRUE(plan.seen.empty());
    FilterPlan again;
    again.table = "goods";
    again.filter = "QTY >= 0";
    walk(again);
    EXPECT_EQ(again.onServer, 1);
    EXPECT_EQ(again.seen.size(), goods().size());
}

// A filter with a literal beyond ASCII under the SQL text encodings the
// login can give (UTF-8, UTF-16 high byte first, single byte) on a table
// whose texts travel and are stored as UTF-8: every run sees the same
// rows; the server evaluates the filter when the text decodes into the
// stored form (UTF-8, UTF-16) and leaves it to the client when it cannot
// (single bytes of a code page it does not know).
TEST_F(FiltersAgainstServer, NonAsciiLiteralMatchesTheSameRowsUnderEverySqlEncoding) {
    struct EncodingCase {
        int16_t sqlEncoding;
        uint16_t onServer;
    };
    const EncodingCase cases[] = {{4, 1}, {2, 1}, {3, 1}, {1, 0}};
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE("SQL text encoding " + std::to_string(c.sqlEncoding));
        startServer("server.db", [&](devsrv::ServerConfig& config) {
            config.login.sqlEncoding = c.sqlEncoding;
            config.login.columnEncoding = 4;
        });
        ASSERT_FALSE(HasFatalFailure());
        devsrv::TableDef def;
        bool found = false;
        ASSERT_TRUE(server_->store().findTable("towns", def, found).isOk());
        if (!found) {
            def.name = "towns";
            def.columns = {{"NAME", 'C', 8, 0}, {"QTY", 'N', 5, 0}};
            ASSERT_TRUE(server_->store().createTable(def).isOk());
            // UTF-8: "MÜNCHEN", "MUNCHEN", "MÜNSTER", "BONN".
            for (const char* name : {"M\xC3\x9C" "NCHEN", "MUNCHEN", "M\xC3\x9C" "NSTER", "BONN"})
                ASSERT_TRUE(server_->store().appendRow("towns", {{name, 0}, {"", 1}}).isOk());
        }
        FilterPlan plan;
        plan.table = "towns";
        // "MÜNCHEN" in the client's code page 437: as UTF-8 it fills the
        // column, so the server may compare it.
        plan.filter = "NAME = 'M\x9A" "NCHEN'";
        walk(plan);
        EXPECT_EQ(plan.onServer, c.onServer);
        EXPECT_EQ(plan.seen, (std::vector<uint32_t>{1}));
        EXPECT_EQ(plan.seenBack, (std::vector<uint32_t>{1}));
    }
    zen::zenSettings().sqlEnc.store(1);
}

// A granted filter followed by one that is not sent to the server (a block
// without a text, or no block at all): the server's filter goes first, so
// the rows are those of the new filter alone.
struct ReplacePlan {
    bool nilBlock = false;
    uint16_t firstOnServer = 99;
    std::string filterText = "?";
    std::vector<uint32_t> seen;
};
ReplacePlan* theReplacePlan = nullptr;

void replaceProc(plat::Frame&) {
    ReplacePlan& plan = *theReplacePlan;
    plat::DBUSEAREA(true, "ZENCDX", "goods", "GOODS", true, false);
    if (plat::SELECT("GOODS") == 0) return;
    const std::string first = "QTY > 4";
    auto granted = plat::compileForArea(plat::currentArea(), first);
    if (!granted) return;
    plat::DBSETFILTER(plat::exprBlock(granted), first);
    plan.firstOnServer = zen::zenSettings().lastFilterOnServer.load();
    if (plan.nilBlock) {
        plat::FilterInfo none;
        plat::callArea(plat::currentArea(), &plat::OpTable::oraSetFilter, &none);
    } else {
        auto below = plat::compileForArea(plat::currentArea(), "QTY < 7");
        if (!below) return;
        plat::DBSETFILTER(plat::exprBlock(below), "");
    }
    plan.filterText = plat::DBFILTER();
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        plan.seen.push_back(plat::RECNO());
        plat::DBSKIP(1);
    }
    plat::DBCLOSEAREA();
}

TEST_F(FiltersAgainstServer, AFilterThatIsNotSentReplacesAGrantedOne) {
    static const plat::Module module{"REPLACE", {{"REPLACE", &replaceProc, plat::kSymPublic | plat::kSymFirst}}};
    for (const bool nilBlock : {false, true}) {
        SCOPED_TRACE(nilBlock ? "no block" : "a block without a text");
        ReplacePlan plan;
        plan.nilBlock = nilBlock;
        theReplacePlan = &plan;
        EXPECT_EQ(run(module, {"REPLACE"}), 0) << console_;
        theReplacePlan = nullptr;
        EXPECT_EQ(plan.firstOnServer, 1);
        EXPECT_EQ(plan.filterText, "");
        const auto want = nilBlock ? matching([](const Row&) { return true; })
                                   : matching([](const Row& r) { return r.qty < 7; });
        EXPECT_EQ(plan.seen, want);
    }
}

// A scoped scan: the order by NAME with a top scope "AP" and a bottom
// scope "B" shows the rows whose names run from "AP" to those beginning
// with "B", in key order; clearing the scopes shows every row again.
struct ScopePlan {
    bool opened = false;
    std::vector<std::string> seen;
    std::string topSeen;
    size_t afterClear = 0;
};
ScopePlan* theScopePlan = nullptr;

void scopeProc(plat::Frame&) {
    ScopePlan& plan = *theScopePlan;
    plat::DBUSEAREA(true, "ZENCDX", "goods", "GOODS", true, false);
    if (plat::SELECT("GOODS") == 0) return;
    plan.opened = true;
    plat::ORDSETFOCUS(plat::Item::string("BYNAME"));
    plat::ORDSCOPE(0, plat::Item::string("AP"));
    plat::ORDSCOPE(1, plat::Item::string("B"));
    const plat::Item top = plat::ORDSCOPE(0);
    plan.topSeen = top.isString() ? top.asString() : "?";
    const uint16_t name = plat::FIELDPOS("NAME");
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        const plat::Item v = plat::FIELDGET(name);
        std::string text = v.isString() ? v.asString() : "?";
        while (!text.empty() && text.back() == ' ') text.pop_back();
        plan.seen.push_back(text);
        plat::DBSKIP(1);
    }
    plat::ORDSCOPE(0, plat::Item());
    plat::ORDSCOPE(1, plat::Item());
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        ++plan.afterClear;
        plat::DBSKIP(1);
    }
    plat::DBCLOSEAREA();
}

const plat::Module& scopeModule() {
    static const plat::Module module{"SCOPES", {{"SCOPES", &scopeProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

TEST_F(FiltersAgainstServer, ScopesBoundTheOrdersKeys) {
    ScopePlan plan;
    theScopePlan = &plan;
    const int code = run(scopeModule(), {"SCOPES"});
    theScopePlan = nullptr;
    EXPECT_EQ(code, 0) << console_;
    ASSERT_TRUE(plan.opened) << console_;
    EXPECT_EQ(plan.topSeen, "AP");
    std::vector<std::string> want;
    for (const Row& r : goods()) {
        const std::string n = r.name;
        if (n >= "AP" && (n <= "B" || n.rfind("B", 0) == 0)) want.push_back(n);
    }
    std::sort(want.begin(), want.end());
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(plan.seen, want);
    EXPECT_EQ(plan.afterClear, goods().size());
}

// A scope on an order keyed on a date column: the top and bottom dates
// bound the scan to the records between them, in date order.
std::vector<uint32_t>* theDateScan = nullptr;

void dateScopeProc(plat::Frame&) {
    plat::DBUSEAREA(true, "ZENCDX", "dated", "DATED", true, false);
    if (plat::SELECT("DATED") == 0) return;
    plat::ORDSETFOCUS(plat::Item::string("BYDAY"));
    plat::ORDSCOPE(0, plat::Item::date(plat::Date::fromYmd(2026, 2, 1)));
    plat::ORDSCOPE(1, plat::Item::date(plat::Date::fromYmd(2026, 3, 31)));
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        theDateScan->push_back(plat::RECNO());
        plat::DBSKIP(1);
    }
    plat::DBCLOSEAREA();
}

const plat::Module& dateScopeModule() {
    static const plat::Module module{"DATESCOPE", {{"DATESCOPE", &dateScopeProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

TEST_F(FiltersAgainstServer, ScopesOnADateOrderBoundTheDates) {
    createTable("dated", {{"DAY", 'D', 0, 0}, {"NOTE", 'C', 4, 0}}, {{"BYDAY", "DAY"}},
                {{{"20260315", 0}, {"a", 0}},
                 {{"20260101", 0}, {"b", 0}},
                 {{"20260201", 0}, {"c", 0}},
                 {{"20260401", 0}, {"d", 0}},
                 {{"20260331", 0}, {"e", 0}}});
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> seen;
    theDateScan = &seen;
    const int code = run(dateScopeModule(), {"DATESCOPE"});
    theDateScan = nullptr;
    EXPECT_EQ(code, 0) << console_;
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 1, 5})) << console_;
}

// A relation of two tables walked: each parent row puts the child on the
// row whose key the parent's CUST names (end of file when none); the
// parent's moves make no request for the child until the child is read;
// at the parent's end of file the child is at end of file too (though a
// child row with a blank key is there for the parent's blank record); a
// filter set on the child takes its pending move first and does not move
// it.
struct RelationPlan {
    bool opened = false;
    std::vector<std::string> names; // the child's NAME per parent row, "<eof>" at end of file
    size_t parentRequests = 0;
    size_t childRequests = 0;
    bool childEofAtParentEof = false;
    std::vector<uint16_t> childAtParentEof; // the child's requests when it follows the parent's end of file
    std::string childUnderFilter = "?"; // the child's NAME after a filter that hides it was set
    std::string childFilter = "?";
};
RelationPlan* theRelationPlan = nullptr;
std::shared_ptr<devsrv::Script> theScript;

void relationProc(plat::Frame&) {
    RelationPlan& plan = *theRelationPlan;
    plat::DBUSEAREA(true, "ZENCDX", "cust", "CUST", true, false);
    plat::DBUSEAREA(true, "ZENCDX", "sales", "SALES", true, false);
    if (plat::SELECT("CUST") == 0 || plat::SELECT("SALES") == 0) return;
    plan.opened = true;
    plat::DBSELECTAREA("CUST");
    plat::ORDSETFOCUS(plat::Item::string("BYCODE"));
    const uint16_t nameField = plat::FIELDPOS("NAME");
    plat::DBSELECTAREA("SALES");
    // The parent's moves with the relation set: the child follows none of
    // them yet, so not one request names the child's work area.
    const int16_t childIndex = static_cast<int16_t>(plat::SELECT("CUST") - 1);
    plat::DBSETRELATION(plat::Item::string("CUST"), plat::Item(), "CODE");
    const size_t before = theScript->received().size();
    plat::DBGOTOP();
    plat::DBSKIP(1);
    plat::DBSKIP(1);
    plat::DBSKIP(-2);
    plat::DBSKIP(1);
    const std::vector<devsrv::CapturedFrame> frames = theScript->received();
    plan.parentRequests = frames.size() - before;
    for (size_t i = before; i < frames.size(); ++i) {
        const devsrv::Bytes& f = frames[i].plain;
        if (frames[i].kind == devsrv::FrameKind::Request && f.size() >= 10 &&
            static_cast<int16_t>(f[8] | f[9] << 8) == childIndex)
            ++plan.childRequests;
    }
    plat::DBSKIP(-1);
    for (int guard = 0; !plat::EOF_() && guard < 50; ++guard) {
        plat::DBSELECTAREA("CUST");
        if (plat::EOF_()) {
            plan.names.push_back("<eof>");
        } else {
            const plat::Item v = plat::FIELDGET(nameField);
            std::string text = v.isString() ? v.asString() : "?";
            while (!text.empty() && text.back() == ' ') text.pop_back();
            plan.names.push_back(text);
        }
        plat::DBSELECTAREA("SALES");
        plat::DBSKIP(1);
    }
    plat::DBSELECTAREA("CUST");
    const size_t atEof = theScript->received().size();
    plan.childEofAtParentEof = plat::EOF_();
    const std::vector<devsrv::CapturedFrame> eofFrames = theScript->received();
    for (size_t i = atEof; i < eofFrames.size(); ++i) {
        const devsrv::Bytes& f = eofFrames[i].plain;
        if (eofFrames[i].kind == devsrv::FrameKind::Request && f.size() >= 10 &&
            static_cast<int16_t>(f[8] | f[9] << 8) == childIndex)
            plan.childAtParentEof.push_back(static_cast<uint16_t>(f[4] | f[5] << 8));
    }
    plat::DBSELECTAREA("SALES");
    plat::DBGOTOP(); // the child's move to "C2" is pending
    plat::DBSELECTAREA("CUST");
    const std::string hiding = "NAME <> 'Second'";
    if (auto expr = plat::compileForArea(plat::currentArea(), hiding)) {
        plat::DBSETFILTER(plat::exprBlock(expr), hiding);
        plan.childFilter = plat::DBFILTER();
        const plat::Item v = plat::FIELDGET(nameField);
        std::string text = v.isString() ? v.asString() : "?";
        while (!text.empty() && text.back() == ' ') text.pop_back();
        plan.childUnderFilter = text;
        plat::DBCLEARFILTER();
    }
    plat::DBSELECTAREA("SALES");
    plat::DBCLEARRELATION();
    plat::DBCLOSEAREA();
    plat::DBSELECTAREA("CUST");
    plat::DBCLOSEAREA();
}

const plat::Module& relationModule() {
    static const plat::Module module{"RELATE", {{"RELATE", &relationProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

TEST_F(FiltersAgainstServer, RelationOfTwoTablesIsWalkedWithDeferredChildMoves) {
    theScript = std::make_shared<devsrv::Script>();
    startServer("relation.db", [&](devsrv::ServerConfig& c) { c.script = theScript; });
    ASSERT_FALSE(HasFatalFailure());
    devsrv::TableDef cust;
    cust.name = "cust";
    cust.columns = {{"CODE", 'C', 4, 0}, {"NAME", 'C', 12, 0}};
    ASSERT_TRUE(server_->store().createTable(cust).isOk());
    devsrv::OrderDef byCode;
    byCode.tag = "BYCODE";
    byCode.bag = "CUST";
    byCode.expression = "CODE";
    ASSERT_TRUE(server_->store().addOrder("cust", byCode).isOk());
    for (const auto& [code, name] : std::vector<std::pair<std::string, std::string>>{
             {"C3", "Third"}, {"C1", "First"}, {"C2", "Second"}, {"", "Blank"}})
        ASSERT_TRUE(server_->store().appendRow("cust", {{code, 0}, {name, 0}}).isOk());
    devsrv::TableDef sales;
    sales.name = "sales";
    sales.columns = {{"CODE", 'C', 4, 0}, {"AMOUNT", 'N', 6, 0}};
    ASSERT_TRUE(server_->store().createTable(sales).isOk());
    for (const char* code : {"C2", "C9", "C1", "C2", "C3"})
        ASSERT_TRUE(server_->store().appendRow("sales", {{code, 0}, {"", 1}}).isOk());

    RelationPlan plan;
    theRelationPlan = &plan;
    const int code = run(relationModule(), {"RELATE"});
    theRelationPlan = nullptr;
    theScript.reset();
    EXPECT_EQ(code, 0) << console_;
    ASSERT_TRUE(plan.opened) << console_;
    EXPECT_EQ(plan.names, (std::vector<std::string>{"Second", "<eof>", "First", "Second", "Third"}));
    EXPECT_TRUE(plan.childEofAtParentEof);
    // To the end of the child's order: its last record, then one further
    // (that step the rows of the go bottom answer).
    ASSERT_FALSE(plan.childAtParentEof.empty());
    EXPECT_EQ(plan.childAtParentEof.front(), zen::REQ_GO_BOTTOM);
    EXPECT_EQ(plan.childFilter, "NAME <> 'Second'");
    EXPECT_EQ(plan.childUnderFilter, "Second");
    EXPECT_GT(plan.parentRequests, 0u);
    EXPECT_EQ(plan.childRequests, 0u);
}

} // namespace

#endif
