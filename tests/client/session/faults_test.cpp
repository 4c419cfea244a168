// The exchange over loopback when things go wrong: the connection lost
// mid-reply, a connection-lost status, oversized and short replies, long
// replies that grow the buffers, retries, and the request flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/transport.h"
#include "platform/os/clock.h"
#include "session_fixture.h"

namespace zen {
namespace {

using sessiontest::Bytes;
using sessiontest::CapturingHandler;
using sessiontest::LoopbackSession;
using sessiontest::ScriptedServer;

// A header-only request through the exchange; its answer.
int16_t headerRequest(uint16_t code, uint16_t flags = 0, uint16_t permission = 0) {
    LibraryLockGuard lock;
    RequestWriter w(msg::kNone);
    w.setFlags(flags);
    w.setParamA(0xCAFE);
    if (!w.ok()) return -1;
    return ExecCmd(code, -1, 22, permission);
}

int32_t replyResultA() {
    uint32_t value = 0;
    EXPECT_TRUE(replyReader().u32At(kOffResultA, value));
    return static_cast<int32_t>(value);
}

// Frames that arrive in one piece, or a frame that arrives in many, are
// read one frame per reply all the same: the bytes of the frames after the
// first are kept for the requests after it, on a plain and on a scrambled
// link.
void expectFramingWhateverThePieces(ScriptedServer& server) {
    const Bytes body(30, 0x5A);
    const Bytes longBody(9000, 0x6B); // longer than the first buffers (8192)
    server.replyTogether({ScriptedServer::okReply(REQ_REC_COUNT, 11), ScriptedServer::okReply(REQ_REC_COUNT, 22, body)});
    server.reply(ScriptedServer::okReply(REQ_REC_COUNT, 33));
    // The length itself comes in two pieces.
    server.replyInPieces(ScriptedServer::okReply(REQ_REC_COUNT, 44, body), 3, 1);
    server.replyTogether(
        {ScriptedServer::okReply(REQ_REC_COUNT, 55, longBody), ScriptedServer::okReply(REQ_REC_COUNT, 66)});
    server.replyTogether(
        {ScriptedServer::okReply(REQ_REC_COUNT, 77), ScriptedServer::okReply(REQ_REC_COUNT, 88, longBody)});
    server.reply(ScriptedServer::okReply(REQ_REC_COUNT, 99));
    const struct {
        int32_t resultA;
        uint32_t length;
    } want[] = {{11, 22}, {22, 52}, {33, 22}, {44, 52}, {55, 9022}, {66, 22}, {77, 22}, {88, 9022}, {99, 22}};
    for (const auto& w : want) {
        ASSERT_EQ(headerRequest(REQ_REC_COUNT), 0) << w.resultA;
        EXPECT_EQ(replyResultA(), w.resultA);
        ASSERT_EQ(commBuffers().replyLength, w.length) << w.resultA;
        if (w.length > kHeaderSize) {
            const uint8_t fill = w.length == 52 ? 0x5A : 0x6B;
            EXPECT_EQ(commBuffers().reply[kHeaderSize], fill) << w.resultA;
            EXPECT_EQ(commBuffers().reply[w.length - 1], fill) << w.resultA;
        }
    }
    EXPECT_TRUE(session().connected);
}

class Faults : public LoopbackSession {
protected:
    void SetUp() override {
        LoopbackSession::SetUp();
        // The server's answers must be scripted before login() runs, because login() waits for
        // them.
        scriptAcceptedLogin();
        ASSERT_EQ(login(), kLoginOk);
        // Leaves nothing from the login in the list, so the checks for exactly one error count the
        // fault alone.
        errors.seen.clear();
    }

    // A header-only request with the given flags word.
    int16_t request(uint16_t code = REQ_REC_COUNT, uint16_t flags = 0, uint16_t permission = 0) {
        return headerRequest(code, flags, permission);
    }

