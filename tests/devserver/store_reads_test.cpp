// The store's ordered reads into a list that already holds rows (a
// session reads batch after batch into one list): every field of every row
// read is the stored one, whatever the list held before, and the list ends
// with the rows read and no others.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devserver/store.h"
#include "platform/os/file.h"

namespace {

using devsrv::CellValue;
using devsrv::RowData;
using devsrv::RowOrder;
using devsrv::RowPlace;
using devsrv::Store;
using devsrv::TableDef;

class DevserverStoreReads : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("dvt-reads");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(store_.open(dir_ + "/tables.db").isOk());
        TableDef t;
        t.name = "pets";
        t.columns = {{"NAME", 'C', 24, 0}, {"WEIGHT", 'N', 6, 1}, {"TAME", 'L', 1, 0}, {"BORN", 'D', 8, 0}};
        ASSERT_TRUE(store_.createTable(t).isOk());
        const std::vector<std::vector<CellValue>> rows = {
            {{"a name longer than 15", 0}, {"", 12.5}, {"", 1}, {"20240131", 0}},
            {{"", 0}, {"", 0}, {"", 0}, {"", 0}},
            {{"tom", 0}, {"", -3}, {"", 0}, {"19991231", 0}},
        };
        for (size_t r = 0; r < rows.size(); ++r) {
            const devsrv::Status added = store_.appendRow("pets", rows[r], r == 1);
            ASSERT_TRUE(added.isOk()) << added.message();
        }
    }
    void TearDown() override {
        store_.close();
        plat::os::removeTree(dir_);
    }
    std::vector<RowData> read(const std::optional<RowPlace>& from, int64_t limit, std::vector<RowData> into) {
        EXPECT_TRUE(store_.readOrdered("pets", RowOrder{}, from, false, devsrv::Direction::Forward, 0, limit, into)
                        .isOk());
        return into;
    }
    static void expectSame(const std::vector<RowData>& got, const std::vector<RowData>& fresh) {
        ASSERT_EQ(got.size(), fresh.size());
        for (size_t r = 0; r < got.size(); ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            EXPECT_EQ(got[r].recno, fresh[r].recno);
            EXPECT_EQ(got[r].deleted, fresh[r].deleted);
            ASSERT_EQ(got[r].values.size(), fresh[r].values.size());
            for (size_t c = 0; c < got[r].values.size(); ++c) {
                EXPECT_EQ(got[r].values[c].text, fresh[r].values[c].text) << "column " << c;
                EXPECT_EQ(got[r].values[c].number, fresh[r].values[c].number) << "column " << c;
            }
        }
    }

    std::string dir_;
    Store store_;
};

TEST_F(DevserverStoreReads, RowsReadIntoAListThatHeldOtherRowsAreTheStoredOnes) {
    // What a list may hold from an earlier batch: more rows than are read
    // now, more values per row, long texts and numbers everywhere.
    RowData stale;
    stale.recno = 99;
    stale.deleted = true;
    stale.values.assign(7, CellValue{std::string(40, 'x'), 7.25});
    const std::vector<RowData> held(5, stale);

    const std::vector<RowData> all = read(std::nullopt, 10, {});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].values[0].text, "a name longer than 15");
    EXPECT_EQ(all[1].values[0].text, "");
    EXPECT_TRUE(all[1].deleted);
    EXPECT_EQ(all[2].values[3].text, "19991231");

    struct Case {
        const char* label;
        std::optional<RowPlace> from;
        int64_t limit;
        size_t first; // index in all of the first row read
    };
    const Case cases[] = {
        {"every row", std::nullopt, 10, 0},
        {"the first row", std::nullopt, 1, 0},
        {"after record 1", RowPlace{CellValue{}, 1}, 10, 1},
        {"after the last record", RowPlace{CellValue{}, 3}, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<RowData> fresh(all.begin() + long(c.first),
                                         all.begin() + long(std::min<size_t>(all.size(), c.first + size_t(c.limit))));
        expectSame(read(c.from, c.limit, held), fresh);
        // And batch after batch into the same list.
        expectSame(read(c.from, c.limit, read(std::nullopt, 10, held)), fresh);
    }
}

} // namespace
