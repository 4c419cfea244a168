// The local server's reading of a filter text in the session's SQL text
// encoding, through raw frames on the sample table opened with UTF-8
// columns: a text that decodes into the stored form is granted and
// selects its rows; one that does not decode (a lone UTF-16 surrogate,
// broken UTF-8) or holds single bytes beyond ASCII that the server cannot
// convert is left to the client; one cut short is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "tests/devserver/raw_client.h"
#include "tests/devserver/sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getU16;
using rawclient::getU32;

constexpr int16_t kArea = 0;
constexpr uint16_t kServerMay = 0x2;
constexpr uint16_t kServerOnly = 0x6;
constexpr uint32_t kOptionSqlEncoding = 4;

// A text in UTF-16 (each unit given), high or low byte first, with its
// two-byte terminator.
Bytes utf16(const std::vector<uint16_t>& units, bool highFirst) {
    Bytes b;
    for (uint16_t u : units) {
        b.push_back(uint8_t(highFirst ? u >> 8 : u));
        b.push_back(uint8_t(highFirst ? u : u >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}
std::vector<uint16_t> units(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

class DevserverFilters : public devtest::SampleServerTest {};

TEST_F(DevserverFilters, TextIsDecodedInTheSessionsSqlEncodingOrLeftToTheClient) {
    const std::vector<uint16_t> key = units("TRANS_RV = '0000000002'");
    std::vector<uint16_t> lone = units("TRANS_RV = '00000000");
    lone.push_back(0xD800); // a high surrogate with no low one
    lone.push_back('\'');
    struct Case {
        const char* what;
        uint32_t encoding;
        Bytes text;
        uint16_t flags;
        uint16_t status; // the reply's status word
    };
    const std::vector<Case> cases = {
        {"UTF-16 high byte first", 2, utf16(key, true), kServerMay, zen::RSP_OK | zen::RSP_GRANTED},
        {"UTF-16 low byte first", 3, utf16(key, false), kServerMay, zen::RSP_OK | zen::RSP_GRANTED},
        {"UTF-8", 4, rawclient::text("TRANS_RV = '0000000002'"), kServerMay, zen::RSP_OK | zen::RSP_GRANTED},
        {"single bytes, ASCII", 1, rawclient::text("TRANS_RV = '0000000002'"), kServerMay, zen::RSP_OK | zen::RSP_GRANTED},
        {"a lone surrogate", 2, utf16(lone, true), kServerMay, zen::RSP_OK},
        {"broken UTF-8", 4, rawclient::text("TRANS_RV = '\xC3('"), kServerMay, zen::RSP_OK},
        {"a single byte beyond ASCII on UTF-8 columns", 1, rawclient::text("TRANS_RV = '\xDC'"), kServerMay, zen::RSP_OK},
        {"server-only and undecodable", 2, utf16(lone, true), kServerOnly, zen::RSP_HAS_TEXT},
        {"UTF-16 without its terminator", 2, rawclient::text("TRANS_RV = '1'"), kServerMay, zen::RSP_HAS_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rawclient::Client client;
        login(client);
        ASSERT_FALSE(HasFatalFailure());
        const int16_t s = client.sessionId();
        Bytes open = exchange(client, rawclient::request(zen::REQ_OPEN, s, devtest::openPayload("", "rv", 4), 10, 0,
                                                         20, kArea));
        ASSERT_EQ(getU16(open, 10) & zen::RSP_OK, zen::RSP_OK);
        Bytes option = exchange(client, rawclient::request(zen::REQ_SET_OPTION, s, {}, kOptionSqlEncoding,
                                                           c.encoding));
        ASSERT_EQ(getU16(option, 10) & zen::RSP_OK, zen::RSP_OK) << rawclient::getText(option, 22);
        Bytes set = rawclient::request(zen::REQ_SET_FILTER, s, c.text, 0, 0, 0, kArea);
        rawclient::putU16(set, 10, c.flags);
        Bytes r = exchange(client, set);
        EXPECT_EQ(getU16(r, 10), c.status) << rawclient::getText(r, 22);
        if (c.status & zen::RSP_GRANTED) {
            // Only record 2 comes.
            Bytes top = exchange(client, rawclient::request(zen::REQ_GO_TOP, s, {}, 0, 0, 10, kArea));
            EXPECT_EQ(getU16(top, 20), 1u) << "one row";
            EXPECT_EQ(getU32(top, 26), 2u) << "record 2";
        }
    }
}

} // namespace
