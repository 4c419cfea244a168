// The script-level table functions against the in-memory driver: structure
// and fields, put and commit, seeks, flags and record numbers, locks,
// orders, and the break that a handler asks for while a slot raises.
#include <gtest/gtest.h>

#include "tests/platform/table_fixture.h"

namespace {

using plat::Item;
using zentest::MemFault;
using zentest::MemWhen;

// Every test starts with the rv table open under the alias ZENKSEF in area 1, and with no order
// controlling. The expected numbers all come from four records whose TRANS_RV values, in record
// order, end in 4, 2, 3 and 1. Record 3 is marked deleted. By the RV04 order the sequence is
// therefore 4, 2, 3, 1, and end of file is record 5.
class Funcs : public tabletest::TableFixture {
protected:
    // The base fixture has to be set up before the table is added, and the table has to exist
    // before openRv can open it. The last check stops a test early if the area number is not the
    // one that the lock and area tests rely on.
    void SetUp() override {
        TableFixture::SetUp();
        rv = &addRv();
        openRv();
        ASSERT_EQ(plat::SELECT("ZENKSEF"), 1);
    }
    // Points at the driver's own table, so a test can read stored rows and locks without going
    // through the work area. It is not owned here.
    zentest::MemTable* rv = nullptr;
};

// DBSTRUCT gives one row per field, each holding name, type, length and decimals. Rows count from
// 0 while field positions count from 1, so rows[1] is the field that FIELDPOS reports as 2.
TEST_F(Funcs, StructureAndFieldPositions) {
    Item s = plat::DBSTRUCT();
    auto rows = s.asArray();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 6u);
    auto ksef = (*rows)[1].asArray();
    ASSERT_EQ(ksef->size(), 4u);
    EXPECT_EQ((*ksef)[0].asString(), "NR_KSEF");
    EXPECT_EQ((*ksef)[1].asString(), "C");
    EXPECT_EQ((*ksef)[2].asInt(), 35);
    EXPECT_EQ((*ksef)[3].asInt(), 0);
    EXPECT_EQ((*(*rows)[3].asArray())[3].asInt(), 2);

    // The name lookup ignores case and surrounding spaces but needs the whole name: "NR_KSE" is
    // one letter short of a real field and answers 0. A position past the last field gives an
    // empty name, not an error.
    EXPECT_EQ(plat::FIELDPOS("nr_ksef"), 2);
    EXPECT_EQ(plat::FIELDPOS(" TRANS_RV "), 1);
    EXPECT_EQ(plat::FIELDPOS("NR_KSE"), 0);
    EXPECT_EQ(plat::FIELDPOS(""), 0);
    EXPECT_EQ(plat::FCOUNT(), 6);
    EXPECT_EQ(plat::FIELDNAME(3), "NR_ZEW");
    EXPECT_EQ(plat::FIELDNAME(9), "");
}

// Character values come back padded to the field's width, so a blank NR_KSEF is 35 spaces and "Z4"
// is followed by ten. Positions 0 and 7 lie just outside the six fields and answer NIL.
TEST_F(Funcs, FieldValuesOfEachType) {
    plat::DBGOTO(1);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "0000000004");
    EXPECT_EQ(plat::FIELDGET(2).asString(), std::string(35, ' '));
    EXPECT_EQ(plat::FIELDGET(3).asString(), "Z4" + std::string(10, ' '));
    EXPECT_DOUBLE_EQ(plat::FIELDGET(4).asDouble(), 1.5);
    EXPECT_EQ(plat::FIELDGET(5).asDate().julian, plat::Date::fromYmd(2026, 1, 4).julian);
    EXPECT_TRUE(plat::FIELDGET(6).asLogical());
    EXPECT_TRUE(plat::FIELDGET(0).isNil());
    EXPECT_TRUE(plat::FIELDGET(7).isNil());
    // At end of file the values are empty.
    plat::DBGOTO(99);
    // Going to record 99 of a four-record table ends on the phantom record LASTREC() + 1 = 5. Its
    // fields keep their type and width: ten spaces, an empty date, false.
    EXPECT_TRUE(plat::EOF_());
    EXPECT_EQ(plat::RECNO(), 5u);
    EXPECT_EQ(plat::FIELDGET(1).asString(), std::string(10, ' '));
    EXPECT_TRUE(plat::FIELDGET(5).asDate().empty());
    EXPECT_FALSE(plat::FIELDGET(6).asLogical());
}

