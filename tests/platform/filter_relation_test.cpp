// Filters, locate, relations, scopes and order creation through the
// platform's table functions and default operations, on the in-memory
// driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/strfuncs.h"
#include "tests/platform/table_fixture.h"

namespace {

using plat::Item;
using plat::OpTable;

// ZENKSEF is the selected parent table and CUST the child that relations move. Parent records 1 to
// 4 carry the keys 4, 2, 3 and 1, so record order and key order differ and each test can show
// which of them a move followed.
class Roads : public tabletest::TableFixture {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        addRv();
        // No row has key 0000000003, so parent record 3 has no child. Key 0000000004 sits in
        // record 3, so looking up by key and by record number lead to different names.
        zentest::MemTable& c = mem.addTable("cust", {{"TRANS_RV", 'C', 10, 0}, {"NAME", 'C', 10, 0}});
        c.orders = {{"CUST", "CUST", "TRANS_RV"}};
        c.addRow({Item::string("0000000001"), Item::string("one")});
        c.addRow({Item::string("0000000002"), Item::string("two")});
        c.addRow({Item::string("0000000004"), Item::string("four")});
        openRv();
        plat::DBUSEAREA(true, "ZENCDX", "cust", "CUST", true, false);
        // A relation looks its value up in the child's controlling order. Without this focus the
        // value would be taken as a record number.
        plat::ORDSETFOCUS(Item::string("CUST"));
        // Opening CUST selected its area; the tests expect to start in ZENKSEF.
        plat::DBSELECTAREA("ZENKSEF");
    }

    // Record numbers from the top to the end of file.
    static std::vector<uint32_t> walk() {
        std::vector<uint32_t> seen;
        plat::DBGOTOP();
        // The limit of 20 moves ends the loop if a skip fails to reach the end of file, so a
        // broken move shows up as a wrong list and not as a hang.
        for (int guard = 0; !plat::EOF_() && guard < 20; ++guard) {
            seen.push_back(plat::RECNO());
            plat::DBSKIP();
        }
        return seen;
    }

    // Reads the child's name without moving any record, then selects the former area again, so it
    // can be called in the middle of a walk. The trailing blanks of the 10-character field are
    // trimmed.
    static std::string custName() {
        const uint16_t back = plat::SELECT();
        plat::DBSELECTAREA("CUST");
        const std::string name = plat::EOF_() ? "<eof>" : plat::RTRIM(plat::FIELDGET(2).asString());
        plat::DBSELECTAREA(back);
        return name;
    }
};

TEST_F(Roads, FilterByTextHidesRecordsInEveryMove) {
    // With NIL as the block, the text is compiled and becomes the condition; DBFILTER answers it
    // unchanged.
    plat::DBSETFILTER(Item(), "NR_ZEW >= 'Z2' .AND. !EMPTY(NR_ZEW)");
    EXPECT_EQ(plat::DBFILTER(), "NR_ZEW >= 'Z2' .AND. !EMPTY(NR_ZEW)");
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, 3}));
    plat::DBGOBOTTOM();
    EXPECT_EQ(plat::RECNO(), 3u);
    plat::DBSKIP(-1);
    EXPECT_EQ(plat::RECNO(), 2u);
    // Skipping back past the top stops on the first visible record, 1, with BOF set.
    plat::DBSKIP(-5);
    EXPECT_TRUE(plat::BOF());
    EXPECT_EQ(plat::RECNO(), 1u);

    // In an order too: RV04 sorts 1 (rec 4), 2, 3, 4 (rec 1).
    plat::ORDSETFOCUS(Item::string("RV04"));
    // The order runs 4, 2, 3, 1; record 4 fails the filter, and the others keep their key order.
    EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 3, 1}));

    plat::DBCLEARFILTER();
    EXPECT_EQ(plat::DBFILTER(), "");
    // Clearing the filter leaves RV04 in control, so record 4 comes back in its key position at
    // the front.
    EXPECT_EQ(walk(), (std::vector<uint32_t>{4, 2, 3, 1}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(Roads, FilterThatRejectsEveryRecordLeavesEndAndBeginning) {
    plat::DBSETFILTER(Item::block([](std::span<Item>) { return Item::logical(false); }), ".F.");
    plat::DBGOTOP();
    EXPECT_TRUE(plat::EOF_());
    // With no visible record, going to the top sets both flags, as in an empty table.
    EXPECT_TRUE(plat::BOF());
    // A filter that answers no logical rejects too.
    plat::DBSETFILTER(Item(), "NR_ZEW");
    plat::DBGOTOP();
    EXPECT_TRUE(plat::EOF_());
    EXPECT_TRUE(errors.empty());
}

TEST_F(Roads, FilterTextThatDoesNotCompileSetsNoFilter) {
    // An unknown field, an unfinished call and a function the compiler does not know. Each raises
    // one error and leaves no filter behind, so all four records stay visible.
    for (const char* text : {"NOSUCH = 1", "UPPER(", "SYSTEM('rm -rf /')"}) {
        SCOPED_TRACE(text);
        errors.clear();
        plat::DBSETFILTER(Item(), text);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]->subsystem, "ZENCDX");
        EXPECT_EQ(errors[0]->description.rfind("Invalid expression: ", 0), 0u) << errors[0]->description;
        EXPECT_EQ(plat::DBFILTER(), "");
        EXPECT_EQ(walk().size(), 4u);
    }
}