    // Checks that a fault raised one error and took the whole session down: the connected flag,
    // the socket and the timer entries. The default operation fits faults found by the exchange
    // itself; a reply that arrived whole and reported the loss names ChkRspErr instead. A failed
    // ASSERT in here leaves this helper, not the calling test.
    void expectDropped(const char* subsystem, uint16_t subcode, const std::string& description,
                       const char* operation = "myExecuteCmd") {
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subsystem, subsystem);
        EXPECT_EQ(errors.seen[0]->subCode, subcode);
        EXPECT_EQ(errors.seen[0]->description, description);
        EXPECT_EQ(errors.seen[0]->operation, operation);
        EXPECT_FALSE(session().connected);
        EXPECT_FALSE(netIsOpen());
        EXPECT_EQ(timerCallbackCount(), 0);
        // Emptied before the second request, so the final check proves that a refused request
        // raises nothing of its own.
        errors.seen.clear();
        EXPECT_EQ(request(), kExecNotConnected) << "every later request waits for a new login";
        EXPECT_TRUE(errors.seen.empty());
    }
};

TEST_F(Faults, ConnectionLostMidReply) {
    // The full frame is 22 + 40 = 62 bytes. Stopping at 30 delivers the header and part of the
    // payload, so the failure falls inside the body.
    server.closeMidReply(ScriptedServer::okReply(REQ_REC_COUNT, 0, Bytes(40, 7)), 30);
    EXPECT_NE(request(), 0);
    EXPECT_EQ(replyReader().length(), 0u) << "nothing of a half-read reply (or of the one before) is readable";
    expectDropped("NET", 1301, "Network connection lost  (Receive) ");
    EXPECT_EQ(session().server.serverId, 33) << "the server description stays readable";
}

TEST_F(Faults, ConnectionLostBeforeAnyReplyByte) {
    server.closeConnection();
    EXPECT_NE(request(), 0);
    expectDropped("NET", 1301, "Network connection lost  (Receive) ");
}

TEST_F(Faults, ConnectionLostStatusDropsTheSession) {
    const std::string text = "session killed";
    Bytes payload(text.begin(), text.end());
    payload.push_back(0);
    // The reply code is the request code plus 1000. The frame arrives complete, so the receive
    // succeeds and it is the status check that drops the session.
    server.reply(ScriptedServer::replyFrame(REQ_REC_COUNT + 1000, RSP_LINK_LOST | RSP_HAS_TEXT, 0, 0, 0, payload));
    EXPECT_NE(request(), 0);
    expectDropped("NET", 1301, "Network connection lost  (session killed) ", "ChkRspErr");
}

TEST_F(Faults, AnOversizedLengthIsRefusedWithoutReadingOn) {
    // One byte above the 512000 limit, with no body behind it. A client that went on reading would
    // wait for bytes that never come.
    server.reply(ScriptedServer::lengthOnly(512001));
    EXPECT_NE(request(), 0);
    EXPECT_EQ(commBuffers().replyLength, 0u) << "the login reply before it is no longer readable";
    expectDropped("ZEN", 1253, "Internal limit exceeded  (Too large message received for Quenlet) ");
}

TEST_F(Faults, AReplyShorterThanItsHeaderIsAReceiveFailure) {
    Bytes shortFrame = ScriptedServer::okReply(REQ_REC_COUNT);
    // The frame is cut to 12 bytes and its length is changed to match. The length is sent high
    // byte first, so byte 3 holds the 12. The frame agrees with itself and is merely shorter than
    // the 22-byte header.
    shortFrame.resize(12);
    shortFrame[3] = 12;
    server.reply(shortFrame);
    EXPECT_NE(request(), 0);
    expectDropped("NET", 1301, "Network connection lost  (Receive) ");
}

TEST_F(Faults, NoReplyKeepsTheRequestWaitingUntilTheServerGivesUp) {
    server.noReply();
    // request() blocks until the connection ends, so another thread has to close it. The 50 ms let
    // the request go out and start waiting first.
    std::thread closer([this] {
        plat::os::sleepMs(50);
        server.dropConnection();
    });
    EXPECT_NE(request(), 0);
    // Joined before the next checks, because the thread uses this fixture and a std::thread
    // destroyed while joinable ends the program.
    closer.join();
    expectDropped("NET", 1301, "Network connection lost  (Receive) ");
}

TEST_F(Faults, LongRepliesGrowBothBuffersAndKeepTheRequest) {
    // 8193 bytes against 8192-byte buffers.
    server.reply(ScriptedServer::okReply(REQ_REC_COUNT, 0, Bytes(8193 - 22, 0x42)));
    EXPECT_EQ(request(REQ_REC_COUNT, 0), 0);
    // The reference stays good across the growth, since size and pointers are read through it
    // afterwards. The second, larger reply is checked through the same reference.
    CommBuffers& b = commBuffers();
    EXPECT_EQ(b.size, 8193u);
    EXPECT_EQ(b.replyLength, 8193u);
    EXPECT_EQ(b.reply[8192], 0x42);
    uint32_t paramA = 0;
    // The request buffer grows along with the reply buffer, so its contents must be carried over.
    // A resend depends on them.
    std::memcpy(&paramA, b.request.get() + 12, 4);
    EXPECT_EQ(paramA, 0xCAFEu) << "the request just sent is intact";

    // Exactly the message limit is read whole.
    server.reply(ScriptedServer::okReply(REQ_REC_COUNT, 0, Bytes(512000 - 22, 0x43)));
    EXPECT_EQ(request(), 0);
    EXPECT_EQ(b.size, 512000u);
    EXPECT_EQ(b.reply[511999], 0x43);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(session().connected);
}

TEST_F(Faults, RepliesAreReadOneByOneHoweverTheyArrive) {
    expectFramingWhateverThePieces(server);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(LoopbackSession, ScrambledRepliesAreReadOneByOneHoweverTheyArrive) {
    const uint32_t seed = 0x00C0FFEEu;
    server.setLinkSeed(seed);
    scriptAcceptedLogin(seed);
    ASSERT_EQ(login(), kLoginOk);
    expectFramingWhateverThePieces(server);
    EXPECT_TRUE(errors.seen.empty());
}

// A reply whose first bytes arrived ahead, with the one before it, and whose
// rest never comes: the connection is lost as for any cut reply.
TEST_F(Faults, BytesReceivedAheadDieWithTheConnection) {
    Bytes cut = ScriptedServer::okReply(REQ_REC_COUNT, 99, Bytes(40, 7));
    cut.resize(30);
    server.replyTogether({ScriptedServer::okReply(REQ_REC_COUNT, 11), cut});
    server.closeConnection();
    ASSERT_EQ(request(), 0);
    EXPECT_EQ(replyResultA(), 11);
    EXPECT_NE(request(), 0);
    EXPECT_EQ(replyReader().length(), 0u);
    expectDropped("NET", 1301, "Network connection lost  (Receive) ");
}

TEST_F(Faults, RequestFlagsStartClearForTheNextRequest) {
    // Sends flags 5, then checks that the word was cleared in the buffer once the exchange was
    // over.
    EXPECT_EQ(request(REQ_REC_COUNT, 0x0005), 0);
    EXPECT_EQ(commBuffers().request[10], 0);
    {
        // A builder that sets no flags still sends a clear flags word.
        LibraryLockGuard lock;
        // No RequestWriter is used, so the header goes out as the previous exchange left it. Flags
        // that had stayed behind would show up in frame 3.
        ASSERT_EQ(ExecCmd(REQ_REC_COUNT, -1, 22, 0), 0);
    }
    ASSERT_TRUE(server.waitForFrames(4));
    const auto frames = server.requests();
    EXPECT_EQ(frames[2].u16(10), 5);
    EXPECT_EQ(frames[3].u16(10), 0);
}

TEST_F(Faults, AResendHappensOnlyWhenTheErrorAllowedARetry) {
    // While this handler is in scope it receives the errors in place of the fixture's own, so the
    // checks look at its list.
    CapturingHandler retrying(true); // answers .T.
    server.reply(ScriptedServer::failReply(REQ_REC_COUNT, "busy"));
    server.reply(ScriptedServer::okReply(REQ_REC_COUNT));
    // Nonzero flags make the frame comparison stricter: had the flags word been cleared before the
    // resend, the two frames would differ.
    EXPECT_EQ(request(REQ_REC_COUNT, 3, kFlagCanRetry), 0);
    ASSERT_TRUE(server.waitForFrames(4));
    auto frames = server.requests();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2].raw, frames[3].raw) << "the second frame equals the first";
    ASSERT_EQ(retrying.seen.size(), 1u);
    EXPECT_TRUE(retrying.seen[0]->canRetry);

