// The session over loopback against the scripted server: golden handshake,
// login and logout frames, the login result codes, scrambled sessions, and
// the texts the login stores.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/scramble.h"
#include "client/session/session.h"
#include "client/session/timer.h"
#include "client/session/transport.h"
#include "platform/os/clock.h"
#include "platform/rdd.h"
#include "session_fixture.h"

namespace zen {
namespace {

using sessiontest::Bytes;
using sessiontest::gFakeNow;
using sessiontest::LoopbackSession;
using sessiontest::ScriptedServer;

// Words inside a frame are little-endian, so 999 becomes E7 03. The frame length in front is
// big-endian and is written separately.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The draws of the 1998-seeded generator through std::mt19937.
std::mt19937 reference1998(uint32_t seed) {
    // An XOR of header words can be 0, and the generator replaces that seed with its default, so
    // the reference has to do the same.
    if (seed == 0) {
        seed = kMtDefaultSeedForZero;
    }
    std::ostringstream text;
    uint32_t word = seed;
    for (int i = 0; i < 624; ++i) {
        text << word << ' ';
        word *= 69069u;
    }
    std::mt19937 g;
    std::istringstream in(text.str());
    in >> g;
    return g;
}

// The handshake a client sends for user "scott", password "tiger" and no
// extra part, before its login packet is scrambled.
Bytes expectedPlainHandshake(const std::string& user, const std::string& part, uint16_t clock) {
    // The frame has a fixed size; the texts only move what follows them. For "scott" and "tiger"
    // the user starts at 22, the part at 28, the blanks at 34 and the date at 65, so the packet
    // ends before byte 69.
    Bytes b(202, 0);
    b[0] = 0x00;
    b[1] = 0xCA; // 202
    put16(b, 2, 999);
    put16(b, 4, 0xFFFF); // no session yet
    put16(b, 6, 0xFFFF);
    put16(b, 8, 0x0001); // no client-address block
    put16(b, 14, 1024);
    put16(b, 18, 3);
    put16(b, 20, clock);
    size_t at = 22;
    for (char c : user) b[at++] = static_cast<uint8_t>(c);
    b[at++] = 0;
    for (char c : part) b[at++] = static_cast<uint8_t>(c);
    b[at++] = 0;
    for (int i = 0; i < 30; ++i) b[at++] = ' '; // empty extra part: 30 blanks
    b[at++] = 0;
    const plat::os::CivilTime now = plat::os::localTimeNow();
    // Century and two-digit year each travel with 100 added: 2024 becomes 120 and 124.
    b[at++] = static_cast<uint8_t>(now.year / 100 + 100);
    b[at++] = static_cast<uint8_t>(now.year % 100 + 100);
    b[at++] = static_cast<uint8_t>(now.month);
    b[at++] = static_cast<uint8_t>(now.day);
    b[198] = 127; // 127.0.0.1
    b[199] = 0;
    b[200] = 0;
    b[201] = 1;
    return b;
}

// The frame is taken by value, so the caller keeps its plain copy. The end offset is exclusive,
// and everything from it on stays plain.
Bytes scrambledHandshake(Bytes plain, size_t end) {
    uint16_t seed = 0;
    // The ten header words from byte 2 to byte 21 give the seed. They are never scrambled
    // themselves, so the receiver can work out the same seed from the frame it gets.
    for (size_t i = 2; i < 22; i += 2) {
        seed ^= static_cast<uint16_t>(plain[i] | (plain[i + 1] << 8));
    }
    std::mt19937 g = reference1998(seed);
    for (size_t i = 22; i < end; ++i) {
        plain[i] ^= static_cast<uint8_t>(g() & 0xFF);
    }
    return plain;
}

// Login request of "scott"/"tiger"/"ORCL" with session id 7 and the
// fixture's password key A0 A1 A2 ...
const Bytes kGoldenLogin = {
    0x00, 0x00, 0x00, 0x29, 0x01, 0x00, 0x07, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00,
    0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 's',  'c',  'o',  't',
    't',  0x00, 0xD4, 0xC8, 0xC5, 0xC6, 0xD6, 0xA5, 'O',  'R',  'C',  'L',  0x00};

// The reset clears the session id before it logs out.
const Bytes kGoldenLogout = {0x00, 0x00, 0x00, 0x16, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// A login reply as the server sends it: accepted, session number 4711,
// server kind 3, 250 columns, encodings 1 and 4, texts "SCOTT",
// "Server one", "build 9".
const Bytes kGoldenLoginReply = {
    0x00, 0x00, 0x00, 0x3B, 0xE9, 0x03, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x67, 0x12, 0x00, 0x00, 0x03, 0x00, 0xFA, 0x00, 0x01, 0x00,
    0x04, 0x00, 'S',  'C',  'O',  'T',  'T',  0x00, 'S',  'e',  'r',  'v',  'e',  'r',  ' ',  'o',
    'n',  'e',  0x00, 'b',  'u',  'i',  'l',  'd',  ' ',  '9',  0x00};

TEST_F(LoopbackSession, GoldenHandshakeLoginAndLogout) {
    // The replies are queued before the login starts, because login() blocks until the server has
    // answered both the handshake and the login request.
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    {
        LibraryLockGuard lock;
        sessionReset(0);
    }
    // The logout is received on the server's side of the connection and may arrive after
    // sessionReset() returns, so the test waits for the third frame before it copies the list.
    ASSERT_TRUE(server.waitForFrames(3));
    const auto frames = server.requests();
    ASSERT_EQ(frames.size(), 3u);

    ASSERT_TRUE(frames[0].handshake);
    // The clock word is the low half of the fake tick: 1000000 & 0xFFFF = 0x4240. With a real
    // clock the word, and so the whole scramble, would change from run to run.
    const Bytes plain = expectedPlainHandshake("scott", "tiger", static_cast<uint16_t>(gFakeNow.load() & 0xFFFF));
    // The 59 is the header, both NULs, the 31-byte extra field and the four date bytes; the
    // lengths of user and password part are added to it.
    EXPECT_EQ(frames[0].raw, scrambledHandshake(plain, 59 + 5 + 5));
    EXPECT_NE(frames[0].raw, plain) << "the login packet does not travel plain";

    // The password bytes are XORed with the key from the handshake reply: 't' is 0x74 ^ 0xA0 =
    // 0xD4, and the closing NUL becomes 0xA5.
    EXPECT_EQ(frames[1].raw, kGoldenLogin);
    EXPECT_EQ(frames[2].raw, kGoldenLogout);
    EXPECT_TRUE(server.waitForDisconnect());
}

// A client-address block as a remote-desktop session gives it: address
// family and port, then the client's address.
bool fakeAddressBlock(uint8_t block[kClientAddressBlockSize]) {
    // Rising, nonzero values make a shifted or shortened copy of the block show up in the
    // comparison.
    for (uint32_t i = 0; i < kClientAddressBlockSize; ++i) {
        block[i] = static_cast<uint8_t>(0x40 + i);
    }
    return true;
}

TEST_F(LoopbackSession, GoldenHandshakeWithAClientAddressBlock) {
    zen::testing::setClientAddressSourceForTests(&fakeAddressBlock);
    scriptAcceptedLogin();
    const int result = login();
    // The source is global, so it is taken out before the first ASSERT; a failed login would
    // otherwise leave it installed for later tests.
    zen::testing::setClientAddressSourceForTests(nullptr);
    ASSERT_EQ(result, kLoginOk);
    ASSERT_TRUE(server.waitForFrames(1));
    const Bytes sent = server.requests()[0].raw;

    Bytes plain = expectedPlainHandshake("scott", "tiger", static_cast<uint16_t>(gFakeNow.load() & 0xFFFF));
    put16(plain, 8, 0x0003);  // a block follows
    // 20 + 49 = 69, the byte right behind the date, which is also blockAt for these two names.
    put16(plain, 10, 39 + 10); // its offset from byte 20
    const size_t blockAt = 59 + 10;
    fakeAddressBlock(&plain[blockAt]);
    for (size_t i = 198; i < 202; ++i) {
        plain[i] = 0; // no local address with a block
    }
    // The scramble ends where the block begins, so the end offset passed here is the block's own
    // start.
    EXPECT_EQ(sent, scrambledHandshake(plain, blockAt));
    EXPECT_EQ(Bytes(sent.begin() + blockAt, sent.begin() + blockAt + 42),
              Bytes(plain.begin() + blockAt, plain.begin() + blockAt + 42))
        << "the block travels plain";
}

TEST_F(LoopbackSession, LoginReplyFillsTheSession) {
    server.reply(ScriptedServer::handshakeReply(handshake()));
    server.reply(kGoldenLoginReply);
    ASSERT_EQ(login(), kLoginOk);
    const ZenSession& s = session();
    EXPECT_TRUE(s.connected);
    // The session id, the server id, the version and the build come from the handshake reply. The
    // numbers and texts of the golden reply come from the login, such as 67 12 for 4711.
    EXPECT_EQ(s.sessionId, 7);
    EXPECT_EQ(s.sessionNumber, 4711);
    EXPECT_EQ(s.serverKind, 3);
    EXPECT_EQ(s.maxTableColumns, 250);
    EXPECT_EQ(s.defaultColumnEncoding, 1);
    EXPECT_EQ(s.sqlEncoding, 4);
    // The SQL encoding is stored twice, in the session and in the settings, and both have to agree
    // after a login.
    EXPECT_EQ(zenSettings().sqlEnc.load(), 4);
    EXPECT_EQ(s.databaseUser, "SCOTT");
    EXPECT_EQ(s.serverText1, "Server one");
    EXPECT_EQ(s.serverText2, "build 9");
    EXPECT_EQ(s.userName, "scott");
    EXPECT_EQ(s.dataSource, "ORCL");
    EXPECT_EQ(s.nodeAddress, "127.0.0.1");
    EXPECT_EQ(s.portText, server.portText());
    EXPECT_EQ(s.server.serverId, 33);
    EXPECT_EQ(s.server.version[0], 5);
    EXPECT_EQ(s.server.version[3], 1);
    EXPECT_EQ(s.server.build[0], 1);
    EXPECT_EQ(s.server.build[1], 2);
    // A successful login registers two timer callbacks, and the reset has to take out the same
    // two.
    EXPECT_EQ(timerCallbackCount(), 2);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(LoopbackSession, HandshakeStatusAndVersionGiveTheLoginResult) {
    struct Case {
        int32_t status;
        uint8_t version[4];
        uint16_t flags;
        int result;
        size_t framesSent;
    };
    // The cases vary one version byte at a time: a change in any of the first three is refused,
    // while the fourth may be 0 or 3. Two frames mean the login request followed; one means the
    // client stopped after the handshake.
    const Case cases[] = {
        {0, {5, 2, 0, 0}, 0, kLoginOk, 2},
        {0, {5, 2, 0, 3}, 2, kLoginOk, 2}, // 5.2.3 (fix 3) with the patch letter b
        {0, {5, 3, 0, 0}, 0, kLoginBadVersion, 1},
        {0, {4, 2, 0, 0}, 0, kLoginBadVersion, 1},
        {0, {5, 2, 1, 0}, 0, kLoginBadVersion, 1},
        {6, {5, 2, 0, 0}, 0, kLoginAppPasswordRefused, 1},
        {75, {5, 2, 0, 0}, 0, kLoginMaintenance, 1},
        {76, {5, 2, 0, 0}, 0, kLoginOsUserUnknown, 1},
        {500, {5, 2, 0, 0}, 0, kLoginServerText, 1},
        {99, {5, 2, 0, 0}, 0, kLoginRefused, 1},
    };
    for (const Case& c : cases) {
        zen::testing::resetClientForTests();
        ScriptedServer::Handshake h = handshake();
        h.handshakeStatus = c.status;
        std::memcpy(h.version, c.version, 4);
        h.serverFlags = c.flags;
        if (c.status == 500) {
            h.text = "server is shy";
        }
        server.reply(ScriptedServer::handshakeReply(h));
        // A login reply is queued only where the client will ask for it; an unused one would be
        // left over and answer the next case's handshake.
        if (c.result == kLoginOk) {
            server.reply(ScriptedServer::loginReply(ScriptedServer::Login{}));
        }
        // The server's list of requests grows across all cases, so only the difference belongs to
        // this login.
        const size_t before = server.requests().size();
        EXPECT_EQ(login(), c.result) << "status " << c.status;
        // The disconnect is awaited only for a refused login; a successful one keeps its
        // connection open.
        EXPECT_TRUE(c.result == kLoginOk || server.waitForDisconnect());
        EXPECT_EQ(server.requests().size() - before, c.framesSent) << "status " << c.status;
        EXPECT_EQ(session().connected, c.result == kLoginOk);
        EXPECT_EQ(session().server.serverId, 33) << "the description is kept whatever the status";
        if (c.status == 500) {
            EXPECT_EQ(session().lastServerText, "server is shy");
            // A handshake refusal brings a text but no error number, so the number has to read 0.
            EXPECT_EQ(session().lastServerError, 0);
        }
    }
    // Refusals are reported through the result code alone; the error handler is not called for
    // them.
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(LoopbackSession, LoginReplyGivesTheLoginResult) {
    struct Case {
        int32_t result;
        int expected;
    };
    // Results 8 and 20 take over the server's number and text. Result 3 is refused without that
    // promise, although the reply carries the same text, so the texts are checked for the first
    // two only.
    const Case cases[] = {{0, kLoginOk}, {8, kLoginRefusedWithText}, {20, kLoginRefusedWithText}, {3, kLoginRefused}};
    for (const Case& c : cases) {
        zen::testing::resetClientForTests();
        server.reply(ScriptedServer::handshakeReply(handshake()));
        ScriptedServer::Login l;
        l.result = c.result;
        l.errorNumber = 1017;
        l.errorText = "invalid username/password";
        server.reply(ScriptedServer::loginReply(l));
        EXPECT_EQ(login(), c.expected) << c.result;
        if (c.expected == kLoginRefusedWithText) {
            EXPECT_EQ(session().lastServerError, 1017);
            EXPECT_EQ(session().lastServerText, "invalid username/password");
        }
        EXPECT_EQ(session().connected, c.expected == kLoginOk);
        if (c.expected != kLoginOk) {
            EXPECT_TRUE(server.waitForDisconnect());
            // A refused client has no session to end, so its last frame is the login request and
            // the connection is simply closed.
            EXPECT_EQ(server.requests().back().code(), REQ_LOGIN) << "no logout while not logged in";
        }
    }
}

TEST_F(LoopbackSession, CompatibilityModeWantsSingleByteEncodingsOfTheServer) {
    struct Case {
        int16_t columnEncoding;
        int16_t sqlEncoding;
        int result;
    };
    // Either encoding alone is enough to refuse the login. Outside compatibility mode the pair 1
    // and 4 is accepted, as the golden login reply shows.
    const Case cases[] = {{1, 1, kLoginOk}, {4, 1, kLoginBadCharset}, {1, 4, kLoginBadCharset}};
    for (const Case& c : cases) {
        zen::testing::resetClientForTests();
        zenSettings().qlnComp.store(1);
        server.reply(ScriptedServer::handshakeReply(handshake()));
        ScriptedServer::Login l;
        l.columnEncoding = c.columnEncoding;
        l.sqlEncoding = c.sqlEncoding;
        server.reply(ScriptedServer::loginReply(l));
        EXPECT_EQ(login(), c.result) << c.columnEncoding << "/" << c.sqlEncoding;
        EXPECT_EQ(session().connected, c.result == kLoginOk);
        // The server had already accepted the login here, so the client itself has to close the
        // connection when it refuses the encodings.
        EXPECT_EQ(netIsOpen(), c.result == kLoginOk);
        // The mode is switched off at the end of each round, so the next reset runs with the
        // normal setting.
        zenSettings().qlnComp.store(0);
    }
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(LoopbackSession, LoginReplyWithoutSuccessIsAServerErrorFirst) {
    server.reply(ScriptedServer::handshakeReply(handshake()));
    server.reply(ScriptedServer::failReply(REQ_LOGIN, "no"));
    // The handler answers no retry, so the failed reply is reported once and the login then ends
    // with the plain refusal code.
    EXPECT_EQ(login(), kLoginRefused);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
    EXPECT_EQ(errors.seen[0]->subCode, 1401);
    EXPECT_FALSE(session().connected);
}

TEST_F(LoopbackSession, FailedOrShortHandshakeReplyGives19) {
    // The server drops the connection in place of a handshake reply, so the client fails while
    // receiving.
    server.closeConnection();
    EXPECT_EQ(login(), kLoginHandshakeFailed);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "NET");
    EXPECT_EQ(errors.seen[0]->description, "Network connection lost  (Receive) ");

    // A reply shorter than the 74 bytes of a handshake reply is refused:
    // nothing of it (or of an earlier reply) is taken as the session's.
    errors.seen.clear();
    Bytes shortReply = ScriptedServer::handshakeReply(handshake());
    shortReply.resize(60);
    // The length field is lowered along with the data. The frame is thus complete in itself, and
    // it is the handshake check that refuses it, not a receive waiting for 14 more bytes.
    shortReply[3] = 60;
    server.reply(shortReply);
    EXPECT_EQ(login(), kLoginHandshakeFailed);
    EXPECT_EQ(errors.seen.size(), 1u);
    EXPECT_FALSE(session().connected);
}

TEST_F(LoopbackSession, ChecksBeforeAndAfterConnecting) {
    // A user name of 31 characters: the connection is opened, then closed.
    EXPECT_EQ(login(std::string(31, 'u')), kLoginUserTooLong);
    EXPECT_TRUE(server.waitForConnections(1));
    EXPECT_TRUE(server.waitForDisconnect());
    EXPECT_EQ(server.connectionsAccepted(), 1);
    // The length check comes before the handshake is sent, so the server sees a connection but no
    // frame.
    EXPECT_TRUE(server.requests().empty());

    // A character-set type other than 1 or 2, and Unicode in compatibility
    // mode: refused before any connection.
    EXPECT_EQ(login("scott", "tiger", "ORCL", 3), kLoginBadCharset);
    zenSettings().qlnComp.store(1);
    EXPECT_EQ(login("scott", "tiger", "ORCL", 2), kLoginBadCharset);
    zenSettings().qlnComp.store(0);
    // The count is still 1 from the overlong user name, which proves that neither character-set
    // refusal reached the server.
    EXPECT_EQ(server.connectionsAccepted(), 1);

    // No server at the port, a name that does not resolve, and IPX/SPX.
    LibraryLockGuard lock;
    // These calls bypass login(), so the test has to hold the library lock itself. All three
    // causes give the same result code.
    EXPECT_EQ(connectAndLogin("", "127.0.0.1", "1", "scott", "tiger", "", 0, 1), kLoginOpenFailed);
    // Names under .invalid are reserved and never resolve, so the case does not depend on the
    // network of the test machine.
    EXPECT_EQ(connectAndLogin("", "no-such-host.invalid", "19C8", "scott", "tiger", "", 0, 1), kLoginOpenFailed);
    EXPECT_EQ(connectAndLogin("0000000A", "00A0C9123456", "4546", "scott", "tiger", "", 0, 1), kLoginOpenFailed);
    EXPECT_FALSE(netIsOpen());
}

TEST_F(LoopbackSession, NamesAreCutAtTheirFirstBlankAndPasswordsSplitAtBrackets) {
    scriptAcceptedLogin();
    ASSERT_EQ(login("john smith", "abc[xyz]", "DS one"), kLoginOk);
    EXPECT_EQ(session().userName, "john");
    EXPECT_EQ(session().dataSource, "DS");
    ASSERT_TRUE(server.waitForFrames(2));
    const auto frames = server.requests();
    // The handshake, unscrambled with the server's view of the generator.
    Bytes hs = frames[0].raw;
    uint16_t seed = 0;
    for (size_t i = 2; i < 22; i += 2) seed ^= static_cast<uint16_t>(hs[i] | (hs[i + 1] << 8));
    std::mt19937 g = reference1998(seed);
    // The scrambled part ends at 59 + 4 + 3 = 66, counted with the cut name "john" and the part
    // "abc", not with the texts passed to login().
    for (size_t i = 22; i < 59 + 4 + 3; ++i) hs[i] ^= static_cast<uint8_t>(g() & 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&hs[22])), "john");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&hs[27])), "abc");
    uint8_t field[31];
    encodePasswordField("xyz", field, 30);
    // The text in brackets travels only here, as the password field at bytes 31 to 61 with its
    // NUL. The user ends at 26 and the part at 30.
    EXPECT_EQ(Bytes(hs.begin() + 31, hs.begin() + 62), Bytes(field, field + 31));
    // The login request carries "john", the XORed "abc" and "DS".
    EXPECT_EQ(frames[1].u32(16), 4u) << "password bytes with the NUL";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frames[1].plain[24])), "john");
    EXPECT_EQ(frames[1].plain[29], 'a' ^ 0xA0);
    // The NUL is XORed like the other password bytes, so the reader needs the length at offset 16
    // and cannot search for a zero byte.
    EXPECT_EQ(frames[1].plain[32], 0 ^ 0xA3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frames[1].plain[33])), "DS");
}

