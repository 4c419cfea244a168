// A fixture for tests of work areas and table functions: a clean registry,
// default settings, a handler that records every error it is given, and the
// in-memory driver with a small register table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/support/mem_driver.h"

namespace tabletest {

class TableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::clearPending();
        plat::resetWorkAreas();
        plat::resetSettings();
        mem.reset();
        guard = std::make_unique<plat::ErrorBlockGuard>(plat::Item::block([this](std::span<plat::Item> args) {
            errors.push_back(args.empty() ? nullptr : plat::errorOf(args[0]));
            if (breakOnError) plat::BREAK(args.empty() ? plat::Item() : args[0]);
            return plat::Item::logical(false);
        }));
    }

    void TearDown() override {
        plat::clearPending();
        breakOnError = false;
        plat::resetWorkAreas();
        guard.reset();
        mem.reset();
        plat::resetSettings();
    }

    // Table "rv": rows 1..4; row 3 is deleted; row 2 holds a number.
    zentest::MemTable& addRv() {
        zentest::MemTable& t = mem.addTable("rv", {{"TRANS_RV", 'C', 10, 0},
                                                   {"NR_KSEF", 'C', 35, 0},
                                                   {"NR_ZEW", 'C', 12, 0},
                                                   {"KWOTA", 'N', 12, 2},
                                                   {"DATA", 'D', 8, 0},
                                                   {"OK", 'L', 1, 0}});
        t.orders = {{"RV04", "RV", "TRANS_RV"}, {"RV06", "RV", "NR_KSEF"}, {"ZEW", "EXTRA", "NR_ZEW"}};
        using plat::Item;
        t.addRow({Item::string("0000000004"), Item::string(""), Item::string("Z4"), Item::dbl(1.5, 12, 2),
                  Item::date(plat::Date::fromYmd(2026, 1, 4)), Item::logical(true)});
        t.addRow({Item::string("0000000002"), Item::string(ksef('2')), Item::string("Z2")});
        t.addRow({Item::string("0000000003"), Item::string(""), Item::string("Z3")}, true);
        t.addRow({Item::string("0000000001"), Item::string(""), Item::string("Z1")});
        return t;
    }

    static std::string ksef(char c) { return std::string(35, c); }

    // Registers the driver and opens rv under the alias ZENKSEF.
    void openRv(const char* driver = "ZENCDX", bool shared = true) {
        if (!plat::findDriver(driver)) {
            ASSERT_EQ(mem.registerAs(driver), 0);
        }
        plat::DBUSEAREA(true, driver, "rv", "ZENKSEF", shared, false);
    }

    zentest::MemDriver& mem = zentest::memDriver();
    std::vector<plat::ErrorPtr> errors;
    bool breakOnError = false;
    std::unique_ptr<plat::ErrorBlockGuard> guard;
};

} // namespace tabletest
