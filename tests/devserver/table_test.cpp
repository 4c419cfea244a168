// The table store and the first table requests: the catalogue round trip,
// the sample table, and open, close and record count as the raw client
// sends them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devserver/server.h"
#include "devserver/store.h"
#include "platform/os/file.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;

// ---- Store ----

TEST(DevserverStore, CatalogueRoundTripThroughAFile) {
    // The catalogue goes into a real file because a second store has to open it later; an
    // in-memory database would end with the first store.
    const std::string dir = plat::os::makeTempDirectory("dvt-store");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/tables.db";
    // Receives the id that addOrder hands out, so the test can check after reopening that the same
    // order still carries the same id.
    int32_t byName = 0;
    {
        // The inner block ends this store before the next one opens the path, so the later checks
        // read what reached the file and not state held in memory.
        devsrv::Store store;
        ASSERT_TRUE(store.open(path).isOk());
        devsrv::TableDef t;
        t.name = "Invoices";
        // A column is given as name, kind, length and decimals. The date, logical and memo columns
        // carry length 0, while a character column of length 0 is refused in the next test.
        t.columns = {{"NO", 'C', 12, 0}, {"AMOUNT", 'N', 12, 2}, {"QTY", 'N', 5, 0},
                     {"ISSUED", 'D', 0, 0}, {"PAID", 'L', 0, 0}, {"NOTE", 'M', 0, 0}};
        ASSERT_TRUE(store.createTable(t).isOk());
        // The order's fields are tag, bag, key expression, unique, descending and id. The id
        // passed in is a placeholder; the assigned one comes back through the last argument. The
        // key is written "no" here and is expected back as "NO", the column's own spelling.
        ASSERT_TRUE(store.addOrder("invoices", {"BYNO", "INVOICES", "no", true, false, 0}, &byName).isOk());
        ASSERT_TRUE(store.addOrder("invoices", {"BYAMT", "AMT", "AMOUNT", false, true, 0}).isOk());
        int64_t recno = 0;
        // Each cell is a text and a number, and the column's kind tells which half carries the
        // value: "A-1" for the character column, 12.5 for the numeric one, year, month and day as
        // text for the date, and 1 for a true logical.
        ASSERT_TRUE(store.appendRow("INVOICES", {{"A-1", 0}, {"", 12.5}, {"", 3}, {"20261218", 0}, {"", 1}, {"x", 0}},
                                    false, &recno)
                        .isOk());
        EXPECT_EQ(recno, 1);
        // The third argument appends the row already marked as deleted. It still takes record
        // number 2 and is part of the count checked at the end. Its NO differs from the first
        // row's because BYNO is unique.
        ASSERT_TRUE(store.appendRow("invoices", {{"A-2", 0}, {"", 1}, {"", 1}, {"", 0}, {"", 0}, {"", 0}}, true,
                                    &recno)
                        .isOk());
        EXPECT_EQ(recno, 2);
    }
    devsrv::Store store;
    ASSERT_TRUE(store.open(path).isOk()) << "the catalogue is kept in the file";
    devsrv::TableDef t;
    bool found = false;
    ASSERT_TRUE(store.findTable("INVOICES", t, found).isOk());
    ASSERT_TRUE(found) << "names compare without regard to case";
    // The table was created as "Invoices" and is looked up as "INVOICES", but the description
    // holds the lower-case name.
    EXPECT_EQ(t.name, "invoices");
    ASSERT_EQ(t.columns.size(), 6u);
    const struct {
        const char* name;
        char kind;
        int length, decimals;
    } want[] = {{"NO", 'C', 12, 0}, {"AMOUNT", 'N', 12, 2}, {"QTY", 'N', 5, 0},
                {"ISSUED", 'D', 0, 0}, {"PAID", 'L', 0, 0}, {"NOTE", 'M', 0, 0}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(t.columns[i].name, want[i].name);
        EXPECT_EQ(t.columns[i].kind, want[i].kind) << want[i].name;
        EXPECT_EQ(t.columns[i].length, want[i].length) << want[i].name;
        EXPECT_EQ(t.columns[i].decimals, want[i].decimals) << want[i].name;
    }
    ASSERT_EQ(t.orders.size(), 2u);
    EXPECT_EQ(t.orders[0].tag, "BYNO");
    EXPECT_EQ(t.orders[0].bag, "INVOICES");
    EXPECT_EQ(t.orders[0].expression, "NO");
    EXPECT_TRUE(t.orders[0].unique);
    EXPECT_FALSE(t.orders[0].descending);
    EXPECT_EQ(t.orders[0].id, byName);
    EXPECT_EQ(t.orders[1].tag, "BYAMT");
    EXPECT_TRUE(t.orders[1].descending);
    int64_t count = 0;
    ASSERT_TRUE(store.recordCount("invoices", count).isOk());
    EXPECT_EQ(count, 2) << "deleted rows count too";
    // Close comes before the directory is removed, as some platforms, Windows among them, do not
    // delete a file that is still open.
    store.close();
    plat::os::removeTree(dir);
}