    // Without permission the handler's wish changes nothing.
    server.reply(ScriptedServer::failReply(REQ_REC_COUNT, "busy"));
    EXPECT_NE(request(REQ_REC_COUNT, 0, 0), 0);
    frames = server.requests();
    // Two login frames, two from the retried request and one from this request make 5. A resend
    // would have made it 6.
    EXPECT_EQ(frames.size(), 5u);
    EXPECT_TRUE(session().connected) << "a server error keeps the session";
}

// Uses the base fixture, because the Faults fixture would already have logged in without a seed.
TEST_F(LoopbackSession, AResendOfAScrambledRequestEqualsTheFirst) {
    const uint32_t seed = 0x0BADF00Du;
    // The server and the scripted login get the same seed, so both ends scramble alike and the
    // server can recover the plain frame.
    server.setLinkSeed(seed);
    scriptAcceptedLogin(seed);
    ASSERT_EQ(login(), kLoginOk);
    CapturingHandler retrying(true);
    server.reply(ScriptedServer::failReply(REQ_REC_COUNT, "busy"));
    server.reply(ScriptedServer::okReply(REQ_REC_COUNT));
    {
        LibraryLockGuard lock;
        RequestWriter w(msg::kNone);
        w.setParamA(0x1234);
        ASSERT_TRUE(w.ok());
        EXPECT_EQ(ExecCmd(REQ_REC_COUNT, -1, 22, kFlagCanRetry), 0);
        // Scrambling must not stay in the buffer: a resend that scrambled it a second time would
        // send different bytes.
        uint32_t paramA = 0;
        std::memcpy(&paramA, commBuffers().request.get() + 12, 4);
        EXPECT_EQ(paramA, 0x1234u) << "the request buffer holds the plain request again";
    }
    ASSERT_TRUE(server.waitForFrames(4));
    const auto frames = server.requests();
    EXPECT_EQ(frames[2].raw, frames[3].raw);
    EXPECT_NE(frames[2].raw, frames[2].plain) << "both went out scrambled";
    EXPECT_EQ(frames[3].u32(12), 0x1234u);
}

