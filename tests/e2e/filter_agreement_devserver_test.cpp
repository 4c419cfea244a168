// A filter the local server grants selects the rows the client's own
// evaluation selects. Each filter of the table below is walked twice under
// SET EXACT off and twice under it on: once with server filters allowed
// (ZenSetFltS(1)) and once with them off (ZenSetFltS(0), the client
// evaluates); the rows must be the same, and the server must take exactly
// the filters it can evaluate whatever EXACT is. Then the filter is
// cleared and every row shows again. The texts are single bytes of the
// client's code page, stored as given. Linux only: the server is not
// built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/settings.h"
#include "platform/dbfuncs.h"
#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "platform/workarea.h"
#include "server_run.h"

namespace {

struct Walk {
    std::string filter;
    std::string second; // set over the first without a clear; empty: none
    bool exact = false;         // SET EXACT
    bool serverFilters = true;  // ZenSetFltS
    bool opened = false;
    uint16_t onServer = 99;
    std::vector<uint32_t> seen;     // top to end of file
    std::vector<uint32_t> seenBack; // bottom to beginning of file
    size_t afterClear = 0;          // rows from the top once the filter is cleared
};
Walk* theWalk = nullptr;

bool setFilter(const std::string& text) {
    std::string error;
    auto expr = plat::compileForArea(plat::areaByNumber(plat::SELECT()), text, &error);
    if (!expr) return false;
    plat::DBSETFILTER(plat::exprBlock(expr), text);
    return true;
}

void walkProc(plat::Frame&) {
    Walk& w = *theWalk;
    plat::settings().exact = w.exact;
    plat::Frame fltS({plat::Item::integer(w.serverFilters ? 1 : 0)});
    plat::callFunction("ZENSETFLTS", fltS);
    plat::DBUSEAREA(true, "ZENCDX", "names", "NM", true, false);
    if (plat::SELECT("NM") == 0) return;
    w.opened = true;
    if (!setFilter(w.filter)) return;
    w.onServer = zen::zenSettings().lastFilterOnServer.load();
    if (!w.second.empty()) {
        if (!setFilter(w.second)) return;
        w.onServer = zen::zenSettings().lastFilterOnServer.load();
    }
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        w.seen.push_back(plat::RECNO());
        plat::DBSKIP(1);
    }
    plat::DBGOBOTTOM();
    for (int guard = 0; !plat::BOF() && !plat::EOF_() && guard < 100; ++guard) {
        w.seenBack.push_back(plat::RECNO());
        plat::DBSKIP(-1);
    }
    plat::DBCLEARFILTER();
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        ++w.afterClear;
        plat::DBSKIP(1);
    }
    plat::DBCLOSEAREA();
}

