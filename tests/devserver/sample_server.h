// A local server on a free port with its sample table loaded, and the raw
// client's login to it: the fixture of the tests of the table requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "devserver/server.h"
#include "raw_client.h"

namespace devtest {

inline constexpr const char* kSampleUser = "alice";
inline constexpr const char* kSamplePassword = "s3cret[app]";

// The REQ_OPEN payload as the client lays it out: options, 0, column
// encoding, u32 0, then owner, table and the two tablespace names.
inline rawclient::Bytes openPayload(const std::string& owner, const std::string& table, int16_t encoding = 1) {
    rawclient::Bytes p(10, 0);
    rawclient::putU16(p, 4, uint16_t(encoding));
    for (const std::string& s : {owner, table, std::string(), std::string()}) {
        p.insert(p.end(), s.begin(), s.end());
        p.push_back(0);
    }
    return p;
}

class SampleServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer(std::nullopt); }
    // (Re)starts the server on a fresh sample, with the connection cut given.
    void startServer(std::optional<devsrv::ConnectionCut> cut) {
        if (server_)
            server_->stop();
        devsrv::ServerConfig cfg;
        cfg.port = 0;
        cfg.user = kSampleUser;
        cfg.password = kSamplePassword;
        cfg.loadSample = true;
        cfg.cut = cut;
        server_ = std::make_unique<devsrv::Server>(std::move(cfg));
        devsrv::Status s = server_->start();
        ASSERT_TRUE(s.isOk()) << s.message();
    }
    // Handshake and login of the sample user.
    void login(rawclient::Client& c) {
        auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf(kSampleUser, "s3cret", "app"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(rawclient::getU32(*reply, 12), 0u) << "handshake status";
        reply = c.exchange(c.loginRequest(kSampleUser, "s3cret", "DS"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(rawclient::getU32(*reply, 12), 0u) << rawclient::getText(*reply, 22);
    }
    // One request; a missing reply fails the test and reads as a bare header.
    rawclient::Bytes exchange(rawclient::Client& c, rawclient::Bytes request) {
        auto reply = c.exchange(std::move(request));
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(rawclient::Bytes(22, 0));
    }

    std::unique_ptr<devsrv::Server> server_;
};

} // namespace devtest
