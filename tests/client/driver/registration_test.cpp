// Registration of ZENNTX and ZENCDX through RDDREGISTER, the shape of their
// tables, the operations that describe the driver, the inherited
// unsupported slots and dbSort's forward-only check.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/lock.h"
#include "tests/client/driver/driver_fixture.h"

namespace {

using drvtest::DriverFixture;
using plat::OpTable;

// The slots the driver leaves to the platform for good.
bool inheritedForGood(int slot) { return slot == 80 || slot == 81 || slot == 82 || (slot >= 86 && slot <= 92) || slot == 98; }

using AnyFn = void (*)();
// Turns a position into a function pointer by expanding the operation list once per entry, with i
// counting the expansions. The count goes up whether or not the entry matches, so slot 0 is the
// first entry and slot 2 the third. The number carried by the list itself is ignored, and a slot
// past the end gives null. The cast erases the differing signatures so that entries can be
// compared; the result must not be called through AnyFn.
AnyFn slotOf(const OpTable& t, int slot) {
    AnyFn out = nullptr;
    int i = 0;
#define ZEN_X(n, name, ...) if (i++ == slot) out = reinterpret_cast<AnyFn>(t.name);
    ZEN_WORKAREA_OPS(ZEN_X)
#undef ZEN_X
    return out;
}

TEST_F(DriverFixture, RegistersBothDriversWithTheirIdsAndTheDefaultsAsSuperTable) {
    // The ids must still be unset here, otherwise the later comparison with the registered drivers
    // would prove nothing about registration.
    EXPECT_EQ(zen::ntxDriverId(), zen::kNoDriverId);
    EXPECT_EQ(zen::cdxDriverId(), zen::kNoDriverId);
    registerBoth();
    plat::Driver* ntx = plat::findDriver("ZENNTX");
    plat::Driver* cdx = plat::findDriver("ZENCDX");
    ASSERT_TRUE(ntx && cdx);
    EXPECT_EQ(zen::ntxDriverId(), ntx->id);
    EXPECT_EQ(zen::cdxDriverId(), cdx->id);
    EXPECT_NE(ntx->id, cdx->id);

    const OpTable& def = plat::defaultOpTable();
    for (int slot = 0; slot < plat::kOpCount; ++slot) {
        // The super table has to be a pure copy of the defaults, because an own function found in
        // it would show that the two layers had been mixed.
        EXPECT_EQ(slotOf(zen::superTable(), slot), slotOf(def, slot)) << "super slot " << slot;
        // Empty own slots take the default; filled ones are the driver's.
        const AnyFn own = slotOf(zen::ownTable(true), slot);
        // Recomputes the merge by hand. For slot 80 the own entry is null, so the registered table
        // must hold the default; where the own entry is set, that pointer must win.
        EXPECT_EQ(slotOf(cdx->table, slot), own ? own : slotOf(def, slot)) << "slot " << slot;
        if (inheritedForGood(slot)) {
            EXPECT_EQ(own, nullptr) << "slot " << slot;
        }
        // The two tables differ in slot 38 only.
        if (slot == 38) {
            EXPECT_NE(slotOf(ntx->table, slot), slotOf(cdx->table, slot));
        } else {
            // The other table is checked only against this one, so together with the merge check
            // above it is covered in every slot but 38.
            EXPECT_EQ(slotOf(ntx->table, slot), slotOf(cdx->table, slot)) << "slot " << slot;
        }
    }
}

TEST_F(DriverFixture, TableFunctionReportsNinetyNineEntries) {
    // Calls each table function directly with a hand-built frame, without going through
    // registration. The arguments are, in order, the address for the count, the address for the
    // table, an empty item and the driver id.
    for (plat::NativeFn fn : {&zen::ZENNTX_GETFUNCTABLE, &zen::ZENCDX_GETFUNCTABLE}) {
        uint16_t count = 0;
        OpTable table;
        plat::Frame f;
        f.addArg(plat::addressItem(&count));
        f.addArg(plat::addressItem(&table));
        f.addArg(plat::Item());
        f.addArg(plat::Item::integer(7));
        fn(f);
        EXPECT_EQ(f.result().asInt(), 0);
        EXPECT_EQ(count, 99);
        // A dbSysName that differs from the default shows that the driver's own entries were laid
        // over the table, not just that the defaults were copied.
        EXPECT_NE(table.dbSysName, plat::defaultOpTable().dbSysName);
    }
    // Both calls passed 7, and each driver keeps its own id, so both report the same number here.
    EXPECT_EQ(zen::ntxDriverId(), 7);
    EXPECT_EQ(zen::cdxDriverId(), 7);
}

TEST_F(DriverFixture, TableFunctionWithoutATableAnswersOneAndStoresNoId) {
    for (plat::NativeFn fn : {&zen::ZENNTX_GETFUNCTABLE, &zen::ZENCDX_GETFUNCTABLE}) {
        // Starts at 5 so that a write to the count on the failing path would show up; a start of 0
        // could hide one.
        uint16_t count = 5;
        plat::Frame f;
        f.addArg(plat::addressItem(&count));
        f.addArg(plat::Item());
        f.addArg(plat::Item());
        f.addArg(plat::Item::integer(3));
        fn(f);
        EXPECT_EQ(f.result().asInt(), 1);
        EXPECT_EQ(count, 5);
    }
    EXPECT_EQ(zen::ntxDriverId(), zen::kNoDriverId);
    EXPECT_EQ(zen::cdxDriverId(), zen::kNoDriverId);
}

TEST_F(DriverFixture, ModuleCarriesFourPublicSymbols) {
    const plat::Module& m = zen::dozazeruModule();
    EXPECT_STREQ(m.name, "DOZAZERU");
    // Stops the test on a wrong size, since the loop below indexes four entries. The order of the
    // symbols is checked too.
    ASSERT_EQ(m.symbols.size(), 4u);
    const char* names[] = {"_ZENNTX", "ZENNTX_GETFUNCTABLE", "_ZENCDX", "ZENCDX_GETFUNCTABLE"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(m.symbols[i].name, names[i]);
        EXPECT_EQ(m.symbols[i].flags, plat::kSymPublic);
        EXPECT_NE(m.symbols[i].fn, nullptr);
    }
}

TEST_F(DriverFixture, NewAreasAndDriverNames) {
    registerBoth();
    zen::ZenWorkArea* cdx = newArea("ZENCDX", "C1");
    zen::ZenWorkArea* ntx = newArea("ZENNTX", "N1");
    ASSERT_TRUE(cdx && ntx);
    EXPECT_EQ(cdx->cdx, 1);
    EXPECT_STREQ(cdx->defaultExt, ".CDX");
    EXPECT_EQ(ntx->cdx, 0);
    EXPECT_STREQ(ntx->defaultExt, ".NTX");
    for (zen::ZenWorkArea* a : {cdx, ntx}) {
        EXPECT_EQ(a->currentOrder, zen::kNoOrder);
        // The OR is zero only when all three flag words are zero.
        EXPECT_EQ(a->flags1 | a->flags2 | a->flags3, 0);
        EXPECT_EQ(a->block, nullptr);
        EXPECT_EQ(a->recNo, 0);
    }
    std::string name;
    EXPECT_EQ(cdx->table->dbSysName(cdx, name), plat::kSuccess);
    EXPECT_EQ(name, "ZENCDX");
    EXPECT_EQ(ntx->table->dbSysName(ntx, name), plat::kSuccess);
    EXPECT_EQ(name, "ZENNTX");
    uint32_t size = 0;
    // The size is asked for with no area at all, so this operation must not touch its area
    // argument. The answer has to cover the whole driver struct, not just the platform's part of
    // it.
    EXPECT_EQ(cdx->table->dbStructSize(nullptr, &size), plat::kSuccess);
    EXPECT_EQ(size, sizeof(zen::ZenWorkArea));

    // An error raised for a ZENCDX area carries the driver's name.
    zen::raiseZenError(cdx, zen::kSubsysZen, zen::kErrInternal, zen::msg::kNone, zen::msg::kNone);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->subsystem, "ZENCDX");
}