const plat::Module& walkModule() {
    static const plat::Module module{"AGREE", {{"AGREE", &walkProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

struct Name {
    const char* name;
    double qty;
    const char* day;
};
// NAME is 10 bytes long.
const Name kNames[] = {
    {"AP", 1, "20260105"},
    {"APPLE", 2, "20260110"},
    {"APRICOT", 3, "20260201"},
    {"ABCDEFGHIJ", 4, "20260215"},
    {"ABCDEFGHI", 5, "20260301"},
    {"", 6, "20260302"},
    {"\xE0\x9DW", 7, "20260303"},          // single bytes of code page 852
    {"\xE0\x9DW1234567", 8, "20260304"},   // the same, filling the column
    {"\xE0", 9, "20260401"},
    {"PLUM", 3, "20260402"},
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

struct FilterCase {
    const char* filter;
    bool granted; // the server evaluates it
};
const FilterCase kFilters[] = {
    // A literal shorter than the column: the client's EXACT decides.
    {"NAME = 'AP'", false},
    {"NAME # 'AP'", false},
    {"NAME != 'AP'", false},
    {"NAME <> 'AP'", false},
    {"NAME == 'AP'", false},
    {"NAME = ''", false},
    {"NAME = '\xE0'", false},
    // A literal that fills the column: the same whatever EXACT is.
    {"NAME = 'ABCDEFGHIJ'", true},
    {"NAME # 'ABCDEFGHIJ'", true},
    {"NAME != 'ABCDEFGHIJ'", true},
    {"NAME <> 'ABCDEFGHIJ'", true},
    {"NAME == 'ABCDEFGHIJ'", false},
    {"NAME = '\xE0\x9DW1234567'", true},
    {"NAME <> '\xE0\x9DW1234567'", true},
    // Trailing blanks, and a literal longer than the column.
    {"NAME = 'ABCDEFGHI '", false},
    {"NAME = 'AP        '", false},
    {"NAME # 'AP        '", false},
    {"NAME = 'ABCDEFGHIJK'", false},
    {"NAME <> 'ABCDEFGHIJK'", false},
    // Numbers and dates.
    {"QTY = 3", true},
    {"QTY # 3", true},
    {"QTY >= 4 .AND. QTY < 8", true},
    {"QTY > 2 .AND. NAME = 'ABCDEFGHIJ'", true},
    {"DAY >= CTOD('02/01/2026')", false},
    {"DTOS(DAY) < '20260302'", false},
};

class FilterAgreement : public e2e::LocalServerRun, public ::testing::WithParamInterface<FilterCase> {
protected:
    void SetUp() override {
        setUpWithServer();
        if (HasFatalFailure()) return;
        std::vector<std::vector<devsrv::CellValue>> rows;
        for (const Name& n : kNames) rows.push_back({{n.name, 0}, {"", n.qty}, {n.day, 0}});
        createTable("names", {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"DAY", 'D', 8, 0}}, {}, rows);
    }
    void TearDown() override {
        plat::settings().exact = false;
        zen::zenSettings().setFltS.store(1);
        e2e::LocalServerRun::TearDown();
    }

    // One walk with EXACT and ZenSetFltS as given.
    Walk walkUnder(const std::string& filter, bool exact, bool serverFilters, const std::string& second = {}) {
        Walk w;
        w.filter = filter;
        w.second = second;
        w.exact = exact;
        w.serverFilters = serverFilters;
        theWalk = &w;
        const int code = run(walkModule(), {"AGREE"});
        theWalk = nullptr;
        EXPECT_EQ(code, 0) << console_;
        EXPECT_TRUE(w.opened) << console_;
        return w;
    }
};

std::vector<uint32_t> reversed(std::vector<uint32_t> v) { return {v.rbegin(), v.rend()}; }

TEST_P(FilterAgreement, GrantedOrNotTheFilterSelectsTheRowsTheClientSelects) {
    const FilterCase& c = GetParam();
    for (bool exact : {false, true}) {
        SCOPED_TRACE(std::string(c.filter) + (exact ? ", EXACT on" : ", EXACT off"));
        const Walk client = walkUnder(c.filter, exact, false);
        const Walk server = walkUnder(c.filter, exact, true);
        EXPECT_EQ(client.onServer, 0);
        EXPECT_EQ(server.onServer, c.granted ? 1 : 0);
        EXPECT_EQ(server.seen, client.seen);
        EXPECT_EQ(server.seenBack, client.seenBack);
        EXPECT_EQ(server.seenBack, reversed(server.seen));
        EXPECT_EQ(client.afterClear, kNameCount);
        EXPECT_EQ(server.afterClear, kNameCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterAgreement, ::testing::ValuesIn(kFilters),
                         [](const ::testing::TestParamInfo<FilterCase>& info) {
                             return "filter_" + std::to_string(info.index);
                         });

// The rows some of the filters must select, so that the agreement above
// is not an agreement on nothing.
TEST_F(FilterAgreement, TheFiltersSelectTheRowsTheirMeaningGives) {
    struct Expect {
        const char* filter;
        bool exact;
        std::vector<uint32_t> rows;
    };
    const Expect cases[] = {
        {"NAME = 'AP'", false, {1, 2, 3}},
        {"NAME = 'AP'", true, {1}},
        {"NAME = 'ABCDEFGHIJ'", false, {4}},
        {"NAME = 'ABCDEFGHIJ'", true, {4}},
        {"NAME # 'ABCDEFGHIJ'", false, {1, 2, 3, 5, 6, 7, 8, 9, 10}},
        {"NAME = '\xE0\x9DW1234567'", true, {8}},
        {"NAME = '\xE0'", false, {7, 8, 9}},
        {"QTY = 3", false, {3, 10}},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(std::string(e.filter) + (e.exact ? ", EXACT on" : ", EXACT off"));
        EXPECT_EQ(walkUnder(e.filter, e.exact, true).seen, e.rows);
    }
}

// A filter left to the client, set over a granted one without a clear:
// the server no longer applies the first.
TEST_F(FilterAgreement, AFilterLeftToTheClientReplacesAGrantedOne) {
    const Walk w = walkUnder("QTY = 3", false, true, "NAME = 'AP'");
    EXPECT_EQ(w.onServer, 0);
    EXPECT_EQ(w.seen, (std::vector<uint32_t>{1, 2, 3}));
}

} // namespace

#endif
