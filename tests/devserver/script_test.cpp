// The scripted mode: captured frames, canned replies and injected faults.
#include <gtest/gtest.h>

#include "devserver/script.h"
#include "devserver/server.h"
#include "raw_client.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;

class DevserverScript : public ::testing::Test {
protected:
    void SetUp() override {
        script_ = std::make_shared<devsrv::Script>();
        devsrv::ServerConfig cfg;
        cfg.port = 0;
        cfg.user = "alice";
        cfg.password = "pw";
        cfg.script = script_;
        server_ = std::make_unique<devsrv::Server>(cfg);
        devsrv::Status s = server_->start();
        ASSERT_TRUE(s.isOk()) << s.message();
    }
    void login(rawclient::Client& c) {
        auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf("alice", "pw"));
        ASSERT_TRUE(reply.has_value());
        reply = c.exchange(c.loginRequest("alice", "pw"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(getU32(*reply, 12), 0u) << getText(*reply, 22);
    }
    std::shared_ptr<devsrv::Script> script_;
    std::unique_ptr<devsrv::Server> server_;
};

TEST_F(DevserverScript, CapturesEveryFrameBothWays) {
    rawclient::Client c;
    login(c);
    ASSERT_TRUE(c.sendRaw({0, 0, 0, 4}));
    Bytes request = rawclient::request(zen::REQ_REC_COUNT, c.sessionId(), {1, 2, 3, 4}, 7, 8, 9, 2);
    ASSERT_TRUE(c.exchange(request).has_value());
    ASSERT_TRUE(script_->waitForReceived(4, 2000));

    std::vector<devsrv::CapturedFrame> in = script_->received();
    ASSERT_EQ(in.size(), 4u);
    EXPECT_EQ(in[0].kind, devsrv::FrameKind::Handshake);
    EXPECT_EQ(in[0].wire.size(), 202u);
    EXPECT_EQ(getText(in[0].plain, 22), "alice") << "login packet shown unscrambled";
    EXPECT_NE(getText(in[0].wire, 22), "alice");
    EXPECT_EQ(getU32(in[0].plain, 198), 0x0100007Fu) << "the local address after the packet stays as sent";
    EXPECT_EQ(in[1].kind, devsrv::FrameKind::Request);
    EXPECT_EQ(getU16(in[1].plain, 4), zen::REQ_LOGIN);
    EXPECT_EQ(in[2].kind, devsrv::FrameKind::KeepAlive);
    EXPECT_EQ(in[2].wire, (Bytes{0, 0, 0, 4}));
    EXPECT_EQ(in[3].plain, request) << "the request as the client built it";
    EXPECT_NE(in[3].wire, request) << "scrambled on the wire";
    EXPECT_TRUE(std::equal(in[3].wire.begin(), in[3].wire.begin() + 4, request.begin()));

    std::vector<devsrv::CapturedFrame> all = script_->frames();
    ASSERT_EQ(all.size(), 7u); // 4 received, 3 replies
    EXPECT_EQ(all.back().kind, devsrv::FrameKind::Reply);
    EXPECT_EQ(getU16(all.back().plain, 4), zen::REQ_REC_COUNT + 1000);
    EXPECT_EQ(all.back().sessionId, c.sessionId());
}

TEST_F(DevserverScript, CannedReplyIsSentAsGivenWithItsLength) {
    rawclient::Client c;
    login(c);
    devsrv::FrameWriter w;
    w.setU16(zen::kOffRequestCode, zen::REQ_SEEK + 1000);
    w.setU16(zen::kOffStatusFlags, zen::RSP_OK | zen::RSP_FOUND);
    w.setI32(zen::kOffResultA, 77);
    w.appendText("row", 10);
    Bytes canned = w.finish();
    canned[0] = canned[1] = canned[2] = canned[3] = 0; // the server writes the length
    script_->reply(zen::REQ_SEEK, canned);

    // A step for another code is not taken.
    auto other = c.exchange(rawclient::request(zen::REQ_GO_TOP, c.sessionId()));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(getU16(*other, 10), zen::RSP_HAS_TEXT);
    EXPECT_EQ(script_->pendingSteps(), 1u);

    auto reply = c.exchange(rawclient::request(zen::REQ_SEEK, c.sessionId()));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getU32(*reply, 0), 0x1A000000u) << "length 26, big-endian";
    Bytes expected = canned;
    expected[3] = 26;
    EXPECT_EQ(*reply, expected);
    EXPECT_EQ(script_->pendingSteps(), 0u);
}

