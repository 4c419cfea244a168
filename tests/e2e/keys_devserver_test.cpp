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
#include "platform/rdd.h"
#include "platform/settings.h"
#include "server_run.h"

namespace {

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
KeyRun* theRun = nullptr;

void keysProc(plat::Frame&) {
    KeyRun& r = *theRun;
    plat::DBUSEAREA(true, "ZENCDX", "rv", "RV", true, false);
    if (plat::SELECT("RV") == 0) return;
    r.opened = true;
    plat::ORDSETFOCUS(plat::Item::string("RV04"));
    plat::DBGOTOP();
    r.countRaw = callByName("ZenKeyCnt").asInt();
    r.countFiltered = callByName("ZenKeyCnt", {plat::Item::logical(false)}).asInt();
    r.topPosition = callByName("ZenKeyNo").asInt();
    r.wentTo3 = callByName("ZenKeyGoTo", {plat::Item::integer(3)}).asLogical();
    r.keyAt3 = trimmed(plat::FIELDGET(plat::FIELDPOS("TRANS_RV")).asString());
    r.positionAt3 = callByName("ZenKeyNo").asInt();
    plat::DBSKIP(1);
    r.positionAfterSkip = callByName("ZenKeyNo", {plat::Item::logical(false)}).asInt();
    r.wentPastEnd = callByName("ZenKeyGoTo", {plat::Item::integer(99)}).asLogical();
    r.eofPastEnd = plat::EOF_();
    // Delete the record at key position 2 at once and skip on.
    callByName("ZenKeyGoTo", {plat::Item::integer(2)});
    r.deletedRecNo = plat::RECNO();
    plat::settings().deleted = true;
    callByName("ZenDelNow", {plat::Item::logical(true)});
    r.recNoAfterDelete = plat::RECNO();
    r.countAfterDelete = callByName("ZenKeyCnt").asInt();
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

} // namespace

#endif
