// Scopes belong to their order, through the real driver ZENCDX against the
// local server: a scope set (or cleared) through order information on an
// order that is not the current one leaves the current order's walk as it
// is and bounds its own order once that order is current; a scope set,
// walked, cleared and walked again; and a scope's bounds compared as the
// bytes of single-byte texts. Linux only: the server is not built for
// Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/workarea.h"
#include "server_run.h"

namespace {

constexpr uint16_t kTopScope = 39;
constexpr uint16_t kBottomScope = 40;
constexpr uint16_t kClearTopScope = 41;

struct Row {
    const char* code;
    const char* name;
};
const Row kRows[] = {
    {"C05", "PEAR"}, {"C01", "APPLE"}, {"C04", "QUINCE"}, {"C02", "PLUM"},
    {"C03", "BANANA"}, {"C06", "ZUCCHINI"}, {"C07", "APRICOT"},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

// The trimmed NAME of every row from the top to end of file.
std::vector<std::string> walkNames() {
    std::vector<std::string> out;
    const uint16_t name = plat::FIELDPOS("NAME");
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        const plat::Item v = plat::FIELDGET(name);
        std::string text = v.isString() ? v.asString() : "?";
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out.push_back(text);
        plat::DBSKIP(1);
    }
    return out;
}

std::function<void()>* theSteps = nullptr;
bool opened = false;

void stepsProc(plat::Frame&) {
    plat::DBUSEAREA(true, "ZENCDX", "fruit", "FR", true, false);
    if (plat::SELECT("FR") == 0) return;
    opened = true;
    (*theSteps)();
    plat::DBCLOSEAREA();
}

const plat::Module& stepsModule() {
    static const plat::Module module{"SCOPESTEPS", {{"SCOPESTEPS", &stepsProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

class OrderScopesAgainstServer : public e2e::LocalServerRun {
protected:
    void SetUp() override {
        setUpWithServer();
        if (HasFatalFailure()) return;
    }
    void makeFruit(const std::vector<Row>& rows) {
        std::vector<std::vector<devsrv::CellValue>> values;
        for (const Row& r : rows) values.push_back({{r.code, 0}, {r.name, 0}});
        createTable("fruit", {{"CODE", 'C', 4, 0}, {"NAME", 'C', 10, 0}}, {{"BYCODE", "CODE"}, {"BYNAME", "NAME"}},
                    values);
    }
    void runSteps(std::function<void()> steps) {
        opened = false;
        theSteps = &steps;
        const int code = run(stepsModule(), {"SCOPESTEPS"});
        theSteps = nullptr;
        EXPECT_EQ(code, 0) << console_;
        EXPECT_TRUE(opened) << console_;
    }
};

std::vector<std::string> namesByCode() {
    std::vector<Row> rows(std::begin(kRows), std::end(kRows));
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return std::string(a.code) < b.code; });
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.name);
    return out;
}

std::vector<std::string> namesFrom(const std::string& low, const std::string& high) {
    std::vector<std::string> out;
    for (const Row& r : kRows) {
        const std::string n = r.name;
        if (n >= low && (high.empty() || n <= high || n.rfind(high, 0) == 0)) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(OrderScopesAgainstServer, AScopeOfAnotherOrderBoundsThatOrderOnly) {
    makeFruit({std::begin(kRows), std::end(kRows)});
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> byCode, byName, byCodeAgain, byNameCleared, scopeSeen;
    runSteps([&] {
        plat::ORDSETFOCUS(plat::Item::string("BYCODE"));
        plat::DBORDERINFO(kTopScope, plat::Item(), plat::Item::string("BYNAME"), plat::Item::string("P"));
        plat::DBORDERINFO(kBottomScope, plat::Item(), plat::Item::string("BYNAME"), plat::Item::string("Q"));
        byCode = walkNames();
        plat::ORDSETFOCUS(plat::Item::string("BYNAME"));
        const plat::Item top = plat::ORDSCOPE(0);
        scopeSeen.push_back(top.isString() ? top.asString() : "?");
        byName = walkNames();
        plat::ORDSETFOCUS(plat::Item::string("BYCODE"));
        byCodeAgain = walkNames();
        // Cleared while another order is current: gone once it is current.
        plat::DBORDERINFO(kClearTopScope, plat::Item(), plat::Item::string("BYNAME"));
        plat::ORDSETFOCUS(plat::Item::string("BYNAME"));
        byNameCleared = walkNames();
    });
    EXPECT_EQ(byCode, namesByCode());
    EXPECT_EQ(scopeSeen, std::vector<std::string>{"P"});
    const std::vector<std::string> pToQ = namesFrom("P", "Q");
    ASSERT_FALSE(pToQ.empty());
    EXPECT_EQ(byName, pToQ);
    EXPECT_EQ(byCodeAgain, namesByCode());
    EXPECT_EQ(byNameCleared, namesFrom("", "Q"));
}

TEST_F(OrderScopesAgainstServer, ASetScopeIsWalkedThenClearedAndWalkedAgain) {
    makeFruit({std::begin(kRows), std::end(kRows)});
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> scoped, cleared, scopedAgain;
    runSteps([&] {
        plat::ORDSETFOCUS(plat::Item::string("BYNAME"));
        plat::ORDSCOPE(0, plat::Item::string("B"));
        plat::ORDSCOPE(1, plat::Item::string("PL"));
        scoped = walkNames();
        plat::ORDSCOPE(0, plat::Item());
        plat::ORDSCOPE(1, plat::Item());
        cleared = walkNames();
        plat::ORDSCOPE(0, plat::Item::string("Q"));
        scopedAgain = walkNames();
    });
    EXPECT_EQ(scoped, namesFrom("B", "PL"));
    EXPECT_EQ(cleared, namesFrom("", ""));
    EXPECT_EQ(cleared.size(), kRowCount);
    EXPECT_EQ(scopedAgain, namesFrom("Q", ""));
}

// Single bytes of code page 852: a bottom bound of one byte of 0xE0 admits
// the keys that begin with that byte, whatever bytes follow it.
TEST_F(OrderScopesAgainstServer, ABoundComparesTheBytesOfSingleByteTexts) {
    makeFruit({{"C1", "\xE0\x9DW"}, {"C2", "\xE0"}, {"C3", "\xE1"}, {"C4", "A"}, {"C5", "B"}, {"C6", "\xE0\xE0"}});
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> scoped;
    runSteps([&] {
        plat::ORDSETFOCUS(plat::Item::string("BYNAME"));
        plat::ORDSCOPE(0, plat::Item::string("B"));
        plat::ORDSCOPE(1, plat::Item::string("\xE0"));
        scoped = walkNames();
    });
    EXPECT_EQ(scoped, (std::vector<std::string>{"B", "\xE0", "\xE0\x9DW", "\xE0\xE0"}));
}

} // namespace

#endif
