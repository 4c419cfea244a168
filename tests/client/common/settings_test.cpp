// Settings defaults and the rounding of numbers read from the server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "client/common/settings.h"
#include "platform/item.h"
#include "platform/runtime.h"

namespace {

using namespace zen;

// Checks the values the shared settings object starts with, the limits that depend on it, and the
// rounding of numbers sent by the server. zenSettings() returns one object that messageLimit(),
// ZenRndMode() and roundServerNumber() work from too, so a value stored by a test takes effect in
// them at once. It also outlives the test. Tests that change a value therefore put the default
// back at their end, which the check of the defaults needs if it runs after them.
TEST(Settings, BuiltInDefaults) {
    const ZenSettings& s = zenSettings();
    struct Case {
        const char* option;
        int64_t value;
        int64_t expected;
    };
    // The values are copied while the array is built and widened to int64_t, so one table can hold
    // settings of different types. The option text serves only as the label of a failure.
    const Case cases[] = {
        {"ZenFldRd", s.fldRd.load(), 0},
        {"ZenAppTmt", s.appTmt.load(), 0},
        {"ZenTrMode", s.trMode.load(), 0},
        {"ZenSetFltS", s.setFltS.load(), 1},
        {"ZenSetSQLE", s.setSQLE.load(), 0},
        {"ZenSetQP", s.setQP.load(), 6},
        {"ZenSetPGCL", s.setPGCL.load(), 0},
        {"ZenIgnPath", s.ignPath.load(), 0},
        {"ZenPathOpt2", s.pathOpt2.load(), 1},
        {"ZenPathOpt1", s.pathOpt1.load(), 1},
        {"ZenHdSqlFl", s.hdSqlFl.load(), 0},
        {"ZenLockItv", s.lockItv.load(), 100},
        {"ZenLockTry", s.lockTry.load(), 1},
        {"ZenPerfRec", s.perfRec.load(), 0},
        {"ZenLMGRecc", s.lmgRecc.load(), 0},
        {"ZenSetKWT", s.setKWT.load(), 1},
        {"ZenRfsRecA", s.rfsRecA.load(), 0},
        {"ZenKeyNoCa", s.keyNoCa.load(), 1},
        {"ZenKeyCtCa", s.keyCtCa.load(), 1},
        {"ZenQlnComp", s.qlnComp.load(), 0},
        {"ZenLgFlags", s.lgFlags.load(), 0},
        {"ZenC1AsLog", s.c1AsLog.load(), 0},
        {"MySQLDbTyp", s.mySQLDbTyp.load(), 0},
        {"MySQLMaxRc", s.mySQLMaxRc.load(), 0},
        {"ZenChrIdxT", s.chrIdxT.load(), 0},
        {"ZenNIPrec", s.nIPrec.load(), 4},
        {"ZenSetSqlT", s.setSqlT.load(), 1},
        {"ZenMemType", s.memType.load(), 2},
        {"ZenLogAsN2", s.logAsN2.load(), 0},
        {"ZenLogTVal", s.logTVal.load(), 1},
        {"ZenSetSqlEnc", s.sqlEnc.load(), 1},
        {"ZenSetDefColEnc", s.defColEnc.load(), 0},
        {"ZenOpSpeed", s.opSpeed.load(), 0},
        {"ZENEXITFUN", s.exitFun.load(), 1},
        {"ZenRndMode", s.rndMode.load(), 1},
        {"ZenIdxLimit", s.idxLimit.load(), 20},
        {"ZenAvgIdx", s.avgIdx.load(), 30},
        {"ZenNoGoTop", s.noGoTop.load(), 0},
        {"ZenDelMode", s.delMode.load(), 0},
        {"CaDefFlags", s.cacheDefaults.flags, 1},
        {"CaDefSize", s.cacheDefaults.size, 5},
        {"CaDefSeek", s.cacheDefaults.seekRows, 1},
        {"CaDefTBot", s.cacheDefaults.topBottomRows, 1},
        {"CaDefSkip 1", s.cacheDefaults.skip[0], 1},
        {"CaDefSkip 2", s.cacheDefaults.skip[1], 2},
        {"CaDefSkip 3", s.cacheDefaults.skip[2], 3},
        {"CaDefSkip 4", s.cacheDefaults.skip[3], 5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.option;
    EXPECT_FALSE(s.hasCntxUse); // ZenCntxUse: none
    EXPECT_TRUE(s.cntxUse.empty());
    EXPECT_FALSE(s.cacheDefaultsReplaced);
    EXPECT_FALSE(s.terminalMode.load());
    EXPECT_FALSE(s.noAutoLogin.load());
}

TEST(Settings, CompatibilityModeLowersTheLimits) {
    ZenSettings& s = zenSettings();
    // The first four limits hold for mode 0 only; a mode left over from elsewhere stops the test
    // here instead of at a misleading limit.
    ASSERT_EQ(s.qlnComp.load(), 0);
    EXPECT_EQ(messageLimit(), 512000u);
    EXPECT_EQ(sqlBufferSize(), 256000u);
    EXPECT_EQ(firstLoginCacheRows(), 10);
    EXPECT_EQ(memoChunkSize(), 100000u);
    // The limits follow the stored mode at the next call, with no step in between. In both modes
    // the SQL buffer is half the message limit: 256000 of 512000, then 32000 of 64000. The lower
    // memo chunk is 8092, not the power of two 8192.
    s.qlnComp.store(1);
    EXPECT_EQ(messageLimit(), 64000u);
    EXPECT_EQ(sqlBufferSize(), 32000u);
    EXPECT_EQ(firstLoginCacheRows(), 5);
    EXPECT_EQ(memoChunkSize(), 8092u);
    s.qlnComp.store(0);
}

TEST(Settings, StateResetClearsOnlyFieldReadable) {
    ZenSettings& s = zenSettings();
    s.fldRd.store(1);
    // 7 differs from the default of 1, so a reset that restored defaults everywhere would fail
    // below.
    s.lockTry.store(7);
    resetSettingsOnStateReset();
    EXPECT_EQ(s.fldRd.load(), 0);
    EXPECT_EQ(s.lockTry.load(), 7);
    s.lockTry.store(1);
}

TEST(Rounding, Table) {
    struct Case {
        double value;
        int decimals;
        double decimalsResult;
        // roundSignificant gives up decimals once integer digits and decimals together would pass
        // 15; roundDecimals keeps the number asked for.
        double significantResult;
    };
    // 2.675 and 1.005 have no exact double and are stored slightly low, yet they must round up to
    // 2.68 and 1.01. Halves go away from zero: 0.5 gives 1 and -0.5 gives -1.
    const Case cases[] = {
        {2.675, 2, 2.68, 2.68},
        {-2.675, 2, -2.68, -2.68},
        {1.005, 2, 1.01, 1.01},
        {0.5, 0, 1.0, 1.0},
        {-0.5, 0, -1.0, -1.0},
        {123456789012.34567, 4, 123456789012.3457, 123456789012.346},   // 12 integer digits: 3 decimals
        {12345678901234.56, 2, 12345678901234.56, 12345678901234.6},    // 14 integer digits: 1 decimal
        {0.123456789, 4, 0.1235, 0.1235},                               // below 1: as asked
        {1e16, 2, 1e16, 1e16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(roundDecimals(c.value, c.decimals), c.decimalsResult);
        EXPECT_DOUBLE_EQ(roundSignificant(c.value, c.decimals), c.significantResult);
    }
}

TEST(Rounding, ModesAndZenRndMode) {
    ZenSettings& s = zenSettings();
    plat::Frame query;
    ZenRndMode(query);
    EXPECT_EQ(query.result().asInt(), 1);

    const double v = 12345678901234.5678;
    EXPECT_DOUBLE_EQ(roundServerNumber(v, 3), roundDecimals(v, 3));

    plat::Frame set(std::vector<plat::Item>{plat::Item::integer(2)});
    ZenRndMode(set);
    // A call that sets the mode answers with the mode before it, hence 1 here and 2 from the query
    // that follows.
    EXPECT_EQ(set.result().asInt(), 1);
    plat::Frame again;
    ZenRndMode(again);
    EXPECT_EQ(again.result().asInt(), 2);
    // Mode 2 limits the digits: v has 14 integer digits, so 1 of the 3 requested decimals is left.
    EXPECT_DOUBLE_EQ(roundServerNumber(v, 3), roundDecimals(v, 1));

    plat::Frame off(std::vector<plat::Item>{plat::Item::integer(0)});
    ZenRndMode(off);
    // Mode 0 must return the number untouched, so this compares exactly and not within
    // EXPECT_DOUBLE_EQ's tolerance.
    EXPECT_EQ(roundServerNumber(v, 3), v);

    plat::Frame text(std::vector<plat::Item>{plat::Item::string("2")});
    ZenRndMode(text); // not numeric: only answers
    EXPECT_EQ(text.result().asInt(), 0);
    EXPECT_EQ(s.rndMode.load(), 0);
    s.rndMode.store(kRoundDecimals);
}

} // namespace
