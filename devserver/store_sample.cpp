// The store's sample table (see Store::loadSample in store.h): the table
// rv with its two orders and its rows, made once in one transaction when
// the file has no such table, for trying the client against a new file.
#include "devserver/store.h"

#include "devserver/store_internal.h"

#include <cstdio>

namespace devsrv {

using namespace detail;

Status Store::loadSample(int64_t rows) {
    return whenWritable([&] {
        Status loaded = loadSampleLocked(rows);
        // Runs after a failed load too, since the table and orders described during the
        // transaction may not have stayed in the file.
        forgetTables();
        return loaded;
    });
}

Status Store::loadSampleLocked(int64_t rows) {
    TableDef existing;
    bool found = false;
    Status read = findTableLocked("rv", existing, found);
    if (!read)
        return read;
    // An rv already there is left as it stands, whatever its row count, so rows matters only to
    // the call that creates the table.
    if (found)
        return Status::ok();
    TableDef rv;
    rv.name = "rv";
    rv.columns = {{"TRANS_RV", 'C', 10, 0}, {"NR_KSEF", 'C', 35, 0}, {"NR_ZEW", 'C', 20, 0}};
    // One transaction for table, orders and rows: a partly filled rv left behind would be found by
    // the next call and taken for a finished sample.
    return inTransaction(*statements_, [&]() -> Status {
        Status made = createTableLocked(rv);
        if (!made)
            return made;
        const OrderDef orders[] = {{"RV04", "RV", "TRANS_RV", false, false, 0},
                                   {"RV06", "RV", "NR_KSEF", true, false, 0}};
        for (const OrderDef& o : orders) {
            Status added = addOrderLocked(rv.name, o, nullptr);
            if (!added)
                return added;
        }
        const char* sample[][3] = {
            {"0000000001", "", "FV/2026/12/0001"},
            {"0000000002", "1111111111-20261201-0A1B2C3D4E5F-01", "FV/2026/12/0002"},
            {"0000000003", "2222222222-20261202-1B2C3D4E5F6A-02", "FV/2026/12/0003"},
            {"0000000004", "3333333333-20261203-2C3D4E5F6A7B-03", "KOR/2026/12/0001"},
        };
        for (const auto& row : sample) {
            std::vector<CellValue> values = {{row[0], 0}, {row[1], 0}, {row[2], 0}};
            Status appended = appendRowLocked(rv.name, values, false, nullptr);
            if (!appended)
                return appended;
        }
        // Goes on after the literal rows, so kSampleRows has to equal their number for the keys to
        // continue without a gap or repeat. A rows at or below it adds nothing and still leaves
        // the literal ones.
        for (int64_t recno = kSampleRows + 1; recno <= rows; ++recno) {
            char key[32], number[64], external[48];
            std::snprintf(key, sizeof key, "%010lld", static_cast<long long>(recno));
            // Fills the 35 characters of NR_KSEF exactly (10+1+8+1+12+1+2); a longer text would
            // fail checkTextLength and with it the load. Record 26 gives
            // 0000000026-20261201-00000000001A-01.
            std::snprintf(number, sizeof number, "%010lld-20261201-%012llX-01", static_cast<long long>(recno),
                          static_cast<unsigned long long>(recno));
            std::snprintf(external, sizeof external, "FV/2026/%08lld", static_cast<long long>(recno));
            // Odd records get an empty NR_KSEF, even ones the number: 5 is blank, 6 is filled.
            std::vector<CellValue> values = {{key, 0}, {recno % 2 == 0 ? number : "", 0}, {external, 0}};
            Status appended = appendRowLocked(rv.name, values, false, nullptr);
            if (!appended)
                return appended;
        }
        return Status::ok();
    });
}

} // namespace devsrv
