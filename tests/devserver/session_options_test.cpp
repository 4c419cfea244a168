// The local server's session information and option requests with
// layouts the client never sends: values out of range, texts without
// their terminator, frames too short, unknown sub-functions. Each gets a
// failure reply that says why, changes nothing, and the session goes on.
#include <gtest/gtest.h>

#include <string>

#include "client/session/wire_constants.h"
#include "sample_server.h"

namespace devtest {
namespace {

using rawclient::Bytes;

class SessionOptionRequests : public SampleServerTest {};

TEST_F(SessionOptionRequests, MalformedRequestsAreRefusedAndTheSessionGoesOn) {
    rawclient::Client c;
    login(c);
    const Bytes unterminated = {'a', 'b', 'c'};
    const struct {
        const char* what;
        uint16_t code;
        Bytes payload;
        uint32_t paramA;
        uint32_t paramB;
        const char* reason;
    } cases[] = {
        {"time-out 19", zen::REQ_DISC_TIMEOUT, {}, 19, 0, "Disconnect time-out out of range: 19"},
        {"time-out above 16 bits", zen::REQ_DISC_TIMEOUT, {}, 70000, 0, "Disconnect time-out out of range: 70000"},
        {"server text cut", zen::REQ_CODE_90, unterminated, 2, 0, "the text is not terminated"},
        {"server request 4", zen::REQ_CODE_90, {0}, 4, 0, "Unknown server request 4"},
        {"password change short", zen::REQ_CHANGE_PASSWORD, Bytes(40, 0x41), 0, 0, "Malformed password change"},
        {"DBMS option short", zen::REQ_DBMS_OPTION, {1, 0}, 1, 0, "Malformed DBMS option request"},
        {"DBMS type 7", zen::REQ_DBMS_OPTION, {0, 0, 0, 0}, 7, 0, "Unknown DBMS type 7"},
        {"encoding 9", zen::REQ_SET_OPTION, {}, 4, 9, "Unknown SQL text encoding 9"},
        {"option 99", zen::REQ_SET_OPTION, {}, 99, 1, "Unknown session option 99"},
        {"partition cut", zen::REQ_TABLE_PARTITION, unterminated, 0, 0, "the clause is not terminated"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Bytes reply = exchange(c, rawclient::request(k.code, c.sessionId(), k.payload, k.paramA, k.paramB));
        EXPECT_EQ(rawclient::getU16(reply, 4), k.code + zen::kReplyCodeOffset);
        EXPECT_EQ(rawclient::getU16(reply, 10), zen::RSP_HAS_TEXT);
        EXPECT_NE(rawclient::getText(reply, 22).find(k.reason), std::string::npos) << rawclient::getText(reply, 22);
    }
    // The session goes on, and the refused values were not kept: option 5
    // still finds option 1 unset.
    const Bytes query = exchange(c, rawclient::request(zen::REQ_SET_OPTION, c.sessionId(), {}, 5, 0));
    EXPECT_EQ(rawclient::getU16(query, 10), zen::RSP_OK);
    EXPECT_EQ(rawclient::getU32(query, 12), 1u);
    EXPECT_EQ(rawclient::getU32(query, 16), 0u);
    const Bytes date = exchange(c, rawclient::request(zen::REQ_SERVER_DATE, c.sessionId()));
    EXPECT_EQ(rawclient::getU16(date, 10), zen::RSP_OK);
    EXPECT_EQ(date.size(), 30u);
}

TEST_F(SessionOptionRequests, TheServerTimeCarriesItsDateBehindTheTimeValue) {
    rawclient::Client c;
    login(c);
    const Bytes reply = exchange(c, rawclient::request(zen::REQ_SERVER_TIME, c.sessionId()));
    ASSERT_EQ(reply.size(), 34u);
    EXPECT_LT(rawclient::getU32(reply, 22), 86400u);
    const std::string day(reply.begin() + 26, reply.end());
    for (char ch : day) EXPECT_TRUE(ch >= '0' && ch <= '9') << day;
}

} // namespace
} // namespace devtest
