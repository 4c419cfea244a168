// The server core in-process on port 0, spoken to by the raw client:
// handshake, login, scrambling, keep-alive, unserved requests, logout and
// framing faults.
#include <gtest/gtest.h>

#include <thread>

#include "devserver/server.h"
#include "raw_client.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret[app]"; // password part "s3cret", extra part "app"

// The fixture owns one server in server_, which runs in the test's own process. Clients are locals
// of each test, so they are destroyed before the fixture and its server. The ASSERT_ macros return
// from the function they stand in, which is why the helpers that use them return void.
class DevserverSession : public ::testing::Test {
protected:
    void startServer(devsrv::ServerConfig cfg) {
        // Whatever port the caller configured is replaced: with 0 the system picks a free one, so
        // runs side by side do not collide. The real number is known only after start(), and tests
        // must take it from server_->port().
        cfg.port = 0;
        // The new server is built before the assignment destroys an earlier one. Tests that start
        // several in a loop reset server_ first, so two never overlap.
        server_ = std::make_unique<devsrv::Server>(std::move(cfg));
        devsrv::Status s = server_->start();
        ASSERT_TRUE(s.isOk()) << s.message();
        ASSERT_NE(server_->port(), 0);
    }
    // A test that needs a server without a user starts from a bare ServerConfig instead.
    static devsrv::ServerConfig withUser() {
        devsrv::ServerConfig cfg;
        cfg.user = kUser;
        cfg.password = kPassword;
        return cfg;
    }
    // Nothing is started here because the configuration differs from test to test; each passes its
    // own to startServer().
    void SetUp() override {}
    // Connects and makes an accepted handshake.
    void handshake(rawclient::Client& c, const std::string& user = kUser, const std::string& part = "s3cret",
                   const std::string& extra = "app") {
        auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf(user, part, extra));
        ASSERT_TRUE(reply.has_value());
        // Offset 12 holds a signed 32-bit status. It is 0 even for a wrong password, since the
        // credentials are judged only at the login; LoginRefusals relies on this when it calls
        // this helper with bad ones.
        ASSERT_EQ(int32_t(getU32(*reply, 12)), 0) << "handshake status";
    }
    // Connects, handshakes and logs in as the configured user.
    void login(rawclient::Client& c) {
        handshake(c);
        // The login names only the password part "s3cret"; the extra part "app" has already
        // travelled in the handshake, so both steps must run on the same client.
        auto reply = c.exchange(c.loginRequest(kUser, "s3cret", "DS"));
        ASSERT_TRUE(reply.has_value());
        // In a refusal the text starts at offset 22, so the server's reason appears in the failure
        // message.
        ASSERT_EQ(getU32(*reply, 12), 0u) << getText(*reply, 22);
    }
    std::unique_ptr<devsrv::Server> server_;
};

TEST_F(DevserverSession, HandshakeReplyLayout) {
    startServer(withUser());
    rawclient::Client c;
    // The client is used directly, not through the fixture's helper, because the helper drops the
    // reply that this test examines.
    auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf(kUser, "s3cret", "app"));
    ASSERT_TRUE(reply.has_value());
    const Bytes& r = *reply;
    // This must stop the test on a short reply, because the checks below index bytes up to 41
    // directly.
    ASSERT_GE(r.size(), 74u);
    EXPECT_EQ(getU16(r, 4), 1999) << "reply code = 999 + 1000";
    int16_t sessionId = int16_t(getU16(r, 6));
    EXPECT_GT(sessionId, 0);
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
    EXPECT_EQ(getU32(r, 12), 0u) << "handshake accepted";
    EXPECT_EQ(int16_t(getU16(r, 22)), zen::kServerOsNt);
    // Version words: major in the high byte, minor in the low byte; then
    // sub-version (high) and fix (low).
    EXPECT_EQ(getU16(r, 26), (5 << 8) | 2);
    // Words travel with the low byte first: 0x0502 at offset 26 arrives as 02 05, so the major
    // version is the second byte. In the same way r[29] is the high byte of the word at 28.
    EXPECT_EQ(r[27], 5);
    EXPECT_EQ(r[26], 2);
    EXPECT_EQ(r[29], 0) << "sub-version 0";
    EXPECT_NE(getU32(r, 38), 0u) << "a random non-zero link seed by default";
    // The fixed part ends at 74, which is also where the text of a status 500 reply begins.
    EXPECT_EQ(r.size(), 74u) << "no text unless status 500";
}