TEST(SessionTexts, CutAtBlanksAndSplitBracketSuffix) {
    EXPECT_EQ(cutAtBlanks("john smith"), "john");
    // A leading blank gives an empty name; blanks are a cut, not something to trim.
    EXPECT_EQ(cutAtBlanks(" lead"), "");
    EXPECT_EQ(cutAtBlanks("none"), "none");
    char inPlace[] = "a b c";
    cutAtBlanksInPlace(inPlace);
    EXPECT_STREQ(inPlace, "a");

    struct Case {
        const char* password;
        const char* part;
        const char* extra;
    };
    // The suffix needs a closing bracket at the very end and starts at the last opening one:
    // "a[b]c[d]" keeps "a[b]c". Without an opening bracket, "abc]" stays whole.
    const Case cases[] = {
        {"abc[xyz]", "abc", "xyz"}, {"[xyz]", "", "xyz"},     {"abc]", "abc]", ""},
        {"abc", "abc", ""},         {"a[b]c[d]", "a[b]c", "d"}, {"[]", "", ""},
    };
    for (const Case& c : cases) {
        std::string part, extra;
        splitBracketSuffix(c.password, part, extra);
        EXPECT_EQ(part, c.part) << c.password;
        EXPECT_EQ(extra, c.extra) << c.password;
    }
    std::string part, extra;
    // The split comes before the cut. Cutting this 82-character password to 30 first would lose
    // both brackets and leave the extra part empty.
    splitBracketSuffix(std::string(40, 'p') + "[" + std::string(40, 'e') + "]", part, extra);
    EXPECT_EQ(part, std::string(30, 'p'));
    EXPECT_EQ(extra, std::string(30, 'e'));
}