// FIELDGET reads through the area and sees the pending value, while rv->text reads the stored row.
// Comparing the two shows that nothing reaches the table before dbFlush.
TEST_F(Funcs, PutStaysPendingUntilTheCommit) {
    plat::DBGOTO(1);
    Item put = plat::FIELDPUT(2, Item::string("NEW"));
    EXPECT_EQ(put.asString(), "NEW");
    EXPECT_EQ(plat::FIELDGET(2).asString(), "NEW" + std::string(32, ' '));
    EXPECT_EQ(rv->text(1, "NR_KSEF"), std::string(35, ' '));
    plat::DBCOMMIT();
    EXPECT_EQ(rv->text(1, "NR_KSEF"), "NEW" + std::string(32, ' '));
    EXPECT_EQ(mem.journal().back().op, "dbFlush");
    EXPECT_TRUE(errors.empty());

    // A wrong type raises for the area and puts nothing.
    EXPECT_TRUE(plat::FIELDPUT(4, Item::string("x")).isNil());
    // Field 4 is numeric, so a string is refused with an error that carries the driver's name as
    // its subsystem. The NIL result tells the caller that nothing was put.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->subsystem, "ZENCDX");
    EXPECT_TRUE(plat::FIELDPUT(9, Item::string("x")).isNil());
}

TEST_F(Funcs, AFailingCommitRaisesAndLeavesTheTableUnchanged) {
    plat::DBGOTO(1);
    // A fault rule holds the operation, which matching call it strikes, a text to match (empty
    // matches any), and the kind of failure. Here the error code and description follow too, and
    // must reach the handler unchanged.
    mem.addFault({"dbFlush", 1, "", MemFault::CommitFails, 1234, "Commit refused"});
    plat::FIELDPUT(2, Item::string("NEW"));
    plat::DBCOMMIT();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->subCode, 1234);
    EXPECT_EQ(errors[0]->description, "Commit refused");
    EXPECT_EQ(errors[0]->subsystem, "ZENCDX");
    EXPECT_EQ(rv->text(1, "NR_KSEF"), std::string(35, ' '));
    // A failed commit also drops the pending value: the area reads the stored blanks again, so a
    // caller that wants to retry has to put the value once more before the next commit.
    EXPECT_EQ(plat::FIELDGET(2).asString(), std::string(35, ' '));
    // The next commit goes through.
    plat::FIELDPUT(2, Item::string("AGAIN"));
    plat::DBCOMMIT();
    EXPECT_EQ(rv->text(1, "NR_KSEF"), "AGAIN" + std::string(30, ' '));
}

