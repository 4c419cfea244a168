// A fixture for the driver's tests: a clean platform registry with the
// driver module's symbols, ZENNTX and ZENCDX registered through
// RDDREGISTER, a handler that records every error, the single-byte default
// column encoding, and communication buffers.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <span>
#include <vector>

#include "client/common/settings.h"
#include "client/driver/driver.h"
#include "client/driver/work_area.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/support/scripted_server.h"

namespace drvtest {

class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::clearPending();
        plat::resetWorkAreas();
        plat::resetSettings();
        zen::testing::resetDriverIds();
        for (const plat::Symbol& s : zen::dozazeruModule().symbols) plat::registerSymbol(s);
        guard = std::make_unique<plat::ErrorBlockGuard>(plat::Item::block([this](std::span<plat::Item> args) {
            errors.push_back(args.empty() ? nullptr : plat::errorOf(args[0]));
            return plat::Item::logical(false);
        }));
        savedEncoding = zen::session().defaultColumnEncoding;
        zen::session().defaultColumnEncoding = 1;
        ASSERT_EQ(zen::allocCommBuffers(), 0);
    }

    void TearDown() override {
        for (plat::WorkArea* a : plat::openAreas()) zen::freeWorkAreaMemory(zen::asZenArea(a));
        plat::resetWorkAreas();
        guard.reset();
        plat::clearPending();
        zen::freeCommBuffers();
        zen::session().defaultColumnEncoding = savedEncoding;
        zen::ZenSettings& s = zen::zenSettings();
        s.qlnComp = 0;
        s.idxLimit = 20;
        s.avgIdx = 30;
        s.defColEnc = 0;
        s.ignPath = 0;
        s.pathOpt1 = 1;
        s.pathOpt2 = 1;
        s.rndMode = zen::kRoundDecimals;
        zen::testing::resetDriverIds();
    }

    void registerBoth() {
        ASSERT_EQ(plat::RDDREGISTER(zen::kNtxDriverName, 1), 0);
        ASSERT_EQ(plat::RDDREGISTER(zen::kCdxDriverName, 1), 0);
    }

    // Opens a work area of the driver (the platform's default open
    // registers the alias).
    zen::ZenWorkArea* newArea(const char* driver = zen::kCdxDriverName, std::string alias = {}) {
        if (alias.empty()) alias = "T" + std::to_string(++areasMade);
        if (!plat::findDriver(driver)) {
            EXPECT_EQ(plat::rddRegister(driver, 1), 0);
        }
        // These areas are laid out by hand, without a server: the open is
        // the platform's own (the driver's open needs a session).
        if (plat::Driver* d = plat::findDriver(driver)) d->table.dbOpenArea = d->super.dbOpenArea;
        plat::OpenInfo info;
        info.table = "t";
        info.alias = alias;
        const uint16_t number = plat::openArea(driver, info, true);
        EXPECT_NE(number, 0);
        return zen::asZenArea(plat::areaByNumber(number));
    }

    // A laid-out area with these fields (and the cache size given).
    zen::ZenWorkArea* areaWith(std::vector<plat::FieldInfo> fields, std::vector<zen::ColumnRecord> records = {},
                               uint16_t cacheSize = 10, uint16_t orders = 0, uint32_t keyBytes = 0) {
        zen::ZenWorkArea* a = newArea();
        if (!a) return nullptr;
        a->fields = std::move(fields);
        a->cacheCfg.size = cacheSize;
        lastStatus = zen::WapCreate(a, orders, keyBytes, records);
        return a;
    }

    std::vector<plat::ErrorPtr> errors;
    std::unique_ptr<plat::ErrorBlockGuard> guard;
    int16_t savedEncoding = 0;
    uint16_t lastStatus = 0;
    int areasMade = 0;
};

inline plat::FieldInfo field(const char* name, char type, uint16_t len, uint16_t dec = 0) {
    plat::FieldInfo f;
    f.name = name;
    for (char& ch : f.name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    f.type = type;
    f.len = len;
    f.dec = dec;
    return f;
}

inline zen::ColumnRecord record(int16_t type, uint16_t length, uint16_t encoding, const char* name = "K",
                                uint16_t flags = 0) {
    zen::ColumnRecord r{};
    r.flags = flags;
    r.type = type;
    r.length = length;
    r.encoding = encoding;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    return r;
}

// The reply to the go top that every successful open ends with: an empty
// table (start and end reached, no rows, reply position 1).
inline zen::testing::Bytes openGoTopReply() {
    const zen::testing::Bytes position = {1, 0, 0, 0};
    return zen::testing::ScriptedServer::replyFrame(zen::REQ_GO_TOP + 1000,
                                                    zen::RSP_OK | zen::RSP_AT_START | zen::RSP_AT_END, 0, 4, 0,
                                                    position, 7);
}

// A row in the wire form from its column codes (4 bits each) and the
// bytes of its values, each value already padded to an even length.
inline zen::testing::Bytes wireRow(int32_t recNo, const std::vector<uint8_t>& codes,
                                   const zen::testing::Bytes& values, uint16_t flags = 0) {
    zen::testing::Bytes b;
    zen::testing::put32(b, static_cast<uint32_t>(recNo));
    zen::testing::put16(b, static_cast<uint16_t>(codes.size()));
    zen::testing::put32(b, 0);
    zen::testing::put16(b, flags);
    std::vector<uint16_t> map((codes.size() + 3) / 4, 0);
    for (size_t i = 0; i < codes.size(); ++i) map[i / 4] |= static_cast<uint16_t>(codes[i] << ((i % 4) * 4));
    for (uint16_t w : map) zen::testing::put16(b, w);
    b.insert(b.end(), values.begin(), values.end());
    const uint32_t length = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<uint8_t>(length >> (8 * i));
    return b;
}

// A short text value of a row (code 1): its length byte, the text, the pad.
inline zen::testing::Bytes shortText(const std::string& text) {
    zen::testing::Bytes b = {static_cast<uint8_t>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    if (b.size() % 2) b.push_back(0);
    return b;
}

// The frames without the go top that follows each open, so that counts and
// indexes of requests name the requests a test made.
inline std::vector<zen::testing::CapturedFrame> withoutOpenGoTops(std::vector<zen::testing::CapturedFrame> frames) {
    std::vector<zen::testing::CapturedFrame> kept;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!kept.empty() && frames[i].code() == zen::REQ_GO_TOP && kept.back().code() == zen::REQ_OPEN) continue;
        kept.push_back(std::move(frames[i]));
    }
    return kept;
}

} // namespace drvtest
