// WapCreate's layout and limits, and the column helpers.
#include <gtest/gtest.h>

#include <string>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "tests/client/driver/driver_fixture.h"

namespace {

using drvtest::field;
using drvtest::record;
using zen::ZenWorkArea;

// Lays out work areas with zen::WapCreate, mostly through the fixture's areaWith, and checks the
// sizes, column states and errors that result. areaWith leaves the result in lastStatus and the
// raised errors gather in errors, so a test looks at those before it relies on the area. Limits
// and defaults come from the shared zenSettings(), which a test must change before the layout that
// should see them. The later tests take a laid-out or bare area and drive the column, cache and
// settings helpers on it directly, setting states by hand where no server is there to do so.
class WapCreateTest : public drvtest::DriverFixture {};

TEST_F(WapCreateTest, LaysOutColumnsRowsAndKeySpace) {
    ZenWorkArea* a = areaWith({field("name", 'C', 10), field("qty", 'N', 5), field("amount", 'N', 10, 2),
                               field("ok", 'L', 1), field("day", 'D', 8), field("note", 'M', 10)});
    ASSERT_EQ(lastStatus, 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(a->orderSlots, 20);
    EXPECT_EQ(a->keySpaceLeft, 20u * 33u); // 3 extra bytes + 30 average key characters
    // 13 + (6 columns + 20 slots) / 2 + 660 + (13 + 4 + 8 + 2 + 4 + 4)
    EXPECT_EQ(a->rowSize, 13 + 13 + 660 + 35);
    EXPECT_EQ(a->activeCount, 6);
    // One slot more than the 10 cached rows.
    EXPECT_EQ(a->rowSlots, 11);
    EXPECT_EQ(a->cacheCfg.size, 10);
    EXPECT_EQ(a->rowsPerBatch, 10);
    EXPECT_EQ(a->currentRow, a->rowPointers[0]);
    EXPECT_EQ(a->savedIndex, -1);
    // The platform's field keeps its own width, while the driver's column below has the size of
    // its stored value: 1 against 2 for the logical, 8 against 9 for the date.
    EXPECT_EQ(a->fields[3].len, 1);
    EXPECT_EQ(a->fields[4].len, 8);
    EXPECT_TRUE(a->flags2 & zen::kArea2HasMemo);
    // A full batch must fit the message buffer behind the 22-byte header: 10 rows of 721 bytes
    // need 7232.
    EXPECT_GE(zen::commBuffers().size, 10u * a->rowSize + 22);

    // The decimals decide between the numeric types: N5 becomes type 2 in 4 bytes, N10.2 becomes
    // type 2048 in 8 bytes.
    const int16_t types[] = {1, 2, 2048, 4, 8, 64};
    const uint16_t lens[] = {10, 4, 8, 2, 9, 0};
    for (int i = 0; i < 6; ++i) {
        const zen::ZenColumn& c = a->columns[i];
        EXPECT_EQ(c.type, types[i]) << i;
        EXPECT_EQ(c.len, lens[i]) << i;
        // The match is exact: the layout marks columns as selected but not yet as active, which is
        // left to buildActiveColumns.
        EXPECT_EQ(c.state, zen::kColSelected) << i;
        // Numbers, dates, logicals and memos get no buffer of their own; the character column gets
        // one byte per character here.
        EXPECT_EQ(c.bufBytes, i == 0 ? 10 : 0) << i;
    }
    EXPECT_STREQ(a->columns[0].name, "NAME");
    // The character buffer lies in the one block, 8-aligned pieces.
    const uint8_t* buf = reinterpret_cast<const uint8_t*>(a->columns[0].value.text);
    EXPECT_TRUE(buf >= a->block && buf + 10 <= a->block + a->blockSize);
    // The block's size is worked out before its pieces are handed out, so both sums must agree to
    // the byte. A piece added to one sum alone shows up here.
    EXPECT_EQ(a->blockUsed, a->blockSize);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->rowPointers[1]) % 8, 0u);
}

