// Work areas: numbering, aliases, and the edges of open and close (a failed
// open leaves nothing behind, closing twice is harmless, an area is
// released even when its driver's close fails or throws).
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/platform/table_fixture.h"

namespace {

using plat::Item;
using zentest::MemFault;
using zentest::MemFaultRule;

// Runs the real work area functions against mem, an in-memory table driver registered under the
// name ZENCDX. Tests plant faults or hooks on the driver's calls, then compare the open areas, the
// errors collected in errors and the number of calls that reached the driver.
class Areas : public tabletest::TableFixture {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        addRv();
        mem.addTable("other", {{"A", 'C', 3, 0}}).addRow({Item::string("abc")});
        ASSERT_EQ(mem.registerAs("ZENCDX"), 0);
    }
    // With newArea the lowest free number is taken. Without it the table goes into the current
    // area, and whatever is open there is closed first.
    void use(const char* table, const char* alias, bool newArea = true) {
        plat::DBUSEAREA(newArea, "ZENCDX", table, alias, true, false);
    }
};

TEST_F(Areas, OpensInTheLowestFreeAreaAndSelectsIt) {
    use("rv", "A");
    use("other", "B");
    EXPECT_EQ(plat::SELECT("a"), 1);
    // Aliases are found regardless of case and outer blanks. Asking for one does not select it:
    // area 2 is still current on the next line.
    EXPECT_EQ(plat::SELECT(" B "), 2);
    EXPECT_EQ(plat::SELECT(), 2);
    plat::DBSELECTAREA("A");
    plat::DBCLOSEAREA();
    // 0 means that no open area has this alias.
    EXPECT_EQ(plat::SELECT("A"), 0);
    EXPECT_EQ(plat::lowestFreeArea(), 1);
    use("rv", "C");
    // A had number 1 and B has 2. Closing A freed 1, so C gets it although 2 is still in use.
    EXPECT_EQ(plat::SELECT("C"), 1);
    EXPECT_EQ(plat::SELECT(), 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Areas, WithoutANewAreaTheCurrentNumberIsUsedAndMayExceed1023) {
    // The explicit type picks the overload that takes an area number, not an alias.
    plat::DBSELECTAREA(uint16_t{2000});
    use("rv", "HIGH", false);
    EXPECT_EQ(plat::SELECT("HIGH"), 2000);
    EXPECT_EQ(plat::lowestFreeArea(), 1);
    EXPECT_EQ(plat::LASTREC(), 4u);
    // Opening again in the same number closes what is open there first.
    use("other", "LOW", false);
    EXPECT_EQ(plat::SELECT("HIGH"), 0);
    EXPECT_EQ(plat::SELECT("LOW"), 2000);
    EXPECT_EQ(plat::openAreas().size(), 1u);
    // DBSELECTAREA(0) picks the lowest free number.
    plat::DBSELECTAREA(uint16_t{0});
    EXPECT_EQ(plat::SELECT(), 1);
}

TEST_F(Areas, TheDefaultAliasIsTheTablesBaseName) {
    // Directory and extension are dropped, so data/rv.dbf becomes RV.
    plat::DBUSEAREA(true, "ZENCDX", "data/rv.dbf", "", true, false);
    EXPECT_EQ(plat::SELECT("RV"), 1);
}

TEST_F(Areas, AFailedOpenLeavesNoAreaAndNoAlias) {
    struct Case {
        const char* label;
        const char* faultOp; // "" for none
        MemFault fault;
        const char* table;
        size_t errorsRaised;
        bool netErr;
    };
    // Only the silent refusal sets NETERR. The other failures raise one error each and leave the
    // flag off.
    const Case cases[] = {
        {"refused silently", "dbOpenArea", MemFault::RefuseNetErr, "rv", 0, true},
        {"raised for the area", "dbOpenArea", MemFault::RaiseArea, "rv", 1, false},
        {"lost connection", "dbOpenArea", MemFault::RaiseNet, "rv", 1, false},
        {"no such table", "", MemFault::RaiseArea, "nosuch", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Tables, faults and call counts from the previous case must not carry over, so the table
        // is added again after the reset.
        mem.reset();
        addRv();
        errors.clear();
        plat::NETERR(false);
        // The last case plants no fault. Its open fails because the table does not exist, and its
        // fault field goes unused.
        if (*c.faultOp) mem.addFault({c.faultOp, 1, "", c.fault});
        use(c.table, "ZENKSEF");
        EXPECT_EQ(plat::SELECT("ZENKSEF"), 0);
        EXPECT_TRUE(plat::openAreas().empty());
        EXPECT_EQ(errors.size(), c.errorsRaised);
        EXPECT_EQ(plat::NETERR(), c.netErr);
        // The driver closed it, then the platform closed it once more.
        EXPECT_EQ(mem.count("dbCloseArea"), 2);
        // The same open succeeds next time.
        use("rv", "ZENKSEF");
        // The fault was meant for the first open only. Getting number 1 again shows that the
        // failed open did not keep it, and the success clears NETERR.
        EXPECT_EQ(plat::SELECT("ZENKSEF"), 1);
        EXPECT_FALSE(plat::NETERR());
        plat::DBCLOSEAREA();
    }
}

TEST_F(Areas, AnAliasInUseIsRefusedWithAClearError) {
    use("rv", "ZENKSEF");
    // Differs from the open alias only in case, which is still the same alias. The area opened
    // first keeps it.
    use("other", "zenksef");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->genCode, plat::kGenCodeAliasInUse);
    EXPECT_EQ(errors[0]->description, "Alias already in use");
    EXPECT_EQ(errors[0]->subsystem, "ZENCDX");
    EXPECT_EQ(plat::SELECT("ZENKSEF"), 1);
    EXPECT_EQ(plat::openAreas().size(), 1u);
}

TEST_F(Areas, BadDriverOrAliasRaisesAndOpensNothing) {
    plat::DBUSEAREA(true, "NODRIVER", "rv", "X", true, false);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->genCode, plat::kGenCodeNoDriver);
    // With an unknown driver there is no driver to name as the source, so the error carries the
    // table subsystem itself.
    EXPECT_EQ(errors[0]->subsystem, plat::kTableSubsystem);
    // An alias may not begin with a digit.
    use("rv", "1BAD");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1]->genCode, plat::kGenCodeArgument);
    EXPECT_TRUE(plat::openAreas().empty());
    plat::DBSELECTAREA("NOSUCH");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[2]->genCode, plat::kGenCodeNoAlias);
}

