// The driver registry: slot order, inheritance, RDDREGISTER's road through
// the symbol table, init once and exit once, and the platform's defaults
// for the slots a driver leaves to it.
#include <gtest/gtest.h>

#include <string>

#include "platform/runtime.h"
#include "tests/platform/table_fixture.h"

namespace {

using plat::Item;
using plat::OpTable;

// The slot order, written out independently of the list in workarea.h.
const char* const kExpectedSlots[] = {
    "dbBof", "dbEof", "dbFound", "dbGoBottom", "dbGoTo", "dbGoToId", "dbGoTop", "dbSeek", "dbSkip",
    "dbSkipFilter", "dbSkipRaw", "dbAddField", "dbAppend", "dbCreateFields", "dbDelete", "dbDeleted",
    "dbFieldCount", "dbFieldDisplay", "dbFieldInfo", "dbFieldName", "dbFlush", "dbGetRec", "GetValue",
    "dbGetVarLen", "dbGoCold", "dbGoHot", "dbPutRec", "PutValue", "dbRecall", "dbRecCount", "dbRecInfo",
    "dbRecNo", "dbRecId", "dbSetFieldExtent", "dbAlias", "dbCloseArea", "dbCreateArea", "dbInfo",
    "dbNewArea", "dbOpenArea", "dbRelease", "dbStructSize", "dbSysName", "dbEval", "dbPack", "dbPackRec",
    "dbSort", "dbTrans", "dbTransRec", "dbZap", "dbChildEnd", "dbChildStart", "dbChildSync",
    "dbSyncChildren", "dbClearRel", "dbForceRel", "dbRelArea", "dbRelEval", "dbRelText", "dbSetRel",
    "OrdListAdd", "OrdListClear", "OrdListDel", "OrdListFocus", "OrdListRebuild", "OrdCondition",
    "OrdCreate", "OrdDestroy", "OrderInfo", "dbClearFilter", "dbClearLocate", "dbClearScope",
    "dbCountScope", "dbFilterText", "dbScopeInfo", "oraSetFilter", "dbSetLocate", "dbSetScope",
    "dbSkipScope", "dbLocate", "dbCompile", "dbError", "dbEvalBlock", "dbRawLock", "dbLock", "dbUnlock",
    "dbCloseMemoFile", "dbCreateMemoFile", "dbGetValueFile", "dbOpenMemoFile", "dbPutValueFile",
    "dbReadHeader", "dbWriteHeader", "dbInit", "dbExit", "dbDrop", "dbExists", "dbRddInfo", "dbReserved",
};
// The length is a plain 99 and is not taken from kOpCount, so a name added to or dropped from the
// list stops the build here.
static_assert(sizeof(kExpectedSlots) / sizeof(kExpectedSlots[0]) == 99);

// The loop runs to kOpCount and indexes the array with it, so that constant must not exceed the 99
// names above. Valid numbers are 0 to 98; the first number on either side, -1 and 99, gets a null
// name.
TEST(SlotOrder, NamesAndNumbersFollowTheFixedOrder) {
    for (int i = 0; i < plat::kOpCount; ++i) EXPECT_STREQ(plat::slotName(i), kExpectedSlots[i]) << "slot " << i;
    EXPECT_EQ(plat::slotName(-1), nullptr);
    EXPECT_EQ(plat::slotName(99), nullptr);
    // The table's members lie in slot order, one pointer each.
    EXPECT_EQ(sizeof(OpTable), 99 * sizeof(void*));
    // Three spot checks pin the layout. dbSeek is the eighth name, so seven pointers lie before
    // it, which is byte 56 where a pointer has 8 bytes. A member inserted ahead of one of these
    // shifts its offset.
    EXPECT_EQ(offsetof(OpTable, dbSeek), 7 * sizeof(void*));
    EXPECT_EQ(offsetof(OpTable, dbError), 81 * sizeof(void*));
    EXPECT_EQ(offsetof(OpTable, dbReserved), 98 * sizeof(void*));
}

TEST(DefaultTable, FillsEverySlot) {
    const OpTable& t = plat::defaultOpTable();
// The operation list expands this macro once per slot, so a slot added to the list is checked here
// without a change to the test. The text of #name tells which slot was empty.
#define ZEN_X(n, name, ...) EXPECT_NE(t.name, nullptr) << #name;
    ZEN_WORKAREA_OPS(ZEN_X)
#undef ZEN_X
}

// Stands for a driver's own seek. The test compares its address and does not call it, so the 7 has
// no meaning.
uint16_t ownSeek(plat::WorkArea*, bool, const Item&, bool) { return 7; }

// Inheritance fills two tables from the parent and then lays the driver's own entries over the
// first one alone. table.dbSeek therefore points to the driver's function while super.dbSeek keeps
// the parent's, which is how an override can still reach the inherited operation. Entries left
// unset in own, such as dbGoTop, must not overwrite inherited pointers.
TEST(Inheritance, CopiesDefaultsIntoTableAndSuperThenOwnEntries) {
    OpTable own;
    own.dbSeek = ownSeek;
    OpTable table, super;
    ASSERT_EQ(plat::inheritOpTable(&table, &super, &own), plat::kSuccess);
    const OpTable& def = plat::defaultOpTable();
    EXPECT_EQ(table.dbSeek, &ownSeek);
    EXPECT_EQ(super.dbSeek, def.dbSeek);
    EXPECT_EQ(table.dbGoTop, def.dbGoTop);
    EXPECT_EQ(table.dbError, def.dbError);
    EXPECT_EQ(super.dbReserved, def.dbReserved);

    // Both failures are told by status: no table to fill, and a parent name that is not
    // registered. With no name given, as above, the parent is the platform's default table.
    EXPECT_EQ(plat::inheritOpTable(nullptr, &super, &own), plat::kFailure);
    EXPECT_EQ(plat::inheritOpTable(&table, &super, &own, "NOSUCHPARENT"), plat::kFailure);
}

// A probe driver whose table function records what it was handed.
struct Probe {
    int tableCalls = 0;
    int initCalls = 0;
    int exitCalls = 0;
    bool countGiven = false;
    bool tableGiven = false;
    bool thirdNil = false;
    // Stays at -1 until the table function has run and stored the id it was handed.
    int driverId = -1;
    // Zero passes on the status of inheritOpTable; another value replaces it, so a failure can be
    // played although the table was filled.
    int answer = 0;
    bool storeCount = true;
};
// The registry calls plain function pointers that carry no context, so the probe's state has to be
// global. SetUp puts it back to its defaults before each Registry test.
Probe probe;
OpTable probeSuper;

uint16_t probeInit(plat::Driver*) { ++probe.initCalls; return plat::kSuccess; }
uint16_t probeExit(plat::Driver*) { ++probe.exitCalls; return plat::kSuccess; }

// Takes four arguments: the address of the entry count, the address of the table, a NIL and the
// driver id. It notes what it got before it decides anything, so the record is complete even when
// it leaves early for want of a table.
void PROBE_GETFUNCTABLE(plat::Frame& f) {
    ++probe.tableCalls;
    plat::FuncTableArgs a = plat::funcTableArgs(f);
    probe.countGiven = a.count != nullptr;
    probe.tableGiven = a.table != nullptr;
    probe.thirdNil = f.count() == 4 && f.arg(3).isNil();
    probe.driverId = a.driverId;
    if (!a.table) {
        f.ret(Item::integer(1));
        return;
    }
    // With storeCount off the caller's variable keeps its value, which plays a driver that fills
    // its table but reports no entries.
    if (a.count && probe.storeCount) *a.count = plat::kOpCount;
    OpTable own;
    own.dbInit = probeInit;
    own.dbExit = probeExit;
    // The entries of own are copied, so it may live on the stack. The super table is global
    // because a driver's functions would need it after this call has returned.
    uint16_t r = plat::inheritOpTable(a.table, &probeSuper, &own);
    f.ret(Item::integer(probe.answer != 0 ? probe.answer : r));
}

class Registry : public tabletest::TableFixture {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        // The probe is reset and its symbol registered after the fixture's own SetUp, so nothing
        // done there can undo them.
        probe = Probe{};
        plat::registerSymbol({"PROBE_GETFUNCTABLE", &PROBE_GETFUNCTABLE, plat::kSymPublic});
    }
};