TEST_F(WapCreateTest, OrderSlotsFollowTheServersOrdersAboveTheLimit) {
    // 25 orders exceed the limit of 20, so the area gets 25 + 2 slots. With 5 orders the limit
    // itself is used.
    EXPECT_EQ(areaWith({field("a", 'C', 1)}, {}, 5, 25)->orderSlots, 27);
    EXPECT_EQ(areaWith({field("a", 'C', 1)}, {}, 5, 5)->orderSlots, 20);
    // 3 orders at a limit of 3 do not exceed it, so the two spare slots are not added.
    zen::zenSettings().idxLimit = 3;
    EXPECT_EQ(areaWith({field("a", 'C', 1)}, {}, 5, 3)->orderSlots, 3);
}

TEST_F(WapCreateTest, KeyBytesBeyondTheKeySpaceGetTwoSlotsMore) {
    // 1000 key bytes are more than the usual 20 * 33 = 660, so the space becomes the 1000 bytes
    // plus two average keys, 1066 in all.
    ZenWorkArea* a = areaWith({field("a", 'C', 1)}, {}, 5, 0, 1000);
    ASSERT_EQ(lastStatus, 0);
    EXPECT_EQ(a->keySpaceLeft, 2u * 33u + 1000u);
}

TEST_F(WapCreateTest, AWideTableCountsKeysInFourBytesPerCharacter) {
    // The column record's encoding makes the table wide: 10 characters take a 40-byte buffer, and
    // each key slot counts 7 extra bytes instead of 3.
    ZenWorkArea* a = areaWith({field("a", 'C', 10)}, {record(1, 10, zen::kEncUtf8)});
    ASSERT_EQ(lastStatus, 0);
    EXPECT_EQ(a->keySpaceLeft, 20u * (7u + 4u * 30u));
    EXPECT_EQ(a->columns[0].encoding, zen::kEncUtf8);
    EXPECT_EQ(a->columns[0].bufBytes, 40);
}

TEST_F(WapCreateTest, TheCacheShrinksSoThatOneBatchFitsOneMessage) {
    // Two wide 30000-character columns: about 240000 bytes a row.
    ZenWorkArea* a = areaWith({field("a", 'C', 30000), field("b", 'C', 30000)},
                              {record(1, 30000, zen::kEncUtf8), record(1, 30000, zen::kEncUtf8)});
    ASSERT_EQ(lastStatus, 0);
    // The 22-byte header comes off the 512000-byte message first. At about 240000 bytes a row, two
    // rows fit and a third would not.
    EXPECT_EQ(a->cacheCfg.size, (512000 - 22) / a->rowSize);
    EXPECT_EQ(a->cacheCfg.size, 2);
    EXPECT_EQ(a->rowsPerBatch, 2);
    EXPECT_EQ(a->cacheCfg.skip[3], 0); // never raised
}

// One layout that must be refused. The name becomes part of the test's name, so it may hold only
// letters and digits, and keyBytes comes last with a default so that most cases can leave it out.
struct LimitCase {
    const char* name;
    bool compat;
    std::vector<plat::FieldInfo> fields;
    std::vector<zen::ColumnRecord> records;
    uint16_t orders;
    uint16_t subcode;
    const char* detail;
    uint32_t keyBytes = 0;
};

class WapCreateLimits : public drvtest::DriverFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(WapCreateLimits, FailWithOneErrorForTheWorkArea) {
    const LimitCase& c = GetParam();
    zen::zenSettings().qlnComp = c.compat ? 1 : 0;
    // Many orders alone are not enough to overflow the key space, so the average key length goes
    // up too: 200 orders give 202 slots of 3 + 255 bytes, 52116 in all.
    if (c.orders > 100) zen::zenSettings().avgIdx = 255;
    areaWith(c.fields, c.records, 10, c.orders, c.keyBytes);
    EXPECT_NE(lastStatus, 0);
    // A refusal must be reported once, not again by each caller on the way out.
    ASSERT_EQ(errors.size(), 1u);
    const plat::ErrorPtr& e = errors[0];
    EXPECT_EQ(e->subsystem, "ZENCDX");
    EXPECT_EQ(e->subCode, c.subcode);
    EXPECT_EQ(e->operation, "WapCreate");
    // The parentheses make the match exact. Without them "Record too wide for Quenlet" would also
    // accept the text that ends in 2, and the two key space messages could be mixed up.
    EXPECT_NE(e->description.find(std::string("(") + c.detail + ")"), std::string::npos) << e->description;
    EXPECT_FALSE(e->canRetry);
}

