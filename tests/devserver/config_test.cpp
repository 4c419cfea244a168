// The local server's command line.
#include <gtest/gtest.h>

#include <map>

#include "devserver/config.h"
#include "devserver/store.h"

namespace {

// Each test hands an argument list to devsrv::parseCommandLine through this helper and checks
// either the resulting config or a piece of the error text; an empty error means the line was
// accepted. The map stands in for the process environment, so a variable set in the shell that
// runs the tests cannot change a result. With the default empty map, for example, a user given
// without a password has nowhere else to get one.
devsrv::ParsedCommandLine parse(const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {}) {
    return devsrv::parseCommandLine(args, [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        // A name missing from the map answers nullopt, which keeps an unset variable distinct from
        // one set to an empty string.
        if (it == env.end())
            return std::nullopt;
        return it->second;
    });
}

TEST(DevserverCommandLine, Defaults) {
    devsrv::ParsedCommandLine p = parse({});
    // The error is asserted first, so a refused line ends the test here instead of failing on each
    // field in turn.
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.config.listenAddress, "127.0.0.1");
    EXPECT_EQ(p.config.port, zen::kDefaultPortTcp);
    EXPECT_EQ(p.config.dbPath, ":memory:");
    EXPECT_FALSE(p.config.user.has_value());
    EXPECT_FALSE(p.config.password.has_value());
    EXPECT_FALSE(p.config.handshake.linkSeed.has_value()) << "a random link seed by default";
    EXPECT_FALSE(p.config.loadSample);
}

TEST(DevserverCommandLine, SampleTakesNoValue) {
    devsrv::ParsedCommandLine p = parse({"--sample", "--db", "/tmp/x.db"});
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.config.loadSample);
    EXPECT_EQ(p.config.dbPath, "/tmp/x.db");
    EXPECT_NE(devsrv::usageText().find("--sample"), std::string::npos);
    // Without --sample-rows the count is the store's own constant, so changing that constant needs
    // no change here.
    EXPECT_EQ(p.config.sampleRows, devsrv::Store::kSampleRows);
    p = parse({"--sample", "--sample-rows", "100000"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.config.sampleRows, 100000);
}

