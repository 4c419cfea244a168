// The driver's public functions as a family of the client's modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "client/functions/driver_functions.h"
#include "client/functions/zenini.h"

namespace {

// Every function of the family is callable by name among the client's
// modules.
TEST(DriverFunctions, CallableByName) {
    const char* const names[] = {"ZenKeyGoTo", "ZenKeyNo",   "ZenKeyCnt",   "ZenNoGoTop", "ZenKeyNoCa",
                                 "ZenKeyCtCa", "ZenDelMode", "ZenDelNow",   "ZenIgnPath", "ZenPathOpt1",
                                 "ZenPathOpt2", "ZenOneSeek", "ZenRfsRecA", "ZenOpSpeed"};
    std::vector<std::string> listed;
    for (const plat::Module* m : zen::clientModules())
        for (const plat::Symbol& s : m->symbols) listed.emplace_back(s.name);
    for (const char* n : names) {
        std::string upper(n);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::count(listed.begin(), listed.end(), upper), 1) << n;
    }
}

} // namespace