// At four bytes a character one such column takes 262140 bytes and still fits a 512000-byte
// message; two of them do not, which is why the first case uses it twice.
const zen::ColumnRecord kWide = record(1, 65535, zen::kEncUtf8);

INSTANTIATE_TEST_SUITE_P(
    Cases, WapCreateLimits,
    ::testing::Values(
        LimitCase{"RowTooWide", false, {field("a", 'C', 65535), field("b", 'C', 65535)}, {kWide, kWide}, 0, 1255,
                  "Record too wide 2"},
        LimitCase{"RowTooWideCompat", true, {field("a", 'C', 64000)}, {}, 0, 1255, "Record too wide for Quenlet 2"},
        LimitCase{"RowAndBlockTooWideCompat", true, {field("a", 'C', 31000)}, {}, 0, 1255,
                  "Record too wide for Quenlet"},
        LimitCase{"WideTableCompat", true, {field("a", 'C', 5)}, {record(1, 5, zen::kEncUtf16LE)}, 0, 1255,
                  "Not a Quenlet-compatible table (UNICODE)"},
        LimitCase{"KeySpaceCompat", true, {field("a", 'C', 5)}, {}, 200, 1253,
                  "Index key space to large: set lower ZenAvgIdx()"},
        LimitCase{"KeyBytesCompat", true, {field("a", 'C', 5)}, {}, 0, 1253, "Index key space to large", 40000}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// A field whose type maps to no column type (an unknown letter, or an
// unknown type code of the server's) fails the lay-out with one error.
TEST_F(WapCreateTest, AnUnsupportedFieldTypeFailsWithOneError) {
    plat::FieldInfo byCode = field("b", 'N', 5);
    // The letter N is valid by itself, so the failure shows that the server's type code takes
    // precedence over it.
    byCode.typeExt = 3;
    for (const plat::FieldInfo& f : {field("a", 'X', 5), byCode}) {
        errors.clear();
        // A good field comes first, so the layout fails after it has already handled one column.
        areaWith({field("ok", 'C', 3), f});
        EXPECT_NE(lastStatus, 0) << f.name;
        ASSERT_EQ(errors.size(), 1u) << f.name;
        EXPECT_EQ(errors[0]->subCode, zen::kErrInvalidDatatype) << f.name;
        EXPECT_EQ(errors[0]->operation, "rddExtendType") << f.name;
        EXPECT_NE(errors[0]->description.find("(Unsupported field type)"), std::string::npos)
            << errors[0]->description;
    }
}

// A column record with an encoding outside 0 to 4, or such a default
// encoding, fails the lay-out with one error.
TEST_F(WapCreateTest, AnUnknownEncodingFailsWithOneError) {
    areaWith({field("a", 'C', 5)}, {record(1, 5, 9)});
    EXPECT_NE(lastStatus, 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->subCode, zen::kErrInvalidParameters);
    EXPECT_EQ(errors[0]->operation, "MaxChrSize");

    errors.clear();
    // The default encoding is checked even though the table has no character column and no column
    // records.
    zen::zenSettings().defColEnc = 9;
    areaWith({field("a", 'N', 5)});
    EXPECT_NE(lastStatus, 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->operation, "MaxChrSize");
}

TEST_F(WapCreateTest, ARowThatFitsAloneButNotWithItsBlockPassesOutsideCompatibility) {
    // The same width is refused in compatibility mode by the case RowAndBlockTooWideCompat.
    ZenWorkArea* a = areaWith({field("a", 'C', 31000)});
    EXPECT_EQ(lastStatus, 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(a->cacheCfg.size, 10);
}

TEST_F(WapCreateTest, ASecondLayoutReplacesTheFirst) {
    ZenWorkArea* a = areaWith({field("a", 'C', 4)});
    ASSERT_EQ(lastStatus, 0);
    // The new field goes straight into the area's list, and the second call must size everything
    // from that list again. N3 without decimals becomes an integer column.
    a->fields.push_back(field("b", 'N', 3));
    ASSERT_EQ(zen::WapCreate(a, 0, 0, {}), 0);
    EXPECT_EQ(a->tableColumns, 2);
    EXPECT_EQ(a->columns[1].type, zen::kTypeInteger);
}

// --- Column helpers -------------------------------------------------------

TEST_F(WapCreateTest, KeyColumnsActiveListAndColumnFlags) {
    ZenWorkArea* a = areaWith({field("a", 'C', 4), field("b", 'N', 3), field("c", 'L', 1)});
    ASSERT_EQ(lastStatus, 0);
    // Key columns follow the table's own, so with three fields the first free position is 3. A
    // position inside the table is refused at the end of this test.
    ASSERT_TRUE(zen::setColumnDesc(a, record(1, 6, zen::kEncUtf16BE, "KEYCOL1"), 3));
    ASSERT_TRUE(zen::setColumnDesc(a, record(8, 8, 1, "KEYCOL2"), 4));
    a->keyColumnCount = 2;
    const zen::ZenColumn& k = a->columns[3];
    EXPECT_STREQ(k.name, "KEYCOL1");
    // A key column is active from the start but never marked as selected here, unlike the table's
    // columns.
    EXPECT_EQ(k.state, zen::kColKey | zen::kColActive);
    EXPECT_EQ(k.len, 6);
    EXPECT_EQ(k.bufBytes, 12);
    ASSERT_NE(k.value.text, nullptr);
    EXPECT_EQ(a->columns[4].len, zen::kLenDate);

    // Column 1 is not selected; the server's attribute makes it transferred.
    a->columns[1].state = 0;
    // Two bytes per column: index 2 belongs to column 1 and index 6 to the key column at 3.
    const uint8_t flags[] = {0, 0, 0x80, 0, 0, 0, 0x40, 0, 0, 0};
    zen::applyColumnFlags(a, flags);
    EXPECT_TRUE(a->columns[1].state & zen::kColAttr100);
    EXPECT_TRUE(a->flags1 & zen::kAreaKeysEveryWrite);
    zen::buildActiveColumns(a);
    // The count covers the table's columns alone, while the list goes on with the two key columns
    // behind them.
    EXPECT_EQ(a->activeCount, 3);
    const uint16_t expected[] = {0, 1, 2, 3, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a->activeList[i], expected[i]) << i;

    // With column 2 deselected the list closes up, so key column 3 moves from index 3 to index 2.
    // Column 1 stays because of its attribute.
    a->columns[2].state &= static_cast<uint16_t>(~zen::kColSelected);
    zen::buildActiveColumns(a);
    EXPECT_EQ(a->activeCount, 2);
    EXPECT_EQ(a->activeList[2], 3);
    EXPECT_FALSE(a->columns[2].state & zen::kColActive);

    // A bad position is refused.
    EXPECT_FALSE(zen::setColumnDesc(a, record(1, 1, 1), 1));
}

TEST_F(WapCreateTest, ResettingAndClearingColumnStatesFreesLoadedMemos) {
    ZenWorkArea* a = areaWith({field("a", 'C', 4), field("m", 'M', 10)});
    ASSERT_EQ(lastStatus, 0);
    // The layout leaves kColActive unset, and the check after the reset expects it to be kept.
    zen::buildActiveColumns(a);
    zen::ZenColumn& m = a->columns[1];
    // The column takes over this block; the test never deletes it.
    m.memoData = new char[3]{'x', 'y', 'z'};
    m.value.memoLen = 3;
    m.state |= zen::kColMemoLoaded | zen::kColChanged | zen::kColValid;
    a->deleted = 1;
    a->changedCount = 1;
    zen::resetColumnStates(a);
    EXPECT_EQ(m.memoData, nullptr);
    EXPECT_EQ(m.value.memoLen, 0u);
    EXPECT_EQ(m.state & (zen::kColChanged | zen::kColValid | zen::kColMemoLoaded), 0);
    EXPECT_TRUE(m.state & zen::kColBlank && m.state & zen::kColActive);
    EXPECT_EQ(a->deleted, 0);
    EXPECT_EQ(a->changedCount, 0);

    // A loaded memo of length 0 still gives its block back.
    m.memoData = new char[1]{};
    // The mark and the pointer, not the length, must decide whether there is a block to free.
    m.value.memoLen = 0;
    m.state |= zen::kColMemoLoaded;
    zen::clearColumnStates(a);
    EXPECT_EQ(m.memoData, nullptr);
    // Clearing goes further than resetting, which kept kColActive above.
    EXPECT_EQ(m.state & (zen::kColActive | zen::kColSelected), 0);
}

TEST_F(WapCreateTest, CacheLimitLowersEveryRowCount) {
    ZenWorkArea* a = newArea();
    a->cacheCfg = zen::toAreaCacheCfg(zen::ZenCacheCfg{1, 10, 4, 6, {1, 3, 5, 10}});
    // Each count becomes the smaller of itself and the limit: skip[3] falls from 10 to 4, while
    // skip[1] stays at 3.
    zen::cacheLimitApply(a, 4);
    EXPECT_EQ(a->cacheCfg.size, 4);
    EXPECT_EQ(a->rowsPerBatch, 4);
    EXPECT_EQ(a->cacheCfg.seekRows, 4);
    EXPECT_EQ(a->cacheCfg.topBottomRows, 4);
    EXPECT_EQ(a->cacheCfg.skip[1], 3);
    EXPECT_EQ(a->cacheCfg.skip[3], 4);
    // A higher limit afterwards must not raise a count again.
    zen::cacheLimitApply(a, 9);
    EXPECT_EQ(a->cacheCfg.size, 4);
}

TEST_F(WapCreateTest, SettingReaders) {
    plat::settings().deleted = true;
    plat::settings().forceShared = true;
    EXPECT_TRUE(zen::getSetDeleted());
    EXPECT_EQ(zen::getSetValue(zen::kSetDeleted), 1);
    // Shared mode answers 2 when forced, not 1 like the plain switches.
    EXPECT_EQ(zen::getSetValue(zen::kSetSharedMode), 2);
    EXPECT_EQ(zen::getSetValue(zen::kSetEpoch), 1900);
    EXPECT_EQ(zen::getSetValue(4), 0);
    // The settings kept for the drivers answer 0 off and 1 on.
    bool plat::PlatformSettings::*const kept[] = {&plat::PlatformSettings::fixed, &plat::PlatformSettings::exclusive,
                                                  &plat::PlatformSettings::unique, &plat::PlatformSettings::cancel,
                                                  &plat::PlatformSettings::debug};
    const int numbers[] = {zen::kSetFixed, zen::kSetExclusive, zen::kSetUnique, zen::kSetCancel, zen::kSetDebug};
    // The settings are turned on one at a time, each checked for 0 first. If a number read the
    // setting of an earlier one, it would already answer 1.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(zen::getSetValue(numbers[i]), 0) << numbers[i];
        plat::settings().*kept[i] = true;
        EXPECT_EQ(zen::getSetValue(numbers[i]), 1) << numbers[i];
    }
    // The settings are shared, so what was turned on is put back. The checks above are all
    // EXPECTs, so a failed one still reaches this line.
    plat::resetSettings();
}

TEST_F(WapCreateTest, EncodingSizes) {
    // These are the extra bytes per character value in the row: 10 characters take 10 + 3 = 13
    // bytes in a narrow table and 40 + 7 = 47 in a wide one.
    EXPECT_EQ(zen::chrSizeExtra(1), 3u);
    for (uint16_t e : {0, 2, 3, 4}) EXPECT_EQ(zen::chrSizeExtra(e), 7u) << e;
    EXPECT_TRUE(errors.empty());
    // An unknown encoding answers 0, which is no valid size, and the raised error tells the
    // reason.
    EXPECT_EQ(zen::chrSizeExtra(9), 0u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->subCode, zen::kErrInvalidParameters);
    EXPECT_EQ(errors[0]->operation, "MaxChrSize");
}

} // namespace