// The cases share one open area and run in sequence, so each seek starts from wherever the
// previous one ended. That must not influence the result.
TEST_F(Funcs, SeeksFoundMissedAndSoft) {
    EXPECT_EQ(plat::ORDSETFOCUS(Item::string("RV04")), "");
    struct Case {
        const char* key;
        bool soft;
        bool found;
        bool eof;
        uint32_t recNo;
    };
    // A key longer than the field cannot match. "00000000025" sorts between the keys ending in 2
    // and 3, so a plain seek ends at record 5 and a soft one stops on record 3. For "0000000009"
    // there is no greater key, so even the soft seek ends at end of file. A soft landing still
    // counts as not found.
    const Case cases[] = {
        {"0000000002", false, true, false, 2},
        {"0000000001", false, true, false, 4},
        {"000000000", false, true, false, 4},   // a leading part finds the first match
        {"0000000009", false, false, true, 5},  // a miss: end of file, LASTREC()+1
        {"00000000025", false, false, true, 5},
        {"00000000025", true, false, false, 3}, // soft: the next greater key
        {"0000000009", true, false, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Soft seeking is taken from the global settings, not from an argument of DBSEEK, so it is
        // set anew for each case.
        plat::settings().softSeek = c.soft;
        EXPECT_EQ(plat::DBSEEK(Item::string(c.key)), c.found);
        EXPECT_EQ(plat::FOUND(), c.found);
        EXPECT_EQ(plat::EOF_(), c.eof);
        EXPECT_EQ(plat::RECNO(), c.recNo);
    }
    EXPECT_EQ(plat::LASTREC(), 4u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Funcs, DeletedRowsAreVisibleUnlessTheSettingHidesThem) {
    plat::ORDSETFOCUS(Item::string("RV04"));
    EXPECT_TRUE(plat::DBSEEK(Item::string("0000000003")));
    EXPECT_TRUE(plat::DELETED());
    // The setting acts on an area that is already open. With it on, the same key that was found a
    // moment ago becomes an ordinary miss, and DELETED() is false because the area now stands at
    // end of file.
    plat::settings().deleted = true;
    EXPECT_FALSE(plat::DBSEEK(Item::string("0000000003")));
    EXPECT_TRUE(plat::EOF_());
    EXPECT_FALSE(plat::DELETED());
    plat::DBGOTO(2);
    EXPECT_FALSE(plat::DELETED());
}

// Locks are kept per record number with the name of their owner, and that owner is derived from
// the area number. Unlocking releases the area's own locks and leaves those of others in place.
TEST_F(Funcs, RecordLocksHaveAnOwner) {
    plat::DBGOTO(2);
    EXPECT_TRUE(plat::RLOCK());
    EXPECT_EQ(rv->locks.at(2), zentest::areaOwner(1));
    plat::DBUNLOCK();
    EXPECT_TRUE(rv->locks.empty());

    rv->locks[4] = "OTHER";
    plat::DBGOTO(4);
    EXPECT_FALSE(plat::RLOCK());
    plat::DBUNLOCK();
    EXPECT_EQ(rv->locks.at(4), "OTHER");

    // The count of a rule starts when the rule is added, so the earlier RLOCK calls do not use it
    // up. The first RLOCK after this line is refused although record 1 is free, and the second is
    // granted. A refusal is an ordinary answer and raises no error.
    mem.addFault({"dbLock", 1, "", MemFault::LockRefused});
    plat::DBGOTO(1);
    EXPECT_FALSE(plat::RLOCK());
    EXPECT_TRUE(plat::RLOCK());
    EXPECT_TRUE(errors.empty());

    // Closing releases the area's locks.
    plat::DBCLOSEAREA();
    // The remaining lock is the one held by OTHER on record 4; the area's own lock on record 1
    // went with the close.
    EXPECT_EQ(rv->locks.size(), 1u);
}

TEST_F(Funcs, AnExclusiveAreaIsAlwaysGrantedItsLock) {
    plat::DBCLOSEAREA();
    // The fifth argument is the shared flag. With false the area is exclusive, and RLOCK succeeds
    // even though record 1 is entered as locked by someone else.
    plat::DBUSEAREA(true, "ZENCDX", "rv", "EXCL", false, false);
    rv->locks[1] = "OTHER";
    plat::DBGOTO(1);
    EXPECT_TRUE(plat::RLOCK());
}

// After the open the orders are in the list but none of them controls, which is why the position
// is 0 and the names are empty. ORDSETFOCUS answers the order that was controlling before the
// call, so each expected value is the result of the preceding step.
TEST_F(Funcs, OrdersOfTheStructuralBagAreActiveAfterOpen) {
    EXPECT_EQ(plat::INDEXORD(), 0);
    EXPECT_EQ(plat::ORDNAME(), "");
    EXPECT_EQ(plat::INDEXKEY(plat::INDEXORD()), "");
    EXPECT_EQ(plat::ORDSETFOCUS(Item::string("rv04")), "");
    EXPECT_EQ(plat::ORDNAME(), "RV04");
    EXPECT_EQ(plat::INDEXORD(), 1);
    EXPECT_EQ(plat::INDEXKEY(plat::INDEXORD()), "TRANS_RV");
    EXPECT_EQ(plat::ORDSETFOCUS(Item::string("RV06")), "RV04");
    EXPECT_EQ(plat::INDEXORD(), 2);
    // INDEXKEY(0) asks for the controlling order, here RV06. The same call gave an empty string
    // above, while no order was controlling.
    EXPECT_EQ(plat::INDEXKEY(0), "NR_KSEF");
    // An unknown tag, and one of a bag that is not active, change nothing.
    EXPECT_EQ(plat::ORDSETFOCUS(Item::string("NOPE")), "RV06");
    EXPECT_EQ(plat::ORDSETFOCUS(Item::string("ZEW")), "RV06");
    EXPECT_EQ(plat::ORDNAME(), "RV06");
    EXPECT_EQ(plat::ORDSETFOCUS(), "RV06");
    // Number 0 switches back to natural order, whereas the call without an argument just above
    // merely asks and changes nothing.
    EXPECT_EQ(plat::ORDSETFOCUS(Item::integer(0)), "RV06");
    EXPECT_EQ(plat::INDEXORD(), 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Funcs, WithoutAutoOpenNoOrderIsActive) {
    plat::DBCLOSEAREA();
    // The setting is read when the table is opened, so the area is closed first and opened again
    // afterwards. RV04 is then not in the active list and cannot be given the focus.
    plat::settings().autoOpen = false;
    openRv();
    EXPECT_EQ(plat::ORDSETFOCUS(Item::string("RV04")), "");
    // ORDSETFOCUS answers an empty string in either outcome here, since nothing was controlling
    // before. These two checks are what show that the focus was not set.
    EXPECT_EQ(plat::ORDNAME(), "");
    EXPECT_EQ(plat::INDEXORD(), 0);
}

TEST_F(Funcs, WithoutAnOpenAreaTheFunctionsAnswerNeutralValues) {
    // Area 5 has no table. The neutral answers differ by function: NIL for values, 0 for positions
    // and record numbers, and an empty array, not NIL, for DBSTRUCT. EOF_ is the one that answers
    // true, so a loop that runs until end of file stops at once.
    plat::DBSELECTAREA(uint16_t{5});
    EXPECT_TRUE(plat::FIELDGET(1).isNil());
    EXPECT_TRUE(plat::FIELDPUT(1, Item::string("x")).isNil());
    EXPECT_EQ(plat::FIELDPOS("TRANS_RV"), 0);
    EXPECT_TRUE(plat::DBSTRUCT().asArray()->empty());
    EXPECT_FALSE(plat::DBSEEK(Item::string("x")));
    EXPECT_FALSE(plat::FOUND());
    EXPECT_TRUE(plat::EOF_());
    EXPECT_FALSE(plat::DELETED());
    EXPECT_EQ(plat::RECNO(), 0u);
    EXPECT_EQ(plat::LASTREC(), 0u);
    EXPECT_FALSE(plat::RLOCK());
    plat::DBUNLOCK();
    plat::DBCOMMIT();
    plat::DBCLOSEAREA();
    EXPECT_EQ(plat::ORDSETFOCUS(Item::string("RV04")), "");
    EXPECT_EQ(plat::ORDNAME(), "");
    EXPECT_EQ(plat::INDEXKEY(0), "");
    EXPECT_EQ(plat::INDEXORD(), 0);
    EXPECT_TRUE(errors.empty());
}

// Each function throws a break that its handler asked for while the slot
// raised, after the slot has returned.
TEST_F(Funcs, ABreakAskedForInsideASlotUnwindsAtTheScriptFunction) {
    // The op is used twice: as the operation the fault strikes, and as the name expected in the
    // last journal entry.
    struct Case {
        const char* op;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"dbSeek", [] { plat::DBSEEK(Item::string("0000000002")); }},
        {"PutValue", [] { plat::FIELDPUT(2, Item::string("X")); }},
        {"dbFlush", [] { plat::DBCOMMIT(); }},
        {"OrdListFocus", [] { plat::ORDSETFOCUS(Item::string("RV06")); }},
        {"dbLock", [] { plat::RLOCK(); }},
        {"dbUnlock", [] { plat::DBUNLOCK(); }},
        {"dbGoTo", [] { plat::DBGOTO(1); }},
        {"GetValue", [] { plat::FIELDGET(1); }},
        {"dbRecCount", [] { plat::LASTREC(); }},
        {"OrderInfo", [] { plat::ORDNAME(); }},
    };
    // The order is set before breakOnError is switched on, so the preparation itself cannot throw.
    // From there on the handler answers an error with a request to break.
    plat::ORDSETFOCUS(Item::string("RV04"));
    breakOnError = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        errors.clear();
        mem.clearJournal();
        mem.addFault({c.op, 1, "", MemFault::RaiseArea});
        try {
            c.call();
            ADD_FAILURE() << "no break";
        } catch (const plat::BreakUnwind& b) {
            // The thrown value carries the very error object that the handler recorded, not a
            // copy.
            EXPECT_EQ(plat::errorOf(b.value), errors.at(0));
        }
        // A break left pending would be thrown by the next table function, which had no error of
        // its own.
        EXPECT_FALSE(plat::breakPending());
        // The slot ran to its end and answered failure.
        ASSERT_FALSE(mem.journal().empty());
        // The failing slot is the last journal entry, so the function called nothing more on the
        // driver before it threw.
        EXPECT_EQ(mem.journal().back().op, c.op);
        EXPECT_EQ(mem.journal().back().status, plat::kFailure);
    }
}

// A slot that raises through the area's error operation and fails, with
// any slot's parameters.
template <class... A>
uint16_t raisingSlot(plat::WorkArea* area, A...) {
    // The subsystem is set to "SLOT" on purpose: raiseForArea replaces it with the driver's name,
    // which the test below checks. The open parameter list lets the template be assigned to a slot
    // of any signature.
    plat::ErrorPtr e = plat::makeError();
    e->subsystem = "SLOT";
    plat::raiseForArea(area, e);
    return plat::kFailure;
}

// Every script-level table function, over each slot it calls.
TEST_F(Funcs, EveryTableFunctionThrowsTheBreakWhenItsSlotReturns) {
    using plat::OpTable;
    // Each case replaces one slot and then calls the function. A function that uses several slots
    // has a case for each: in "DBSEEK found" the seek itself goes through and the error comes from
    // the dbFound call after it.
    struct Case {
        const char* function;
        std::function<void(OpTable&)> patch;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"DBSTRUCT", [](OpTable& t) { t.dbFieldInfo = raisingSlot; }, [] { plat::DBSTRUCT(); }},
        {"DBSTRUCT count", [](OpTable& t) { t.dbFieldCount = raisingSlot; }, [] { plat::DBSTRUCT(); }},
        {"FIELDPOS", [](OpTable& t) { t.dbFieldName = raisingSlot; }, [] { plat::FIELDPOS("NR_KSEF"); }},
        {"FIELDNAME", [](OpTable& t) { t.dbFieldName = raisingSlot; }, [] { plat::FIELDNAME(1); }},
        {"FCOUNT", [](OpTable& t) { t.dbFieldCount = raisingSlot; }, [] { plat::FCOUNT(); }},
        {"FIELDGET", [](OpTable& t) { t.GetValue = raisingSlot; }, [] { plat::FIELDGET(1); }},
        {"FIELDPUT", [](OpTable& t) { t.PutValue = raisingSlot; }, [] { plat::FIELDPUT(1, Item::string("x")); }},
        {"DBCOMMIT", [](OpTable& t) { t.dbFlush = raisingSlot; }, [] { plat::DBCOMMIT(); }},
        {"DBSEEK", [](OpTable& t) { t.dbSeek = raisingSlot; }, [] { plat::DBSEEK(Item::string("0000000002")); }},
        {"DBSEEK found", [](OpTable& t) { t.dbFound = raisingSlot; }, [] { plat::DBSEEK(Item::string("0000000002")); }},
        {"FOUND", [](OpTable& t) { t.dbFound = raisingSlot; }, [] { plat::FOUND(); }},
        {"EOF", [](OpTable& t) { t.dbEof = raisingSlot; }, [] { plat::EOF_(); }},
        {"BOF", [](OpTable& t) { t.dbBof = raisingSlot; }, [] { plat::BOF(); }},
        {"DELETED", [](OpTable& t) { t.dbDeleted = raisingSlot; }, [] { plat::DELETED(); }},
        {"RECNO", [](OpTable& t) { t.dbRecNo = raisingSlot; }, [] { plat::RECNO(); }},
        {"LASTREC", [](OpTable& t) { t.dbRecCount = raisingSlot; }, [] { plat::LASTREC(); }},
        {"DBGOTOP", [](OpTable& t) { t.dbGoTop = raisingSlot; }, [] { plat::DBGOTOP(); }},
        {"DBGOBOTTOM", [](OpTable& t) { t.dbGoBottom = raisingSlot; }, [] { plat::DBGOBOTTOM(); }},
        {"DBSKIP", [](OpTable& t) { t.dbSkip = raisingSlot; }, [] { plat::DBSKIP(); }},
        {"DBDELETE", [](OpTable& t) { t.dbDelete = raisingSlot; }, [] { plat::DBDELETE(); }},
        {"DBRECALL", [](OpTable& t) { t.dbRecall = raisingSlot; }, [] { plat::DBRECALL(); }},
        {"DBAPPEND", [](OpTable& t) { t.dbAppend = raisingSlot; }, [] { plat::DBAPPEND(); }},
        {"RLOCK", [](OpTable& t) { t.dbLock = raisingSlot; }, [] { plat::RLOCK(); }},
        {"FLOCK", [](OpTable& t) { t.dbLock = raisingSlot; }, [] { plat::FLOCK(); }},
        {"DBUNLOCK", [](OpTable& t) { t.dbUnlock = raisingSlot; }, [] { plat::DBUNLOCK(); }},
        {"ORDSETFOCUS", [](OpTable& t) { t.OrdListFocus = raisingSlot; }, [] { plat::ORDSETFOCUS(Item::string("RV04")); }},
        {"ORDNAME", [](OpTable& t) { t.OrderInfo = raisingSlot; }, [] { plat::ORDNAME(); }},
        {"ORDKEY", [](OpTable& t) { t.OrderInfo = raisingSlot; }, [] { plat::ORDKEY(); }},
        {"INDEXKEY", [](OpTable& t) { t.OrderInfo = raisingSlot; }, [] { plat::INDEXKEY(0); }},
        {"INDEXORD", [](OpTable& t) { t.OrderInfo = raisingSlot; }, [] { plat::INDEXORD(); }},
        {"DBSETFILTER", [](OpTable& t) { t.oraSetFilter = raisingSlot; }, [] { plat::DBSETFILTER(Item(), "TRANS_RV = '1'"); }},
        {"DBCLEARFILTER", [](OpTable& t) { t.dbClearFilter = raisingSlot; }, [] { plat::DBCLEARFILTER(); }},
        {"DBFILTER", [](OpTable& t) { t.dbFilterText = raisingSlot; }, [] { plat::DBFILTER(); }},
        {"DBSETFILTER compile", [](OpTable& t) { t.dbCompile = raisingSlot; }, [] { plat::DBSETFILTER(Item(), "OK"); }},
        {"DBSETRELATION", [](OpTable& t) { t.dbSetRel = raisingSlot; },
         [] { plat::DBSETRELATION(Item::string("ZENKSEF"), Item(), "TRANS_RV"); }},
        {"DBCLEARRELATION", [](OpTable& t) { t.dbClearRel = raisingSlot; }, [] { plat::DBCLEARRELATION(); }},
        {"DBRELATION", [](OpTable& t) { t.dbRelText = raisingSlot; }, [] { plat::DBRELATION(1); }},
        {"DBRSELECT", [](OpTable& t) { t.dbRelArea = raisingSlot; }, [] { plat::DBRSELECT(1); }},
        {"DBLOCATE set", [](OpTable& t) { t.dbSetLocate = raisingSlot; }, [] { plat::DBLOCATE(Item::string("OK")); }},
        {"DBLOCATE", [](OpTable& t) { t.dbLocate = raisingSlot; }, [] { plat::DBLOCATE(Item::string("OK")); }},
        {"DBCONTINUE", [](OpTable& t) { t.dbLocate = raisingSlot; }, [] { plat::DBCONTINUE(); }},
        {"ORDSCOPE", [](OpTable& t) { t.OrderInfo = raisingSlot; }, [] { plat::ORDSCOPE(0, Item::string("1")); }},
        {"ORDCONDSET", [](OpTable& t) { t.OrdCondition = raisingSlot; }, [] { plat::ORDCONDSET({}); }},
        {"ORDCREATE", [](OpTable& t) { t.OrdCreate = raisingSlot; }, [] { plat::ORDCREATE("", "T", "TRANS_RV"); }},
        {"ORDBAGNAME", [](OpTable& t) { t.OrderInfo = raisingSlot; }, [] { plat::ORDBAGNAME(Item()); }},
        {"ORDNUMBER", [](OpTable& t) { t.OrderInfo = raisingSlot; }, [] { plat::ORDNUMBER(Item::string("RV04")); }},
        {"ORDCOUNT", [](OpTable& t) { t.OrderInfo = raisingSlot; }, [] { plat::ORDCOUNT(); }},
        {"DBORDERINFO", [](OpTable& t) { t.OrderInfo = raisingSlot; }, [] { plat::DBORDERINFO(5); }},
        {"DBUSEAREA", [](OpTable& t) { t.dbOpenArea = raisingSlot; },
         [] { plat::DBUSEAREA(true, "ZENCDX", "rv", "SECOND", true, false); }},
        // Last: the area is gone afterwards.
        {"DBCLOSEAREA", [](OpTable& t) { t.dbCloseArea = raisingSlot; }, [] { plat::DBCLOSEAREA(); }},
    };
    plat::Driver* d = plat::findDriver("ZENCDX");
    ASSERT_NE(d, nullptr);
    // The slot table belongs to the driver, and an open area calls through it, so a patch takes
    // effect without reopening. The copy is put back before each case, so that a single slot is
    // replaced at a time, and again after the loop, so that the fixture ends with the real slots.
    const OpTable saved = d->table;
    breakOnError = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        errors.clear();
        d->table = saved;
        c.patch(d->table);
        // A case may leave another area selected, as opening SECOND in a new area can, so the
        // table is selected by its alias each time.
        plat::DBSELECTAREA("ZENKSEF");
        try {
            c.call();
            ADD_FAILURE() << "no break";
        } catch (const plat::BreakUnwind& b) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(plat::errorOf(b.value), errors[0]);
            EXPECT_EQ(errors[0]->subsystem, "ZENCDX");
        }
        EXPECT_FALSE(plat::breakPending());
    }
    d->table = saved;
    // No area is left: the refused open of SECOND kept none, and DBCLOSEAREA released its area
    // although the close slot raised and failed.
    EXPECT_TRUE(plat::openAreas().empty());
}