TEST_F(Faults, ATooLargeRequestIsRefusedBeforeSending) {
    LibraryLockGuard lock;
    RequestWriter w(msg::kNone);
    // 70000 bytes in all with the header: above the 64000 limit of the compatible mode, yet below
    // 512000, so it is the setting that causes the refusal.
    ASSERT_TRUE(w.zeros(70000 - 22));
    zenSettings().qlnComp.store(1);
    EXPECT_NE(ExecCmd(REQ_REC_COUNT, -1, 70000, 0), 0);
    // Two reports in a fixed order: the send wrapper raises its own error and answers -2, then the
    // exchange maps that result to a second one and drops the session.
    ASSERT_EQ(errors.seen.size(), 2u);
    EXPECT_EQ(errors.seen[0]->operation, "ZenSecSendMsg");
    EXPECT_EQ(errors.seen[0]->description, "Internal limit exceeded  (Network message too large for Quenlet (send)) ");
    EXPECT_EQ(errors.seen[1]->operation, "myExecuteCmd");
    EXPECT_EQ(errors.seen[1]->description, "Internal limit exceeded  (Attempt to send too large message for Quenlet) ");
    EXPECT_FALSE(session().connected);
    EXPECT_EQ(server.requests().size(), 2u) << "nothing was sent";
}

} // namespace
} // namespace zen
