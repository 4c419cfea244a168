// The performance and diagnostic requests as the local server answers
// them: the performance mode (none) and the fast record count of a work
// area, the log value, the keep-write option, and information values a
// session keeps and reads back beside the server's own.
#include <gtest/gtest.h>

#include "devserver/server.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;
using rawclient::operator+;
using rawclient::text;

// Requests go out through exchange, and the status bit, the results or the payload of each reply
// are checked against what the server should know. Each test logs in first and stops if that
// failed, since a fatal failure inside login returns from login alone. The information test needs
// two sessions at once, to show that values set by one do not reach the other.
class DevserverDiagnostics : public devtest::SampleServerTest {
protected:
    bool ok(const Bytes& r) { return (getU16(r, 10) & zen::RSP_OK) != 0; }
    // The three numbers and the three texts of a REQ_GET_INFO reply.
    std::vector<std::string> infoOf(const Bytes& r) {
        std::vector<std::string> out;
        // The numbers stand at bytes 22, 26 and 30 and are read as signed, so -22 comes back as
        // "-22".
        for (size_t i = 0; i < 3; ++i)
            out.push_back(std::to_string(int32_t(getU32(r, 22 + 4 * i))));
        size_t at = 34;
        for (size_t i = 0; i < 3; ++i) {
            out.push_back(getText(r, at));
            // The extra 1 steps over the NUL, which an empty text has too: with "alpha", "" and
            // "gamma" the texts start at 34, 40 and 41.
            at += out.back().size() + 1;
        }
        return out;
    }
};

TEST_F(DevserverDiagnostics, ThePerformanceRequestsOfAWorkArea) {
    rawclient::Client c;
    login(c);
    ASSERT_FALSE(HasFatalFailure());
    // Area 4 of the request is work area 5, and the same request must succeed once the table is
    // open there.
    EXPECT_FALSE(ok(exchange(c, rawclient::request(zen::REQ_PERF_MODE, c.sessionId(), {}, 0, 0, 0, 4))))
        << "no work area 5 open";
    ASSERT_TRUE(ok(exchange(c, rawclient::request(zen::REQ_OPEN, c.sessionId(), devtest::openPayload("", "rv"), 10, 0,
                                                  20, 4))));
    Bytes r = exchange(c, rawclient::request(zen::REQ_PERF_MODE, c.sessionId(), {}, 0, 0, 0, 4));
    EXPECT_TRUE(ok(r));
    // The mode is the low 16 bits of the result; the upper half is not checked.
    EXPECT_EQ(getU32(r, 12) & 0xFFFF, 0u) << "no performance mode";
    r = exchange(c, rawclient::request(zen::REQ_PERF_RECCOUNT, c.sessionId(), {}, 0, 0, 0, 4));
    ASSERT_TRUE(ok(r));
    EXPECT_EQ(getU32(r, 22), 4u) << "the sample's four rows";
}

TEST_F(DevserverDiagnostics, TheLogValueAndTheKeepWriteOption) {
    rawclient::Client c;
    login(c);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(ok(exchange(c, rawclient::request(zen::REQ_LOG_VALUE, c.sessionId(), rawclient::i16(7)))));
    // Without the two-byte value in the payload the request is refused.
    EXPECT_FALSE(ok(exchange(c, rawclient::request(zen::REQ_LOG_VALUE, c.sessionId()))));
    EXPECT_TRUE(ok(exchange(c, rawclient::request(zen::REQ_KEEP_WRITE, c.sessionId(), {}, 0))));
    EXPECT_TRUE(ok(exchange(c, rawclient::request(zen::REQ_KEEP_WRITE, c.sessionId(), {}, 1))));
    // The option takes 0 or 1; 2 shows that other numbers are not read as "on".
    EXPECT_FALSE(ok(exchange(c, rawclient::request(zen::REQ_KEEP_WRITE, c.sessionId(), {}, 2))));
}

TEST_F(DevserverDiagnostics, InformationValuesAreKeptPerSessionAndReadBack) {
    rawclient::Client a, b;
    login(a);
    login(b);
    ASSERT_FALSE(HasFatalFailure());
    auto get = [&](rawclient::Client& c, uint32_t key) {
        return exchange(c, rawclient::request(zen::REQ_GET_INFO, c.sessionId(), {}, uint32_t(-1), key));
    };
    // A 0 at byte 12 means that no values follow, so infoOf is meant for replies with a 1 there.
    EXPECT_EQ(getU32(get(a, 1), 12), 0u) << "nothing kept yet";
    EXPECT_EQ(getU32(get(a, 9), 12), 0u) << "a key without values";

    // All three numbers, the first and third texts.
    const Bytes values = rawclient::i32(11) + rawclient::i32(-22) + rawclient::i32(33);
    // The mask picks the values to store: bits 0 to 2 are the texts and bits 3 to 5 the numbers.
    // 0x3D is 0x38 for the numbers plus 0x01 and 0x04 for the first and third texts.
    ASSERT_TRUE(ok(exchange(a, rawclient::request(zen::REQ_SET_INFO, a.sessionId(),
                                                  values + text("alpha") + text("") + text("gamma"), 0x3D))));
    Bytes r = get(a, 1);
    ASSERT_EQ(getU32(r, 12), 1u);
    EXPECT_EQ(infoOf(r), (std::vector<std::string>{"11", "-22", "33", "alpha", "", "gamma"}));
    // Only the second text: the others stay.
    ASSERT_TRUE(ok(exchange(a, rawclient::request(zen::REQ_SET_INFO, a.sessionId(),
                                                  Bytes(12, 0) + text("") + text("beta") + text(""), 0x02))));
    // The request also carried zero numbers and empty texts, but with mask 0x02 they must not
    // overwrite what was kept.
    EXPECT_EQ(infoOf(get(a, 1)), (std::vector<std::string>{"11", "-22", "33", "alpha", "beta", "gamma"}));
    EXPECT_EQ(getU32(get(b, 1), 12), 0u) << "the values are the session's own";
    // A first text beyond 32 characters is refused and changes nothing.
    EXPECT_FALSE(ok(exchange(a, rawclient::request(zen::REQ_SET_INFO, a.sessionId(),
                                                   Bytes(12, 0) + text(std::string(40, 'x')) + text("") + text(""),
                                                   0x01))));
    // Index 3 is the first text, behind the three numbers.
    EXPECT_EQ(infoOf(get(a, 1))[3], "alpha");

    // Key 0 asks for the server's own values, which b can read although it has set none.
    r = get(b, 0);
    ASSERT_EQ(getU32(r, 12), 1u);
    const std::vector<std::string> server = infoOf(r);
    EXPECT_EQ(server[0], "2") << "sessions logged in";
    // rfind with position 0 tests for a prefix, so whatever follows the name may change without
    // breaking the test.
    EXPECT_EQ(server[3].rfind("zentrel-devserver ", 0), 0u) << server[3];
    EXPECT_EQ(server[4].rfind("SQLite ", 0), 0u) << server[4];
    EXPECT_EQ(server[5], devtest::kSampleUser);
}

} // namespace