TEST(DevserverStore, BadDefinitionsAreRefusedAndLeaveNothingBehind) {
    devsrv::Store store;
    ASSERT_TRUE(store.open(":memory:").isOk());
    // Each definition breaks one rule and is otherwise valid, so a refusal points at that rule: a
    // quote in the name, a leading digit, an empty name, 31 characters, no columns, a quote in a
    // column name, an eleven-character column name, a character column of length 0, an unknown
    // kind, and two columns that differ only in case.
    const std::vector<devsrv::TableDef> bad = {
        {"t\"; DROP TABLE zen_tables; --", {{"A", 'C', 1, 0}}, {}},
        {"1abc", {{"A", 'C', 1, 0}}, {}},
        {"", {{"A", 'C', 1, 0}}, {}},
        {"abcdefghijabcdefghijabcdefghijK", {{"A", 'C', 1, 0}}, {}}, // 31 characters
        {"nocols", {}, {}},
        {"badcol", {{"A\"B", 'C', 1, 0}}, {}},
        {"longcol", {{"ABCDEFGHIJK", 'C', 1, 0}}, {}},
        {"nolen", {{"A", 'C', 0, 0}}, {}},
        {"kind", {{"A", 'X', 1, 0}}, {}},
        {"dupcol", {{"A", 'C', 1, 0}, {"a", 'C', 2, 0}}, {}},
    };
    for (const devsrv::TableDef& t : bad) {
        EXPECT_FALSE(store.createTable(t).isOk()) << t.name;
        devsrv::TableDef out;
        // Starts as true so that the check below passes only if findTable itself writes false.
        // Looking up a malformed name has to succeed and report nothing found, not return an
        // error.
        bool found = true;
        ASSERT_TRUE(store.findTable(t.name, out, found).isOk());
        EXPECT_FALSE(found) << t.name << ": a failed create leaves no table";
    }
    // A valid table for the refusals that need an existing one. Its column is 3 wide, so "ABCD"
    // with four characters is too long, and it has one column, so a row of two values is too many.
    ASSERT_TRUE(store.createTable({"ok", {{"A", 'C', 3, 0}}, {}}).isOk());
    EXPECT_FALSE(store.createTable({"OK", {{"A", 'C', 3, 0}}, {}}).isOk()) << "duplicate name";
    EXPECT_FALSE(store.addOrder("ok", {"T", "OK", "NOPE", false, false, 0}).isOk()) << "key names no column";
    EXPECT_FALSE(store.addOrder("ok", {"T'x", "OK", "A", false, false, 0}).isOk()) << "bad tag";
    EXPECT_FALSE(store.addOrder("nope", {"T", "OK", "A", false, false, 0}).isOk()) << "no table";
    EXPECT_FALSE(store.appendRow("ok", {{"ABCD", 0}}).isOk()) << "text longer than the column";
    EXPECT_FALSE(store.appendRow("ok", {{"A", 0}, {"B", 0}}).isOk()) << "too many values";
    // Starts at -1 so that the 0 expected below must come from the store. It shows that neither
    // refused append left a row.
    int64_t count = -1;
    ASSERT_TRUE(store.recordCount("ok", count).isOk());
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(store.recordCount("nope", count).isOk());
}

TEST(DevserverStore, SampleTable) {
    devsrv::Store store;
    ASSERT_TRUE(store.open(":memory:").isOk());
    ASSERT_TRUE(store.loadSample().isOk());
    // The load can be repeated on a store that already has the table. If the second call appended
    // again, the count at the end would be 8 instead of 4.
    ASSERT_TRUE(store.loadSample().isOk()) << "a second load leaves the table as it is";
    devsrv::TableDef t;
    bool found = false;
    ASSERT_TRUE(store.findTable("rv", t, found).isOk());
    ASSERT_TRUE(found);
    ASSERT_EQ(t.columns.size(), 3u);
    EXPECT_EQ(t.columns[0].name, "TRANS_RV");
    EXPECT_EQ(t.columns[0].length, 10);
    EXPECT_EQ(t.columns[1].name, "NR_KSEF");
    EXPECT_EQ(t.columns[1].length, 35);
    EXPECT_EQ(t.columns[2].name, "NR_ZEW");
    EXPECT_EQ(t.columns[2].length, 20);
    // The two orders are expected in this sequence, and the open request test further down relies
    // on the same columns, orders and unique flag when it checks the reply.
    ASSERT_EQ(t.orders.size(), 2u);
    EXPECT_EQ(t.orders[0].tag, "RV04");
    EXPECT_EQ(t.orders[0].expression, "TRANS_RV");
    EXPECT_EQ(t.orders[1].tag, "RV06");
    EXPECT_EQ(t.orders[1].expression, "NR_KSEF");
    for (const auto& o : t.orders)
        EXPECT_EQ(o.bag, "RV") << "the structural bag";
    EXPECT_FALSE(t.orders[0].unique);
    EXPECT_TRUE(t.orders[1].unique) << "RV06 keeps the numbers unique";
    int64_t count = 0;
    ASSERT_TRUE(store.recordCount("rv", count).isOk());
    EXPECT_EQ(count, 4) << "loaded once";
}

TEST(DevserverStore, LargerSampleTable) {
    devsrv::Store store;
    ASSERT_TRUE(store.open(":memory:").isOk());
    // With an argument the sample gets that many rows instead of four. Many of them have a blank
    // NR_KSEF, which the unique order RV06 allows because blank texts are not keys.
    ASSERT_TRUE(store.loadSample(1000).isOk());
    int64_t count = 0;
    ASSERT_TRUE(store.recordCount("rv", count).isOk());
    EXPECT_EQ(count, 1000);
    devsrv::RowData row;
    bool found = false;
    ASSERT_TRUE(store.readRow("rv", 5, row, found).isOk());
    ASSERT_TRUE(found);
    EXPECT_EQ(row.values[0].text, "0000000005");
    EXPECT_EQ(row.values[1].text, "") << "odd rows have no number";
    ASSERT_TRUE(store.readRow("rv", 1000, row, found).isOk());
    ASSERT_TRUE(found);
    EXPECT_EQ(row.values[0].text, "0000001000");
    // The row number appears twice, in decimal at the front and in hexadecimal in the third group:
    // 1000 is 3E8. The parts add up to 10 + 1 + 8 + 1 + 12 + 1 + 2 = 35 characters, the exact
    // width of the column.
    EXPECT_EQ(row.values[1].text, "0000001000-20261201-0000000003E8-01");
    // One past the last record is not an error: the call succeeds and the answer is in found.
    ASSERT_TRUE(store.readRow("rv", 1001, row, found).isOk());
    EXPECT_FALSE(found);
}