// The driver (or the client) calls platform functions while it finishes a
// failed operation: NETERR by name, a table function. Neither throws the
// break the handler asked for; the table function the program called does,
// once the driver has returned.
TEST_F(Funcs, PlatformFunctionsTheDriverCallsLeaveTheBreakToTheOuterFunction) {
    // callFunction looks a function up by name, so NETERR has to be registered before the hook can
    // reach it.
    plat::registerSymbol({"NETERR", &plat::netErrNative, plat::kSymPublic});
    plat::ORDSETFOCUS(Item::string("RV04"));
    breakOnError = true;
    mem.addFault({"dbSeek", 1, "", MemFault::RaiseArea});
    std::vector<std::string> inside;
    // The hook runs after the seek has raised, while the break is already pending. All three
    // entries must appear in order: a break thrown from NETERR or FIELDGET would cut the list
    // short and unwind through the driver.
    mem.addHook({"dbSeek", 1, "", MemWhen::After, [&inside] {
                     plat::Frame f;
                     f.addArg(Item::logical(true));
                     inside.push_back(plat::callFunction("NETERR", f) ? "NETERR set" : "no NETERR");
                     inside.push_back(plat::FIELDGET(1).asString());
                     inside.push_back("driver finished");
                 }});
    EXPECT_THROW(plat::DBSEEK(Item::string("0000000002")), plat::BreakUnwind);
    // FIELDGET still reads "0000000004", the key of record 1, so the failed seek did not move the
    // area.
    EXPECT_EQ(inside, (std::vector<std::string>{"NETERR set", "0000000004", "driver finished"}));
    EXPECT_TRUE(plat::NETERR());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(plat::breakPending());
    // Nothing is left pending for the next function.
    breakOnError = false;
    EXPECT_TRUE(plat::DBSEEK(Item::string("0000000002")));
}