TEST_F(Roads, LocateAndContinue) {
    EXPECT_TRUE(plat::DBLOCATE(Item::string("TRANS_RV > '0000000001'")));
    EXPECT_EQ(plat::RECNO(), 1u);
    EXPECT_TRUE(plat::FOUND());
    // DBCONTINUE goes on after the current record with the condition DBLOCATE stored. Keys 4, 2
    // and 3 match in records 1 to 3; key 1 in record 4 is not greater, so the fourth search ends
    // at end of file.
    EXPECT_TRUE(plat::DBCONTINUE());
    EXPECT_EQ(plat::RECNO(), 2u);
    EXPECT_TRUE(plat::DBCONTINUE());
    EXPECT_EQ(plat::RECNO(), 3u);
    EXPECT_FALSE(plat::DBCONTINUE());
    EXPECT_TRUE(plat::EOF_());
    EXPECT_FALSE(plat::FOUND());

    // WHILE starts at the current record and stops where it fails.
    plat::DBGOTOP();
    // The search gives up on the record where WHILE fails, here 3, and stays there instead of
    // going to end of file.
    EXPECT_FALSE(plat::DBLOCATE(Item::string("NR_ZEW = 'Z1'"), Item::string("NR_ZEW <> 'Z3'")));
    EXPECT_EQ(plat::RECNO(), 3u);
    // NEXT tries that many records.
    plat::DBGOTOP();
    // Records 1 and 2 are tried and the position stays on the last one tried. With 3 records
    // allowed, the next search reaches Z3.
    EXPECT_FALSE(plat::DBLOCATE(Item::string("NR_ZEW = 'Z3'"), Item(), 2));
    EXPECT_EQ(plat::RECNO(), 2u);
    plat::DBGOTOP();
    EXPECT_TRUE(plat::DBLOCATE(Item::string("NR_ZEW = 'Z3'"), Item(), 3));
    // One given record.
    EXPECT_TRUE(plat::DBLOCATE(Item::string("NR_ZEW = 'Z2'"), Item(), 0, Item::integer(2)));
    EXPECT_EQ(plat::RECNO(), 2u);
    // Only record 4 is tested, so the match in record 2 is not found.
    EXPECT_FALSE(plat::DBLOCATE(Item::string("NR_ZEW = 'Z2'"), Item(), 0, Item::integer(4)));
    // A block condition, and the filter honoured.
    plat::DBSETFILTER(Item(), "NR_ZEW <> 'Z2'");
    // Record 2 satisfies the block, but the filter hides it, so the first hit is record 3.
    EXPECT_TRUE(plat::DBLOCATE(Item::block([](std::span<Item>) {
        return Item::logical(plat::FIELDGET(3).asString().rfind("Z", 0) == 0 && plat::RECNO() > 1);
    })));
    EXPECT_EQ(plat::RECNO(), 3u);
    EXPECT_TRUE(errors.empty());

    // The text has nine characters with its trailing blank, so the missing operand is reported at
    // 10.
    EXPECT_FALSE(plat::DBLOCATE(Item::string("NR_ZEW = ")));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->description, "Invalid expression: Unexpected end of expression at 10");
}