// Reads inside a read scope see the rows; a change there is refused (it
// could not be reported before the scope commits) and goes through after.
TEST(DevserverStore, AReadScopeRefusesChanges) {
    devsrv::Store store;
    ASSERT_TRUE(store.open(":memory:").isOk());
    ASSERT_TRUE(store.loadSample().isOk());
    // A change has one optional value per column of the table. Here only the third, NR_ZEW, is
    // given.
    std::vector<std::optional<devsrv::CellValue>> change(3);
    change[2] = devsrv::CellValue{"INSIDE", 0};
    {
        const devsrv::Store::ReadScope outer(store);
        // A second scope inside the first must be accepted, and reads must still work under both.
        // Both end with the block, the inner one first.
        const devsrv::Store::ReadScope inner(store);
        devsrv::RowData row;
        bool found = false;
        ASSERT_TRUE(store.readRow("rv", 2, row, found).isOk());
        EXPECT_TRUE(found);
        EXPECT_FALSE(store.updateRow("rv", 2, change, std::nullopt).isOk());
        EXPECT_FALSE(store.appendRow("rv", {{"X", 0}, {"", 0}, {"", 0}}).isOk());
    }
    // This is the same call with the same values that was refused inside the scopes, so the
    // refusal came from the scope and not from the change.
    EXPECT_TRUE(store.updateRow("rv", 2, change, std::nullopt).isOk());
    devsrv::RowData row;
    bool found = false;
    ASSERT_TRUE(store.readRow("rv", 2, row, found).isOk());
    EXPECT_EQ(row.values[2].text, "INSIDE");
}

// A catalogue change made inside a session's transaction is that
// session's own until it commits: another session (the shared connection)
// keeps reading the committed description, and a rollback leaves every
// reader with the description the file holds, for an added order and for
// a dropped column alike.
TEST(DevserverStore, ACatalogueChangeInATransactionIsSeenByOthersOnlyOnceCommitted) {
    // The test needs a file because two connections have to see the same database; a plain
    // in-memory database belongs to the one connection that opened it.
    const std::string dir = plat::os::makeTempDirectory("dvt-store-trx");
    ASSERT_FALSE(dir.empty());
    devsrv::Store store;
    ASSERT_TRUE(store.open(dir + "/tables.db").isOk());
    ASSERT_TRUE(store.loadSample().isOk());
    std::unique_ptr<devsrv::SessionConnection> session;
    ASSERT_TRUE(store.openSessionConnection(session).isOk());
    // Renders the description of rv as one text, so that two readers can be compared with a single
    // check. The scope directs the store's calls to the given session's connection while it lives,
    // and a null session means the shared connection. Column names are followed by a blank, then
    // comes a bar, then each tag after a blank, as in "TRANS_RV NR_KSEF NR_ZEW | RV04 RV06".
    auto describe = [&](devsrv::SessionConnection* on) {
        const devsrv::Store::SessionScope scope(on);
        devsrv::TableDef def;
        bool found = false;
        EXPECT_TRUE(store.findTable("rv", def, found).isOk());
        EXPECT_TRUE(found);
        std::string text;
        for (const devsrv::ColumnDef& c : def.columns)
            text += c.name + " ";
        text += "|";
        for (const devsrv::OrderDef& o : def.orders)
            text += " " + o.tag;
        return text;
    };
    const std::string committed = describe(nullptr);
    // Pins the starting text. The checks in the loop compare descriptions with each other, and
    // would say little if the text were empty or incomplete to begin with.
    ASSERT_EQ(committed, "TRANS_RV NR_KSEF NR_ZEW | RV04 RV06");
    // The rollback pass has to come first, as it leaves the table as it was. The other way round,
    // it would drop NR_ZEW while the committed order ZEW is keyed on that column.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        const std::string before = describe(nullptr);
        // BEGIN IMMEDIATE takes the database's write lock at once instead of at the first change,
        // so a lock conflict would show here and not in the middle of the catalogue change.
        ASSERT_TRUE(store.execOnSession(*session, "BEGIN IMMEDIATE;").isOk());
        {
            // The scope makes the changes below run on the session's connection and so inside its
            // open transaction. Without it they would go to the shared connection, outside the
            // transaction under test.
            const devsrv::Store::SessionScope scope(session.get());
            if (commit) {
                ASSERT_TRUE(store.addIndexedOrder("rv", {"ZEW", "RV", "NR_ZEW", false, false, 0}).isOk());
            } else {
                // Dropping a column and adding an order changes both halves of the rendered text,
                // so a reader that restored only the columns or only the orders after the rollback
                // would be caught.
                ASSERT_TRUE(store.dropColumn("rv", "NR_ZEW").isOk());
                ASSERT_TRUE(store.addIndexedOrder("rv", {"KSEF2", "RV", "NR_KSEF", false, false, 0}).isOk());
            }
        }
        // The sequence of these three reads matters: session, shared connection, session again.
        // The third shows that reading the committed description in between did not replace the
        // one the session sees.
        const std::string inside = describe(session.get());
        EXPECT_NE(inside, before) << "the session sees its own change";
        EXPECT_EQ(describe(nullptr), before) << "another session does not, before the commit";
        EXPECT_EQ(describe(session.get()), inside) << "and the other's read does not hide it from the session";
        // Ends the transaction on the connection that began it. Afterwards both readers must
        // agree: on the old text after a rollback, on the changed one after a commit.
        ASSERT_TRUE(store.execOnSession(*session, commit ? "COMMIT;" : "ROLLBACK;").isOk());
        const std::string after = describe(nullptr);
        if (!commit)
            EXPECT_EQ(after, before) << "a rolled-back change is gone for every reader";
        else
            EXPECT_EQ(after, inside) << "a committed change is seen by every reader";
        EXPECT_EQ(describe(session.get()), after);
    }
    // The session's connection is released before the store is closed, and both before the
    // directory with the database file is removed.
    session.reset();
    store.close();
    plat::os::removeTree(dir);
}

