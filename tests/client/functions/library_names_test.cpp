// The whole list of public function names the client documents
// gives (its function library and the script functions of the other
// subsystems), walked against the symbols the client's modules register.
//
// Every name is either callable by name or listed in kNotYetRegistered,
// the families still to be built; a name that becomes callable must leave
// that list, so the list always says what is missing. Every callable one is
// then called by name with no arguments and no session: it returns (with
// an error object where it refuses) and leaves the library lock free.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/common/lock.h"
#include "client/functions/zenini.h"
#include "library_fixture.h"

namespace zen::libtest {
namespace {

struct PublicName {
    const char* name;
    const char* where; // the family (or subsystem) that names it
};

// clang-format off
const PublicName kPublicNames[] = {
    // Session and server information.
    {"ZenIsConnected", "session info"}, {"ZenSesReset", "session info"}, {"ZenSessId", "session info"},
    {"ZenSrvId", "session info"}, {"ZenClntId", "session info"}, {"ZenRddUser", "session info"},
    {"ZenDbsUser", "session info"}, {"ZenGetCS", "session info"}, {"ZenGetNet", "session info"},
    {"ZenGetNode", "session info"}, {"ZenGetSock", "session info"}, {"ZenFltOnSrv", "session info"},
    {"ZenSrvErrNo", "session info"}, {"ZenSrvErrTx", "session info"}, {"ZenSrvOS", "session info"},
    {"ZenSrvBld1", "session info"}, {"ZenSrvBld2", "session info"}, {"ZenSrvVMaj", "session info"},
    {"ZenSrvVMin", "session info"}, {"ZenSrvVSub", "session info"}, {"ZenSrvVBfx", "session info"},
    {"ZenSrvVPth", "session info"}, {"ZenSrvFlg4", "session info"}, {"ZenSrvFlg5", "session info"},
    {"ZenSrvVal1", "session info"}, {"ZenSrvVal2", "session info"}, {"ZenSrvVal3", "session info"},
    {"ZenSrvKind", "session info"}, {"ZenSrvInfo1", "session info"}, {"ZenSrvInfo2", "session info"},
    {"ZenCltOS", "session info"}, {"ZenSrvDate", "session info"}, {"ZenSrvDay", "session info"},
    {"ZenSrvTime", "session info"}, {"ZenDateTm", "session info"}, {"ZenDiscTm", "session info"},
    {"ZenLgFlags", "session info"}, {"ZenChgPwd", "session info"}, {"ZenSrvStat", "session info"},
    {"ZenSrvOpt1", "session info"}, {"ZenSrvOpt2", "session info"}, {"ZenSrvOpt3", "session info"},
    // Transactions.
    {"ZenTrBegin", "transactions"}, {"ZenTrComm", "transactions"}, {"ZenTrRoll", "transactions"},
    {"ZenTrMode", "transactions"}, {"ZenTrState", "transactions"}, {"ZenInTrans", "transactions"},
    // SQL statements, queries and parameters.
    {"ZenSetQry", "sql"}, {"ZenSetCurs", "sql"}, {"ZenIdxSQL", "sql"}, {"ZenSqlPar", "sql"},
    {"ZenSqlParEx", "sql"}, {"ZenSqlParA", "sql"}, {"ZenExecSQL", "sql"}, {"ZenSelVal", "sql"},
    {"ZenSelStrVal", "sql"}, {"ZenPrepStmt", "sql"}, {"ZenExecStmt", "sql"}, {"ZenFreeStmt", "sql"},
    {"ZenEmptyDt", "sql"}, {"ZenEmptyStr", "sql"}, {"ZenSqlDate", "sql"}, {"ZenSqlDump", "sql"},
    // Storage and index-creation options.
    {"OraStPctFr", "storage options"}, {"OraStPctUd", "storage options"}, {"OraStPctIc", "storage options"},
    {"OraStEIntl", "storage options"}, {"OraStENext", "storage options"}, {"OraStEMin", "storage options"},
    {"OraStEMax", "storage options"}, {"ZenStTbsp", "storage options"}, {"OraStTbsp", "storage options"},
    {"OraStReset", "storage options"}, {"ZenStReset", "storage options"}, {"ZenTabTemp", "storage options"},
    {"ZenIdxLen", "storage options"}, {"ZenChrIdxT", "storage options"}, {"ZenNIPrec", "storage options"},
    {"ZenMemType", "storage options"}, {"ZenLogAsN2", "storage options"}, {"OraTabPart", "storage options"},
    {"OraIdxPart", "storage options"},
    // Catalogue.
    {"ZenDropTab", "catalogue"}, {"ZenIsTable", "catalogue"}, {"OraIsTbSp", "catalogue"},
    {"OraDefTbSp", "catalogue"}, {"ZenIsIdx", "catalogue"}, {"ZenIsBag", "catalogue"},
    {"ZenIdxKey", "catalogue"}, {"ZenGetIdxs", "catalogue"}, {"ZenGetTabs", "catalogue"},
    {"ZenGetFile", "catalogue"}, {"ZenRenTab", "catalogue"}, {"ZenDropIdx", "catalogue"},
    {"ZenClrTbCa", "catalogue"}, {"ZenRcnDBMS", "catalogue"}, {"ZenIdxDBMS", "catalogue"},
    {"ZenIdxOpt", "catalogue"},
    // Columns.
    {"ZenC1AsLog", "columns"}, {"ZenColAdd", "columns"}, {"ZenColRes", "columns"}, {"ZenColDel", "columns"},
    {"ZenSetFld", "columns"}, {"ZenIsFlds", "columns"}, {"ZenFldType", "columns"}, {"ZenIdxUniq", "columns"},
    {"ZenIdxDesc", "columns"}, {"ZenFldRd", "columns"},
    // Work-area options and row cache.
    {"ZenLockTry", "cache options"}, {"ZenLockItv", "cache options"}, {"ZenAppTmt", "cache options"},
    {"CaDefFlags", "cache options"}, {"CaNxtFlags", "cache options"}, {"CaTabFlags", "cache options"},
    {"CaDefSize", "cache options"}, {"CaNxtSize", "cache options"}, {"CaTabSize", "cache options"},
    {"CaDefSeek", "cache options"}, {"CaNxtSeek", "cache options"}, {"CaTabSeek", "cache options"},
    {"CaDefTBot", "cache options"}, {"CaNxtTBot", "cache options"}, {"CaTabTBot", "cache options"},
    {"CaDefSkip", "cache options"}, {"CaNxtSkip", "cache options"}, {"CaTabSkip", "cache options"},
    {"ZenGetCa", "cache options"}, {"ZenExRecc", "cache options"}, {"ZenRfsRecc", "cache options"},
    {"ZenRfsRecT", "cache options"}, {"ZenTabRlHt", "cache options"}, {"ZenDlyApnd", "cache options"},
    {"ZenRecSize", "cache options"}, {"ZenTabOwnr", "cache options"}, {"ZenTName", "cache options"},
    {"ZenFTName", "cache options"}, {"ZenShared", "cache options"}, {"ZenFlocked", "cache options"},
    {"ZenRecHot", "cache options"}, {"ZenDescend", "cache options"},
    // Scopes and context columns.
    {"ZenSetScpe", "scopes and context"}, {"ZenClrScpe", "scopes and context"},
    {"ZenCntxCol", "scopes and context"}, {"ZenCntxVal", "scopes and context"},
    {"ZenCntxUse", "scopes and context"}, {"ZenCntxFlt", "scopes and context"},
    {"ZenCntxFl2", "scopes and context"}, {"ZenCntxLT", "scopes and context"},
    {"ZenCntxLI", "scopes and context"},
    // Server coordination.
    {"ZenLMGRecc", "coordination"}, {"ZenSemLock", "coordination"}, {"ZenSemTest", "coordination"},
    {"ZenSemFree", "coordination"}, {"ZenSemStat", "coordination"}, {"ZenSemList", "coordination"},
    {"ZenSeqEntr", "coordination"}, {"ZenSeqQuit", "coordination"}, {"ZenKillSes", "coordination"},
    {"ZenKillS2", "coordination"}, {"ZenGetSNum", "coordination"}, {"ZenGetSLst", "coordination"},
    {"ZenGetLLst", "coordination"}, {"ZenGetLAll", "coordination"}, {"ZenLckInfo", "coordination"},
    {"ZenRLckInfo", "coordination"}, {"ZenLastLck", "coordination"}, {"ZenLMTGlob", "coordination"},
    {"ZenLMRecc", "coordination"},
    // Server libraries, performance and diagnostics.
    {"ZenPerfRec", "libraries"}, {"ZenSetKWT", "libraries"}, {"ZenLogTVal", "libraries"},
    {"ZenKeyNoCa", "libraries"}, {"ZenKeyCtCa", "libraries"}, {"ZenOpSpeed", "libraries"},
    {"ZenLibLoad", "libraries"}, {"ZenLibFree", "libraries"}, {"ZenLibExec", "libraries"},
    {"ZenLibExe2", "libraries"}, {"ZenLibErr", "libraries"}, {"ZenPerfMod", "libraries"},
    {"ZenPerfRC", "libraries"}, {"ZenSleep", "libraries"}, {"ZenSetInfo", "libraries"},
    {"ZenGetInfo", "libraries"},
    // SQL and encoding options.
    {"ZenSetQP", "sql options"}, {"ZenSetPGCL", "sql options"}, {"ZenSetSQLE", "sql options"},
    {"ZenSetSqlT", "sql options"}, {"MySQLDbTyp", "sql options"}, {"MySQLMaxRc", "sql options"},
    {"ZenSqlPTrm", "sql options"}, {"ZenRuleHnt", "sql options"}, {"ZenSqlPTrmN", "sql options"},
    {"ZenSqlOpt5", "sql options"}, {"ZenQlnComp", "sql options"}, {"ZenSetSqlEnc", "sql options"},
    {"ZenSetDefColEnc", "sql options"}, {"ZenStrUcs2", "sql options"}, {"ZenStrUcs2S", "sql options"},
    // Script functions of the remote table client.
    {"ZenSetCPS", "code pages"}, {"ZenSetCPC", "code pages"}, {"ZenRndMode", "settings"},
    {"ZENPDBLD", "parameter file"}, {"ZENPDBGET", "parameter file"}, {"ZenPdbSet", "parameter file"},
    {"ZENPDBFREE", "parameter file"},
    {"ZENAUTOLOGIN", "login"}, {"ZENLOGIN", "login"}, {"ZenWinLogin", "login"}, {"ZENGENLOGIN", "login"},
    {"ZENISWCNS", "login"}, {"ZENLOGERR", "login"}, {"ZenLogErrT", "login"},
    {"ZenIgnPath", "driver"}, {"ZenPathOpt1", "driver"}, {"ZenPathOpt2", "driver"}, {"ZenOneSeek", "driver"},
    {"ZenRfsRecA", "driver"}, {"ZenDelMode", "driver"}, {"ZenDelNow", "driver"}, {"ZenNoGoTop", "driver"},
    {"ZenKeyGoTo", "driver"}, {"ZenKeyNo", "driver"}, {"ZenKeyCnt", "driver"}, {"ZenSetOFil", "driver"},
    {"ZenSetFltS", "driver"}, {"ZenHdSqlFl", "driver"}, {"ZenIsFltr", "driver"}, {"ZenSrvFltr", "driver"},
    {"ZenIdxLimit", "driver"}, {"ZenAvgIdx", "driver"},
};

// The names no module registers yet. Empty now: every public name above is
// callable by name. A function added to the list above before it is built
// goes here until the change that makes it callable.
const std::set<std::string> kNotYetRegistered = {};
// clang-format on

// The login functions would log in or show the login form: the walk only
// looks them up.
bool logsIn(const PublicName& n) { return std::string(n.where) == "login"; }

class LibraryNames : public ::testing::Test {
protected:
    void SetUp() override {
        initLibraryLock();
        zen::testing::resetClientForTests();
        for (const plat::Module* m : clientModules()) {
            for (const plat::Symbol& sym : m->symbols) plat::registerSymbol(sym);
        }
    }
    void TearDown() override {
        zen::testing::resetClientForTests();
        zenSettings().lgFlags.store(0);
    }
};

TEST_F(LibraryNames, EveryNameIsCallableOrListedAsNotYetRegistered) {
    std::vector<std::string> missing, listedButCallable;
    for (const PublicName& n : kPublicNames) {
        const bool callable = plat::findSymbol(n.name) != nullptr;
        const bool listed = kNotYetRegistered.count(n.name) != 0;
        if (!callable && !listed) missing.push_back(std::string(n.name) + " (" + n.where + ")");
        if (callable && listed) listedButCallable.push_back(n.name);
    }
    EXPECT_TRUE(missing.empty()) << "not callable by name: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(listedButCallable.empty())
        << "callable now, take them out of kNotYetRegistered: " << ::testing::PrintToString(listedButCallable);
    // Every listed name is one of the documented public names.
    for (const std::string& name : kNotYetRegistered) {
        EXPECT_TRUE(std::any_of(std::begin(kPublicNames), std::end(kPublicNames),
                                [&](const PublicName& n) { return name == n.name; }))
            << name;
    }
    const size_t total = std::size(kPublicNames);
    std::cout << "public functions: " << total - kNotYetRegistered.size() << " of " << total
              << " callable by name; not registered yet: " << kNotYetRegistered.size() << "\n";
}

TEST_F(LibraryNames, EveryCallableFunctionReturnsAndFreesTheLock) {
    CapturingHandler errors;
    for (const PublicName& n : kPublicNames) {
        if (logsIn(n) || !plat::findSymbol(n.name)) continue;
        SCOPED_TRACE(n.name);
        plat::Frame frame;
        EXPECT_TRUE(plat::callFunction(n.name, frame));
        // Another thread can take the library lock at once.
        auto taken = std::async(std::launch::async, [] {
            lockLibrary();
            unlockLibrary();
        });
        EXPECT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the lock was kept";
        taken.wait();
    }
    EXPECT_EQ(commBuffers().request, nullptr) << "no function creates the buffers before a login";
}

} // namespace
} // namespace zen::libtest