TEST_F(Roads, ScopeSkipAndCountFollowTheLocateRecord) {
    plat::WorkArea* a = plat::currentArea();
    ASSERT_TRUE(plat::DBLOCATE(Item::string("NR_ZEW <> 'Z2'")));
    EXPECT_EQ(plat::RECNO(), 1u);
    bool found = false;
    // The skip counts matching records only: one step from record 1 passes over record 2, which
    // holds Z2, and lands on 3.
    EXPECT_EQ(plat::callArea(a, &OpTable::dbSkipScope, &found, 1), plat::kSuccess);
    EXPECT_TRUE(found);
    EXPECT_EQ(plat::RECNO(), 3u);
    EXPECT_EQ(plat::callArea(a, &OpTable::dbSkipScope, &found, -1), plat::kSuccess);
    EXPECT_TRUE(found);
    EXPECT_EQ(plat::RECNO(), 1u);
    // No match lies before record 1, so found turns false and the area is at its beginning, while
    // the call still reports success.
    EXPECT_EQ(plat::callArea(a, &OpTable::dbSkipScope, &found, -1), plat::kSuccess);
    EXPECT_FALSE(found);
    EXPECT_TRUE(plat::BOF());

    ASSERT_EQ(plat::callArea(a, &OpTable::dbCompile, std::string("NR_ZEW = 'Z4'")), plat::kSuccess);
    // dbCompile leaves the compiled condition in the area's result. It is kept in an Item of its
    // own before further operations run on the same area.
    const Item inScope = a->result;
    int32_t count = 5;
    plat::DBGOTO(1);
    // Record 1 holds Z4 and is in scope, so the remaining count of 5 is left alone. Record 2 is
    // not, and there the count becomes 0, which tells a counting loop to stop.
    EXPECT_EQ(plat::callArea(a, &OpTable::dbCountScope, inScope, &count), plat::kSuccess);
    EXPECT_EQ(count, 5);
    plat::DBGOTO(2);
    EXPECT_EQ(plat::callArea(a, &OpTable::dbCountScope, inScope, &count), plat::kSuccess);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Roads, RelationMovesTheChildWithTheParent) {
    // Answers the area number for an alias and leaves ZENKSEF selected, so the relation below is
    // set from there.
    const uint16_t cust = plat::SELECT("CUST");
    plat::DBSETRELATION(Item::string("cust"), Item(), "TRANS_RV");
    EXPECT_EQ(plat::DBRELATION(1), "TRANS_RV");
    // Relations are numbered from 1, and 0 means there is none.
    EXPECT_EQ(plat::DBRSELECT(1), cust);
    EXPECT_EQ(plat::DBRSELECT(2), 0);
    EXPECT_EQ(plat::areaByNumber(cust)->parentArea, plat::SELECT());

    // Parent records 1 to 4 have the keys 4, 2, 3 and 1. Key 3 is missing from CUST, which puts
    // the child at end of file and not on a neighbouring row.
    const char* const want[] = {"four", "two", "<eof>", "one"};
    plat::DBGOTOP();
    for (const char* name : want) {
        SCOPED_TRACE(name);
        EXPECT_EQ(custName(), name);
        plat::DBSKIP();
    }
    // The parent at end of file puts the child there too.
    EXPECT_TRUE(plat::EOF_());
    EXPECT_EQ(custName(), "<eof>");
    plat::DBGOTO(2);
    EXPECT_EQ(custName(), "two");

    plat::DBCLEARRELATION();
    EXPECT_EQ(plat::DBRSELECT(1), 0);
    EXPECT_EQ(plat::areaByNumber(cust)->parentArea, 0);
    plat::DBGOTO(1);
    // The child stays where the parent's move to record 2 had put it, although the parent is now
    // on record 1.
    EXPECT_EQ(custName(), "two"); // no longer follows
    EXPECT_TRUE(errors.empty());
}