// A unique order refuses a second row with a key one row holds, by append
// or by change, and leaves the row as it was; blank texts are not keys.
TEST(DevserverStore, UniqueOrdersKeepTheNonBlankKeysUnique) {
    devsrv::Store store;
    ASSERT_TRUE(store.open(":memory:").isOk());
    devsrv::TableDef t;
    t.name = "u";
    t.columns = {{"CODE", 'C', 8, 0}, {"QTY", 'N', 6, 0}, {"NOTE", 'C', 8, 0}};
    ASSERT_TRUE(store.createTable(t).isOk());
    ASSERT_TRUE(store.addOrder("u", {"UCODE", "U", "CODE", true, false, 0}).isOk());
    ASSERT_TRUE(store.addOrder("u", {"UQTY", "U", "QTY", true, false, 0}).isOk());
    // NOTE is an order too, but not a unique one. All three rows below share the text "same",
    // which shows that uniqueness belongs to the single order and not to the table.
    ASSERT_TRUE(store.addOrder("u", {"NOTE", "U", "NOTE", false, false, 0}).isOk());
    using V = std::vector<devsrv::CellValue>;
    // The three quantities differ because UQTY is unique as well; a repeated number would be
    // refused for that reason and hide what the blank codes are meant to show.
    ASSERT_TRUE(store.appendRow("u", V{{"A", 0}, {"", 1}, {"same", 0}}).isOk());
    ASSERT_TRUE(store.appendRow("u", V{{"", 0}, {"", 2}, {"same", 0}}).isOk()) << "a blank code is no key";
    ASSERT_TRUE(store.appendRow("u", V{{"", 0}, {"", 3}, {"same", 0}}).isOk()) << "nor a second one";
    // Each row repeats one key and brings a fresh value for the other, so one order alone can
    // refuse it. The first two reuse code A with the new quantities 4 and 5, and the third reuses
    // quantity 1 with the new code B. Trailing blanks do not make a key different.
    struct Case {
        const char* what;
        V values;
    } appends[] = {
        {"a code one row holds", V{{"A", 0}, {"", 4}, {"", 0}}},
        {"the same code with trailing blanks", V{{"A  ", 0}, {"", 5}, {"", 0}}},
        {"a quantity one row holds", V{{"B", 0}, {"", 1}, {"", 0}}},
    };
    for (const Case& c : appends)
        EXPECT_FALSE(store.appendRow("u", c.values).isOk()) << c.what;
    std::vector<std::optional<devsrv::CellValue>> change(3);
    change[0] = devsrv::CellValue{"A", 0};
    // The change carries a harmless new note next to the forbidden code. If the update were
    // applied column by column, the note would be altered although the code was refused; the check
    // on the second row rules that out.
    change[2] = devsrv::CellValue{"changed", 0};
    const devsrv::Status refused = store.updateRow("u", 2, change, std::nullopt);
    EXPECT_FALSE(refused.isOk());
    // The text is checked so that a failure for another reason, such as a missing row, does not
    // pass for the uniqueness rule.
    EXPECT_NE(refused.message().find("UNIQUE"), std::string::npos) << refused.message();
    std::vector<devsrv::RowData> rows;
    ASSERT_TRUE(store.readRows("u", rows).isOk());
    // rows counts from 0 and record numbers from 1, so rows[1] below is record 2, the row the
    // refused change was aimed at.
    ASSERT_EQ(rows.size(), 3u) << "no refused append left a row";
    EXPECT_EQ(rows[1].values[0].text, "");
    EXPECT_EQ(rows[1].values[2].text, "same") << "the refused change changed nothing";
    // Code B is free although an append with it was tried above: that append was refused for its
    // quantity, so it must not have left its code behind as a key.
    change[0] = devsrv::CellValue{"B", 0};
    EXPECT_TRUE(store.updateRow("u", 2, change, std::nullopt).isOk());
}

// An order made unique over rows that already repeat a key cannot be
// added; the table keeps its rows and gains no order.
TEST(DevserverStore, AUniqueOrderOverRepeatedKeysIsRefused) {
    devsrv::Store store;
    ASSERT_TRUE(store.open(":memory:").isOk());
    devsrv::TableDef t;
    t.name = "d";
    t.columns = {{"CODE", 'C', 8, 0}};
    ASSERT_TRUE(store.createTable(t).isOk());
    // The two equal rows go in while the table has no order, since a unique one would stop the
    // second row.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(store.appendRow("d", {{"X", 0}}).isOk());
    EXPECT_FALSE(store.addOrder("d", {"UCODE", "D", "CODE", true, false, 0}).isOk());
    bool found = false;
    ASSERT_TRUE(store.findTable("d", t, found).isOk());
    EXPECT_TRUE(t.orders.empty());
    // The same key is accepted once the order is not unique, so it was the repeated value that was
    // refused and not the column or the bag.
    EXPECT_TRUE(store.addOrder("d", {"CODE", "D", "CODE", false, false, 0}).isOk());
}

// ---- Requests ----

using devtest::kSampleUser;
using devtest::openPayload;

Bytes openRequest(int16_t session, int16_t area, const std::string& table, int16_t cacheRows = 20,
                  const std::string& owner = "") {
    // The 10 is the offset in the payload at which the names begin, behind the options. The tests
    // for malformed opens vary this number. The area index counts from 0.
    return rawclient::request(zen::REQ_OPEN, session, openPayload(owner, table), 10, 0, cacheRows, area);
}

// A decoded open reply.
struct ColumnRecord {
    // These six 16-bit fields fill the first 12 bytes of a 24-byte record in this order, and the
    // name takes the other 12. The key number is read as signed.
    uint16_t flags, type, length, decimals;
    int16_t keyNumber;
    uint16_t encoding;
    std::string name;
};
struct OrderEntry {
    int32_t id;
    std::string tag, bag, key;
};
struct OpenReply {
    std::vector<ColumnRecord> records;
    std::vector<OrderEntry> orders;
};