TEST_F(Registry, RegistersThroughTheTableFunctionAndInitsOnce) {
    EXPECT_EQ(plat::RDDREGISTER("probe", 1), 0);
    EXPECT_EQ(probe.tableCalls, 1);
    EXPECT_TRUE(probe.countGiven);
    EXPECT_TRUE(probe.tableGiven);
    EXPECT_TRUE(probe.thirdNil);
    // Driver names ignore case: this one is registered as "probe", found as "Probe" and kept as
    // "PROBE".
    plat::Driver* d = plat::findDriver("Probe");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, "PROBE");
    EXPECT_EQ(d->kind, 1);
    EXPECT_EQ(probe.driverId, d->id);
    EXPECT_EQ(plat::driverById(d->id), d);
    EXPECT_EQ(d->table.dbInit, &probeInit);
    EXPECT_EQ(d->table.dbSeek, plat::defaultOpTable().dbSeek);
    EXPECT_EQ(d->super.dbInit, plat::defaultOpTable().dbInit);
    EXPECT_EQ(probe.initCalls, 1);

    // Registering again changes nothing and inits nothing.
    EXPECT_EQ(plat::RDDREGISTER("PROBE", 1), 1);
    // The answer 1 means the name is already known, and it comes before the table function is
    // looked at, so both counters stay at 1. A new driver gives 0 and a failed registration 2.
    EXPECT_EQ(probe.tableCalls, 1);
    EXPECT_EQ(probe.initCalls, 1);
    EXPECT_EQ(plat::drivers().size(), 1u);

    // A second driver gets the next id.
    ASSERT_EQ(mem.registerAs("ZENNTX"), 0);
    // d is read again after another driver was added, so a driver's address must stay the same
    // while the registry grows.
    EXPECT_EQ(plat::findDriver("zenntx")->id, d->id + 1);
    EXPECT_EQ(mem.initCalls(), 1);
}