TEST_F(Roads, ClosingTheChildEndsTheRelation) {
    const uint16_t cust = plat::SELECT("CUST");
    plat::DBSETRELATION(Item::string("CUST"), Item(), "TRANS_RV");
    // This works only if the child is moved before the filter is tested. Record 2 finds "two" and
    // is hidden; record 3 has no child, reads a blank name and stays visible.
    plat::DBSETFILTER(Item(), "CUST->NAME <> 'two'");
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 3, 4}));
    plat::DBSELECTAREA("CUST");
    plat::DBCLOSEAREA();
    plat::DBSELECTAREA("ZENKSEF");
    EXPECT_EQ(plat::DBRSELECT(1), 0);
    // The filter now names a closed alias: it cannot be computed, so it
    // rejects every record; nothing crashes.
    EXPECT_TRUE(walk().empty());
    plat::DBCLEARFILTER();
    // An area opened later under the child's number follows nobody.
    plat::DBSELECTAREA(cust);
    // False opens the table in the area just selected, so the new table takes over the number the
    // closed child had. Had the parent kept its relation by number, moving it to record 2 would
    // move this area away from 3.
    plat::DBUSEAREA(false, "ZENCDX", "cust", "CUST2", true, false);
    ASSERT_EQ(plat::SELECT(), cust);
    plat::DBGOTO(3);
    plat::DBSELECTAREA("ZENKSEF");
    plat::DBGOTO(2);
    plat::DBSELECTAREA(cust);
    EXPECT_EQ(plat::RECNO(), 3u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Roads, RelationByRecordNumberWithoutAnOrder) {
    plat::DBSELECTAREA("CUST");
    // Focus 0 switches to record order, so the relation's value is used as a record number.
    plat::ORDSETFOCUS(Item::integer(0));
    plat::DBSELECTAREA("ZENKSEF");
    plat::DBSETRELATION(Item::integer(plat::SELECT("CUST")), Item(), "RECNO()");
    plat::DBGOTO(3);
    // Parent record 3 goes to child record 3, "four"; by key it would have found nothing. Parent
    // record 4 is past the three child records and gives end of file.
    EXPECT_EQ(custName(), "four");
    plat::DBGOTO(4);
    EXPECT_EQ(custName(), "<eof>");
    EXPECT_TRUE(errors.empty());
}

TEST_F(Roads, RefusedRelations) {
    // Each refused call adds exactly one error and sets no relation, so the counts below go up one
    // at a time.
    plat::DBSETRELATION(Item::string("NOSUCH"), Item(), "TRANS_RV");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->genCode, plat::kGenCodeNoAlias);
    plat::DBSETRELATION(Item::string("CUST"), Item(), "CUST->NOSUCH");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1]->description, "Invalid expression: Unknown field: CUST->NOSUCH at 1");
    plat::DBSETRELATION(Item::string("ZENKSEF"), Item(), "TRANS_RV"); // into itself
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[2]->description, "Invalid relation");
    EXPECT_EQ(plat::DBRSELECT(1), 0);

    // A circle: CUST into ZENKSEF while ZENKSEF relates into CUST.
    plat::DBSETRELATION(Item::string("CUST"), Item(), "TRANS_RV");
    EXPECT_EQ(errors.size(), 3u);
    plat::DBSELECTAREA("CUST");
    // Each area would move the other without end, so the second relation is refused and CUST, now
    // selected, has none.
    plat::DBSETRELATION(Item::string("ZENKSEF"), Item(), "TRANS_RV");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[3]->description, "Invalid relation");
    EXPECT_EQ(plat::DBRSELECT(1), 0);
}

