// Key positions, key counts, the go to a key position and the immediate
// delete through the real driver against the local server, with the
// driver's functions called by name as a program calls them. Positions are
// checked against the rows of the server's SQLite file. Linux only: the
// server is not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/dbfuncs.h"
#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "server_run.h"

namespace {

// Runs the function through a frame built from the arguments and returns the frame's result. A
// name that cannot be called gives a string instead, so it does not pass for a number or a
// logical.
plat::Item callByName(const char* name, std::vector<plat::Item> args = {}) {
    plat::Frame f(std::move(args));
    if (!plat::callFunction(name, f)) return plat::Item::string("not callable");
    return f.result();
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// What the program sees.
struct KeyRun {
    bool opened = false;
    // The numbers start at -1, which is no valid count or position, so a step that never ran fails
    // its expectation.
    int32_t countRaw = -1, countFiltered = -1;
    int32_t topPosition = -1;
    bool wentTo3 = false;
    std::string keyAt3;
    int32_t positionAt3 = -1, positionAfterSkip = -1;
    bool wentPastEnd = true;
    bool eofPastEnd = false;
    uint32_t deletedRecNo = 0;
    int32_t countAfterDelete = -1;
    uint32_t recNoAfterDelete = 0;
};
// The procedure receives only a frame, so the test hands it the result struct through this
// pointer, which must be set before run() is called.
KeyRun* theRun = nullptr;

void keysProc(plat::Frame&) {
    KeyRun& r = *theRun;
    plat::DBUSEAREA(true, "ZENCDX", "rv", "RV", true, false);
    // No area under the alias means the open failed. opened then stays false and the test stops
    // there with the console text.
    if (plat::SELECT("RV") == 0) return;
    r.opened = true;
    plat::ORDSETFOCUS(plat::Item::string("RV04"));
    plat::DBGOTOP();
    r.countRaw = callByName("ZenKeyCnt").asInt();
    r.countFiltered = callByName("ZenKeyCnt", {plat::Item::logical(false)}).asInt();
    r.topPosition = callByName("ZenKeyNo").asInt();
    r.wentTo3 = callByName("ZenKeyGoTo", {plat::Item::integer(3)}).asLogical();
    // The sample rows are trimmed on both sides of the comparison, so padding of the field does
    // not matter.
    r.keyAt3 = trimmed(plat::FIELDGET(plat::FIELDPOS("TRANS_RV")).asString());
    r.positionAt3 = callByName("ZenKeyNo").asInt();
    plat::DBSKIP(1);
    r.positionAfterSkip = callByName("ZenKeyNo", {plat::Item::logical(false)}).asInt();
    // 99 lies beyond the four keys of the table. The call is expected to answer true and leave the
    // area at end of file.
    r.wentPastEnd = callByName("ZenKeyGoTo", {plat::Item::integer(99)}).asLogical();
    r.eofPastEnd = plat::EOF_();
    // Delete the record at key position 2 at once and skip on.
    callByName("ZenKeyGoTo", {plat::Item::integer(2)});
    // Must be read before the delete, because ZenDelNow with true also moves to another record.
    r.deletedRecNo = plat::RECNO();
    // With deleted records hidden, the skip after the delete lands on the next visible record and
    // the count falls from 4 to 3.
    plat::settings().deleted = true;
    callByName("ZenDelNow", {plat::Item::logical(true)});
    r.recNoAfterDelete = plat::RECNO();
    r.countAfterDelete = callByName("ZenKeyCnt").asInt();
    // Put back so that the setting does not carry over into whatever runs next in this process.
    plat::settings().deleted = false;
    plat::DBCLOSEAREA();
}

class KeysAgainstServer : public e2e::LocalServerRun {};

TEST_F(KeysAgainstServer, PositionsCountsAndDeleteNowFollowTheFile) {
    startServer();
    ASSERT_FALSE(HasFatalFailure());
    static const plat::Module module{"KEYS", {{"KEYS", &keysProc, plat::kSymPublic | plat::kSymFirst}}};
    KeyRun r;
    theRun = &r;
    EXPECT_EQ(run(module, {"KEYS"}), 0) << console_;
    theRun = nullptr;
    ASSERT_TRUE(r.opened) << console_;

    // The rows of the sample table in the order RV04 (TRANS_RV), and the
    // deleted mark of each, from the file.
    std::vector<std::pair<uint32_t, std::string>> rows;
    std::vector<int> deleted;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dbPath("server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The server writes the file meanwhile (write-ahead log): wait for its locks.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT recno, c_TRANS_RV, deleted FROM \"t_rv\" ORDER BY c_TRANS_RV, recno", -1,
                                 &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) {
        rows.emplace_back(uint32_t(sqlite3_column_int64(st, 0)),
                          trimmed(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))));
        deleted.push_back(sqlite3_column_int(st, 2));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    ASSERT_EQ(rows.size(), 4u);

    EXPECT_EQ(r.countRaw, 4);
    EXPECT_EQ(r.countFiltered, 4);
    EXPECT_EQ(r.topPosition, 1);
    EXPECT_TRUE(r.wentTo3);
    EXPECT_EQ(r.keyAt3, rows[2].second);
    EXPECT_EQ(r.positionAt3, 3);
    EXPECT_EQ(r.positionAfterSkip, 4);
    EXPECT_TRUE(r.wentPastEnd); // done: at end of file
    EXPECT_TRUE(r.eofPastEnd);
    EXPECT_EQ(r.deletedRecNo, rows[1].first);
    EXPECT_EQ(deleted, (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(r.recNoAfterDelete, rows[2].first);
    EXPECT_EQ(r.countAfterDelete, 3);
}

// The order-information codes of key positions and key counts, asked as a
// program asks them (DBORDERINFO), on a table with two orders: in an
// order, with a position to go to, in another order than the current one,
// under a filter the server evaluates (plain and raw), and in natural
// order under a server-only filter. The answers are checked against the
// rows of the server's SQLite file.
constexpr uint16_t kKeyPosition = 3;
constexpr uint16_t kKeyCount = 26;
constexpr uint16_t kRawKeyPosition = 51;
// The raw codes disregard the filter: under QTY > 4 the raw count is still expected to be 23,
// while the plain count covers just the matching rows.
constexpr uint16_t kRawKeyCount = 52;

// Filled from top to bottom by orderInfoProc. A member still at -1 was never asked for, while -100
// means the driver answered with something other than a number.
struct OrderInfoRun {
    bool opened = false;
    int32_t count = -1, rawCount = -1, topPosition = -1, positionAfterSkip = -1;
    bool wentTo = false;
    uint32_t recNoAtTarget = 0;
    int32_t positionAtTarget = -1, rawPositionByQty = -1, countByQty = -1;
    bool filterOnServer = false;
    int32_t filteredCount = -1, filteredRawCount = -1, filteredTop = -1, filteredRawTop = -1;
    uint32_t filteredTopRecNo = 0;
    bool serverOnlySet = false;
    int32_t naturalCount = -1, naturalRawCount = -1, naturalPosition = -1;
    uint32_t naturalRecNo = 0;
    int32_t plainNaturalPosition = -1, plainNaturalCount = -1;
    uint32_t plainNaturalRecNo = 0;
};
OrderInfoRun* theInfoRun = nullptr;

int32_t number(const plat::Item& v) { return v.isNumber() ? static_cast<int32_t>(v.asInt()) : -100; }
// An empty order item asks about the current order, and an empty new value makes the call a pure
// question that moves nothing.
int32_t orderInfoNumber(uint16_t code, const plat::Item& order = plat::Item(),
                        const plat::Item& newValue = plat::Item()) {
    return number(plat::DBORDERINFO(code, plat::Item(), order, newValue));
}

// Asks in three stages on one open area: BYNAME without a filter, BYNAME with a filter, then
// natural order. Each stage depends on the order, filter and record left by the one before, so the
// steps cannot be rearranged freely.
void orderInfoProc(plat::Frame&) {
    OrderInfoRun& r = *theInfoRun;
    plat::DBUSEAREA(true, "ZENCDX", "goods", "GOODS", true, false);
    if (plat::SELECT("GOODS") == 0) return;
    r.opened = true;
    plat::ORDSETFOCUS(plat::Item::string("BYNAME"));
    plat::DBGOTOP();
    r.count = orderInfoNumber(kKeyCount);
    r.rawCount = orderInfoNumber(kRawKeyCount);
    r.topPosition = orderInfoNumber(kKeyPosition);
    plat::DBSKIP(5);
    r.positionAfterSkip = orderInfoNumber(kKeyPosition, plat::Item::string("BYNAME"));
    // Passing a new value with the position code turns the question into a move to key 10. The
    // answer is a logical, so it is not put through number().
    const plat::Item went = plat::DBORDERINFO(kKeyPosition, plat::Item(), plat::Item(), plat::Item::integer(10));
    r.wentTo = went.isLogical() && went.asLogical();
    r.recNoAtTarget = plat::RECNO();
    r.positionAtTarget = orderInfoNumber(kRawKeyPosition);
    // Asks for the current record's place in BYQTY while BYNAME stays the current order. Key 10 by
    // name is record 6 with QTY 8, which is at position 18 by quantity.
    r.rawPositionByQty = orderInfoNumber(kRawKeyPosition, plat::Item::string("BYQTY"));
    r.countByQty = orderInfoNumber(kKeyCount, plat::Item::string("BYQTY"));

    const std::string filter = "QTY > 4";
    auto expr = plat::compileForArea(plat::areaByNumber(plat::SELECT()), filter);
    if (!expr) return;
    // The filter is given both as a compiled block and as its source text.
    plat::DBSETFILTER(plat::exprBlock(expr), filter);
    r.filterOnServer = callByName("ZenSrvFltr").asLogical();
    plat::DBGOTOP();
    r.filteredTopRecNo = plat::RECNO();
    r.filteredCount = orderInfoNumber(kKeyCount);
    r.filteredRawCount = orderInfoNumber(kRawKeyCount);
    r.filteredTop = orderInfoNumber(kKeyPosition);
    r.filteredRawTop = orderInfoNumber(kRawKeyPosition);
    // Cleared first, so that the natural order answers below start out unfiltered.
    plat::DBCLEARFILTER();

    // Natural order: the record number and the record count, then the
    // server's answers under a server-only filter.
    plat::ORDSETFOCUS(plat::Item::integer(0));
    plat::DBGOTO(4);
    r.plainNaturalRecNo = plat::RECNO();
    r.plainNaturalPosition = orderInfoNumber(kKeyPosition);
    r.plainNaturalCount = orderInfoNumber(kRawKeyCount);
    // Unlike DBSETFILTER above, this takes the area number and the filter text, with no block.
    callByName("ZenSetOFil", {plat::Item::integer(plat::SELECT()), plat::Item::string(filter)});
    r.serverOnlySet = callByName("ZenSrvFltr").asLogical();
    plat::DBGOTOP();
    // Two rows past the top is the third match. Records 1, 2 and 4 have QTY 5, 10 and 9, so this
    // is record 4 at position 3, where it was at position 4 without the filter.
    plat::DBSKIP(2);
    r.naturalRecNo = plat::RECNO();
    r.naturalPosition = orderInfoNumber(kKeyPosition);
    r.naturalCount = orderInfoNumber(kKeyCount);
    r.naturalRawCount = orderInfoNumber(kRawKeyCount);
    plat::DBCLEARFILTER();
    plat::DBCLOSEAREA();
}

class OrderInfoAgainstServer : public e2e::LocalServerRun {
protected:
    void SetUp() override {
        setUpWithServer();
        if (HasFatalFailure()) return;
        static const char* const names[] = {"APPLE", "PEAR", "APRICOT", "PLUM", "BANANA", "AVOCADO", "CHERRY"};
        std::vector<std::vector<devsrv::CellValue>> rows;
        // Row 1 is PLUM with QTY 5. Seven names over 23 rows produce equal keys, so tie order is
        // tested too, and QTY runs from 0 to 10, which leaves 13 rows above 4.
        for (int i = 1; i <= 23; ++i) rows.push_back({{names[(i * 3) % 7], 0}, {"", double((i * 5) % 11)}});
        createTable("goods", {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}}, {{"BYNAME", "NAME"}, {"BYQTY", "QTY"}}, rows);
    }

    // The record numbers of the file in the order of column (ties by
    // record number), only the rows with QTY above 4 when filtered.
    std::vector<uint32_t> fileOrder(const std::string& column, bool filtered) {
        std::vector<uint32_t> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dbPath("server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // The server writes the file meanwhile (write-ahead log): wait for its locks.
        sqlite3_busy_timeout(db, 10000);
        const std::string sql = "SELECT recno FROM \"t_goods\"" + std::string(filtered ? " WHERE c_QTY > 4" : "") +
                                (column.empty() ? " ORDER BY recno" : " ORDER BY c_" + column + ", recno");
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (st && sqlite3_step(st) == SQLITE_ROW) out.push_back(uint32_t(sqlite3_column_int64(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    static int32_t positionOf(const std::vector<uint32_t>& rows, uint32_t recNo) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == recNo) return int32_t(i + 1);
        return 0;
    }
};

TEST_F(OrderInfoAgainstServer, KeyPositionsAndCountsFollowTheFile) {
    static const plat::Module module{"ORDINFO", {{"ORDINFO", &orderInfoProc, plat::kSymPublic | plat::kSymFirst}}};
    OrderInfoRun r;
    theInfoRun = &r;
    EXPECT_EQ(run(module, {"ORDINFO"}), 0) << console_;
    theInfoRun = nullptr;
    ASSERT_TRUE(r.opened) << console_;

    const std::vector<uint32_t> byName = fileOrder("NAME", false);
    const std::vector<uint32_t> byQty = fileOrder("QTY", false);
    const std::vector<uint32_t> byNameFiltered = fileOrder("NAME", true);
    const std::vector<uint32_t> natural = fileOrder("", false);
    const std::vector<uint32_t> naturalFiltered = fileOrder("", true);
    ASSERT_EQ(byName.size(), 23u);
    // More than three matches keeps naturalFiltered[2] in range, as both filtered lists hold the
    // same rows. Fewer matches than rows keeps the plain and raw counts distinguishable.
    ASSERT_GT(byNameFiltered.size(), 3u);
    ASSERT_LT(byNameFiltered.size(), byName.size());

    EXPECT_EQ(r.count, 23);
    EXPECT_EQ(r.rawCount, 23);
    EXPECT_EQ(r.topPosition, 1);
    EXPECT_EQ(r.positionAfterSkip, 6);
    EXPECT_TRUE(r.wentTo);
    EXPECT_EQ(r.recNoAtTarget, byName[9]);
    EXPECT_EQ(r.positionAtTarget, 10);
    EXPECT_EQ(r.rawPositionByQty, positionOf(byQty, byName[9]));
    EXPECT_EQ(r.countByQty, 23);

    EXPECT_TRUE(r.filterOnServer);
    EXPECT_EQ(r.filteredTopRecNo, byNameFiltered[0]);
    EXPECT_EQ(r.filteredCount, int32_t(byNameFiltered.size()));
    EXPECT_EQ(r.filteredRawCount, 23);
    EXPECT_EQ(r.filteredTop, 1);
    // The first match by name is record 21, APPLE with QTY 6. Records 7 and 14 come before it but
    // have QTY 2 and 4, so its raw position is 3 while its filtered position is 1.
    EXPECT_EQ(r.filteredRawTop, positionOf(byName, byNameFiltered[0]));

    EXPECT_EQ(r.plainNaturalRecNo, 4u);
    EXPECT_EQ(r.plainNaturalPosition, 4);
    EXPECT_EQ(r.plainNaturalCount, 23);
    EXPECT_TRUE(r.serverOnlySet);
    EXPECT_EQ(r.naturalRecNo, naturalFiltered[2]);
    EXPECT_EQ(r.naturalPosition, 3);
    EXPECT_EQ(r.naturalCount, int32_t(naturalFiltered.size()));
    EXPECT_EQ(r.naturalRawCount, int32_t(natural.size()));
}

} // namespace

#endif
