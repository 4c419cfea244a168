// Key columns computed by the client: per record, and over the whole table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/driver/names.h"
#include "tests/client/driver/driver_fixture.h"

namespace {

using drvtest::field;
using zen::ZenWorkArea;

// The operations the key columns go through, faked: a table of three
// records whose NAME reads "R<recno>".
struct Fake {
    std::vector<std::pair<uint16_t, std::string>> puts;
    // Runs parallel to puts: one entry for each put, read while the put runs, because the flag is
    // down again once the walk has returned.
    std::vector<bool> fillFlagAtPut;
    int failPutAt = 0; // 1-based put that fails; 0 none
    int recNo = 0;
};
// The operation table takes plain functions, so the fakes share their state through this global.
// keyed() resets it, which keeps one test's puts out of the next.
Fake gFake;

uint16_t fakeGetValue(plat::WorkArea*, uint16_t, plat::Item& result) {
    result = plat::Item::string("R" + std::to_string(gFake.recNo));
    return plat::kSuccess;
}
uint16_t fakePutValue(plat::WorkArea*, uint16_t field, const plat::Item& value) {
    gFake.puts.emplace_back(field, value.asString());
    gFake.fillFlagAtPut.push_back(zen::keyFillActive());
    // The put is recorded before it is judged, so a failing one counts too: failPutAt 2 leaves two
    // entries. With failPutAt 0 nothing fails, since the size is at least 1 here.
    return static_cast<int>(gFake.puts.size()) == gFake.failPutAt ? plat::kFailure : plat::kSuccess;
}
// Go top and skip move the work area's record number as the real ones do
// (the walk checks that a skip moved).
uint16_t fakeGoTop(plat::WorkArea* a) {
    gFake.recNo = 1;
    zen::asZenArea(a)->recNo = gFake.recNo;
    a->eof = false;
    return plat::kSuccess;
}
uint16_t fakeSkip(plat::WorkArea* a, int32_t n) {
    gFake.recNo += n;
    zen::asZenArea(a)->recNo = gFake.recNo;
    // The skip from record 3 lands on 4 and sets eof, so a walk from the top puts R1, R2 and R3.
    a->eof = gFake.recNo > 3;
    return plat::kSuccess;
}

class KeyColumnsTest : public drvtest::DriverFixture {
protected:
    ZenWorkArea* keyed() {
        ZenWorkArea* a = areaWith({field("NAME", 'C', 5)});
        EXPECT_EQ(lastStatus, 0);
        zen::ZenOrder& o = a->orders[0];
        o.keyExpr = zen::dupConcat("NAME");
        a->orderCount = 1;
        EXPECT_TRUE(zen::setColumnDesc(a, drvtest::record(zen::kTypeCharacter, 5, 1, "K0"), 1));
        a->columns[1].owningOrder = 0;
        a->keyColumnCount = 1;
        // The whole table is copied and four entries are replaced; every other operation still
        // runs the driver's own code.
        fake = *a->table;
        fake.GetValue = fakeGetValue;
        fake.PutValue = fakePutValue;
        fake.dbGoTop = fakeGoTop;
        fake.dbSkip = fakeSkip;
        real = a->table;
        a->table = &fake;
        gFake = Fake{};
        // A number outside the three walked records: "R5" shows that a compute used the current
        // position and did not go top.
        gFake.recNo = 5;
        return a;
    }
    void TearDown() override {
        // The areas must let go of fake before the fixture that holds it is destroyed.
        for (plat::WorkArea* a : plat::openAreas())
            if (a->table == &fake) a->table = real;
        DriverFixture::TearDown();
    }
    plat::OpTable fake;
    const plat::OpTable* real = nullptr;
};

TEST_F(KeyColumnsTest, ComputeCompilesOnceAndPutsEveryKeyColumn) {
    ZenWorkArea* a = keyed();
    plat::selectArea(5);
    ASSERT_EQ(zen::computeKeyColumns(a), plat::kSuccess);
    EXPECT_EQ(plat::currentAreaNumber(), 5) << "the current area is put back";
    ASSERT_EQ(gFake.puts.size(), 1u);
    EXPECT_EQ(gFake.puts[0].first, 2); // table columns + key index + 1
    EXPECT_EQ(gFake.puts[0].second, "R5");
    const plat::Item* compiled = a->orders[0].compiledKey;
    ASSERT_NE(compiled, nullptr);

    gFake.recNo = 6;
    ASSERT_EQ(zen::computeKeyColumns(a), plat::kSuccess);
    // The same pointer as before means that the second call reused the compiled key.
    EXPECT_EQ(a->orders[0].compiledKey, compiled);
    EXPECT_EQ(gFake.puts.back().second, "R6");

    // With this flag the call succeeds and computes nothing, so the count stays at 2.
    a->flags2 |= zen::kArea2ServerKeys;
    ASSERT_EQ(zen::computeKeyColumns(a), plat::kSuccess);
    EXPECT_EQ(gFake.puts.size(), 2u);
}

TEST_F(KeyColumnsTest, AnExpressionThatDoesNotCompileFails) {
    ZenWorkArea* a = keyed();
    // The order owns its expression as an array, so the old text is freed before the new one takes
    // its place.
    delete[] a->orders[0].keyExpr;
    a->orders[0].keyExpr = zen::dupConcat("NOSUCH");
    EXPECT_NE(zen::computeKeyColumns(a), plat::kSuccess);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(gFake.puts.empty());
}

TEST_F(KeyColumnsTest, RebuildWalksEveryRecordWhileTheFillFlagIsSet) {
    ZenWorkArea* a = keyed();
    ASSERT_EQ(zen::rebuildKeyColumns(a), plat::kSuccess);
    ASSERT_EQ(gFake.puts.size(), 3u);
    EXPECT_EQ(gFake.puts[2].second, "R3");
    for (bool flag : gFake.fillFlagAtPut) EXPECT_TRUE(flag);
    EXPECT_FALSE(zen::keyFillActive());

    gFake = Fake{};
    ASSERT_EQ(zen::fillKeyColumn(a, 0, 0), plat::kSuccess);
    EXPECT_EQ(gFake.puts.size(), 3u);
    EXPECT_NE(zen::fillKeyColumn(a, 1, 0), plat::kSuccess) << "the key column belongs to order 0";
}

TEST_F(KeyColumnsTest, AFailedPutEndsTheWalkAndClearsTheFlag) {
    ZenWorkArea* a = keyed();
    // The put for record 2 fails, record 3 is never reached, and the fill flag must come down on
    // this path as well.
    gFake.failPutAt = 2;
    EXPECT_NE(zen::rebuildKeyColumns(a), plat::kSuccess);
    EXPECT_EQ(gFake.puts.size(), 2u);
    EXPECT_FALSE(zen::keyFillActive());
}

} // namespace
