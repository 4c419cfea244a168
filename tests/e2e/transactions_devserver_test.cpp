// The transaction functions of a program run against the local server: a
// transaction rolled back leaves the database file as it was and the work
// areas show the server's rows again; a committed one is in the file; and
// while one is open the file (read by a connection of its own) still holds
// the committed rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devserver/store.h"
#include "platform/dbfuncs.h"
#include "platform/os/file.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "server_run.h"

#ifndef _WIN32
namespace {

constexpr uint16_t kZew = 3; // NR_ZEW

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// What the program saw and what the file held at each step.
struct TransactionRun {
    std::string dbPath;
    std::string fileBefore, fileAfterRollback;
    std::string zewInside, zewInFileInside, zewAfterRollback;
    uint32_t recnoAfterRollback = 0;
    uint32_t appendedRecno = 0;
    bool eofAfterAppendRollback = false;
    bool inTransInside = false, inTransAfter = true;
    double stateAfter = -1;
};
TransactionRun* theRun = nullptr;

std::string zewInFile(const std::string& dbPath, int64_t recno) {
    devsrv::Store store;
    if (!store.open(dbPath).isOk()) return "<no file>";
    std::vector<devsrv::RowData> rows;
    if (!store.readRows("rv", rows).isOk()) return "<no rows>";
    for (const devsrv::RowData& r : rows)
        if (r.recno == recno) return r.values.at(kZew - 1).text;
    return "<no row>";
}

std::string fileBytes(const std::string& path) {
    std::string bytes;
    plat::os::readWholeFile(path, bytes);
    return bytes;
}

plat::Item callByName(const char* name, std::vector<plat::Item> args = {}) {
    plat::Frame frame(std::move(args));
    plat::callFunction(name, frame);
    return frame.result();
}

void transactionProc(plat::Frame&) {
    TransactionRun& r = *theRun;
    plat::DBUSEAREA(true, "ZENCDX", "rv", "RV", false, false);
    if (plat::SELECT("RV") == 0) return;
    r.fileBefore = fileBytes(r.dbPath);

    // A change of record 2 rolled back.
    callByName("ZenTrBegin", {plat::Item::integer(0)});
    plat::DBGOTO(2);
    plat::FIELDPUT(kZew, plat::Item::string("INSIDE"));
    plat::DBGOTO(2); // writes the change back inside the transaction
    r.zewInside = trimmed(plat::FIELDGET(kZew).asString());
    r.zewInFileInside = zewInFile(r.dbPath, 2);
    r.inTransInside = callByName("ZenInTrans").asLogical();
    plat::FIELDPUT(kZew, plat::Item::string("UNSENT")); // sent by the rollback's write-back
    callByName("ZenTrRoll");
    r.recnoAfterRollback = plat::RECNO();
    r.zewAfterRollback = trimmed(plat::FIELDGET(kZew).asString());

    // An appended record rolled back: the work area stands on its record
    // number again and finds nothing there.
    callByName("ZenTrBegin", {plat::Item::integer(0)});
    plat::DBAPPEND();
    plat::FIELDPUT(1, plat::Item::string("0000000099"));
    r.appendedRecno = plat::RECNO();
    callByName("ZenTrRoll");
    r.eofAfterAppendRollback = plat::EOF_();
    r.fileAfterRollback = fileBytes(r.dbPath);

    // A change of record 3 committed.
    callByName("ZenTrBegin", {plat::Item::integer(0)});
    plat::DBGOTO(3);
    plat::FIELDPUT(kZew, plat::Item::string("COMMITTED"));
    callByName("ZenTrComm");
    r.inTransAfter = callByName("ZenInTrans").asLogical();
    r.stateAfter = static_cast<double>(callByName("ZenTrState").asInt());
    plat::DBCLOSEAREA();
}

class TransactionsAgainstServer : public e2e::LocalServerRun {};

TEST_F(TransactionsAgainstServer, RollbackLeavesTheFileAndRereadsCommitWrites) {
    startServer();
    ASSERT_FALSE(HasFatalFailure());
    TransactionRun r;
    r.dbPath = dbPath("server.db");
    const std::string original = zewInFile(r.dbPath, 2);
    theRun = &r;
    static const plat::Module module{"TRX", {{"TRX", &transactionProc, plat::kSymPublic | plat::kSymFirst}}};
    EXPECT_EQ(run(module, {"TRX"}), 0) << console_;
    theRun = nullptr;

    EXPECT_TRUE(r.inTransInside);
    EXPECT_EQ(r.zewInside, "INSIDE");
    EXPECT_EQ(r.zewInFileInside, original) << "the file holds the committed row meanwhile";
    EXPECT_EQ(r.recnoAfterRollback, 2u);
    EXPECT_EQ(r.zewAfterRollback, original) << "the work area shows the server's row again";
    EXPECT_EQ(r.appendedRecno, 5u);
    EXPECT_TRUE(r.eofAfterAppendRollback);
    EXPECT_FALSE(r.fileBefore.empty());
    EXPECT_EQ(r.fileAfterRollback, r.fileBefore) << "rolled back transactions leave the file unchanged";
    EXPECT_FALSE(r.inTransAfter);
    EXPECT_EQ(r.stateAfter, 0);
    EXPECT_EQ(zewInFile(r.dbPath, 3), "COMMITTED");
    EXPECT_EQ(zewInFile(r.dbPath, 2), original);
    EXPECT_EQ(zewInFile(r.dbPath, 5), "<no row>");
}

} // namespace
#endif