// Walks the reply behind its 22-byte header: the column records of 24 bytes, a 16-bit order count,
// that many 32-bit ids, then three texts per order. For the sample table the count stands at 22 +
// 3 * 24 = 94, the ids at 96 and 100, and the texts run from 104 to 137, which must be the end of
// the reply.
OpenReply decodeOpen(const Bytes& r) {
    OpenReply out;
    const uint32_t count = getU32(r, 16);
    size_t at = 22;
    for (uint32_t i = 0; i < count; ++i, at += 24) {
        ColumnRecord c{getU16(r, at), getU16(r, at + 2), getU16(r, at + 4), getU16(r, at + 6),
                       int16_t(getU16(r, at + 8)), getU16(r, at + 10), getText(r, at + 12)};
        // The name field has 12 bytes including its terminator. A longer text would mean that the
        // read ran on into the next record.
        EXPECT_LT(c.name.size(), 12u);
        out.records.push_back(c);
    }
    const int16_t k = int16_t(getU16(r, at));
    at += 2;
    for (int16_t i = 0; i < k; ++i, at += 4)
        out.orders.push_back({int32_t(getU32(r, at)), "", "", ""});
    // All ids stand before the first text, so the entries are made with empty texts above and
    // filled in a second pass. Each text is followed by its terminator, hence the extra 1.
    for (OrderEntry& o : out.orders) {
        for (std::string* s : {&o.tag, &o.bag, &o.key}) {
            *s = getText(r, at);
            at += s->size() + 1;
        }
    }
    EXPECT_EQ(at, r.size()) << "nothing after the index list";
    return out;
}

// Adds nothing of its own: the running server, login and exchange come from SampleServerTest, and
// server_ lets a test reach the store behind the requests.
class DevserverTables : public devtest::SampleServerTest {};

TEST_F(DevserverTables, OpenOfTheSampleTable) {
    rawclient::Client c;
    login(c);
    // The client sends the table name as the path gives it.
    for (const char* name : {"rv", "RV"}) {
        // The second pass opens the table on area 4 again without a close in between, and must get
        // the same full reply as the first.
        Bytes r = exchange(c, openRequest(c.sessionId(), 4, name, 20));
        EXPECT_EQ(getU16(r, 4), 1003);
        EXPECT_EQ(int16_t(getU16(r, 8)), 4) << "area index echoed";
        EXPECT_EQ(getU16(r, 10), zen::RSP_OK) << "no RSP_OPEN_PROPERTY: the client sends the keys it computes";
        EXPECT_EQ(getU32(r, 12), 3u) << "table columns";
        EXPECT_EQ(getU32(r, 16), 3u) << "column records: no hidden key columns";
        EXPECT_EQ(getU16(r, 20), 20u) << "rows granted as asked";
        OpenReply o = decodeOpen(r);
        ASSERT_EQ(o.records.size(), 3u);
        // The expected flags follow from the sample's orders: TRANS_RV has RV04 and gets 0x0001,
        // NR_KSEF has the unique RV06 and gets 0x0001 + 0x0010 = 0x0011, and NR_ZEW has no order
        // and gets 0.
        const ColumnRecord want[] = {{0x0001, 1, 10, 0, 0, 1, "TRANS_RV"},
                                     {0x0011, 1, 35, 0, 0, 1, "NR_KSEF"}, // RV06 is unique
                                     {0x0000, 1, 20, 0, 0, 1, "NR_ZEW"}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(o.records[i].name, want[i].name);
            EXPECT_EQ(o.records[i].flags, want[i].flags) << want[i].name << ": 0x0001 announces an order, 0x0010 a unique one";
            EXPECT_EQ(o.records[i].type, want[i].type) << want[i].name;
            EXPECT_EQ(o.records[i].length, want[i].length) << want[i].name;
            EXPECT_EQ(o.records[i].decimals, 0u);
            EXPECT_EQ(o.records[i].encoding, 1u);
        }
        ASSERT_EQ(o.orders.size(), 2u);
        EXPECT_EQ(o.orders[0].tag, "RV04");
        EXPECT_EQ(o.orders[0].bag, "RV");
        EXPECT_EQ(o.orders[0].key, "TRANS_RV");
        EXPECT_EQ(o.orders[1].tag, "RV06");
        EXPECT_EQ(o.orders[1].bag, "RV");
        EXPECT_EQ(o.orders[1].key, "NR_KSEF");
        EXPECT_NE(o.orders[0].id, o.orders[1].id);
    }
}

TEST_F(DevserverTables, OpenReplyOfEveryColumnKindAndOrderPlacement) {
    devsrv::Store& store = server_->store();
    ASSERT_TRUE(store
                    .createTable({"kinds",
                                  {{"NAME", 'C', 8, 0}, {"AMOUNT", 'N', 12, 2}, {"QTY", 'N', 5, 0},
                                   {"BIG", 'N', 15, 0}, {"DAY", 'D', 0, 0}, {"OK", 'L', 0, 0}, {"NOTE", 'M', 0, 0}},
                                  {}})
                    .isOk());
    // BYDAY is added before BYNAME although NAME is the earlier column, so the reply's sequence
    // shows whether orders follow the records or the time they were added. NAME gets two orders,
    // and OTHER lies in a bag that does not bear the table's name.
    ASSERT_TRUE(store.addOrder("kinds", {"BYDAY", "KINDS", "DAY", false, false, 0}).isOk());
    ASSERT_TRUE(store.addOrder("kinds", {"BYNAME", "KINDS", "NAME", true, false, 0}).isOk());
    ASSERT_TRUE(store.addOrder("kinds", {"BYNAMED", "KINDS", "NAME", false, true, 0}).isOk());
    ASSERT_TRUE(store.addOrder("kinds", {"OTHER", "ELSEWHERE", "QTY", false, false, 0}).isOk());
    rawclient::Client c;
    login(c);
    // The 3 given to openPayload is the column encoding, which each record must repeat. The 1000
    // asks for more cache rows than the server grants.
    Bytes r = exchange(c, rawclient::request(zen::REQ_OPEN, c.sessionId(), openPayload("", "kinds", 3), 10, 0,
                                             1000, 0));
    ASSERT_EQ(getU16(r, 10), zen::RSP_OK) << getText(r, 22);
    EXPECT_EQ(getU32(r, 12), 7u);
    EXPECT_EQ(getU32(r, 16), 8u) << "a second order on NAME needs a hidden record";
    EXPECT_EQ(getU16(r, 20), uint16_t(devsrv::kMaxGrantedCacheRows)) << "rows granted are capped";
    OpenReply o = decodeOpen(r);
    ASSERT_EQ(o.records.size(), 8u);
    // Numbers split by their shape: QTY with 5 digits goes out as type 2, while AMOUNT with
    // decimals and BIG with 15 digits go out as 2048. Columns stored with length 0 get a fixed
    // one: 8 for the date, 1 for the logical, 10 for the memo. QTY has flags 0 although it has an
    // order, because that order is in the other bag.
    const struct {
        const char* name;
        uint16_t flags, type, length, decimals;
    } want[] = {
        {"NAME", 0x0011, 1, 8, 0},     {"AMOUNT", 0, 2048, 12, 2}, {"QTY", 0, 2, 5, 0},
        {"BIG", 0, 2048, 15, 0},       {"DAY", 0x0001, 8, 8, 0},   {"OK", 0, 4, 1, 0},
        {"NOTE", 0x1400, 64, 10, 0},   {"NAME", 0x0021, 1, 8, 0}, // a text memo: wide
    };
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(o.records[i].name, want[i].name) << i;
        EXPECT_EQ(o.records[i].flags, want[i].flags) << i;
        EXPECT_EQ(o.records[i].type, want[i].type) << i;
        EXPECT_EQ(o.records[i].length, want[i].length) << i;
        EXPECT_EQ(o.records[i].decimals, want[i].decimals) << i;
        EXPECT_EQ(o.records[i].encoding, 3u) << "the request's column encoding";
    }
    // In record order: NAME's first order, DAY's, then the hidden one; the
    // order of another bag is not sent.
    ASSERT_EQ(o.orders.size(), 3u);
    EXPECT_EQ(o.orders[0].tag, "BYNAME");
    EXPECT_EQ(o.orders[1].tag, "BYDAY");
    EXPECT_EQ(o.orders[2].tag, "BYNAMED");
    EXPECT_EQ(o.orders[2].key, "NAME");
}

