// The store's hidden key columns through a database file: the column and
// its values live through the table's own changes (a column dropped, the
// table renamed), a unique key over repeated keys is not filled, an order
// left unfilled is gone when the store opens again, and a dropped table
// leaves no key-column row behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "devserver/store.h"
#include "platform/os/file.h"

namespace {

using devsrv::CellValue;
using devsrv::KeyColumnDef;
using devsrv::OrderDef;
using devsrv::RowData;
using devsrv::RowOrder;
using devsrv::Store;
using devsrv::TableDef;

// Starts each test with a file database that holds one table of three rows. The tests add orders
// whose keys the caller computes, fill them, and then look at the result both through the store's
// methods and in SQLite's own catalogue.
class DevserverKeyColumns : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("dvt-keys");
        ASSERT_FALSE(dir_.empty());
        // A real file and not a database in memory, because one test closes the store and opens
        // the same path again.
        path_ = dir_ + "/tables.db";
        ASSERT_TRUE(store_.open(path_).isOk());
        TableDef t;
        t.name = "pets";
        t.columns = {{"NAME", 'C', 8, 0}, {"KIND", 'C', 4, 0}, {"AGE", 'N', 3, 0}};
        ASSERT_TRUE(store_.createTable(t).isOk());
        // The order of this list fixes the record numbers the tests rely on: rex is 1, tom is 2
        // and ann is 3.
        for (const auto& [name, kind, age] : std::vector<std::tuple<const char*, const char*, int>>{
                 {"rex", "dog", 3}, {"tom", "cat", 9}, {"ann", "dog", 1}})
            ASSERT_TRUE(store_.appendRow("pets", {{name, 0}, {kind, 0}, {"", double(age)}}).isOk());
    }
    void TearDown() override {
        // The store is closed before its directory goes, so no open database file is removed from
        // under it.
        store_.close();
        plat::os::removeTree(dir_);
    }
    // Adds an order keyed on a character key column of length 8 and
    // stores the keys given (by record) in it.
    int32_t addKeyed(const std::string& tag, const std::vector<std::string>& keys, bool unique = false) {
        OrderDef o;
        o.tag = tag;
        o.bag = "PETS";
        // The store does not compute keys from this text: the tests pass finished keys, and some,
        // such as "A" or "X", do not match the expression at all.
        o.expression = "UPPER(KIND)+NAME";
        o.unique = unique;
        KeyColumnDef k;
        k.wireType = 1;
        k.keyLength = 8;
        int32_t id = 0;
        EXPECT_TRUE(store_.addClientKeyOrder("pets", o, k, &id).isOk());
        // Read after the order was added, since only then does the definition include the new key
        // column that is looked up below.
        TableDef def;
        bool found = false;
        EXPECT_TRUE(store_.findTable("pets", def, found).isOk());
        for (size_t r = 0; r < keys.size(); ++r) {
            // One slot for each table column, followed by one for each key column; with three
            // columns and one key that makes four. Only the slot of this order's key is set.
            std::vector<std::optional<CellValue>> values(def.columns.size() + def.keyColumns.size());
            values[size_t(devsrv::keyColumnIndex(def, id))] = CellValue{keys[r], 0};
            EXPECT_TRUE(store_.updateRow("pets", int64_t(r + 1), values, std::nullopt).isOk());
        }
        // The order is still unfilled here. A caller that wants to read by it must call
        // fillKeyColumn after the keys are stored.
        return id;
    }
    // The record numbers in the order of order id.
    std::vector<int64_t> inOrder(const std::string& table, int32_t id) {
        TableDef def;
        bool found = false;
        EXPECT_TRUE(store_.findTable(table, def, found).isOk());
        RowOrder order;
        // Looked up again on each call because the position is not fixed: dropping a table column
        // moves the key columns behind it, while the order's id stays the same.
        order.keyColumn = devsrv::keyColumnIndex(def, id);
        std::vector<RowData> rows;
        EXPECT_TRUE(store_.readOrdered(table, order, std::nullopt, false, devsrv::Direction::Forward, 0, 100, rows)
                        .isOk());
        std::vector<int64_t> out;
        for (const RowData& r : rows) out.push_back(r.recno);
        return out;
    }
    // How many rows of the catalogue query there are.
    int64_t count(const std::string& sql) {
        devsrv::SqlOutcome out;
        // Two kinds of failure are checked: the call's own status and the SQL error reported in
        // the outcome.
        EXPECT_TRUE(store_.runSql(sql, {}, out).isOk());
        EXPECT_EQ(out.errorCode, 0) << out.errorText;
        // -1 stands for a query without a result, so it cannot pass for an expected count of 0.
        return out.rows.empty() || out.rows[0].empty() ? -1 : out.rows[0][0].integer;
    }

    std::string dir_, path_;
    Store store_;
};