TEST_F(Registry, FailedRegistrationsLeaveNoDriver) {
    struct Case {
        const char* name;
        int answer;
        bool storeCount;
    };
    const Case cases[] = {
        {"NOSUCH", 0, true},  // no "<NAME>_GETFUNCTABLE"
        {"PROBE", 1, true},   // the table function answers failure
        {"PROBE", 0, false},  // it reports no entry count
    };
    // Both switches are set anew for each row. The first row stops at the symbol lookup; the other
    // two reach the table function and are turned down by what it answers. Init must not run for
    // any of them, and the failure shows in the return value alone, with no error raised.
    for (const Case& c : cases) {
        probe.answer = c.answer;
        probe.storeCount = c.storeCount;
        EXPECT_EQ(plat::RDDREGISTER(c.name, 1), 2) << c.name;
        EXPECT_EQ(plat::findDriver(c.name), nullptr);
        EXPECT_EQ(probe.initCalls, 0);
    }
    EXPECT_TRUE(plat::drivers().empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(Registry, AddressesTravelAsNumbers) {
    uint16_t count = 0;
    // A null address travels as NIL and not as the number 0. On the way back NIL, a text and 0 all
    // give a null pointer, so a table function has one test for "no address".
    EXPECT_TRUE(plat::addressItem(nullptr).isNil());
    EXPECT_EQ(plat::addressOf(plat::addressItem(&count)), &count);
    EXPECT_EQ(plat::addressOf(Item()), nullptr);
    EXPECT_EQ(plat::addressOf(Item::string("x")), nullptr);
    EXPECT_EQ(plat::addressOf(Item::integer(0)), nullptr);
    EXPECT_EQ(plat::funcTableSymbol("zencdx"), "ZENCDX_GETFUNCTABLE");

    // Called without a table address, the function answers 1.
    plat::Frame f;
    f.addArg(plat::addressItem(&count));
    f.addArg(Item());
    f.addArg(Item());
    f.addArg(Item::integer(3));
    // Called directly, without the registry. The count stays 0 although its address was passed,
    // because the early return comes before the store.
    PROBE_GETFUNCTABLE(f);
    EXPECT_EQ(f.result().asInt(), 1);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(probe.tableGiven);
}

TEST_F(Registry, ClosingAllEndsEachDriverOnce) {
    ASSERT_EQ(plat::RDDREGISTER("PROBE", 1), 0);
    addRv();
    openRv();
    ASSERT_NE(plat::SELECT("ZENKSEF"), 0);
    // One call closes the open area first seen through its alias and ends both drivers. The second
    // call below finds no driver left, so the probe's exit count stays at 1.
    plat::closeAllAreasAndDrivers();
    EXPECT_TRUE(plat::openAreas().empty());
    EXPECT_EQ(probe.exitCalls, 1);
    EXPECT_EQ(mem.exitCalls(), 1);
    EXPECT_EQ(mem.count("dbCloseArea"), 1);
    plat::closeAllAreasAndDrivers();
    EXPECT_EQ(probe.exitCalls, 1);
}

// --- The platform's defaults --------------------------------------------

class Defaults : public tabletest::TableFixture {};

TEST_F(Defaults, UnsupportedSlotsRaiseCode30ThroughTheAreasErrorOperation) {
    addRv();
    openRv();
    plat::WorkArea* a = plat::currentArea();
    ASSERT_NE(a, nullptr);
    struct Case {
        const char* op;
        uint16_t status;
    };
    // The calls run while the array is being built. Braced initialisers are evaluated from left to
    // right, so errors[i] belongs to cases[i]; moving the calls elsewhere must keep that order.
    const Case cases[] = {
        {"dbCloseMemoFile", plat::callArea(a, &OpTable::dbCloseMemoFile)},
        {"dbCreateMemoFile", plat::callArea(a, &OpTable::dbCreateMemoFile, nullptr)},
        {"dbGetValueFile", plat::callArea(a, &OpTable::dbGetValueFile, 1, std::string("f"), 0)},
        {"dbOpenMemoFile", plat::callArea(a, &OpTable::dbOpenMemoFile, nullptr)},
        {"dbPutValueFile", plat::callArea(a, &OpTable::dbPutValueFile, 1, std::string("f"), 0)},
        {"dbReadHeader", plat::callArea(a, &OpTable::dbReadHeader)},
        {"dbWriteHeader", plat::callArea(a, &OpTable::dbWriteHeader)},
        {"dbReserved", plat::callArea(a, &OpTable::dbReserved)},
        {"dbPack", plat::callArea(a, &OpTable::dbPack)},
    };
    ASSERT_EQ(errors.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].op);
        EXPECT_EQ(cases[i].status, plat::kFailure);
        ASSERT_NE(errors[i], nullptr);
        EXPECT_EQ(errors[i]->genCode, plat::kGenCodeUnsupported);
        EXPECT_EQ(errors[i]->description, "Operation not supported");
        EXPECT_EQ(errors[i]->subsystem, "ZENCDX");
        EXPECT_EQ(errors[i]->severity, plat::kSeverityError);
        EXPECT_EQ(errors[i]->operation, cases[i].op);
    }
    // A driver-wide slot names the driver too.
    plat::Driver* d = plat::findDriver("ZENCDX");
    // This slot takes the driver and not an area, so it is called straight from the driver's table
    // and callArea has no part in it.
    EXPECT_EQ(d->table.dbDrop(d, Item::string("rv"), Item(), 0), plat::kFailure);
    ASSERT_EQ(errors.size(), std::size(cases) + 1);
    EXPECT_EQ(errors.back()->subsystem, "ZENCDX");
    EXPECT_EQ(errors.back()->operation, "dbDrop");
}