TEST_F(DevserverSession, HandshakeSettingsAreConfigurable) {
    devsrv::ServerConfig cfg = withUser();
    cfg.handshake.versionMajor = 5;
    cfg.handshake.versionMinor = 3;
    cfg.handshake.versionSub = 1;
    cfg.handshake.versionFix = 7;
    cfg.handshake.serverOs = zen::kServerOsSolaris;
    // The two build bytes share the word at offset 24: 0x12 high and 0x34 low read back as 0x1234.
    cfg.handshake.buildHigh = 0x12;
    cfg.handshake.buildLow = 0x34;
    cfg.handshake.serverId = 42;
    cfg.handshake.serverFlags = 2; // patch letter b
    // A negative value shows that the field keeps its sign: -3 travels as 0xFFFD, and reading it
    // as int16_t gives -3 again.
    cfg.handshake.value1 = -3;
    // value2 and value3 are packed into one word at offset 32, value2 in the high byte: 9 and 8
    // give 0x0908.
    cfg.handshake.value2 = 9;
    cfg.handshake.value3 = 8;
    // A fixed seed replaces the random default, so the four bytes at offset 38 can be compared
    // exactly.
    cfg.handshake.linkSeed = 0x01020304u;
    startServer(cfg);
    rawclient::Client c;
    // This connection stays open to the end of the test, so its session id is still taken when the
    // second connection gets its own.
    handshake(c);
    // Read the reply again through a second connection to see the bytes.
    rawclient::Client d;
    auto reply = d.connectAndHandshake(server_->port(), rawclient::handshakeOf(kUser));
    ASSERT_TRUE(reply.has_value());
    const Bytes& r = *reply;
    EXPECT_EQ(int16_t(getU16(r, 22)), zen::kServerOsSolaris);
    EXPECT_EQ(getU16(r, 24), 0x1234);
    EXPECT_EQ(getU16(r, 26), 0x0503);
    EXPECT_EQ(getU16(r, 28), 0x0107);
    EXPECT_EQ(int16_t(getU16(r, 30)), -3);
    EXPECT_EQ(getU16(r, 32), 0x0908);
    EXPECT_EQ(getU16(r, 34), 42);
    EXPECT_EQ(getU16(r, 36), 2);
    EXPECT_EQ(getU32(r, 38), 0x01020304u);
    EXPECT_NE(int16_t(getU16(r, 6)), c.sessionId()) << "each connection gets its own session id";
}

// The status belongs to the configuration, so each value needs a server of its own. The text is
// configured for all four, but only 500 carries it; the others must end at the fixed 74 bytes.
TEST_F(DevserverSession, RefusingHandshakeStatuses) {
    for (int32_t status : {6, 75, 76, 500}) {
        devsrv::ServerConfig cfg = withUser();
        cfg.handshake.status = status;
        cfg.handshake.statusText = "down for maintenance";
        startServer(cfg);
        rawclient::Client c;
        auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf(kUser));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(getU16(*reply, 10), zen::RSP_OK) << "a refusal still carries RSP_OK";
        EXPECT_EQ(int32_t(getU32(*reply, 12)), status);
        if (status == 500)
            EXPECT_EQ(getText(*reply, 74), "down for maintenance");
        else
            EXPECT_EQ(reply->size(), 74u);
        EXPECT_TRUE(c.closedByServer());
        // Ends this server before the next round starts one with another status.
        server_.reset();
    }
}