TEST_F(DriverFixture, MemoFileAndReservedSlotsAreNotSupported) {
    zen::ZenWorkArea* a = newArea();
    ASSERT_TRUE(a);
    const OpTable& t = *a->table;
    plat::OpenInfo info;
    // The inherited slots run without the library lock.
    int lockedRaises = 0;
    plat::ErrorBlockGuard probe(plat::Item::block([&](std::span<plat::Item> args) {
        // The lock has to be sampled inside the block, while the error is being raised; after the
        // call returns, its state would say nothing about that moment.
        if (zen::libraryLock().heldByCaller()) ++lockedRaises;
        errors.push_back(plat::errorOf(args[0]));
        return plat::Item::logical(false);
    }));
    // A braced list is evaluated from left to right, so errors[i] belongs to results[i]; for
    // example, index 5 is dbReadHeader in both.
    const uint16_t results[] = {
        t.dbCloseMemoFile(a),         t.dbCreateMemoFile(a, &info), t.dbGetValueFile(a, 1, "f", 0),
        t.dbOpenMemoFile(a, &info),   t.dbPutValueFile(a, 1, "f", 0), t.dbReadHeader(a),
        t.dbWriteHeader(a),           t.dbReserved(a),
    };
    ASSERT_EQ(errors.size(), 8u);
    EXPECT_EQ(lockedRaises, 0);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(results[i], plat::kFailure) << i;
        EXPECT_EQ(errors[i]->description, "Operation not supported") << i;
        EXPECT_EQ(errors[i]->genCode, plat::kGenCodeUnsupported) << i;
        EXPECT_EQ(errors[i]->subsystem, "ZENCDX") << i;
    }
}