// A slot whose driver has the platform close its own area while the slot
// runs (as the client releases every remote area when its connection
// drops), then fails.
int g_closingSlotCalls = 0;
// The area number is read before the close, and the area is not touched afterwards, because
// closing ends its life while this slot is still running.
uint16_t closesItsOwnArea(plat::WorkArea* area) {
    ++g_closingSlotCalls;
    plat::closeArea(area->areaNo);
    return plat::kFailure;
}
template <class... A>
uint16_t closingSlot(plat::WorkArea* area, A...) {
    return closesItsOwnArea(area);
}

// The function that was working on the area calls nothing more on it and
// answers its neutral value; the area is closed and released once.
TEST_F(Funcs, AnAreaClosedInTheMiddleOfAFunctionIsNotUsedAfterwards) {
    using plat::OpTable;
    // FIELDGET and FIELDPUT are struck in dbFieldCount, the call they make before the value slot.
    // The area is thus gone by the time they would read or write the field.
    struct Case {
        const char* function;
        std::function<void(OpTable&)> patch;
        std::function<bool()> call; // true: the neutral answer
    };
    const Case cases[] = {
        {"DBSEEK", [](OpTable& t) { t.dbSeek = closingSlot; },
         [] { return !plat::DBSEEK(Item::string("0000000002")); }},
        {"DBSTRUCT", [](OpTable& t) { t.dbFieldInfo = closingSlot; },
         [] { return plat::DBSTRUCT().asArray()->empty(); }},
        {"FIELDPOS", [](OpTable& t) { t.dbFieldName = closingSlot; }, [] { return plat::FIELDPOS("OK") == 0; }},
        {"FIELDGET", [](OpTable& t) { t.dbFieldCount = closingSlot; }, [] { return plat::FIELDGET(1).isNil(); }},
        {"FIELDPUT", [](OpTable& t) { t.dbFieldCount = closingSlot; },
         [] { return plat::FIELDPUT(1, Item::string("x")).isNil(); }},
        {"RLOCK", [](OpTable& t) { t.dbLock = closingSlot; }, [] { return !plat::RLOCK(); }},
        {"DBCOMMIT", [](OpTable& t) { t.dbFlush = closingSlot; }, [] { plat::DBCOMMIT(); return true; }},
    };
    plat::Driver* d = plat::findDriver("ZENCDX");
    ASSERT_NE(d, nullptr);
    const OpTable saved = d->table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        d->table = saved;
        // The previous case closed the area, so it is opened again, with the original slots
        // already restored. The journal is cleared after that, which keeps the opening out of the
        // counts.
        if (plat::SELECT("ZENKSEF") == 0) plat::DBUSEAREA(true, "ZENCDX", "rv", "ZENKSEF", true, false);
        ASSERT_EQ(plat::SELECT("ZENKSEF"), 1);
        mem.clearJournal();
        c.patch(d->table);
        g_closingSlotCalls = 0;
        EXPECT_TRUE(c.call());
        // One call is enough to end the function. FIELDPOS and DBSTRUCT, which ask field by field,
        // must not go on to the next field once the area is gone.
        EXPECT_EQ(g_closingSlotCalls, 1);
        EXPECT_TRUE(plat::openAreas().empty());
        EXPECT_EQ(mem.count("dbCloseArea"), 1);
        // None of these may run on the closed area. The close is counted once, so the function
        // does not close it a second time when the slot returns failure.
        EXPECT_EQ(mem.count("dbFlush") + mem.count("GetValue") + mem.count("PutValue"), 0);
    }
    d->table = saved;
    EXPECT_TRUE(errors.empty());
}