int g_errorSlotCalls = 0;
// Counts the call and hands it on to the default, so the error still reaches the handler and is
// named after the driver as usual.
uint16_t countingErrorSlot(plat::WorkArea* a, const plat::ErrorPtr& e) {
    ++g_errorSlotCalls;
    return plat::defaultOpTable().dbError(a, e);
}

TEST_F(Defaults, UnsupportedSlotsRaiseThroughTheAreasOwnSlot81) {
    addRv();
    openRv();
    // The slot is replaced after the area was opened, yet both errors below pass through it. The
    // unsupported defaults must therefore look up the error operation when they raise, and not
    // call the platform's version directly.
    plat::findDriver("ZENCDX")->table.dbError = &countingErrorSlot;
    g_errorSlotCalls = 0;
    plat::WorkArea* a = plat::currentArea();
    EXPECT_EQ(plat::callArea(a, &OpTable::dbReserved), plat::kFailure);
    EXPECT_EQ(plat::callArea(a, &OpTable::dbZap), plat::kFailure);
    EXPECT_EQ(g_errorSlotCalls, 2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1]->subsystem, "ZENCDX");
    EXPECT_EQ(errors[1]->operation, "dbZap");
}

TEST_F(Defaults, ErrorOperationNamesTheDriverAndAnswersTheAction) {
    addRv();
    openRv("MYDRV");
    plat::WorkArea* a = plat::currentArea();
    plat::ErrorPtr e = plat::makeError();
    // Both values are set wrong on purpose: with an area, the error operation replaces the
    // subsystem with the driver's name and raises the severity from warning to error.
    e->subsystem = "ZEN";
    e->severity = plat::kSeverityWarning;
    EXPECT_EQ(plat::raiseForArea(a, e), plat::kActionDefault);
    EXPECT_EQ(e->subsystem, "MYDRV");
    EXPECT_EQ(e->severity, plat::kSeverityError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], e);

    // A handler that breaks: the action is the break, which stays pending.
    breakOnError = true;
    EXPECT_EQ(plat::raiseForArea(a, plat::makeError()), plat::kActionBreak);
    EXPECT_TRUE(plat::breakPending());
    // raiseForArea returned normally with the break pending; this call is what turns it into a C++
    // exception.
    EXPECT_THROW(plat::throwIfPending(), plat::BreakUnwind);

    // Without an area the error keeps its subsystem.
    breakOnError = false;
    plat::ErrorPtr net = plat::makeError();
    net->subsystem = "NET";
    plat::raiseForArea(nullptr, net);
    EXPECT_EQ(net->subsystem, "NET");
}