TEST_F(DevserverScript, Faults) {
    struct Case {
        devsrv::ScriptAction action;
        const char* what;
    } cases[] = {
        {devsrv::ScriptAction::LinkLost, "connection-lost status"},
        {devsrv::ScriptAction::CloseMidReply, "close mid-reply"},
        {devsrv::ScriptAction::OversizedLength, "oversized length"},
        {devsrv::ScriptAction::ShortFrame, "short frame"},
        {devsrv::ScriptAction::NoReply, "no reply"},
        {devsrv::ScriptAction::Close, "close"},
    };
    for (const Case& cs : cases) {
        rawclient::Client c;
        login(c);
        script_->fault(zen::REQ_GO_TOP, cs.action, "lost at the server");
        ASSERT_TRUE(c.send(rawclient::request(zen::REQ_GO_TOP, c.sessionId())));
        switch (cs.action) {
        case devsrv::ScriptAction::LinkLost: {
            auto r = c.receive();
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(getU16(*r, 10), zen::RSP_LINK_LOST | zen::RSP_HAS_TEXT);
            EXPECT_EQ(getText(*r, 22), "lost at the server");
            break;
        }
        case devsrv::ScriptAction::CloseMidReply: {
            uint8_t prefix[4];
            ASSERT_TRUE(c.recvExactly(prefix, 4));
            uint32_t announced = (uint32_t(prefix[2]) << 8) | prefix[3];
            EXPECT_GT(announced, 22u);
            std::vector<uint8_t> rest(announced - 4);
            EXPECT_FALSE(c.recvExactly(rest.data(), rest.size())) << "the reply stops short";
            break;
        }
        case devsrv::ScriptAction::OversizedLength: {
            uint8_t prefix[4];
            ASSERT_TRUE(c.recvExactly(prefix, 4));
            EXPECT_EQ((uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) | (uint32_t(prefix[2]) << 8) |
                          prefix[3],
                      zen::kMaxMessageSize + 1);
            break;
        }
        case devsrv::ScriptAction::ShortFrame: {
            uint8_t frame[10];
            ASSERT_TRUE(c.recvExactly(frame, 10));
            EXPECT_EQ(frame[3], 10);
            break;
        }
        case devsrv::ScriptAction::NoReply: {
            EXPECT_FALSE(c.readableWithin(200)) << "nothing comes back";
            auto r = c.exchange(rawclient::request(zen::REQ_REC_COUNT, c.sessionId()));
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(getU16(*r, 4), zen::REQ_REC_COUNT + 1000) << "the session goes on";
            break;
        }
        case devsrv::ScriptAction::Close:
            EXPECT_TRUE(c.closedByServer());
            break;
        default:
            break;
        }
    }
}

TEST_F(DevserverScript, CannedHandshakeReplyGivesTheSessionItsSeedAndKey) {
    devsrv::FrameWriter w;
    w.setU16(zen::kOffRequestCode, 1999);
    w.setI16(zen::kHandshakeReplyOffSessionId, 321);
    w.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    w.setU16(zen::kHandshakeReplyOffVersion1, 0x0502);
    w.setU32(zen::kHandshakeReplyOffLinkSeed, 0x00ABCDEFu);
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(0xA0 + i);
    w.appendBytes(key, 32);
    script_->reply(zen::REQ_HANDSHAKE, w.finish());

    rawclient::Client c;
    auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf("alice", "pw"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(c.sessionId(), 321);
    EXPECT_EQ(c.linkSeed(), 0x00ABCDEFu);
    reply = c.exchange(c.loginRequest("alice", "pw"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getU32(*reply, 12), 0u) << getText(*reply, 22);
    EXPECT_EQ(getU16(*reply, 6), 321);
}

TEST_F(DevserverScript, CannedLoginAcceptanceOpensTheSession) {
    devsrv::FrameWriter w;
    w.setU16(zen::kOffRequestCode, 1001);
    w.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    w.setI32(zen::kLoginReplyOffSessionNumber, 5);
    w.appendText("x", 30);
    w.appendText("", 80);
    w.appendText("", 80);
    script_->reply(zen::REQ_LOGIN, w.finish());
    rawclient::Client c;
    ASSERT_TRUE(c.connectAndHandshake(server_->port(), rawclient::handshakeOf("mallory")).has_value());
    auto reply = c.exchange(c.loginRequest("mallory", "wrong"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getU32(*reply, 22), 5u);
    reply = c.exchange(rawclient::request(uint16_t(33), c.sessionId()));
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(getText(*reply, 22).find("not served"), std::string::npos) << getText(*reply, 22);
}

} // namespace