// One server takes every case in turn, which also shows that a malformed handshake ends only its
// own connection.
TEST_F(DevserverSession, MalformedHandshakeGetsStatus500WithAText) {
    startServer(withUser());
    rawclient::Bytes badField = rawclient::encodePasswordField("app");
    badField[0] = 'x'; // a printable byte where the padding belongs
    // Builds a handshake that is right except for what the case changes. The month defaults to a
    // valid 12, and the raw password field is set only by the case that tests it.
    auto packet = [](std::string user, std::string part, uint8_t month = 12,
                     std::optional<Bytes> field = std::nullopt) {
        rawclient::Handshake h = rawclient::handshakeOf(std::move(user), std::move(part));
        h.date[2] = month;
        h.rawField = std::move(field);
        return h;
    };
    // Most cases put a bad value into the handshake before it is encoded. With wrongSeed the
    // finished frame is changed instead, so the body no longer fits the seed; that case expects
    // only the common prefix and names no field.
    struct Case {
        const char* what;
        rawclient::Handshake h;
        bool wrongSeed;
        const char* textHas;
    } cases[] = {
        {"scrambled with another seed", packet(kUser, "s3cret"), true, "Malformed handshake: "},
        {"user name of 31 characters", packet(std::string(31, 'u'), ""), false, "user name"},
        {"password part of 31 characters", packet(kUser, std::string(31, 'p')), false, "password does not end"},
        {"month 13 in the date", packet(kUser, "s3cret", 13), false, "date"},
        {"password field that no encoder writes", packet(kUser, "s3cret", 1, badField), false, "password field"},
    };
    for (const Case& cs : cases) {
        rawclient::Client c;
        // Connecting and sending are separate steps here because the frame may have to be altered
        // between them.
        ASSERT_TRUE(c.connect(server_->port()));
        Bytes frame = rawclient::handshakeRequest(cs.h);
        if (cs.wrongSeed)
            frame[20] ^= 0x55; // the clock word is part of the seed
        ASSERT_TRUE(c.sendRaw(frame));
        auto reply = c.recvRaw();
        ASSERT_TRUE(reply.has_value()) << cs.what;
        EXPECT_EQ(getU16(*reply, 10), zen::RSP_OK) << cs.what;
        EXPECT_EQ(int32_t(getU32(*reply, 12)), 500) << cs.what;
        std::string text = getText(*reply, 74);
        // rfind with position 0 can match only at the very start, so this is a starts-with check.
        EXPECT_EQ(text.rfind("Malformed handshake: ", 0), 0u) << cs.what << ": " << text;
        EXPECT_NE(text.find(cs.textHas), std::string::npos) << cs.what << ": " << text;
        EXPECT_TRUE(c.closedByServer()) << cs.what;
    }
}

TEST_F(DevserverSession, FirstFrameThatIsNoHandshakeClosesTheConnection) {
    startServer(withUser());
    rawclient::Client c;
    ASSERT_TRUE(c.connect(server_->port()));
    Bytes frame = rawclient::handshakeRequest({});
    // The frame is a complete handshake apart from its code, so the code alone is what the server
    // objects to. The code sits at offset 2 because a handshake request has a two-byte length
    // prefix, where later frames have four bytes.
    rawclient::putU16(frame, 2, zen::REQ_LOGIN);
    ASSERT_TRUE(c.sendRaw(frame));
    EXPECT_TRUE(c.closedByServer());
}

TEST_F(DevserverSession, LoginAcceptedOverAScrambledLink) {
    startServer(withUser());
    rawclient::Client c;
    handshake(c);
    // A seed of 0 would mean a plain link, and the test would then pass without testing any
    // scrambling.
    ASSERT_NE(c.linkSeed(), 0u);
    auto reply = c.exchange(c.loginRequest(kUser, "s3cret", "DS"));
    ASSERT_TRUE(reply.has_value());
    const Bytes& r = *reply;
    // Reply codes are the request code plus 1000, and the login is request 1.
    EXPECT_EQ(getU16(r, 4), 1001);
    EXPECT_EQ(int16_t(getU16(r, 6)), c.sessionId());
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
    EXPECT_EQ(getU32(r, 12), 0u) << getText(r, 22);
    // The layout from offset 22 on holds only after status 0; a refusal has its text there. This
    // session number is a field apart from the session id at offset 6.
    EXPECT_GT(int32_t(getU32(r, 22)), 0) << "session number";
    EXPECT_EQ(getU16(r, 26), 9) << "server kind";
    EXPECT_EQ(getU16(r, 28), 2000) << "maximum table columns";
    EXPECT_EQ(getU16(r, 30), 1);
    EXPECT_EQ(getU16(r, 32), 1);
    // Three zero-terminated texts follow each other from offset 34, so each start depends on the
    // lengths before it. With "alice" (5) the second starts at 40, and with "zentrel-devserver"
    // (17) the third starts at 58.
    std::string dbUser = getText(r, 34);
    std::string text1 = getText(r, 35 + dbUser.size());
    std::string text2 = getText(r, 36 + dbUser.size() + text1.size());
    EXPECT_EQ(dbUser, kUser);
    EXPECT_EQ(text1, "zentrel-devserver");
    EXPECT_EQ(text2.rfind("SQLite ", 0), 0u) << text2;
    // 37 is the start offset 34 plus one terminator for each of the three texts, so nothing may
    // follow the last one.
    EXPECT_EQ(r.size(), 37 + dbUser.size() + text1.size() + text2.size());
}

