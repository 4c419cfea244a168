// Where a work area stands after a write or a lock, through the real
// driver ZENCDX against the local server: a program walks a key order,
// moves within the row batch it has (the server does not see those moves),
// then changes, locks, commits, deletes (through a write, or at once) or
// appends the record it stands on, and moves on. The record it reaches and its key position must be
// what the SQLite file gives in that order: the move starts from the
// record the program stood on, not from the one the server sent first.
// Linux only: the server is not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/workarea.h"
#include "server_run.h"

namespace {

enum class Action { Put, Lock, PutCommit, Delete, DeleteNow, Append };
enum class Then { SkipForward, SkipBack, KeyNo };

struct PositionCase {
    const char* what;
    Action action;
    Then then;
};

const PositionCase kCases[] = {
    {"put_skip1", Action::Put, Then::SkipForward},
    {"put_skip_minus1", Action::Put, Then::SkipBack},
    {"put_keyno", Action::Put, Then::KeyNo},
    {"lock_skip1", Action::Lock, Then::SkipForward},
    {"lock_skip_minus1", Action::Lock, Then::SkipBack},
    {"lock_keyno", Action::Lock, Then::KeyNo},
    {"put_commit_skip1", Action::PutCommit, Then::SkipForward},
    {"put_commit_skip_minus1", Action::PutCommit, Then::SkipBack},
    {"put_commit_keyno", Action::PutCommit, Then::KeyNo},
    {"delete_skip1", Action::Delete, Then::SkipForward},
    {"delete_skip_minus1", Action::Delete, Then::SkipBack},
    {"delete_keyno", Action::Delete, Then::KeyNo},
    {"delete_now_skip1", Action::DeleteNow, Then::SkipForward},
    {"delete_now_skip_minus1", Action::DeleteNow, Then::SkipBack},
    {"delete_now_keyno", Action::DeleteNow, Then::KeyNo},
    {"append_skip1", Action::Append, Then::SkipForward},
    {"append_skip_minus1", Action::Append, Then::SkipBack},
    {"append_keyno", Action::Append, Then::KeyNo},
};

constexpr int kRows = 25;
// The key an appended record gets: among the keys of the table, so that
// its place in the order is neither end.
constexpr const char* kAppendedKey = "K005";

struct Plan {
    const PositionCase* c = nullptr;
    bool opened = false;
    uint32_t stoodOn = 0; // the record the action was done on (the new one for an append)
    uint32_t recno = 0;   // after the move that follows
    bool eof = false;
    long keyNo = -1;      // ZenKeyNo after the move that follows
};
Plan* thePlan = nullptr;

long keyNo() {
    plat::Frame frame(std::vector<plat::Item>{});
    if (!plat::callFunction("ZENKEYNO", frame)) return -2;
    return frame.result().isNumber() ? long(frame.result().asInt()) : -3;
}

void positionsProc(plat::Frame&) {
    Plan& plan = *thePlan;
    plat::DBUSEAREA(true, "ZENCDX", "edits", "ED", true, false);
    if (plat::SELECT("ED") == 0) return;
    plan.opened = true;
    plat::ORDSETFOCUS(plat::Item::string("BYKEY"));
    const uint16_t key = plat::FIELDPOS("KEY");
    const uint16_t val = plat::FIELDPOS("VAL");
    // The third row of the order; the two skips are served from the first
    // batch, so the server has not seen them.
    plat::DBGOTOP();
    plat::DBSKIP(1);
    plat::DBSKIP(1);
    switch (plan.c->action) {
    case Action::Put: plat::FIELDPUT(val, plat::Item::string("edited")); break;
    case Action::Lock: plat::RLOCK(); break;
    case Action::PutCommit:
        plat::FIELDPUT(val, plat::Item::string("edited"));
        plat::DBCOMMIT();
        break;
    case Action::Delete: plat::DBDELETE(); break;
    case Action::DeleteNow: {
        // The immediate delete (ZenDelMode(1)): marked at once on the server.
        plat::Frame mode({plat::Item::integer(1)});
        plat::callFunction("ZENDELMODE", mode);
        plat::DBDELETE();
        plat::Frame back({plat::Item::integer(0)});
        plat::callFunction("ZENDELMODE", back);
        break;
    }
    case Action::Append:
        plat::DBAPPEND();
        plat::FIELDPUT(key, plat::Item::string(kAppendedKey));
        plat::FIELDPUT(val, plat::Item::string("new"));
        break;
    }
    plan.stoodOn = plat::RECNO();
    switch (plan.c->then) {
    case Then::SkipForward: plat::DBSKIP(1); break;
    case Then::SkipBack: plat::DBSKIP(-1); break;
    case Then::KeyNo: break;
    }
    plan.recno = plat::RECNO();
    plan.eof = plat::EOF_();
    plan.keyNo = keyNo();
    plat::DBUNLOCK();
    plat::DBCLOSEAREA();
}

const plat::Module& positionsModule() {
    static const plat::Module module{"POSITIONS", {{"POSITIONS", &positionsProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

class PositionsAgainstServer : public e2e::LocalServerRun, public ::testing::WithParamInterface<PositionCase> {
protected:
    void SetUp() override {
        setUpWithServer();
        if (HasFatalFailure()) return;
        // Keys out of record order, some of them twice.
        std::vector<std::vector<devsrv::CellValue>> rows;
        for (int i = 1; i <= kRows; ++i) {
            char k[16];
            std::snprintf(k, sizeof k, "K%03d", (i * 7) % 17);
            rows.push_back({{k, 0}, {"v" + std::to_string(i), 0}});
        }
        createTable("edits", {{"KEY", 'C', 10, 0}, {"VAL", 'C', 10, 0}}, {{"BYKEY", "KEY"}}, rows);
    }

    // The record numbers in the order's sequence, read from the SQLite file.
    std::vector<uint32_t> orderInFile() {
        std::vector<uint32_t> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dbPath("server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // The server writes the file meanwhile (write-ahead log): wait for its locks.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT recno FROM \"t_edits\" ORDER BY c_KEY, recno", -1, &st, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        while (st && sqlite3_step(st) == SQLITE_ROW) out.push_back(uint32_t(sqlite3_column_int64(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
};

TEST_P(PositionsAgainstServer, TheMoveAfterAWriteOrALockStartsWhereTheProgramStands) {
    const PositionCase& c = GetParam();
    Plan plan;
    plan.c = &c;
    thePlan = &plan;
    const int code = run(positionsModule(), {"POSITIONS"});
    thePlan = nullptr;
    EXPECT_EQ(code, 0) << console_;
    ASSERT_TRUE(plan.opened) << console_;

    const std::vector<uint32_t> order = orderInFile();
    const uint32_t third = order.size() > 2 ? order[2] : 0;
    if (c.action == Action::Append) {
        EXPECT_EQ(plan.stoodOn, uint32_t(kRows + 1));
        ASSERT_EQ(order.size(), size_t(kRows + 1));
    } else {
        // The third row of the order is the same before and after: the
        // action changes no key.
        EXPECT_EQ(plan.stoodOn, third);
        ASSERT_EQ(order.size(), size_t(kRows));
    }
    const auto at = std::find(order.begin(), order.end(), plan.stoodOn);
    ASSERT_NE(at, order.end());
    const long place = long(at - order.begin()); // from 0
    long want = place;
    if (c.then == Then::SkipForward) want = place + 1;
    if (c.then == Then::SkipBack) want = place - 1;
    ASSERT_GE(want, 0);
    ASSERT_LT(want, long(order.size()));
    EXPECT_FALSE(plan.eof);
    EXPECT_EQ(plan.recno, order[size_t(want)]);
    EXPECT_EQ(plan.keyNo, want + 1);
}

// The key value of the controlling order (order information 38) on a
// record reached within the row batch: the server takes the record from
// the cache index the client sends.
std::vector<std::string>* theKeys = nullptr;

void keyValuesProc(plat::Frame&) {
    plat::DBUSEAREA(true, "ZENCDX", "edits", "ED", true, false);
    if (plat::SELECT("ED") == 0) return;
    plat::ORDSETFOCUS(plat::Item::string("BYKEY"));
    plat::DBGOTOP();
    for (int i = 0; i < 4; ++i) {
        const plat::Item key = plat::DBORDERINFO(38);
        std::string text = key.isString() ? key.asString() : "?";
        while (!text.empty() && text.back() == ' ') text.pop_back();
        theKeys->push_back(text);
        theKeys->push_back(std::to_string(plat::RECNO()));
        plat::DBSKIP(1);
    }
    plat::DBCLOSEAREA();
}

TEST_F(PositionsAgainstServer, TheKeyValueIsTheOneOfTheRecordTheProgramStandsOn) {
    static const plat::Module module{"KEYVALUES", {{"KEYVALUES", &keyValuesProc, plat::kSymPublic | plat::kSymFirst}}};
    std::vector<std::string> seen;
    theKeys = &seen;
    const int code = run(module, {"KEYVALUES"});
    theKeys = nullptr;
    EXPECT_EQ(code, 0) << console_;
    const std::vector<uint32_t> order = orderInFile();
    ASSERT_GE(order.size(), 4u);
    std::vector<std::string> want;
    for (size_t i = 0; i < 4; ++i) {
        char k[16];
        std::snprintf(k, sizeof k, "K%03d", int(order[i] * 7 % 17));
        want.push_back(k);
        want.push_back(std::to_string(order[i]));
    }
    EXPECT_EQ(seen, want);
}

INSTANTIATE_TEST_SUITE_P(Actions, PositionsAgainstServer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.what; });

} // namespace

#endif