TEST(DevserverCommandLine, AllOptions) {
    devsrv::ParsedCommandLine p =
        parse({"--listen", "127.0.0.2", "--port", "0", "--db", "/tmp/x.db", "--user", "alice", "--password", "s3"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.config.listenAddress, "127.0.0.2");
    // Port 0 is the lowest value accepted; -1 is among the refusals below.
    EXPECT_EQ(p.config.port, 0);
    EXPECT_EQ(p.config.dbPath, "/tmp/x.db");
    EXPECT_EQ(p.config.user.value_or(""), "alice");
    EXPECT_EQ(p.config.password.value_or(""), "s3");
}

TEST(DevserverCommandLine, BoundsOfAClientStatement) {
    devsrv::ParsedCommandLine p = parse({});
    // The chrono comparison converts units, so the check holds even if the field counts in
    // something finer than seconds.
    EXPECT_EQ(p.config.sqlTimeLimit, std::chrono::seconds(devsrv::kDefaultSqlTimeLimitSeconds));
    // The option counts in units of 2^20 bytes, so 64 becomes 67108864. The cast comes before the
    // shift to make the arithmetic run in size_t rather than int.
    EXPECT_EQ(p.config.sqlMemoryBytes, size_t(devsrv::kDefaultSqlMemoryMb) << 20);
    p = parse({"--sql-time-limit", "5", "--sql-memory", "64"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.config.sqlTimeLimit, std::chrono::seconds(5));
    EXPECT_EQ(p.config.sqlMemoryBytes, size_t(64) << 20);
    EXPECT_NE(devsrv::usageText().find("--sql-time-limit"), std::string::npos);
}

// A bare number is the count and leaves the code empty, so "7" gives count 7 for no particular
// code. With a colon the code comes first: "9:2" is code 9, count 2. The option's name alone
// decides served: true for --cut-after, false for --cut-before.
TEST(DevserverCommandLine, ConnectionCut) {
    EXPECT_FALSE(parse({}).config.cut.has_value());
    struct Case {
        std::vector<std::string> args;
        uint32_t count;
        std::optional<uint16_t> code;
        bool served;
    } cases[] = {
        {{"--cut-after", "7"}, 7, std::nullopt, true},
        {{"--cut-after", "9:2"}, 2, uint16_t(9), true},
        {{"--cut-before", "12:1"}, 1, uint16_t(12), false},
        {{"--cut-before", "1"}, 1, std::nullopt, false},
    };
    for (const Case& c : cases) {
        devsrv::ParsedCommandLine p = parse(c.args);
        // The option's value labels a failure, so every case needs at least two arguments.
        ASSERT_EQ(p.error, "") << c.args[1];
        // This has to stay an ASSERT: the lines after it dereference the optional, which is
        // undefined when it is empty.
        ASSERT_TRUE(p.config.cut.has_value()) << c.args[1];
        EXPECT_EQ(p.config.cut->count, c.count) << c.args[1];
        EXPECT_EQ(p.config.cut->code, c.code) << c.args[1];
        EXPECT_EQ(p.config.cut->served, c.served) << c.args[1];
    }
    EXPECT_NE(devsrv::usageText().find("--cut-after N"), std::string::npos);
    EXPECT_NE(devsrv::usageText().find("--cut-before"), std::string::npos);
}

TEST(DevserverCommandLine, PasswordFromTheEnvironment) {
    devsrv::ParsedCommandLine p = parse({"--user", "alice"}, {{"ZENTREL_DEVSERVER_PASSWORD", "fromenv"}});
    ASSERT_EQ(p.error, "");
    // value_or turns a missing password into an ordinary mismatch instead of reading an empty
    // optional.
    EXPECT_EQ(p.config.password.value_or(""), "fromenv");
    // The option wins over the environment.
    p = parse({"--user", "alice", "--password", "opt"}, {{"ZENTREL_DEVSERVER_PASSWORD", "fromenv"}});
    EXPECT_EQ(p.config.password.value_or(""), "opt");
    // Without a user, a password in the environment configures nothing.
    p = parse({}, {{"ZENTREL_DEVSERVER_PASSWORD", "fromenv"}});
    ASSERT_EQ(p.error, "");
    EXPECT_FALSE(p.config.password.has_value());
}

// Several cases sit just past a limit: port 65536, a user name of 31 characters, or code 70000,
// which does not fit the 16 bits of a cut's code. The password's length is counted separately for
// the part before the bracket and the part inside it, so "abc[" with 31 characters inside is
// refused for the inner part alone.
TEST(DevserverCommandLine, Refusals) {
    struct Case {
        std::vector<std::string> args;
        const char* errorHas;
    } cases[] = {
        {{"--port", "65536"}, "--port"},
        {{"--port", "12x"}, "--port"},
        {{"--port", "-1"}, "--port"},
        {{"--port"}, "needs a value"},
        {{"--frobnicate"}, "unknown option"},
        {{"--user", "alice"}, "needs a password"},
        {{"--password", "x"}, "needs --user"},
        {{"--user", "two words", "--password", "x"}, "blank"},
        {{"--user", std::string(31, 'u'), "--password", "x"}, "longer than 30"},
        {{"--user", "alice", "--password", std::string(31, 'p')}, "too long"},
        {{"--user", "alice", "--password", "abc[" + std::string(31, 'x') + "]"}, "too long"},
        {{"--db", ""}, "--db"},
        {{"--cut-after", "0"}, "--cut-after needs N or CODE:K"},
        {{"--cut-after", "9:"}, "--cut-after needs"},
        {{"--cut-after", ":2"}, "--cut-after needs"},
        {{"--cut-after", "70000:1"}, "--cut-after needs"},
        {{"--cut-before", "-3"}, "--cut-before needs"},
        {{"--cut-before", "3x"}, "--cut-before needs"},
        {{"--cut-after", "3", "--cut-before", "4"}, "only one"},
        {{"--sample", "--sample-rows", "3"}, "--sample-rows"},
        {{"--sample", "--sample-rows", "1e5"}, "--sample-rows"},
        {{"--sample", "--sample-rows", "99999999999"}, "--sample-rows"},
        {{"--sample-rows", "100"}, "needs --sample"},
        {{"--sql-time-limit", "0"}, "--sql-time-limit needs"},
        {{"--sql-time-limit", "86401"}, "--sql-time-limit needs"},
        {{"--sql-time-limit", "2s"}, "--sql-time-limit needs"},
        {{"--sql-memory", "0"}, "--sql-memory needs"},
        {{"--sql-memory", "1025"}, "--sql-memory needs"},
    };
    for (const Case& c : cases) {
        devsrv::ParsedCommandLine p = parse(c.args);
        // Only a fragment is matched, so the rest of a message can be reworded freely. A line
        // wrongly accepted fails too, since no fragment is found in an empty error.
        EXPECT_NE(p.error.find(c.errorHas), std::string::npos) << c.args[0] << ": " << p.error;
    }
    // 30 characters in each part are fine.
    EXPECT_EQ(parse({"--user", std::string(30, 'u'), "--password",
                     std::string(30, 'p') + "[" + std::string(30, 'x') + "]"})
                  .error,
              "");
}

} // namespace
