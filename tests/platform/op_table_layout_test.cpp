// The slot order of the table of operations is fixed: drivers and the
// platform index it by number.
#include <gtest/gtest.h>

#include "platform/workarea.h"

namespace {

TEST(OpTableLayout, SlotsKeepTheirNumbers) {
    struct Row { plat::Slot slot; int number; };
    const Row rows[] = {
        {plat::Slot::dbBof, 0},       {plat::Slot::dbSeek, 7},      {plat::Slot::PutValue, 27},
        {plat::Slot::dbCloseArea, 35}, {plat::Slot::dbNewArea, 38},  {plat::Slot::dbStructSize, 41},
        {plat::Slot::dbSysName, 42},  {plat::Slot::OrdListFocus, 63}, {plat::Slot::dbError, 81},
        {plat::Slot::dbLock, 84},     {plat::Slot::dbInit, 93},     {plat::Slot::dbReserved, 98},
    };
    for (const Row& r : rows) EXPECT_EQ(static_cast<int>(r.slot), r.number);
    EXPECT_EQ(plat::kOpCount, 99);
}

} // namespace
