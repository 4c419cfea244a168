// The whole program against the local server: DALMERA_STAMP with the
// client's modules, logging in from the environment to zentrel-devserver
// (in-process, on a free port, with its sample table "rv") and stamping
// through the real driver ZENCDX. Linux only: the server is not built for
// Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "assign/dalmera_stamp.h"
#include "server_run.h"

namespace {

// Rows of the sample table: key -> number held.
const std::string kFreeKey = "0000000001"; // no number yet
const std::string kHeldKey = "0000000002";
const std::string kHeldNumber = "1111111111-20261201-0A1B2C3D4E5F-01";
const std::string kNewNumber = "9999999999-20261218-ABCDEF012345-07"; // 35 bytes

class StampAgainstServer : public e2e::LocalServerRun {
protected:
    void SetUp() override {
        LocalServerRun::SetUp();
        if (HasFatalFailure()) return;
        startServer();
    }
    int run(const std::string& key, const std::string& number) {
        return LocalServerRun::run(dalmeraStampModule(), {"DALMERA_STAMP", key, number});
    }
    std::string resultLine(const std::string& status, int code, const std::string& key, const std::string& number) {
        return std::string(code == 0 ? "RESULT=OK" : "RESULT=ERROR") + "|STATUS=" + status +
               "|EXITCODE=" + std::to_string(code) + "|TRANS_RV=[" + key + "]|NR_KSEF=[" + number + "]";
    }
    std::string log() const {
        std::string bytes;
        plat::os::readWholeFile("DALMERA_STAMP.log", bytes);
        return bytes;
    }
};

TEST_F(StampAgainstServer, WritesThenFindsTheNumberAlreadySet) {
    EXPECT_EQ(run(kFreeKey, kNewNumber), 0) << log();
    EXPECT_NE(console_.find(resultLine("WRITTEN", 0, kFreeKey, kNewNumber)), std::string::npos) << console_;
    EXPECT_NE(log().find("RV04_AFTER_VERIFY=.T.\r\n"), std::string::npos) << log();
    EXPECT_NE(log().find("RV06_AFTER_VERIFY=.T.\r\n"), std::string::npos) << log();

    // The number reached the server: a second run finds it there.
    EXPECT_EQ(run(kFreeKey, kNewNumber), 0) << log();
    EXPECT_NE(console_.find(resultLine("ALREADY_SET", 0, kFreeKey, kNewNumber)), std::string::npos) << console_;
}

TEST_F(StampAgainstServer, RefusalsOfTheRules) {
    struct Case {
        const char* what;
        std::string key;
        std::string number;
        int code;
        const char* status;
    } cases[] = {
        {"another number present", kHeldKey, kNewNumber, 33, "DIFFERENT_NR_KSEF_PRESENT"},
        {"number held by another row", kFreeKey, kHeldNumber, 42, "DUPLICATE_NR_KSEF"},
        {"no such key", "9999999999", kNewNumber, 30, "TARGET_NOT_FOUND"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.key, c.number), c.code) << c.what << "\n" << log();
        EXPECT_NE(console_.find(resultLine(c.status, c.code, c.key, c.number)), std::string::npos)
            << c.what << "\n" << console_;
    }
    // Nothing was written by the refusals: the free row still takes a number.
    EXPECT_EQ(run(kFreeKey, kNewNumber), 0) << log();
}

TEST_F(StampAgainstServer, ARefusedLoginEndsTheRunBeforeTheProcedure) {
    setLogin("ZENPASSWD", "wrong");
    EXPECT_EQ(run(kFreeKey, kNewNumber), 1);
    EXPECT_EQ(console_.find("RESULT="), std::string::npos) << console_;
    EXPECT_EQ(log(), "") << "the procedure never ran";
}

} // namespace

#endif