TEST_F(Funcs, ANetErrorKeepsItsOwnSubsystem) {
    plat::ORDSETFOCUS(Item::string("RV04"));
    // The rule counts seeks for this key and no other. The first seek is match one, the seek for
    // the key ending in 2 does not count, and the third seek is match two and fails. The fourth
    // goes through again.
    mem.addFault({"dbSeek", 2, "0000000001", MemFault::RaiseNet});
    EXPECT_TRUE(plat::DBSEEK(Item::string("0000000001")));
    EXPECT_TRUE(plat::DBSEEK(Item::string("0000000002")));
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(plat::DBSEEK(Item::string("0000000001")));
    ASSERT_EQ(errors.size(), 1u);
    // Errors raised for the area get the driver's name as subsystem; a network error keeps "NET",
    // so a handler can tell the two apart.
    EXPECT_EQ(errors[0]->subsystem, "NET");
    EXPECT_EQ(errors[0]->subCode, 1301);
    EXPECT_EQ(errors[0]->operation, "dbSeek");
    EXPECT_TRUE(plat::DBSEEK(Item::string("0000000001")));
}

TEST_F(Funcs, HooksChangeRowsBetweenOperations) {
    plat::ORDSETFOCUS(Item::string("RV04"));
    ASSERT_TRUE(plat::DBSEEK(Item::string("0000000001")));
    // The change is made between the grant of the lock and the return to the caller, as if another
    // user had written just before. The value read before the lock is then out of date, and the
    // row has to be read again once the lock is held.
    mem.addHook({"dbLock", 1, "", MemWhen::After, [this] { rv->set(4, "NR_KSEF", Item::string("TAKEN")); }});
    EXPECT_EQ(plat::FIELDGET(2).asString(), std::string(35, ' '));
    EXPECT_TRUE(plat::RLOCK());
    EXPECT_EQ(plat::FIELDGET(2).asString(), "TAKEN" + std::string(30, ' '));
    const std::vector<std::string> ops = mem.ops();
    std::vector<std::string> tail(ops.end() - 3, ops.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"GetValue", "dbLock", "GetValue"}));
    // The second entry from the end is the lock, and its argument is the locked record's number as
    // text.
    EXPECT_EQ(mem.journal()[mem.journal().size() - 2].arg, "4");
}