TEST_F(DriverFixture, SortOnAForwardOnlyAreaRaises1257UnderTheLockAndStops) {
    zen::ZenWorkArea* a = newArea();
    ASSERT_TRUE(a);
    // Starts false, so a block that never ran cannot pass for one that ran under the lock.
    bool lockHeld = false;
    plat::ErrorBlockGuard probe(plat::Item::block([&](std::span<plat::Item> args) {
        lockHeld = zen::libraryLock().heldByCaller();
        errors.push_back(plat::errorOf(args[0]));
        return plat::Item::logical(false);
    }));
    a->flags1 |= zen::kAreaForwardOnly;
    plat::SortInfo info;
    EXPECT_NE(a->table->dbSort(a, &info), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(lockHeld);
    // The lock must be released on the error path as well, or the caller would keep it after a
    // failed sort.
    EXPECT_FALSE(zen::libraryLock().heldByCaller());
    const plat::ErrorPtr& e = errors[0];
    EXPECT_EQ(e->subsystem, "ZENCDX");
    EXPECT_EQ(e->subCode, zen::kErrForwardOnly);
    // The zero general code tells this error from the platform's unsupported error, which is
    // expected further down once the flag is cleared.
    EXPECT_EQ(e->genCode, 0);
    // The trailing space is part of the expected text.
    EXPECT_EQ(e->description, "Invalid FORWARDONLY workarea operation ");
    EXPECT_EQ(e->operation, "");
    EXPECT_FALSE(e->canRetry || e->canSubstitute || e->canDefault);

    // Without the flag the sort reaches the platform (which does not sort).
    a->flags1 = 0;
    errors.clear();
    EXPECT_NE(a->table->dbSort(a, &info), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->genCode, plat::kGenCodeUnsupported);
}

// dbEval, dbTrans, dbTransRec and dbSort first resolve a pending relation
// through the area's own dbForceRel, under the library lock; when that
// fails the operation stops before the platform sees it.
TEST_F(DriverFixture, PendingRelationIsResolvedBeforeForwarding) {
    zen::ZenWorkArea* a = newArea();
    ASSERT_TRUE(a);
    // These are static because dbForceRel is a plain function pointer: only a lambda without
    // captures converts to one, and such a lambda can still reach static locals.
    static int forced;
    static bool lockHeld;
    static uint16_t answer;
    // A copy with one entry replaced. Pointing the area at it makes the driver find the counting
    // version while the other operations stay as registered, and the shared table is left
    // untouched.
    OpTable probe = *a->table;
    probe.dbForceRel = [](plat::WorkArea* area) -> uint16_t {
        ++forced;
        lockHeld = zen::libraryLock().heldByCaller();
        // The flag is cleared only on success, so a failed resolution leaves the relation pending
        // for the next call.
        if (answer == plat::kSuccess) zen::asZenArea(area)->relationPending = 0;
        return answer;
    };
    const OpTable* saved = a->table;
    a->table = &probe;

    using Call = uint16_t (*)(zen::ZenWorkArea*);
    // Each lambda builds its own info struct, which lives only for the duration of that call.
    const struct {
        const char* name;
        Call call;
    } cases[] = {
        {"dbEval", [](zen::ZenWorkArea* w) { plat::EvalInfo i; return w->table->dbEval(w, &i); }},
        {"dbTrans", [](zen::ZenWorkArea* w) { plat::TransInfo i; return w->table->dbTrans(w, &i); }},
        {"dbTransRec", [](zen::ZenWorkArea* w) { plat::TransInfo i; return w->table->dbTransRec(w, &i); }},
        {"dbSort", [](zen::ZenWorkArea* w) { plat::SortInfo i; return w->table->dbSort(w, &i); }},
    };
    // Makes three calls per operation. The first fails to resolve and takes forced from 0 to 1;
    // the second finds the relation still pending, resolves it and makes it 2; the third finds
    // nothing pending and leaves it at 2.
    for (const auto& c : cases) {
        forced = 0;
        errors.clear();
        a->relationPending = 1;
        answer = plat::kFailure;
        EXPECT_EQ(c.call(a), plat::kFailure) << c.name;
        EXPECT_EQ(forced, 1) << c.name;
        EXPECT_TRUE(lockHeld) << c.name;
        EXPECT_TRUE(errors.empty()) << c.name << ": the platform was reached";

        // Resolved: the platform's default runs (and does not support it).
        answer = plat::kSuccess;
        lockHeld = false;
        EXPECT_NE(c.call(a), plat::kSuccess) << c.name;
        EXPECT_EQ(forced, 2) << c.name;
        EXPECT_TRUE(lockHeld) << c.name;
        // The list was empty after the failed call, so this single error comes from the second
        // call.
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0]->genCode, plat::kGenCodeUnsupported) << c.name;

        // Nothing pending: no resolution.
        c.call(a);
        EXPECT_EQ(forced, 2) << c.name;
        EXPECT_FALSE(zen::libraryLock().heldByCaller());
    }
    a->table = saved;
}