TEST_F(DevserverTables, UnknownTableIsRefused) {
    rawclient::Client c;
    login(c);
    // The last name is the table that holds the rows of rv in the database, as the file list test
    // shows. It exists there but is not a table of the catalogue, so an open must treat it like an
    // unknown name.
    for (const char* name : {"nosuch", "rv\"; DROP TABLE zen_tables; --", "", "zen_tables", "t_rv"}) {
        Bytes r = exchange(c, openRequest(c.sessionId(), 2, name));
        EXPECT_EQ(getU16(r, 4), 1003);
        const uint16_t status = getU16(r, 10);
        // A refused open carries RSP_OK together with RSP_REFUSED, unlike a malformed request,
        // which gets RSP_HAS_TEXT alone. The mask demands both bits and leaves the others open.
        EXPECT_EQ(status & (zen::RSP_OK | zen::RSP_REFUSED), zen::RSP_OK | zen::RSP_REFUSED) << name;
        EXPECT_EQ(getU32(r, 12), 0u) << "resultA 0: no lock involved";
        EXPECT_NE(getText(r, 22).find("does not exist"), std::string::npos) << name;
        // Nothing was opened on the area.
        Bytes count = exchange(c, rawclient::request(zen::REQ_REC_COUNT, c.sessionId(), {}, 0, 0, 0, 2));
        EXPECT_EQ(getU16(count, 10) & zen::RSP_OK, 0) << name;
    }
    // The store is unharmed.
    Bytes r = exchange(c, openRequest(c.sessionId(), 2, "rv"));
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
}

TEST_F(DevserverTables, RecordCountAndClose) {
    rawclient::Client c;
    login(c);
    ASSERT_EQ(getU16(exchange(c, openRequest(c.sessionId(), 0, "rv")), 10) & zen::RSP_OK, zen::RSP_OK);
    for (uint16_t flags : {0, 1, 2}) {
        Bytes req = rawclient::request(zen::REQ_REC_COUNT, c.sessionId(), {}, 0, 0, 0, 0);
        // Writes the flags into the finished frame at offset 10, the place where a reply has its
        // status. The count must be 4 whichever of the three values is sent.
        rawclient::putU16(req, 10, flags);
        Bytes r = exchange(c, req);
        EXPECT_EQ(getU16(r, 4), 1013);
        EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
        // The 22-byte header and the 32-bit count behind it. The reply to a close, below, is the
        // header alone.
        ASSERT_EQ(r.size(), 26u);
        EXPECT_EQ(getU32(r, 22), 4u) << "flags " << flags;
    }
    Bytes closed = exchange(c, rawclient::request(zen::REQ_CLOSE, c.sessionId(), {}, 0, 0, 0, 0));
    EXPECT_EQ(getU16(closed, 4), 1004);
    EXPECT_EQ(getU16(closed, 10), zen::RSP_OK);
    EXPECT_EQ(closed.size(), 22u);
    // No work area: a failure that says so.
    for (uint16_t code : {zen::REQ_REC_COUNT, zen::REQ_CLOSE}) {
        Bytes r = exchange(c, rawclient::request(code, c.sessionId(), {}, 0, 0, 0, -1));
        EXPECT_EQ(getU16(r, 10), zen::RSP_HAS_TEXT) << code;
        EXPECT_EQ(getText(r, 22), "Invalid work area index -1");
    }
    // Closed: neither a count nor a second close.
    for (uint16_t code : {zen::REQ_REC_COUNT, zen::REQ_CLOSE}) {
        Bytes r = exchange(c, rawclient::request(code, c.sessionId(), {}, 0, 0, 0, 0));
        EXPECT_EQ(getU16(r, 10), zen::RSP_HAS_TEXT) << code;
        // The request names area index 0 and the text says 1: the wire counts areas from 0, the
        // message from 1. The message for an invalid index above quotes the raw number instead.
        EXPECT_NE(getText(r, 22).find("Work area 1 is not open"), std::string::npos) << getText(r, 22);
    }
}