TEST(SessionTexts, ClientOsCodeByWindowsVersion) {
    struct Case {
        uint32_t major, minor;
        bool nt;
        int code;
    };
    // Version 4.0 needs the nt flag to tell Windows NT from Windows 95. Versions with no code of
    // their own, such as 6.1 and 10.0, fall back to 2, the code of NT 4.0.
    const Case cases[] = {{4, 0, true, 2}, {4, 0, false, 3}, {4, 10, false, 4}, {4, 90, false, 5},
                          {5, 0, true, 6}, {5, 1, true, 7},  {5, 2, true, 8},   {6, 1, true, 2},
                          {10, 0, true, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(clientOsCodeFor(c.major, c.minor, c.nt), c.code) << c.major << "." << c.minor;
    }
}

TEST_F(LoopbackSession, ScrambledSessionAgreesWithTheServer) {
    const uint32_t seed = 0x12345678u;
    // Both sides need the same seed: this call sets up the server's key stream, and the scripted
    // handshake reply hands the seed to the client.
    server.setLinkSeed(seed);
    scriptAcceptedLogin(seed);
    ASSERT_EQ(login(), kLoginOk);
    EXPECT_EQ(session().databaseUser, "SCOTT") << "the scrambled reply was read";
    {
        LibraryLockGuard lock;
        sessionReset(0);
    }
    ASSERT_TRUE(server.waitForFrames(3));
    const auto frames = server.requests();
    EXPECT_EQ(frames[1].plain, kGoldenLogin);
    EXPECT_NE(frames[1].raw, kGoldenLogin);
    // The length prefix has to stay plain, or the receiver could not tell how many bytes belong to
    // the frame.
    EXPECT_EQ(Bytes(frames[1].raw.begin(), frames[1].raw.begin() + 4), Bytes(kGoldenLogin.begin(), kGoldenLogin.begin() + 4));
    // The logout decodes correctly too, so the reset must keep the key stream until that frame has
    // been sent.
    EXPECT_EQ(frames[2].plain, kGoldenLogout);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(LoopbackSession, LinkSeedZeroStillXorsThePassword) {
    scriptAcceptedLogin(0);
    ASSERT_EQ(login(), kLoginOk);
    ASSERT_TRUE(server.waitForFrames(2));
    // Without a link seed there is no frame scramble, so the raw bytes equal the golden request.
    // The XORed password in it depends only on the password key.
    EXPECT_EQ(server.requests()[1].raw, kGoldenLogin);
}

TEST_F(LoopbackSession, TenLoginsAndResetsKeepTheCallbackTableExact) {
    for (int i = 0; i < 10; ++i) {
        scriptAcceptedLogin();
        ASSERT_EQ(login(), kLoginOk) << i;
        // A reset that left its callbacks behind would show here as 4 in the second round and 6 in
        // the third.
        EXPECT_EQ(timerCallbackCount(), 2);
        LibraryLockGuard lock;
        sessionReset(0);
        EXPECT_EQ(timerCallbackCount(), 0);
        EXPECT_FALSE(session().connected);
        // The value -1 is what goes out as 0xFFFF in the next handshake and means no session.
        EXPECT_EQ(session().sessionId, -1);
    }
}

// The hooks are plain function pointers and cannot carry state, so the count is kept in a global
// and cleared before each case.
int gHotCleared = 0;
void countHotClear(ZenWorkArea*) { ++gHotCleared; }
ZenWorkArea* fakeArea(int n) {
    static int storage[4];
    // The pointers serve only as distinct addresses to compare; there is no work area behind them,
    // so no hook may dereference one.
    return reinterpret_cast<ZenWorkArea*>(&storage[n]);
}
bool closingIsSecond(ZenWorkArea* area) { return area == fakeArea(1); }

TEST_F(LoopbackSession, ResetsReleaseTheOpenWorkAreas) {
    struct Case {
        int dropping;
        int hotCleared;
        bool logoutSent;
    };
    // A drop clears the flag of all three areas, including the closing one, and sends no logout.
    // An orderly reset clears none and logs out.
    const Case cases[] = {{1, 3, false}, {0, 0, true}};
    for (const Case& c : cases) {
        zen::testing::resetClientForTests();
        WorkAreaHooks hooks;
        hooks.clearHotFlag = &countHotClear;
        hooks.isClosing = &closingIsSecond;
        setWorkAreaHooks(hooks);
        gHotCleared = 0;
        scriptAcceptedLogin();
        ASSERT_EQ(login(), kLoginOk);
        const size_t before = server.requests().size();
        ZenSession& s = session();
        s.workAreaTable[0] = fakeArea(0);
        s.workAreaTable[5] = fakeArea(1); // already closing
        s.workAreaTable[1023] = fakeArea(2);
        {
            LibraryLockGuard lock;
            // The reset may select other work areas while it releases the table, so a known number
            // is set first to see that it is restored.
            plat::selectArea(7);
            if (c.dropping != 0) {
                s.connected = false; // as the exchange does before it drops
            }
            sessionReset(c.dropping);
            EXPECT_EQ(plat::currentAreaNumber(), 7) << "the current work area is selected again";
        }
        EXPECT_EQ(s.workAreaTable[0], nullptr);
        EXPECT_EQ(s.workAreaTable[1023], nullptr);
        EXPECT_EQ(s.workAreaTable[5], fakeArea(1)) << "a closing work area is left to its close";
        EXPECT_EQ(gHotCleared, c.hotCleared) << "only a drop discards the unsent changes";
        // The disconnect follows any logout, so once it is seen the list of requests is complete
        // and can be counted.
        EXPECT_TRUE(server.waitForDisconnect());
        const auto frames = server.requests();
        EXPECT_EQ(frames.size(), before + (c.logoutSent ? 1 : 0));
        if (c.logoutSent) {
            EXPECT_EQ(frames.back().code(), REQ_LOGOUT);
        }
        EXPECT_EQ(s.server.serverId, 33) << "the server description stays readable";
        // The fake pointer and the hooks are removed before the next round, whose reset would
        // otherwise still find them.
        s.workAreaTable[5] = nullptr;
        setWorkAreaHooks(WorkAreaHooks{});
    }
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(LoopbackSession, ALoginWhileConnectedLogsOutFirst) {
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    // The replies are queued in the order the client sends its frames: logout on the old
    // connection, then handshake and login on the new one.
    server.reply(ScriptedServer::okReply(REQ_LOGOUT));
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    ASSERT_TRUE(server.waitForFrames(5));
    const auto frames = server.requests();
    EXPECT_EQ(frames[2].code(), REQ_LOGOUT);
    EXPECT_EQ(frames[2].connection, 1);
    EXPECT_TRUE(frames[3].handshake);
    EXPECT_EQ(frames[3].connection, 2);
    EXPECT_EQ(frames[3].u16(4), 0xFFFF) << "the reset cleared the session id";
}

TEST_F(LoopbackSession, AutomaticTransactionModeAtLogin) {
    // In this mode the login goes on with two more exchanges, first the mode and then the start of
    // a transaction, so four replies are scripted.
    zenSettings().trMode.store(1);
    scriptAcceptedLogin();
    server.reply(ScriptedServer::okReply(REQ_TRX_MODE));
    server.reply(ScriptedServer::okReply(REQ_TRX_BEGIN));
    ASSERT_EQ(login(), kLoginOk);
    ASSERT_TRUE(server.waitForFrames(4));
    const auto frames = server.requests();
    EXPECT_EQ(frames[2].code(), REQ_TRX_MODE);
    EXPECT_EQ(frames[2].u16(10), 1);
    EXPECT_EQ(frames[2].plain.size(), 22u);
    EXPECT_EQ(frames[3].code(), REQ_TRX_BEGIN);
    EXPECT_EQ(frames[3].u32(22), 0u);
    // The begin request is the 22-byte header plus one 32-bit value, here 0; the mode request fits
    // in the header, with the mode at offset 10.
    EXPECT_EQ(frames[3].plain.size(), 26u);
    EXPECT_TRUE(session().inTransaction);

    zen::testing::resetClientForTests();
    scriptAcceptedLogin();
    server.reply(ScriptedServer::failReply(REQ_TRX_MODE, "no"));
    // The mode setting is still 1 after the reset. The server refuses the mode, so no reply for a
    // begin request is scripted. The failure code thus does not mean logged out, and a caller
    // still has a session to reset.
    EXPECT_EQ(login(), kLoginTrxModeFailed);
    EXPECT_TRUE(session().connected) << "the session stays connected";
}

} // namespace
} // namespace zen
