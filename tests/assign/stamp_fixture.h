// Test fixture of the stamp program: a temporary working directory, the
// in-memory driver registered as ZENCDX, a fixed clock, a captured console
// and the standard register table "rv".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assign/dalmera_stamp.h"
#include "platform/console.h"
#include "platform/item.h"
#include "platform/os/file.h"
#include "platform/runtime.h"
#include "tests/support/mem_driver.h"

namespace stamptest {

inline const std::string kKey = "1234567890";
inline const std::string kNumber = "1234567890-20260102-ABCDEF123456-01"; // 35 bytes
inline const std::string kOtherNumber = "0000000001-20251231-FEDCBA654321-99";
inline const std::string kLog = "DALMERA_STAMP.log";

// Record numbers of the standard table.
inline constexpr uint32_t kOtherRec = 1;  // "0000000001", holds kOtherNumber
inline constexpr uint32_t kTargetRec = 2; // kKey, NR_KSEF empty
inline constexpr uint32_t kSpareRec = 3;  // "5555555555", NR_KSEF empty

inline plat::Item text(const std::string& s) { return plat::Item::string(s); }

// Splits the log into its lines; every line must end in CR LF.
inline std::vector<std::string> splitLog(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "log ends without CR LF: [" << bytes.substr(start) << "]";
            lines.push_back(bytes.substr(start));
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The register table "rv": TRANS_RV C10, NR_KSEF C35 (or the given
// length), NR_ZEW C20 (optional), orders RV04 and RV06 in the structural
// bag, three rows (kOtherRec, kTargetRec, kSpareRec).
inline zentest::MemTable& standardTable(bool withNrZew = true, uint16_t nrKsefLen = 35) {
    std::vector<zentest::MemField> fields{{"TRANS_RV", 'C', 10, 0}, {"NR_KSEF", 'C', nrKsefLen, 0}};
    if (withNrZew) {
        fields.push_back({"NR_ZEW", 'C', 20, 0});
    }
    zentest::MemTable& t = zentest::memDriver().addTable("rv", fields);
    t.orders = {{"RV04", "RV", "TRANS_RV"}, {"RV06", "RV", "NR_KSEF"}};
    auto row = [&](const std::string& key, const std::string& number, const std::string& zew) {
        std::vector<plat::Item> v{text(key), text(number)};
        if (withNrZew) {
            v.push_back(text(zew));
        }
        return v;
    };
    t.addRow(row("0000000001", kOtherNumber, "FV/1/2026"));
    t.addRow(row(kKey, "", "FV/2/2026"));
    t.addRow(row("5555555555", "", "FV/3/2026"));
    return t;
}

class StampFixture : public ::testing::Test {
protected:
    void SetUp() override {
        previousDir_ = plat::os::currentDirectory();
        dir_ = plat::os::makeTempDirectory("stamp");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(plat::os::changeDirectory(dir_));
        zentest::memDriver().reset();
    }
    void TearDown() override {
        zentest::memDriver().reset();
        plat::os::changeDirectory(previousDir_);
        plat::os::removeTree(dir_);
    }

    // One whole run of the program in-process; fills console_ and logLines_.
    int run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"DALMERA_STAMP"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto captured = std::make_shared<plat::CapturedConsole>(false);
        auto previous = plat::setConsole(captured);
        plat::RunOptions options;
        options.clock = clock_ ? clock_ : [] { return plat::LocalTime{2026, 1, 2, 3, 4, 5}; };
        options.consolePresentOverride = true;
        options.consolePresent = false;
        const int code = plat::Runtime::run(argv, {&dalmeraStampModule(), zentest::memDriverModule("ZENCDX")},
                                            options);
        plat::setConsole(previous);
        console_ = captured->out;
        logLines_ = readLogLines();
        return code;
    }

    static std::vector<std::string> readLogLines() {
        std::string bytes;
        if (!plat::os::readWholeFile(kLog, bytes)) {
            return {};
        }
        return splitLog(bytes);
    }

    std::string console_;
    std::vector<std::string> logLines_;
    plat::ClockFn clock_; // empty: a fixed clock at 2026-01-02 03:04:05

private:
    std::string previousDir_;
    std::string dir_;
};

} // namespace stamptest