TEST_F(Funcs, AStaleOrderMissesWhatWasWrittenAfterTheOpen) {
    plat::ORDSETFOCUS(Item::string("RV04"));
    ASSERT_TRUE(plat::DBSEEK(Item::string("0000000001")));
    plat::FIELDPUT(2, Item::string(ksef('9')));
    plat::DBCOMMIT();
    plat::ORDSETFOCUS(Item::string("RV06"));
    // The rule's text names the controlling order here, where the network test gives the seek key.
    // For one seek the order answers with its old keys, so the value just committed to record 4 is
    // missed; the next seek finds it.
    mem.addFault({"dbSeek", 1, "RV06", MemFault::StaleOrder});
    EXPECT_FALSE(plat::DBSEEK(Item::string(ksef('9'))));
    EXPECT_TRUE(plat::EOF_());
    EXPECT_TRUE(plat::DBSEEK(Item::string(ksef('9'))));
    EXPECT_EQ(plat::RECNO(), 4u);
    // The old number is still found through the stale keys.
    mem.addFault({"dbSeek", 0, "RV06", MemFault::StaleOrder});
    EXPECT_TRUE(plat::DBSEEK(Item::string(ksef('2'))));
    EXPECT_TRUE(errors.empty());
}

// NETERR answers the flag as it was before the call, and an argument then sets the new value. That
// is why setting it to true answers false, and clearing it by name answers true.
TEST_F(Funcs, NetErrFlagByNameAndDirectly) {
    EXPECT_FALSE(plat::NETERR());
    EXPECT_FALSE(plat::NETERR(true));
    EXPECT_TRUE(plat::NETERR());
    plat::Frame f;
    f.addArg(Item::logical(false));
    plat::netErrNative(f);
    EXPECT_TRUE(f.result().asLogical());
    EXPECT_FALSE(plat::NETERR());
    plat::Frame query;
    plat::netErrNative(query);
    EXPECT_FALSE(query.result().asLogical());
}