TEST_F(Defaults, FieldListAliasFilterLocateAndOrderCondition) {
    addRv();
    openRv();
    plat::WorkArea* a = plat::currentArea();
    uint16_t n = 0;
    EXPECT_EQ(plat::callArea(a, &OpTable::dbFieldCount, &n), plat::kSuccess);
    EXPECT_EQ(n, 6);
    std::string name;
    // Field positions count from 1, so with six fields 7 is the first position past the end and
    // fails.
    EXPECT_EQ(plat::callArea(a, &OpTable::dbFieldName, 2, name), plat::kSuccess);
    EXPECT_EQ(name, "NR_KSEF");
    EXPECT_EQ(plat::callArea(a, &OpTable::dbFieldName, 7, name), plat::kFailure);
    Item v;
    EXPECT_EQ(plat::callArea(a, &OpTable::dbFieldInfo, 4, plat::kFieldInfoDec, v), plat::kSuccess);
    EXPECT_EQ(v.asInt(), 2);
    EXPECT_EQ(plat::callArea(a, &OpTable::dbAlias, name), plat::kSuccess);
    EXPECT_EQ(name, "ZENKSEF");

    plat::DBSETFILTER(Item::block([](std::span<Item>) { return Item::logical(true); }), "OK");
    EXPECT_EQ(plat::DBFILTER(), "OK");
    plat::ScopeInfo locate;
    locate.forText = "X";
    EXPECT_EQ(plat::callArea(a, &OpTable::dbSetLocate, &locate), plat::kSuccess);
    plat::OrderCondInfo cond;
    cond.descending = true;
    // The area keeps an order condition until the next call; a null pointer, as passed below,
    // removes it.
    EXPECT_EQ(plat::callArea(a, &OpTable::OrdCondition, &cond), plat::kSuccess);
    ASSERT_NE(a->orderCondition, nullptr);
    EXPECT_TRUE(a->orderCondition->descending);
    EXPECT_EQ(plat::callArea(a, &OpTable::OrdCondition, nullptr), plat::kSuccess);
    EXPECT_EQ(a->orderCondition, nullptr);

    // The platform's close clears filter and locate and frees the alias.
    EXPECT_EQ(plat::defaultOpTable().dbCloseArea(a), plat::kSuccess);
    EXPECT_EQ(a->filter.text, "");
    EXPECT_TRUE(a->filter.block.isNil());
    EXPECT_EQ(a->locate.forText, "");
    EXPECT_EQ(plat::SELECT("ZENKSEF"), 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Defaults, EvalBlockRunsWithTheAreaSelected) {
    addRv();
    openRv();
    plat::WorkArea* a = plat::currentArea();
    // Area 7 is selected first so that the block can show the switch: it must see the area's own
    // number while it runs, and 7 must be selected again afterwards.
    plat::DBSELECTAREA(uint16_t{7});
    int seen = 0;
    EXPECT_EQ(plat::callArea(a, &OpTable::dbEvalBlock, Item::block([&](std::span<Item>) {
                  seen = plat::SELECT();
                  return Item::integer(42);
              })),
              plat::kSuccess);
    EXPECT_EQ(seen, a->areaNo);
    EXPECT_EQ(a->result.asInt(), 42);
    EXPECT_EQ(plat::SELECT(), 7);
}

TEST_F(Defaults, CompileMakesABlockThatEvaluatesTheExpression) {
    addRv();
    openRv();
    plat::WorkArea* a = plat::currentArea();
    plat::DBGOTO(2);
    // Each spelling must give the same text on record 2. In the last one LEFT takes nine zeros and
    // STR(2,1) adds "2", which makes "0000000002".
    for (const char* text : {"trans_rv", " ZENKSEF->TRANS_RV ", "FIELD->TRANS_RV", "UPPER(TRANS_RV)",
                             "LEFT(TRANS_RV,9)+STR(2,1)"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(plat::callArea(a, &OpTable::dbCompile, std::string(text)), plat::kSuccess);
        // The block is copied out first because dbEvalBlock writes its value into the same
        // a->result.
        Item block = a->result;
        ASSERT_TRUE(block.isBlock());
        ASSERT_EQ(plat::callArea(a, &OpTable::dbEvalBlock, block), plat::kSuccess);
        EXPECT_EQ(a->result.asString(), "0000000002");
    }
    EXPECT_TRUE(errors.empty());
    // Positions in the messages count from 1. "UPPER(TRANS_RV" has 14 characters, so the missing
    // parenthesis is reported at 15, just past the end.
    const char* const bad[][2] = {
        {"NOSUCH", "Invalid expression: Unknown field: NOSUCH at 1"},
        {"OTHER->TRANS_RV", "Invalid expression: Unknown field: OTHER->TRANS_RV at 1"},
        {"UPPER(TRANS_RV", "Invalid expression: Unbalanced parenthesis at 15"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row[0]);
        errors.clear();
        EXPECT_EQ(plat::callArea(a, &OpTable::dbCompile, std::string(row[0])), plat::kFailure);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]->description, row[1]);
        EXPECT_EQ(errors[0]->operation, "dbCompile");
    }
}

} // namespace