TEST_F(Roads, ScopesBoundTheControllingOrder) {
    plat::ORDSETFOCUS(Item::string("RV04"));
    EXPECT_TRUE(plat::ORDSCOPE(0).isNil());
    // 0 is the top bound and 1 the bottom one. The call answers the former bound, NIL here, and
    // sets the new one.
    EXPECT_TRUE(plat::ORDSCOPE(0, Item::string("0000000002")).isNil());
    plat::ORDSCOPE(1, Item::string("0000000003"));
    EXPECT_EQ(plat::ORDSCOPE(0).asString(), "0000000002");
    // Both bounds are inclusive: keys 2 and 3 are in records 2 and 3.
    EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 3}));
    // Passing NIL clears a bound, while leaving the argument out only reads it.
    EXPECT_EQ(plat::ORDSCOPE(0, Item()).asString(), "0000000002"); // answers the old value, clears
    EXPECT_TRUE(plat::ORDSCOPE(0).isNil());
    // Only the bottom bound is left, so key 1 in record 4 shows again and key 4 in record 1 stays
    // hidden.
    EXPECT_EQ(walk(), (std::vector<uint32_t>{4, 2, 3}));
    plat::ORDSCOPE(1, Item());
    EXPECT_EQ(walk().size(), 4u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Roads, OrderCreatedFromAnExpressionIsUsedBySeek) {
    const uint16_t before = plat::ORDCOUNT();
    // An empty bag name puts the order into the bag the table already has, RV, and the new order
    // takes control at once.
    plat::ORDCREATE("", "BYZEW", "LOWER(NR_ZEW)+'!'");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(plat::ORDCOUNT(), before + 1);
    EXPECT_EQ(plat::INDEXORD(), before + 1);
    EXPECT_EQ(plat::ORDNUMBER(Item::string("BYZEW")), before + 1);
    EXPECT_EQ(plat::ORDKEY(Item()), "LOWER(NR_ZEW)+'!'");
    EXPECT_EQ(plat::ORDBAGNAME(Item::string("BYZEW")), "RV");
    EXPECT_EQ(plat::DBORDERINFO(plat::kOrderInfoName).asString(), "BYZEW");
    EXPECT_EQ(plat::RECNO(), 4u); // on its first record
    // The stored key is longer than the sought text, so this also shows that a matching start is
    // enough.
    EXPECT_TRUE(plat::DBSEEK(Item::string("z2")));
    EXPECT_EQ(plat::RECNO(), 2u);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{4, 2, 3, 1}));

    plat::ORDCREATE("", "BAD", "NR_ZEW +");
    ASSERT_EQ(errors.size(), 1u);
    // A key that does not compile raises one error and creates nothing, so the order count stays
    // as it was.
    EXPECT_EQ(errors[0]->subCode, 1254);
    EXPECT_EQ(plat::ORDCOUNT(), before + 1);
}

// ORDCONDSET's condition goes with the next ORDCREATE only, with the FOR
// text compiled; the key text arrives compiled too.
plat::OrderCreateInfo captured;
// Takes the place of the driver's creation entry. It copies the info for checking after the call
// returns and reports success without building an order.
uint16_t captureCreate(plat::WorkArea*, plat::OrderCreateInfo* info) {
    captured = *info;
    return plat::kSuccess;
}

TEST_F(Roads, OrderConditionGoesWithTheNextCreation) {
    plat::Driver* d = plat::findDriver("ZENCDX");
    ASSERT_NE(d, nullptr);
    // The test changes the registered driver itself, which areas already open use too, so the
    // whole table is saved here and put back at the end.
    const OpTable saved = d->table;
    d->table.OrdCreate = captureCreate;
    plat::OrderCondInfo cond;
    cond.forText = "NR_ZEW <> 'Z3'";
    cond.descending = true;
    plat::ORDCONDSET(cond);
    // The empty Item means no key block is supplied, yet the driver receives one compiled from the
    // text. The last argument asks for unique keys.
    plat::ORDCREATE("EXTRA2", "T1", "TRANS_RV", Item(), true);
    ASSERT_NE(captured.condition, nullptr);
    EXPECT_TRUE(captured.condition->descending);
    EXPECT_TRUE(captured.condition->forBlock.isBlock());
    EXPECT_TRUE(captured.keyBlock.isBlock());
    EXPECT_TRUE(captured.unique);
    EXPECT_EQ(captured.bagName, "EXTRA2");
    EXPECT_EQ(captured.orderName, "T1");
    plat::ORDCREATE("EXTRA2", "T2", "NOT A KEY");
    // The first creation used up the condition. Were it kept, T2 would silently get the filter and
    // direction meant for T1.
    EXPECT_EQ(captured.condition, nullptr);
    EXPECT_TRUE(captured.keyBlock.isNil()); // left to the driver
    d->table = saved;
    EXPECT_TRUE(errors.empty());
}

} // namespace