TEST_F(DevserverSession, LoginOverAPlainLinkWithLinkSeedZero) {
    devsrv::ServerConfig cfg = withUser();
    // 0 turns scrambling off for the link in both directions.
    cfg.handshake.linkSeed = 0;
    startServer(cfg);
    rawclient::Client c;
    handshake(c);
    ASSERT_EQ(c.linkSeed(), 0u);
    auto reply = c.exchange(c.loginRequest(kUser, "s3cret"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getU16(*reply, 4), 1001) << "the reply travels plain";
    EXPECT_EQ(getU32(*reply, 12), 0u) << getText(*reply, 22);
}

TEST_F(DevserverSession, LoginRefusals) {
    // The handshake and the login have separate credentials so that a case can make them disagree.
    // The extra part exists only on the handshake side, so a wrong one shows only in the server's
    // check at the login.
    struct Case {
        const char* what;
        bool configured;
        std::string handshakeUser, handshakePart, handshakeExtra;
        std::string loginUser, loginPart;
        const char* textHas;
    } cases[] = {
        {"wrong password", true, kUser, "wrong", "app", kUser, "wrong", "wrong user name or password"},
        {"wrong extra part", true, kUser, "s3cret", "nope", kUser, "s3cret", "wrong user name or password"},
        {"no extra part", true, kUser, "s3cret", "", kUser, "s3cret", "wrong user name or password"},
        {"wrong user", true, "bob", "s3cret", "app", "bob", "s3cret", "wrong user name or password"},
        {"user differs from the handshake", true, "bob", "s3cret", "app", kUser, "s3cret",
         "does not match the handshake"},
        {"no user configured", false, kUser, "s3cret", "app", kUser, "s3cret", "no user is configured"},
    };
    // A new server is needed for each case because whether a user is configured is fixed at its
    // start.
    for (const Case& cs : cases) {
        devsrv::ServerConfig cfg;
        if (cs.configured)
            cfg = withUser();
        startServer(cfg);
        rawclient::Client c;
        handshake(c, cs.handshakeUser, cs.handshakePart, cs.handshakeExtra);
        auto reply = c.exchange(c.loginRequest(cs.loginUser, cs.loginPart));
        ASSERT_TRUE(reply.has_value()) << cs.what;
        EXPECT_EQ(getU16(*reply, 10), zen::RSP_OK) << cs.what;
        // A refused login still carries RSP_OK; the refusal is the status 20 at offset 12, with
        // the error number at 16 and the text at 22.
        EXPECT_EQ(getU32(*reply, 12), 20u) << cs.what;
        // The expected error number is derived from the expected text: only "does not match the
        // handshake" contains "match" and gives kErrMalformedRequest. Rewording a text in the
        // table can therefore change which number is expected.
        EXPECT_EQ(getU32(*reply, 16), uint32_t(cs.configured && std::string(cs.textHas).find("match") != std::string::npos
                                                   ? devsrv::kErrMalformedRequest
                                                   : devsrv::kErrLoginRefused))
            << cs.what;
        EXPECT_NE(getText(*reply, 22).find(cs.textHas), std::string::npos) << cs.what << ": " << getText(*reply, 22);
        EXPECT_TRUE(c.closedByServer()) << cs.what;
        server_.reset();
    }
}

TEST_F(DevserverSession, MalformedLoginRequestsAreRefused) {
    startServer(withUser());
    // paramA is the offset of the texts and paramB the password length, counted with its
    // terminator: "s3cret" gives 7, and 0 can never be right. 31 is the largest length let
    // through, so that case gets past the range check and fails only because the frame is shorter.
    // Each row spoils one value and leaves the others valid.
    struct Case {
        const char* what;
        uint32_t paramA, paramB;
        int16_t charset;
        const char* textHas;
    } cases[] = {
        {"password length beyond 31", 2, 40, 1, "bad password length"},
        {"password length 0", 2, 0, 1, "bad password length"},
        {"password length past the frame", 2, 31, 1, "cut short"},
        {"texts offset past the frame", 500, 7, 1, "no user name"},
        {"character set 3", 2, 7, 3, "character-set type 3"},
    };
    for (const Case& cs : cases) {
        rawclient::Client c;
        handshake(c);
        // A valid request is built first and its two parameters are then overwritten while the
        // frame is still plain; exchange() comes after.
        Bytes frame = c.loginRequest(kUser, "s3cret", "", cs.charset);
        rawclient::putU32(frame, 12, cs.paramA);
        rawclient::putU32(frame, 16, cs.paramB);
        auto reply = c.exchange(frame);
        ASSERT_TRUE(reply.has_value()) << cs.what;
        EXPECT_EQ(getU32(*reply, 12), 20u) << cs.what;
        EXPECT_NE(getText(*reply, 22).find(cs.textHas), std::string::npos) << cs.what << ": " << getText(*reply, 22);
    }
}

TEST_F(DevserverSession, KeepAliveIsIgnored) {
    startServer(withUser());
    rawclient::Client c;
    login(c);
    // A keep-alive is a bare length prefix. The length counts its own four bytes, so 4 means that
    // nothing follows.
    ASSERT_TRUE(c.sendRaw({0, 0, 0, 4}));
    ASSERT_TRUE(c.sendRaw({0, 0, 0, 4}));
    auto reply = c.exchange(rawclient::request(zen::REQ_GO_TOP, c.sessionId()));
    ASSERT_TRUE(reply.has_value());
    // No table is open in this session, so only the reply code matters: REQ_GO_TOP is 7, hence
    // 1007.
    EXPECT_EQ(getU16(*reply, 4), 1007) << "the first frame back answers the request, not the keep-alives";
}

// However the client's bytes come in, every frame is read whole and each
// request answered in its turn: byte by byte, several frames in one send,
// a frame larger than what one receive takes, a cut right after a prefix.
TEST_F(DevserverSession, FramesAreReadWholeHoweverTheirBytesArrive) {
    startServer(withUser());
    // Sends bytes in pieces of the given size (0: all at once).
    auto sendInPieces = [](rawclient::Client& c, const Bytes& bytes, size_t piece) {
        if (piece == 0)
            return c.sendRaw(bytes);
        // The last piece may be shorter: 10 bytes in pieces of 4 go out as 4, 4 and 2.
        for (size_t at = 0; at < bytes.size(); at += piece)
            if (!c.sendRaw(Bytes(bytes.begin() + long(at), bytes.begin() + long(std::min(at + piece, bytes.size())))))
                return false;
        return true;
    };
    const Bytes keepAlive = {0, 0, 0, 4};
    // These bytes are no SQL. The request serves only for its size, and the test looks at the code
    // of its reply, not at its success.
    const Bytes bigSql(9000, 0xAB); // beyond one receive's room
    struct Case {
        const char* what;
        size_t piece;          // the size of the pieces sent, 0: one send
        bool bigFirst;         // a request larger than one receive first
        bool keepAliveBetween; // a keep-alive between the requests
    };
    const Case cases[] = {
        {"byte by byte", 1, false, true},
        {"all in one send", 0, false, true},
        {"a large request and a small one in one send", 0, true, false},
        {"a large request and a small one in pieces of 1000", 1000, true, true},
        {"pieces of 4 (cut after each prefix)", 4, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        rawclient::Client c;
        // The handshake and the login come in the same pieces.
        ASSERT_TRUE(c.connect(server_->port()));
        ASSERT_TRUE(sendInPieces(c, rawclient::handshakeRequest(rawclient::handshakeOf(kUser, "s3cret", "app")),
                                 k.piece));
        std::optional<Bytes> reply = c.recvRaw();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(int32_t(getU32(*reply, 12)), 0) << "handshake status";
        // (The raw client takes the session's keys from the reply it reads.)
        c = rawclient::Client();
        handshake(c);
        ASSERT_TRUE(sendInPieces(c, c.scrambled(c.loginRequest(kUser, "s3cret", "DS")), k.piece));
        reply = c.receive();
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(getU32(*reply, 12), 0u) << getText(*reply, 22);

        const uint16_t first = k.bigFirst ? zen::REQ_EXEC_SQL : zen::REQ_SERVER_DATE;
        // Requests are scrambled one by one, in the order in which they are sent, and then joined
        // into one run of bytes. The keep-alive goes between them unscrambled.
        Bytes wire = c.scrambled(k.bigFirst ? rawclient::request(zen::REQ_EXEC_SQL, c.sessionId(), bigSql)
                                            : rawclient::request(zen::REQ_SERVER_DATE, c.sessionId()));
        if (k.keepAliveBetween)
            wire.insert(wire.end(), keepAlive.begin(), keepAlive.end());
        const Bytes second = c.scrambled(rawclient::request(zen::REQ_SERVER_TIME, c.sessionId()));
        wire.insert(wire.end(), second.begin(), second.end());
        ASSERT_TRUE(sendInPieces(c, wire, k.piece));
        // Replies must come in the order of the requests. An answer to the keep-alive would arrive
        // before the second reply and show up here as a wrong code.
        for (uint16_t code : {first, uint16_t(zen::REQ_SERVER_TIME)}) {
            reply = c.receive();
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(getU16(*reply, 4), code + 1000);
        }
        // Looks without waiting for anything left over after the two replies.
        EXPECT_FALSE(c.readableWithin(0)) << "one reply per request";
    }
}

// All the codes go through one client, so each further reply also proves that the failure before
// it did not end the session.
TEST_F(DevserverSession, UnservedRequestGetsAFailureReplyAndTheSessionGoesOn) {
    startServer(withUser());
    rawclient::Client c;
    login(c);
    for (uint16_t code : {uint16_t(30), uint16_t(150), uint16_t(200), uint16_t(249)}) {
        auto reply = c.exchange(rawclient::request(code, c.sessionId(), {}, 0, 0, 0, 4));
        ASSERT_TRUE(reply.has_value()) << code;
        const Bytes& r = *reply;
        EXPECT_EQ(getU16(r, 4), code + 1000);
        EXPECT_EQ(int16_t(getU16(r, 8)), 4) << "area index echoed";
        EXPECT_EQ(getU16(r, 10), zen::RSP_HAS_TEXT) << "failure: no RSP_OK, a text";
        std::string text = getText(r, 22);
        EXPECT_NE(text.find("request " + std::to_string(code)), std::string::npos) << text;
        EXPECT_NE(text.find("not served"), std::string::npos) << text;
        EXPECT_LE(text.size(), 250u);
        // The size is the 22 bytes of header, the text and its terminator.
        EXPECT_EQ(r.size(), 23 + text.size());
    }
}

// One connection meets three refusals in a row and must survive each of them: a request before the
// login, a foreign session id and a second login.
TEST_F(DevserverSession, RequestsOutsideTheSession) {
    startServer(withUser());
    rawclient::Client c;
    handshake(c);
    auto reply = c.exchange(rawclient::request(zen::REQ_GO_TOP, c.sessionId()));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getU16(*reply, 10), zen::RSP_HAS_TEXT);
    EXPECT_EQ(getText(*reply, 22), "Not logged in");

    reply = c.exchange(c.loginRequest(kUser, "s3cret"));
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(getU32(*reply, 12), 0u);
    // The login has succeeded by now, so an id one too high is the only thing wrong with this
    // request.
    reply = c.exchange(rawclient::request(zen::REQ_GO_TOP, int16_t(c.sessionId() + 1)));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getU16(*reply, 10), zen::RSP_HAS_TEXT);
    EXPECT_EQ(getText(*reply, 22).rfind("Wrong session id", 0), 0u);
    reply = c.exchange(c.loginRequest(kUser, "s3cret"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getText(*reply, 22), "Already logged in");
}

TEST_F(DevserverSession, LogoutIsAnsweredAndEndsTheConnection) {
    startServer(withUser());
    // The session's own id, and -1: an orderly reset of the client forgets
    // its id before it sends the logout.
    for (bool withoutId : {false, true}) {
        rawclient::Client c;
        login(c);
        // -1 is accepted for the logout, although another request with an id that is not the
        // session's is refused.
        const int16_t id = withoutId ? int16_t(-1) : c.sessionId();
        auto reply = c.exchange(rawclient::request(zen::REQ_LOGOUT, id));
        ASSERT_TRUE(reply.has_value()) << withoutId;
        EXPECT_EQ(reply->size(), 22u) << "header only";
        EXPECT_EQ(getU16(*reply, 4), 1002);
        EXPECT_EQ(getU16(*reply, 10), zen::RSP_OK) << withoutId;
        EXPECT_TRUE(c.closedByServer());
    }
}

TEST_F(DevserverSession, FramingFaultsCloseTheConnection) {
    startServer(withUser());
    // The second case sends all 10 bytes it announces, so it fails for being shorter than the
    // 22-byte header and not for being incomplete. In the third the length cannot even cover its
    // own prefix.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"announced length above the message limit", {0x00, 0x07, 0xD0, 0x01}}, // 512001
        {"frame shorter than its header", {0, 0, 0, 10, 1, 2, 3, 4, 5, 6}},
        {"length below 4", {0, 0, 0, 2}},
    };
    for (const Case& cs : cases) {
        rawclient::Client c;
        // The login must come first: before it a lower limit on the frame length applies, and the
        // first case is about the full one.
        login(c);
        // For the first case only the prefix is sent, so the server has to close on the announced
        // length without waiting for a body.
        ASSERT_TRUE(c.sendRaw(cs.bytes));
        EXPECT_TRUE(c.closedByServer()) << cs.what;
    }
}