TEST_F(Areas, ClosingTwiceIsHarmless) {
    use("rv", "ZENKSEF");
    uint16_t n = plat::SELECT();
    EXPECT_EQ(plat::closeArea(n), plat::kSuccess);
    // The area is empty by now. Closing it again reports success without calling the driver, so
    // the count below stays at 1.
    EXPECT_EQ(plat::closeArea(n), plat::kSuccess);
    plat::DBCLOSEAREA();
    EXPECT_EQ(mem.count("dbCloseArea"), 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Areas, AnAreaIsReleasedEvenWhenItsCloseFails) {
    use("rv", "ZENKSEF");
    mem.addFault({"dbCloseArea", 1, "", MemFault::RaiseArea});
    // The result reports the driver's failure, yet the area is gone. Otherwise its number and
    // alias would stay blocked for good.
    EXPECT_EQ(plat::closeArea(plat::SELECT()), plat::kFailure);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(plat::openAreas().empty());
    EXPECT_EQ(plat::SELECT("ZENKSEF"), 0);
    use("rv", "ZENKSEF");
    EXPECT_EQ(plat::SELECT("ZENKSEF"), 1);
}

TEST_F(Areas, AnAreaIsReleasedEvenWhenItsCloseThrows) {
    use("rv", "ZENKSEF");
    // The hook throws before the driver has closed anything. The exception passes through
    // closeArea to the caller, but only after the area has been released.
    mem.addHook({"dbCloseArea", 1, "", zentest::MemWhen::Before, [] { throw std::runtime_error("boom"); }});
    EXPECT_THROW(plat::closeArea(plat::SELECT()), std::runtime_error);
    EXPECT_TRUE(plat::openAreas().empty());
    EXPECT_EQ(plat::SELECT("ZENKSEF"), 0);
}

TEST_F(Areas, ABreakAskedForDuringTheCloseUnwindsAtDbCloseArea) {
    use("rv", "ZENKSEF");
    breakOnError = true;
    mem.addFault({"dbCloseArea", 1, "", MemFault::RaiseArea});
    // The break leaves DBCLOSEAREA as an exception, and by then the area is already released.
    EXPECT_THROW(plat::DBCLOSEAREA(), plat::BreakUnwind);
    EXPECT_TRUE(plat::openAreas().empty());
}

TEST_F(Areas, ABreakOutOfTheCloseBeforeAnOpenInTheSameAreaOpensNothing) {
    use("rv", "ZENKSEF");
    breakOnError = true;
    mem.addFault({"dbCloseArea", 1, "", MemFault::RaiseArea});
    // The open first closes ZENKSEF in the same area. The break from that close ends the whole
    // call, so the driver is never asked to open the second table.
    EXPECT_THROW(use("other", "OTHER", false), plat::BreakUnwind);
    EXPECT_TRUE(plat::openAreas().empty());
    EXPECT_EQ(mem.count("dbOpenArea"), 1); // only the first one
    EXPECT_EQ(errors.size(), 1u);
}

// Closing one area may have its driver close others (the client releases
// every remote area when its connection drops): each is closed once.
TEST_F(Areas, CloseAllSurvivesACloseThatClosesOtherAreas) {
    use("rv", "A");
    use("other", "B");
    use("rv", "C");
    // Closing area 1 closes 2 and 3 from inside the driver. The hook belongs to the first close
    // only, so the nested closes do not start it again.
    mem.addHook({"dbCloseArea", 1, "", zentest::MemWhen::Before, [] {
                     plat::closeArea(2);
                     plat::closeArea(3);
                 }});
    plat::DBCLOSEALL();
    EXPECT_TRUE(plat::openAreas().empty());
    // Three areas give three closes. A loop that went on to close 2 and 3 again in the driver
    // would give more.
    EXPECT_EQ(mem.count("dbCloseArea"), 3);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Areas, ResetClosesWhatARunLeftOpen) {
    use("rv", "A");
    use("other", "B");
    // Also forgets the registered drivers, without calling their exit function, and makes area 1
    // current again.
    plat::resetWorkAreas();
    EXPECT_TRUE(plat::openAreas().empty());
    EXPECT_TRUE(plat::drivers().empty());
    EXPECT_EQ(mem.count("dbCloseArea"), 2);
    EXPECT_EQ(mem.exitCalls(), 0);
    EXPECT_EQ(plat::SELECT(), 1);
}

} // namespace
