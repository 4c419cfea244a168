// Addresses and ports, the connection's life, and the session's seams to
// the driver (row cache, row batches, deleted-records setting, cache
// defaults), over loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/common/lock.h"
#include "client/common/message_keys.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/transport.h"
#include "platform/settings.h"
#include "session_fixture.h"

namespace zen {
namespace {

using sessiontest::LoopbackSession;
using sessiontest::ScriptedServer;

// The text is read as base 16, so 19C8 is 1*4096 + 9*256 + 12*16 + 8 = 6600. Empty text gives 0,
// and so does 10000, which is one past the largest 16-bit port.
TEST(Addresses, PortTextsAreHexadecimal) {
    struct Case {
        const char* text;
        uint16_t port;
    };
    const Case cases[] = {{"19C8", 6600}, {"4546", 17734}, {"19c8", 6600}, {"", 0}, {"FFFF", 65535}, {"10000", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(portFromText(c.text), c.port) << c.text;
    }
    EXPECT_EQ(hexDigitValue('9'), 9);
    EXPECT_EQ(hexDigitValue('F'), 15);
    EXPECT_EQ(hexDigitValue('a'), 10);
    // 'z' is 122, so it yields 35 by the same subtraction that makes 'a' 10. A caller that must
    // refuse bad digits has to check them itself, as parseIpxAddress does for 'G'.
    EXPECT_EQ(hexDigitValue('z'), 'z' - 87) << "other characters are not refused";
}

TEST(Addresses, TheKindIsChosenFromTheAddresses) {
    struct Case {
        int kind;
        const char* net;
        const char* node;
        int chosen;
    };
    // Kind 0 leaves the choice to the shape of the node: twelve hex digits beside a net number
    // mean IPX, a dotted address or host name means TCP. Kinds 1 and 2 force TCP and IPX, which
    // the last two rows show with addresses of the opposite shape.
    const Case cases[] = {
        {0, "0000000A", "10.0.0.5", kAddressKindTcp},
        {0, "0000000A", "00A0C9123456", kAddressKindIpx},
        {0, "", "dbhost", kAddressKindTcp},
        {0, "", "10.0.0.5", kAddressKindTcp},
        {1, "0000000A", "00A0C9123456", kAddressKindTcp},
        {2, "", "10.0.0.5", kAddressKindIpx},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseAddressKind(c.kind, c.net, c.node), c.chosen) << c.net << " " << c.node;
    }
}

TEST(Addresses, IpxAddressesAreTwentyHexDigits) {
    uint8_t out[10] = {};
    ASSERT_TRUE(parseIpxAddress("0000000A00A0C9123456", out));
    // Two digits make one byte in text order: the net number 0000000A fills the first four bytes,
    // the twelve node digits the other six.
    const uint8_t expected[10] = {0x00, 0x00, 0x00, 0x0A, 0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56};
    EXPECT_EQ(std::memcmp(out, expected, 10), 0);
    ASSERT_TRUE(parseIpxAddress("0000000a00a0c9123456ZZ", out)) << "lower case; only 20 characters are read";
    EXPECT_EQ(std::memcmp(out, expected, 10), 0);
    EXPECT_FALSE(parseIpxAddress("0000000A00A0C91234", out)) << "too short";
    EXPECT_FALSE(parseIpxAddress("0000000G00A0C9123456", out)) << "no hexadecimal digit";
}

TEST_F(LoopbackSession, ASecondConnectLeavesTheOpenSocketAlone) {
    LibraryLockGuard lock;
    netInit();
    ASSERT_EQ(netConnect(kAddressKindTcp, "127.0.0.1", server.port()), 0);
    ASSERT_TRUE(server.waitForConnections(1));
    // -1 is the answer while a socket is open, whatever the address kind; the IPX attempt below
    // gets it too. The open connection must survive both attempts.
    EXPECT_EQ(netConnect(kAddressKindTcp, "127.0.0.1", server.port()), -1);
    EXPECT_TRUE(netIsOpen());
    EXPECT_NE(localIpAddress(), 0u);
    EXPECT_EQ(netConnect(kAddressKindIpx, "0000000A00A0C9123456", 0x4546), -1);
    netClose();
    EXPECT_FALSE(netIsOpen());
    EXPECT_EQ(localIpAddress(), 0u);
    // With the socket closed the connect gets as far as the name, and -2 tells that failure from
    // the -1 above. The .invalid domain is reserved, so the name never resolves.
    EXPECT_EQ(netConnect(kAddressKindTcp, "no-such-host.invalid", server.port()), -2);
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST_F(LoopbackSession, NoLoginConnectsAfterTheDisconnect) {
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    {
        // The guard's block ends before the next login() because login() takes the library lock
        // itself.
        LibraryLockGuard lock;
        disconnectClient();
        EXPECT_FALSE(timerStarted());
        freeClientBuffers();
        EXPECT_EQ(commBuffers().request, nullptr);
    }
    EXPECT_EQ(login(), kLoginOpenFailed);
    // The three frames are handshake, login and logout, so index 2 is the logout. The refused
    // login adds neither a frame nor a connection.
    ASSERT_TRUE(server.waitForFrames(3));
    EXPECT_EQ(server.requests()[2].code(), REQ_LOGOUT);
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST_F(LoopbackSession, ALogoutThatFailsInsideTheResetDropsOnce) {
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    server.closeConnection(); // the logout gets no reply
    {
        LibraryLockGuard lock;
        sessionReset(0);
    }
    // The fixture's handler answers no retry, so one drop records one error. A drop handled again
    // while the reset is still running would show up as a second entry.
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->description, "Network connection lost  (Receive) ");
    EXPECT_FALSE(session().connected);
    EXPECT_EQ(timerCallbackCount(), 0);
    EXPECT_FALSE(netIsOpen());
}

// A connector set for tests replaces the TCP connect: the login travels
// over a connected pair to a paired server (no port), in whole frames both
// ways, and each login takes a fresh pair. A connector that fails is a
// failed connect; an empty one brings the plain connect back.
TEST(PairedConnector, LoginsTravelOverAPairAndAFailedConnectorFailsTheConnect) {
    // This test stands outside the loopback fixture, so it does the lock setup, the client resets
    // and the server stop itself.
    initLibraryLock();
    zen::testing::resetClientForTests();
    ScriptedServer paired;
    ASSERT_TRUE(paired.startPaired());
    bool refuse = false;
    // The lambda holds refuse and paired by reference, so the connector has to be removed before
    // the test returns.
    zen::testing::setConnectorForTests([&](plat::os::Socket& s) { return !refuse && paired.openPaired(s); });
    auto loginPaired = [] {
        LibraryLockGuard lock;
        return connectAndLogin("", "127.0.0.1", "0", "scott", "tiger", "ORCL", 0, 1);
    };
    for (int round = 1; round <= 2; ++round) {
        ScriptedServer::Handshake h;
        sessiontest::fillPasswordKey(h.passwordKey);
        paired.reply(ScriptedServer::handshakeReply(h));
        paired.reply(ScriptedServer::loginReply(ScriptedServer::Login{}));
        EXPECT_EQ(loginPaired(), kLoginOk) << round;
        EXPECT_EQ(session().sessionNumber, 4711);
        // The reset drops the client's connection, so the next round's login has to ask the
        // connector for a new pair.
        zen::testing::resetClientForTests();
        ASSERT_TRUE(paired.waitForConnections(round));
    }
    const auto requests = paired.requests();
    // The count is taken after both resets, so it also shows that a reset sends no logout frame.
    ASSERT_EQ(requests.size(), 4u); // a handshake and a login on each pair
    EXPECT_TRUE(requests[0].handshake);
    EXPECT_EQ(requests[1].code(), REQ_LOGIN);
    EXPECT_EQ(requests[3].connection, 2);

    // The connector now returns false before it reaches openPaired, so the server still counts two
    // connections afterwards.
    refuse = true;
    EXPECT_EQ(loginPaired(), kLoginOpenFailed);
    EXPECT_EQ(paired.connectionsAccepted(), 2);
    zen::testing::setConnectorForTests(nullptr);
    zen::testing::resetClientForTests();
    paired.stop();
}

// --- Seams to the driver ------------------------------------------------------

int gServed = 0;
int gStored = 0;
int gEmptied = 0;
bool gExpected = false;
// Counts each time the cache is asked and claims to have served skips only; any other request goes
// on to the server.
bool serveSkips(uint16_t code, ZenWorkArea*) {
    ++gServed;
    return code == REQ_SKIP;
}
// Keeps the flag so that what the session sets through this hook is what it reads back through
// rowsExpected when it decides whether to store a reply's rows.
void setExpected(ZenWorkArea*, bool expected) { gExpected = expected; }
bool rowsExpected(ZenWorkArea*) { return gExpected; }
void storeBatch(ZenWorkArea*) { ++gStored; }
void emptyCache(ZenWorkArea*) { ++gEmptied; }
int16_t gCacheKind = -1;
void cacheDefaults(int16_t kind) { gCacheKind = kind; }

// Puts recording fakes in place of the driver's hooks. They are installed after the base setup has
// reset the client and removed before the base teardown resets it again, so neither reset runs
// with the fake area in the table.
class DriverSeams : public LoopbackSession {
protected:
    void SetUp() override {
        LoopbackSession::SetUp();
        WorkAreaHooks hooks;
        hooks.serveFromCache = &serveSkips;
        hooks.setRowsExpected = &setExpected;
        hooks.rowsExpected = &rowsExpected;
        hooks.storeRowBatch = &storeBatch;
        hooks.emptyRowCache = &emptyCache;
        setWorkAreaHooks(hooks);
        setCacheDefaultsInit(&cacheDefaults);
        gServed = gStored = gEmptied = 0;
        gCacheKind = -1;
    }
    void TearDown() override {
        session().workAreaTable[2] = nullptr;
        setWorkAreaHooks(WorkAreaHooks{});
        setCacheDefaultsInit(nullptr);
        // This platform setting outlives the session; left on, it would make later logins send an
        // extra request.
        plat::settings().deleted = false;
        LoopbackSession::TearDown();
    }
    // The pointer serves only as a non-null identity. Its storage is a single int, so nothing may
    // read a work area through it.
    static ZenWorkArea* area() {
        static int storage;
        return reinterpret_cast<ZenWorkArea*>(&storage);
    }
    // Sends a request with an empty payload for area 2, the table slot the test fills. A result of
    // -1 means the writer could not be set up and nothing was sent.
    int16_t navigate(uint16_t code) {
        LibraryLockGuard lock;
        RequestWriter w(msg::kNone);
        if (!w.ok()) return -1;
        return ExecCmd(code, 2, 22, 0);
    }
};

TEST_F(DriverSeams, TheRowCacheAnswersAndRowBatchesAreHandedOver) {
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    EXPECT_EQ(gCacheKind, 3) << "the first login sets the row-cache defaults";
    session().workAreaTable[2] = area();
    // Baseline after handshake and login; the checks below count frames relative to it.
    const size_t before = server.requests().size();

    EXPECT_EQ(navigate(REQ_SKIP), 0);
    EXPECT_EQ(gServed, 1);
    EXPECT_EQ(server.requests().size(), before) << "a skip served from the cache sends nothing";

    EXPECT_EQ(navigate(REQ_SEEK), 0);
    EXPECT_EQ(gStored, 1) << "the rows of the reply go to the row cache";
    ASSERT_TRUE(server.waitForFrames(before + 1));
    EXPECT_EQ(server.requests().back().u16(8), 2) << "area index";

    EXPECT_EQ(navigate(REQ_REC_COUNT), 0);
    EXPECT_EQ(gStored, 1) << "no rows expected for other requests";

    // A later login does not set the defaults again.
    gCacheKind = -1;
    // Logging in while connected first logs the old session out, so the logout's reply is queued
    // ahead of those for the new handshake and login.
    server.reply(ScriptedServer::okReply(REQ_LOGOUT));
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    EXPECT_EQ(gCacheKind, -1);
}

TEST_F(DriverSeams, TheDeletedSettingIsSentAtLoginWhenOn) {
    plat::settings().deleted = true;
    scriptAcceptedLogin();
    // The login sends this request on its own once it is accepted, so its reply comes third in the
    // script.
    server.reply(ScriptedServer::okReply(REQ_SET_DELETED));
    ASSERT_EQ(login(), kLoginOk);
    ASSERT_TRUE(server.waitForFrames(3));
    const auto frames = server.requests();
    EXPECT_EQ(frames[2].code(), REQ_SET_DELETED);
    EXPECT_EQ(frames[2].u32(12), 1u);
    // The area field, which held 2 for the seek, is -1 in sixteen bits here: the setting belongs
    // to no single area.
    EXPECT_EQ(frames[2].u16(8), 0xFFFF);
    EXPECT_EQ(session().deletedLastSent, 1);
    {
        LibraryLockGuard lock;
        // The value equals deletedLastSent, so the call reports success without a request and the
        // frame count stays at three.
        EXPECT_EQ(syncSetDeleted(1), 0);
    }
    EXPECT_EQ(server.requests().size(), 3u) << "an unchanged setting is not sent";
}

} // namespace
} // namespace zen