TEST_F(DevserverTables, OpenTablesBelongToTheirSessionAndArea) {
    rawclient::Client a, b;
    login(a);
    login(b);
    ASSERT_EQ(getU16(exchange(a, openRequest(a.sessionId(), 6, "rv")), 10) & zen::RSP_OK, zen::RSP_OK);
    // Session b asks for the same area number that a has open, so a table list shared between
    // sessions would answer with a's count.
    Bytes other = exchange(b, rawclient::request(zen::REQ_REC_COUNT, b.sessionId(), {}, 0, 0, 0, 6));
    EXPECT_EQ(getU16(other, 10) & zen::RSP_OK, 0) << "another session's work area";
    Bytes otherArea = exchange(a, rawclient::request(zen::REQ_REC_COUNT, a.sessionId(), {}, 0, 0, 0, 7));
    EXPECT_EQ(getU16(otherArea, 10) & zen::RSP_OK, 0) << "another work area";
    Bytes mine = exchange(a, rawclient::request(zen::REQ_REC_COUNT, a.sessionId(), {}, 0, 0, 0, 6));
    EXPECT_EQ(getU32(mine, 22), 4u);
}

// A REQ_CREATE as the client lays it out: options, the 50-byte storage
// block, one 24-byte record per column, then owner, table and the two
// tablespace names.
struct NewColumn {
    const char* name;
    // The flags come last here so that the column lists below read naturally, but they are the
    // first field of the record on the wire; createRequest puts them in place.
    uint16_t type, length, decimals, flags;
};
Bytes createRequest(int16_t session, int16_t area, const std::string& table, const std::vector<NewColumn>& cols) {
    // 2 bytes of options and the 50-byte storage block, all zero.
    Bytes p(52, 0);
    for (const NewColumn& c : cols) {
        Bytes r(24, 0);
        rawclient::putU16(r, 0, c.flags);
        rawclient::putU16(r, 2, c.type);
        rawclient::putU16(r, 4, c.length);
        rawclient::putU16(r, 6, c.decimals);
        rawclient::putU16(r, 10, 1);
        rawclient::putText(r, 12, c.name);
        // Holds the record to 24 bytes whatever the length of the name, because the names offset
        // is computed as 24 per column.
        r.resize(24);
        p.insert(p.end(), r.begin(), r.end());
    }
    // An empty text still sends its terminator, so the four texts for "goods" take 1 + 6 + 1 + 1 =
    // 9 bytes.
    for (const std::string& s : {std::string(), table, std::string(), std::string()}) {
        p.insert(p.end(), s.begin(), s.end());
        p.push_back(0);
    }
    const uint32_t n = uint32_t(cols.size());
    // The first parameter is where the names begin and the second the number of columns. For six
    // columns the names start at 24 * 6 + 52 = 196. The 30 is the number of cache rows asked for.
    return rawclient::request(zen::REQ_CREATE, session, p, 24 * n + 52, n, 30, area);
}

TEST_F(DevserverTables, CreateThenOpenGivesTheColumnsBack) {
    rawclient::Client c;
    login(c);
    const std::vector<NewColumn> cols = {{"CODE", 1, 6, 0, 0},  {"PRICE", 2048, 10, 2, 0}, {"N", 2, 4, 0, 0},
                                         {"WHEN", 8, 8, 0, 0},  {"FLAG", 4, 1, 0, 0},      {"TXT", 65, 10, 0, 0x0400}};
    Bytes r = exchange(c, createRequest(c.sessionId(), 3, "goods", cols));
    EXPECT_EQ(getU16(r, 4), 1005);
    ASSERT_EQ(getU16(r, 10), zen::RSP_OK) << getText(r, 22);
    EXPECT_EQ(getU16(r, 20), 30u) << "rows granted";
    // The created table is open on its work area.
    Bytes count = exchange(c, rawclient::request(zen::REQ_REC_COUNT, c.sessionId(), {}, 0, 0, 0, 3));
    EXPECT_EQ(getU16(count, 10), zen::RSP_OK);
    EXPECT_EQ(getU32(count, 22), 0u);
    EXPECT_EQ(getU16(exchange(c, rawclient::request(zen::REQ_CLOSE, c.sessionId(), {}, 0, 0, 0, 3)), 10),
              zen::RSP_OK);

    r = exchange(c, openRequest(c.sessionId(), 3, "GOODS"));
    ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
    OpenReply o = decodeOpen(r);
    ASSERT_EQ(o.records.size(), cols.size());
    // Types come back as they were sent, except for TXT: it goes out as 65 and returns as 64, the
    // type that the memo column had in the test of every column kind.
    const uint16_t types[] = {1, 2048, 2, 8, 4, 64};
    const uint16_t lengths[] = {6, 10, 4, 8, 1, 10};
    for (size_t i = 0; i < cols.size(); ++i) {
        EXPECT_EQ(o.records[i].name, cols[i].name);
        EXPECT_EQ(o.records[i].type, types[i]) << cols[i].name;
        EXPECT_EQ(o.records[i].length, lengths[i]) << cols[i].name;
        EXPECT_EQ(o.records[i].decimals, cols[i].decimals) << cols[i].name;
    }
    EXPECT_TRUE(o.orders.empty());

    // Creating it again fails without RSP_OK and leaves it as it is.
    r = exchange(c, createRequest(c.sessionId(), 4, "goods", {{"OTHER", 1, 3, 0, 0}}));
    EXPECT_EQ(getU16(r, 10), zen::RSP_HAS_TEXT);
    EXPECT_NE(getText(r, 22).find("already exists"), std::string::npos);
    EXPECT_EQ(getU32(exchange(c, openRequest(c.sessionId(), 4, "goods")), 12), 6u);
}