TEST_F(DevserverSession, ALargeRequestWithinTheLimitIsRead) {
    startServer(withUser());
    rawclient::Client c;
    login(c);
    // With the 22 bytes of header the frame comes to exactly kMaxMessageSize, the largest that may
    // pass; one byte more is a framing fault.
    Bytes payload(zen::kMaxMessageSize - 22, 0xAB);
    auto reply = c.exchange(rawclient::request(zen::REQ_EXEC_SQL, c.sessionId(), payload));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getU16(*reply, 4), zen::REQ_EXEC_SQL + 1000);
}

TEST_F(DevserverSession, ConcurrentSessionsAndStopWithClientsConnected) {
    startServer(withUser());
    rawclient::Client a, b;
    login(a);
    login(b);
    EXPECT_NE(a.sessionId(), b.sessionId());
    EXPECT_NE(a.linkSeed(), b.linkSeed());
    rawclient::Client idle;
    // Stopping must also end a connection whose server side is still waiting for a first frame.
    ASSERT_TRUE(idle.connect(server_->port())); // no handshake yet
    // stop() runs on a thread other than the one that called start(), while all the clients are
    // still connected. If it waited for them to leave, the join would never return.
    std::thread stopper([&] { server_->stop(); });
    stopper.join();
    EXPECT_TRUE(a.closedByServer());
    EXPECT_TRUE(idle.closedByServer());
}

// Both servers are locals built without startServer(), since that helper asserts a successful
// start. Each error text must name the setting that was at fault.
TEST_F(DevserverSession, StartFailsClearly) {
    devsrv::ServerConfig cfg;
    // 300 does not fit into one part of an IPv4 address, so this can never be listened on.
    cfg.listenAddress = "300.1.1.1";
    devsrv::Server s(cfg);
    devsrv::Status st = s.start();
    EXPECT_FALSE(st.isOk());
    EXPECT_NE(st.message().find("300.1.1.1"), std::string::npos) << st.message();

    devsrv::ServerConfig dbCfg;
    // Port 0 rules out a busy port as the cause, which leaves the database path as the reason for
    // the failure.
    dbCfg.port = 0;
    // SQLite creates a missing database file but not a missing directory, so opening this path
    // fails.
    dbCfg.dbPath = "/nonexistent-dir/x.db";
    devsrv::Server t(dbCfg);
    st = t.start();
    EXPECT_FALSE(st.isOk());
    EXPECT_NE(st.message().find("/nonexistent-dir/x.db"), std::string::npos) << st.message();
}

} // namespace
