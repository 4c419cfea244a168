// The built zentrel-devserver program: it prints where it listens, serves
// a login, and stops cleanly on SIGTERM and SIGINT; --sample loads the
// sample table into the database file.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/file.h"
#include "platform/os/process.h"
#include "raw_client.h"

namespace {

#ifndef ZEN_DEVSERVER_EXE
#error "ZEN_DEVSERVER_EXE must name the built zentrel-devserver"
#endif

// The started program; one still running when the test ends (a failed
// assertion) is killed, so that no server outlives the test.
struct Program {
    plat::os::ChildProcess process;
    ~Program() {
        // wait() runs only after a kill() that reported success, so the destructor does not block
        // on a process it did not end.
        if (process.kill())
            process.wait();
    }
};

// Starts the program on a free port; answers the port it printed.
uint16_t startProgram(Program& child, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
    // Port 0 lets the system pick a free port, so the printed line is the only source of the real
    // number.
    std::vector<std::string> all = {"--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    plat::os::ChildSetup setup;
    setup.environment = env;
    setup.captureOutput = true;
    EXPECT_TRUE(child.process.startWith(ZEN_DEVSERVER_EXE, all, setup));
    std::optional<std::string> line = child.process.readOutputLine(10000);
    // A non-void helper cannot use ASSERT macros, so it records the failure and answers 0, which
    // callers turn into an abort with ASSERT_NE.
    if (!line) {
        ADD_FAILURE() << "no line from the program";
        return 0;
    }
    const std::string prefix = "listening on 127.0.0.1:";
    // rfind with start 0 can match only at the beginning, which makes this a starts-with test.
    if (line->rfind(prefix, 0) != 0) {
        ADD_FAILURE() << "unexpected first line: " << *line;
        return 0;
    }
    int port = std::stoi(line->substr(prefix.size()));
    // Checked as int because the cast below would wrap: 65537 would become port 1.
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
    return uint16_t(port);
}

TEST(DevserverProgram, ListensLogsInAndStopsOnSignals) {
    for (bool useSigterm : {true, false}) {
        Program child;
        uint16_t port =
            startProgram(child, {"--user", "carol"}, {"ZENTREL_DEVSERVER_PASSWORD=from-env"});
        ASSERT_NE(port, 0);

        rawclient::Client c;
        auto reply = c.connectAndHandshake(port, rawclient::handshakeOf("carol", "from-env"));
        ASSERT_TRUE(reply.has_value());
        // Offset 12 is the result, 0 meaning accepted. Only then does the client store the session
        // id, link seed and password key that the login needs.
        ASSERT_EQ(rawclient::getU32(*reply, 12), 0u);
        // The client scrambles frames only with a nonzero seed; with 0 the login would travel
        // plain.
        EXPECT_NE(c.linkSeed(), 0u);
        reply = c.exchange(c.loginRequest("carol", "from-env"));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(rawclient::getU32(*reply, 12), 0u) << rawclient::getText(*reply, 22);

        // A connected client does not keep the program from stopping.
        ASSERT_TRUE(child.process.requestStop(useSigterm ? plat::os::StopRequest::Terminate
                                                         : plat::os::StopRequest::Interrupt));
        std::optional<int> code = child.process.waitFor(10000);
        ASSERT_TRUE(code.has_value()) << "the program did not stop";
        EXPECT_EQ(*code, 0);
        // The client socket is still open on this side, so the end of the stream must come from
        // the stopped program.
        EXPECT_TRUE(c.closedByServer());
    }
}

TEST(DevserverProgram, SampleTableIsLoadedIntoTheDatabaseFile) {
    const std::string dir = plat::os::makeTempDirectory("dvt-sample");
    ASSERT_FALSE(dir.empty());
    const std::string db = dir + "/sample.db";
    // Loaded by the first run; the second finds it in the file.
    for (bool sample : {true, false}) {
        // Declared inside the loop so that the first program is gone before the second opens the
        // same file.
        Program child;
        std::vector<std::string> args = {"--db", db, "--user", "carol"};
        if (sample)
            args.push_back("--sample");
        uint16_t port = startProgram(child, args, {"ZENTREL_DEVSERVER_PASSWORD=pw"});
        ASSERT_NE(port, 0);
        rawclient::Client c;
        auto reply = c.connectAndHandshake(port, rawclient::handshakeOf("carol", "pw"));
        ASSERT_TRUE(reply.has_value());
        reply = c.exchange(c.loginRequest("carol", "pw"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(rawclient::getU32(*reply, 12), 0u);
        // REQ_OPEN of "rv" on work area 1, then its record count.
        rawclient::Bytes names(10, 0);
        rawclient::putU16(names, 4, 1);
        // Each text ends in a NUL even when empty: 1 + 3 + 1 + 1 = 6 bytes behind the 10-byte
        // block, 16 in all.
        for (const char* text : {"", "rv", "", ""}) {
            names.insert(names.end(), text, text + std::string(text).size());
            names.push_back(0);
        }
        reply = c.exchange(rawclient::request(zen::REQ_OPEN, c.sessionId(), names, 10, 0, 20, 0));
        ASSERT_TRUE(reply.has_value());
        // The mask demands RSP_OK set and RSP_REFUSED clear, and ignores the other status bits.
        EXPECT_EQ(rawclient::getU16(*reply, 10) & (zen::RSP_OK | zen::RSP_REFUSED), zen::RSP_OK) << sample;
        EXPECT_EQ(rawclient::getU32(*reply, 12), 3u);
        reply = c.exchange(rawclient::request(zen::REQ_REC_COUNT, c.sessionId(), {}, 0, 0, 0, 0));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(rawclient::getU32(*reply, 22), 4u) << "loaded once";
        ASSERT_TRUE(child.process.requestStop(plat::os::StopRequest::Terminate));
        std::optional<int> code = child.process.waitFor(10000);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0);
    }
    // Both programs have exited by now, so neither still holds the database file.
    plat::os::removeTree(dir);
}

TEST(DevserverProgram, CutAfterDropsTheChosenRequestsConnection) {
    Program child;
    // The handshake does not count as a request: it is answered below, and the login is number 1.
    uint16_t port = startProgram(child, {"--user", "carol", "--cut-after", "1"}, {"ZENTREL_DEVSERVER_PASSWORD=pw"});
    ASSERT_NE(port, 0);
    rawclient::Client c;
    ASSERT_TRUE(c.connectAndHandshake(port, rawclient::handshakeOf("carol", "pw")).has_value());
    EXPECT_FALSE(c.exchange(c.loginRequest("carol", "pw")).has_value()) << "the first request gets no reply";
    EXPECT_TRUE(c.closedByServer());
    // A fresh client is needed because the cut ended the first connection; its handshake brings
    // its own session values. The program is the same one, which shows that the count does not
    // restart per connection.
    rawclient::Client again;
    ASSERT_TRUE(again.connectAndHandshake(port, rawclient::handshakeOf("carol", "pw")).has_value());
    auto reply = again.exchange(again.loginRequest("carol", "pw"));
    ASSERT_TRUE(reply.has_value()) << "the cut happens once";
    EXPECT_EQ(rawclient::getU32(*reply, 12), 0u);
    ASSERT_TRUE(child.process.requestStop(plat::os::StopRequest::Terminate));
    std::optional<int> code = child.process.waitFor(10000);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

TEST(DevserverProgram, BadCommandLineExitsWithUsage) {
    Program child;
    // 70000 is above the highest port, 65535. startProgram is not used because it would record a
    // failure when no listening line comes.
    ASSERT_TRUE(child.process.start(ZEN_DEVSERVER_EXE, {"--port", "70000"}));
    std::optional<int> code = child.process.waitFor(10000);
    ASSERT_TRUE(code.has_value());
    // Exit code 2 tells a rejected command line from the 0 of a clean stop.
    EXPECT_EQ(*code, 2);
}

} // namespace