TEST_F(DriverFixture, ForwardedSlotsReachThePlatformsDefaults) {
    zen::ZenWorkArea* a = newArea();
    ASSERT_TRUE(a);
    // The field goes in as "name" and is read back below as "NAME", so the default stores or
    // reports names in upper case. Field positions count from 1.
    EXPECT_EQ(a->table->dbAddField(a, drvtest::field("name", 'C', 5)), plat::kSuccess);
    uint16_t count = 0;
    EXPECT_EQ(a->table->dbFieldCount(a, &count), plat::kSuccess);
    EXPECT_EQ(count, 1);
    std::string name;
    EXPECT_EQ(a->table->dbFieldName(a, 1, name), plat::kSuccess);
    EXPECT_EQ(name, "NAME");
    EXPECT_EQ(a->table->dbAlias(a, name), plat::kSuccess);
    EXPECT_EQ(name, "T1");
}

} // namespace

namespace {

TEST_F(DriverFixture, RegistrationConnectsTheSessionAndTheEncodingsToTheWorkAreas) {
    zen::ZenWorkArea* a = newArea();
    ASSERT_TRUE(a);
    const zen::WorkAreaHooks& hooks = zen::workAreaHooks();
    // The hooks are called just below, so an unset one must end the test here.
    ASSERT_TRUE(hooks.platformArea && hooks.clearHotFlag && hooks.isClosing && hooks.rowsExpected);
    EXPECT_EQ(hooks.platformArea(a), a);
    // Sets two bits so that clearing one can be seen to leave the other: hot and shared go in,
    // shared alone comes out.
    a->flags1 = zen::kAreaHot | zen::kAreaShared;
    hooks.clearHotFlag(a);
    EXPECT_EQ(a->flags1, zen::kAreaShared);
    a->flags2 = zen::kArea2Closing;
    EXPECT_TRUE(hooks.isClosing(a));
    hooks.setRowsExpected(a, true);
    EXPECT_TRUE(hooks.rowsExpected(a));

    // With no code page set on the area, the lookup falls back to the active one. Once the area
    // has its own, that one wins, and the pointer comparison demands the very same object, not an
    // equal copy.
    EXPECT_EQ(zen::GetSBCDP(a, false), &zen::activeCodePage());
    a->codePage = zen::findCodePage(zen::kCp852);
    ASSERT_NE(a->codePage, nullptr);
    EXPECT_EQ(zen::GetSBCDP(a, false), a->codePage);
}

} // namespace