TEST_F(DevserverKeyColumns, KeysLiveThroughADroppedColumnAndARename) {
    const int32_t id = addKeyed("BYKIND", {"DOGrex", "CATtom", "DOGann"});
    ASSERT_TRUE(store_.fillKeyColumn("pets", id).isOk());
    // Sorted, the keys are CATtom (record 2), DOGann (3) and DOGrex (1), which differs from record
    // order and so proves the keys are used.
    EXPECT_EQ(inOrder("pets", id), (std::vector<int64_t>{2, 3, 1}));

    ASSERT_TRUE(store_.dropColumn("pets", "AGE").isOk());
    EXPECT_EQ(inOrder("pets", id), (std::vector<int64_t>{2, 3, 1})) << "the keys stay with the rows";
    const std::string index = "x_pets_" + std::to_string(id);
    // The index is named x_, the table, _ and the order's id. Exactly one must be there after the
    // column is dropped, neither lost nor doubled.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '" + index + "';"), 1);

    ASSERT_TRUE(store_.renameTable("pets", "animals").isOk());
    EXPECT_EQ(inOrder("animals", id), (std::vector<int64_t>{2, 3, 1}));
    // The rename has to reach three places: the order as read, the table name in zen_key_columns,
    // and the name of the index.
    EXPECT_EQ(count("SELECT count(*) FROM zen_key_columns WHERE tbl = 'animals';"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'x_animals_" +
                    std::to_string(id) + "';"),
              1);

    bool dropped = false;
    ASSERT_TRUE(store_.dropTable("animals", dropped).isOk());
    EXPECT_TRUE(dropped);
    // No condition on the table name, so a row left under the old name pets would be found as
    // well.
    EXPECT_EQ(count("SELECT count(*) FROM zen_key_columns;"), 0);
}

TEST_F(DevserverKeyColumns, UniqueKeyOverRepeatedKeysIsNotFilled) {
    const int32_t id = addKeyed("ONEKIND", {"DOG", "CAT", "DOG"}, true);
    // Records 1 and 3 both have the key DOG. Storing the keys was accepted; the repetition is
    // refused only when the order is filled.
    EXPECT_FALSE(store_.fillKeyColumn("pets", id).isOk());
    TableDef def;
    bool found = false;
    ASSERT_TRUE(store_.findTable("pets", def, found).isOk());
    // Fatal, because the next line reads element 0. The key column itself outlasts the failed fill
    // and is merely not marked as filled.
    ASSERT_EQ(def.keyColumns.size(), 1u);
    EXPECT_FALSE(def.keyColumns[0].filled) << "the failed fill is undone";
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 't_pets';"), 0);
}

TEST_F(DevserverKeyColumns, AnOrderLeftUnfilledIsGoneWhenTheStoreOpensAgain) {
    const int32_t filled = addKeyed("FILLED", {"A", "B", "C"});
    ASSERT_TRUE(store_.fillKeyColumn("pets", filled).isOk());
    // One key for three rows and no call to fillKeyColumn: the state a client leaves when it stops
    // halfway through building an order.
    addKeyed("HALF", {"X"});
    store_.close();
    ASSERT_TRUE(store_.open(path_).isOk());
    TableDef def;
    bool found = false;
    ASSERT_TRUE(store_.findTable("pets", def, found).isOk());
    // Only the filled order is left, and it keeps its id across the reopening.
    ASSERT_EQ(def.orders.size(), 1u);
    EXPECT_EQ(def.orders[0].tag, "FILLED");
    ASSERT_EQ(def.keyColumns.size(), 1u);
    EXPECT_EQ(def.keyColumns[0].orderId, filled);
    // The table is asked directly, so this shows that the abandoned order's column was removed
    // from it and not only from the definition.
    EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('t_pets') WHERE name LIKE 'k%';"), 1);
    std::vector<RowData> rows;
    ASSERT_TRUE(store_.readRows("pets", rows).isOk());
    // Clearing away the unfinished order must not touch the rows themselves.
    EXPECT_EQ(rows.size(), 3u);
}

} // namespace
