// A fixture of the local server's transaction tests: a server on a
// database file of a folder of the test's own with the sample table, raw
// sessions that open it shared, and the requests the tests send (begin,
// commit, rollback, a write and a read of NR_ZEW), with reads of the file
// through a store of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "devserver/server.h"
#include "devserver/store.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "raw_client.h"
#include "sample_server.h"

namespace trxtest {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;

constexpr int16_t kArea = 2;
constexpr uint16_t kShared = 0x0400;
constexpr size_t kResultA = 12;
constexpr size_t kStatus = 10;
constexpr size_t kZewColumn = 2; // NR_ZEW, the third sample column

inline Bytes frame(uint16_t code, int16_t session, const Bytes& payload = {}, uint32_t paramA = 0, int16_t paramC = 0,
            uint16_t flags = 0) {
    return rawclient::flaggedRequest(code, session, payload, paramA, 0, paramC, kArea, flags);
}

// A write body that sets NR_ZEW of record recno (no key columns; the other
// columns not sent).
inline Bytes writeZew(int32_t recno, const std::string& text) {
    Bytes row(14, 0);
    rawclient::putU32(row, 0, uint32_t(recno));
    rawclient::putU16(row, 4, 3);
    rawclient::putU16(row, 12, uint16_t(0xF | (0xF << 4) | (1 << 8)));
    row.push_back(uint8_t(text.size()));
    row.insert(row.end(), text.begin(), text.end());
    if (row.size() % 2)
        row.push_back(0);
    rawclient::putU32(row, 6, uint32_t(row.size()));
    Bytes body(2 + row.size(), 0);
    std::copy(row.begin(), row.end(), body.begin() + 2);
    return body;
}

// The character texts of the first row of a row batch reply.
inline std::vector<std::string> firstRowTexts(const Bytes& b) {
    std::vector<std::string> texts;
    if ((getU16(b, kStatus) & zen::RSP_HAS_TEXT) || getU16(b, 20) == 0)
        return texts;
    const size_t off = 22 + getU32(b, 16);
    const uint16_t count = getU16(b, off + 4);
    size_t at = off + 12 + 2 * ((count + 3) / 4);
    for (size_t i = 0; i < count; ++i) {
        const int code = (getU16(b, off + 12 + 2 * (i / 4)) >> ((i % 4) * 4)) & 0xF;
        std::string text;
        if (code == 1) {
            const size_t n = b.at(at);
            text.assign(b.begin() + long(at) + 1, b.begin() + long(at + 1 + n));
            at += 1 + n + ((1 + n) % 2);
        }
        texts.push_back(text);
    }
    return texts;
}

class TwoSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("devsrv-trx");
        ASSERT_FALSE(dir_.empty());
        if (startInSetUp_)
            start(dbPath());
    }
    void TearDown() override {
        if (server_)
            server_->stop();
        plat::os::removeTree(dir_);
    }
    void start(const std::string& dbPath) {
        if (server_)
            server_->stop();
        devsrv::ServerConfig cfg;
        cfg.port = 0;
        cfg.user = devtest::kSampleUser;
        cfg.password = devtest::kSamplePassword;
        cfg.loadSample = true;
        cfg.dbPath = dbPath;
        server_ = std::make_unique<devsrv::Server>(std::move(cfg));
        devsrv::Status s = server_->start();
        ASSERT_TRUE(s.isOk()) << s.message();
    }
    // Logs in and opens the sample table shared in kArea.
    void openRv(rawclient::Client& c) {
        auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf(devtest::kSampleUser, "s3cret", "app"));
        ASSERT_TRUE(reply.has_value());
        reply = c.exchange(c.loginRequest(devtest::kSampleUser, "s3cret", "DS"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(getU32(*reply, kResultA), 0u);
        Bytes r = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), devtest::openPayload("", "rv"), 10, 20, kShared));
        ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK);
    }
    Bytes exchange(rawclient::Client& c, Bytes request) {
        auto reply = c.exchange(std::move(request));
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(Bytes(22, 0));
    }
    // resultA of a transaction request, its text in *text.
    int32_t trx(rawclient::Client& c, uint16_t code, std::string* text = nullptr, uint16_t flags = 0) {
        Bytes payload;
        if (code == zen::REQ_TRX_BEGIN)
            rawclient::putU32(payload, 0, 0);
        Bytes r = exchange(c, frame(code, c.sessionId(), payload, 0, 0, flags));
        EXPECT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK);
        if (text)
            *text = r.size() > 22 ? getText(r, 22) : std::string();
        return int32_t(getU32(r, kResultA));
    }
    bool write(rawclient::Client& c, int32_t recno, const std::string& text) {
        Bytes r = exchange(c, frame(zen::REQ_WRITE_RECORD, c.sessionId(), writeZew(recno, text), 1));
        return (getU16(r, kStatus) & zen::RSP_OK) != 0;
    }
    // NR_ZEW of a record as the session reads it.
    std::string zew(rawclient::Client& c, int32_t recno) {
        Bytes p;
        rawclient::putU32(p, 0, uint32_t(recno));
        const auto texts = firstRowTexts(exchange(c, frame(zen::REQ_GO_TO, c.sessionId(), p, 0, 1)));
        return texts.size() > kZewColumn ? texts[kZewColumn] : "<no row>";
    }
    // NR_ZEW of a record as the database file holds it (a store of its own).
    std::string zewInFile(int64_t recno) {
        devsrv::Store store;
        EXPECT_TRUE(store.open(dbPath()).isOk());
        std::vector<devsrv::RowData> rows;
        EXPECT_TRUE(store.readRows("rv", rows).isOk());
        for (const devsrv::RowData& r : rows)
            if (r.recno == recno)
                return r.values.at(kZewColumn).text;
        return "<no row>";
    }
    std::string fileBytes() const {
        std::string bytes;
        EXPECT_TRUE(plat::os::readWholeFile(dbPath(), bytes));
        return bytes;
    }

    std::string dbPath() const { return dir_ + "/" + dbName_; }

    std::string dir_;
    std::unique_ptr<devsrv::Server> server_;
    bool startInSetUp_ = true; // false: the test makes its file first
    std::string dbName_ = "trx.db";
};

} // namespace trxtest