TEST_F(DevserverTables, BadCreatesFailAndCreateNothing) {
    rawclient::Client c;
    login(c);
    Bytes wrongOffset = createRequest(c.sessionId(), 0, "bad1", {{"A", 1, 3, 0, 0}});
    // Offset 12 of the frame holds the names offset. The right value for one column is 24 + 52 =
    // 76; 50 points into the storage block.
    rawclient::putU32(wrongOffset, 12, 50);
    Bytes noNames = createRequest(c.sessionId(), 0, "bad2", {{"A", 1, 3, 0, 0}});
    // Keeps the header, the fixed block, the one record and a single byte of the names, the
    // owner's terminator: 99 bytes. The table name and what follows are gone.
    noNames.resize(22 + 52 + 24 + 1);
    // The frame states its own length in its first four bytes, highest byte first, and must agree
    // with the shortened size. The full frame had 106 bytes, so both lengths fit in the last byte
    // and the other three stay 0.
    noNames[3] = uint8_t(noNames.size());
    const struct {
        const char* what;
        const char* table;
        Bytes frame;
    } cases[] = {
        {"unknown type", "bad3", createRequest(c.sessionId(), 0, "bad3", {{"A", 7, 3, 0, 0}})},
        {"character length 0", "bad4", createRequest(c.sessionId(), 0, "bad4", {{"A", 1, 0, 0, 0}})},
        {"column name with a quote", "bad5", createRequest(c.sessionId(), 0, "bad5", {{"A\"B", 1, 3, 0, 0}})},
        {"table name with a quote", "bad\"6", createRequest(c.sessionId(), 0, "bad\"6", {{"A", 1, 3, 0, 0}})},
        {"no columns", "bad7", createRequest(c.sessionId(), 0, "bad7", {})},
        {"names offset not 24n + 52", "bad1", wrongOffset},
        {"names cut off", "bad2", noNames},
        {"area index 1023", "bad8", createRequest(c.sessionId(), 1023, "bad8", {{"A", 1, 3, 0, 0}})},
    };
    for (const auto& k : cases) {
        Bytes r = exchange(c, k.frame);
        EXPECT_EQ(getU16(r, 4), 1005) << k.what;
        EXPECT_EQ(getU16(r, 10), zen::RSP_HAS_TEXT) << k.what << ": " << getText(r, 22);
        // The create is followed by a well-formed open of the same name on another area. The
        // answer must be the refusal for an unknown table, which proves that the failed create
        // left nothing in the catalogue.
        Bytes open = exchange(c, openRequest(c.sessionId(), 1, k.table));
        EXPECT_EQ(getU16(open, 10) & zen::RSP_REFUSED, zen::RSP_REFUSED) << k.what << ": no table was made";
    }
}

TEST_F(DevserverTables, MalformedOrOutOfRangeOpensFail) {
    rawclient::Client c;
    login(c);
    // The payload ends with two empty tablespace names of one terminator each, so cutting 2 bytes
    // in the case below removes both and leaves the table name whole.
    Bytes payload = openPayload("", "rv");
    const struct {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"area index -1", openRequest(c.sessionId(), -1, "rv")},
        {"area index 1023", openRequest(c.sessionId(), 1023, "rv")},
        {"no tablespace names", rawclient::request(zen::REQ_OPEN, c.sessionId(),
                                                   Bytes(payload.begin(), payload.end() - 2), 10, 0, 20, 0)},
        {"names offset past the frame", rawclient::request(zen::REQ_OPEN, c.sessionId(), payload, 4000, 0, 20, 0)},
        {"names offset inside the options", rawclient::request(zen::REQ_OPEN, c.sessionId(), payload, 2, 0, 20, 0)},
        {"header alone", rawclient::request(zen::REQ_OPEN, c.sessionId(), {}, 10, 0, 20, 0)},
        {"owner longer than 30", openRequest(c.sessionId(), 0, "rv", 20, std::string(31, 'O'))},
    };
    for (const auto& k : cases) {
        Bytes r = exchange(c, k.frame);
        EXPECT_EQ(getU16(r, 4), 1003) << k.what;
        // The exact comparison matters: RSP_REFUSED together with RSP_OK would tell the client
        // that the request was understood and the table is unknown, and these requests do not get
        // that far.
        EXPECT_EQ(getU16(r, 10), zen::RSP_HAS_TEXT) << k.what << ": a failure, no RSP_OK";
    }
    // The session goes on.
    Bytes r = exchange(c, openRequest(c.sessionId(), 0, "rv"));
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
}

// The catalogue requests read their names bounded: a text or a block cut
// short (for the index option: the names after the block missing) is
// refused with a text, and the session goes on; a whole block of a table
// answers from the file's schema (the layout of the pairs).
TEST_F(DevserverTables, FileListsAndMaintenanceReadTheirBlockBounded) {
    rawclient::Client c;
    login(c);
    // An empty text, the table name with its terminator, then two zero bytes. The cut form stops
    // right after the name, so a reader that did not check the payload's end would run past it.
    const Bytes block = {0, 'r', 'v', 0, 0, 0};
    const Bytes cut = {0, 'r', 'v'};
    for (uint16_t code : {zen::REQ_LIST_FILES, zen::REQ_DBMS_TABLE_OP, zen::REQ_INDEX_OPTION,
                          zen::REQ_IS_TABLESPACE, zen::REQ_DEFAULT_TABLESPACE}) {
        SCOPED_TRACE(code);
        // The tablespace requests carry one text: cut before its NUL.
        const bool oneText = code == zen::REQ_IS_TABLESPACE || code == zen::REQ_DEFAULT_TABLESPACE;
        const Bytes payload = oneText ? Bytes{'m', 'a'} : code == zen::REQ_INDEX_OPTION ? block : cut;
        Bytes r = exchange(c, rawclient::request(code, c.sessionId(), payload, 1));
        EXPECT_EQ(getU16(r, 10), zen::RSP_HAS_TEXT);
    }
    // Kind 0 in pairs: the row table and the table's name.
    Bytes r = exchange(c, rawclient::request(zen::REQ_LIST_FILES, c.sessionId(), block, 0, 2));
    ASSERT_EQ(getU16(r, 10), zen::RSP_OK);
    EXPECT_EQ(getU32(r, 12), 1u);
    EXPECT_EQ(getText(r, 22), "t_rv");
    EXPECT_EQ(getText(r, 27), "rv");
    EXPECT_EQ(r.size(), 30u);
    // Count only: nothing behind the header.
    r = exchange(c, rawclient::request(zen::REQ_LIST_FILES, c.sessionId(), block, 1, 0));
    EXPECT_EQ(getU32(r, 12), 3u);
    EXPECT_EQ(r.size(), 22u);
    // An operation this server does not know answers 0.
    r = exchange(c, rawclient::request(zen::REQ_DBMS_TABLE_OP, c.sessionId(), block, 9, 0));
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
    EXPECT_EQ(getU32(r, 12), 0u);
}

} // namespace