TEST_F(Funcs, FaultRulesCountOnlyTheCallsTheyMatch) {
    // The text is compared without regard to case or trailing spaces, so "rv06 " matches RV06. A
    // count of 2 strikes the second match alone, while the 0 in the next rule strikes each match.
    mem.addFault({"OrdListFocus", 2, "rv06 ", MemFault::RaiseArea});
    mem.addFault({"dbGoTo", 0, "3", MemFault::RaiseArea});
    plat::ORDSETFOCUS(Item::string("RV04"));
    plat::ORDSETFOCUS(Item::string("RV06"));
    plat::ORDSETFOCUS(Item::string("RV04"));
    EXPECT_TRUE(errors.empty());
    plat::ORDSETFOCUS(Item::string("RV06"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->operation, "OrdListFocus");
    plat::ORDSETFOCUS(Item::string("RV06"));
    // The third RV06 call raises nothing, as the rule was used up by the second. The two moves to
    // record 3 then bring the total from one error to three.
    EXPECT_EQ(errors.size(), 1u);

    plat::DBGOTO(2);
    plat::DBGOTO(3);
    plat::DBGOTO(3);
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(plat::RECNO(), 2u); // a failed move stays where it was
}

// The slot is called directly through callArea. The bag's order is appended after the two that are
// already active, which gives it position 3.
TEST_F(Funcs, AnotherBagJoinsTheActiveListThroughOrdListAdd) {
    plat::WorkArea* a = plat::currentArea();
    plat::OrderInfo add;
    add.bag = Item::string("extra");
    EXPECT_EQ(plat::callArea(a, &plat::OpTable::OrdListAdd, &add), plat::kSuccess);
    EXPECT_EQ(plat::ORDNAME(), "ZEW"); // no order was controlling: the bag's first one is
    EXPECT_EQ(plat::INDEXORD(), 3);
    EXPECT_EQ(plat::ORDSETFOCUS(Item::string("rv04")), "ZEW");
    add.bag = Item::string("NOBAG");
    EXPECT_EQ(plat::callArea(a, &plat::OpTable::OrdListAdd, &add), plat::kFailure);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->subsystem, "ZENCDX");
}

// In natural order the top is record 1. By RV04 the sequence is 4, 2, 3, 1, so the top is record
// 4, one skip leads to 2, and the bottom is record 1. Skipping past the bottom ends on 5, but
// skipping back from the top sets BOF and stays on record 4.
TEST_F(Funcs, NavigationFollowsTheControllingOrder) {
    plat::DBGOTOP();
    EXPECT_EQ(plat::RECNO(), 1u);
    plat::ORDSETFOCUS(Item::string("RV04"));
    plat::DBGOTOP();
    EXPECT_EQ(plat::RECNO(), 4u);
    plat::DBSKIP();
    EXPECT_EQ(plat::RECNO(), 2u);
    plat::DBGOBOTTOM();
    EXPECT_EQ(plat::RECNO(), 1u);
    plat::DBSKIP();
    EXPECT_TRUE(plat::EOF_());
    EXPECT_EQ(plat::RECNO(), 5u);
    plat::DBGOTOP();
    plat::DBSKIP(-1);
    EXPECT_TRUE(plat::BOF());
    EXPECT_EQ(plat::RECNO(), 4u);
}

} // namespace
