// Shared pieces of the driver tests that run against the scripted server
// after a scripted login: the little-endian writers of reply payloads, the
// column record of an open reply, and a fixture that registers the driver
// module's symbols, NETERR and both drivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "client/driver/driver.h"
#include "client/driver/work_area.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/session/session_fixture.h"
#include "tests/support/scripted_server.h"

namespace drvtest {

using zen::testing::put16;
using zen::testing::put32;
using zen::testing::putText;

// One column record of an open reply: flags, type, length, decimals, key
// number, encoding 1 and the name in 12 bytes.
inline void putColumnRecord(zen::testing::Bytes& p, uint16_t flags, int16_t type, uint16_t len, uint16_t dec,
                            int16_t keyNo, const char* name) {
    put16(p, flags);
    put16(p, static_cast<uint16_t>(type));
    put16(p, len);
    put16(p, dec);
    put16(p, static_cast<uint16_t>(keyNo));
    put16(p, 1);
    char n[12] = {};
    std::strncpy(n, name, 11);
    p.insert(p.end(), n, n + 12);
}

// An order of an open reply: its index id, tag, bag and key.
// While it lives, every error raised reaches seen, and the handler answers
// "no retry".
struct RaisedErrors {
    std::vector<plat::ErrorPtr> seen;
    plat::ErrorBlockGuard guard{plat::Item::block([this](std::span<plat::Item> args) {
        seen.push_back(plat::errorOf(args[0]));
        return plat::Item::logical(false);
    })};
};

struct Ord {
    int32_t id;
    std::string tag, bag, key;
};

// The order part of an open reply: the count, the index ids, then each
// order's tag, bag and key.
inline void putOrders(zen::testing::Bytes& p, const std::vector<Ord>& orders) {
    put16(p, static_cast<uint16_t>(orders.size()));
    for (const Ord& o : orders) put32(p, static_cast<uint32_t>(o.id));
    for (const Ord& o : orders) {
        putText(p, o.tag);
        putText(p, o.bag);
        putText(p, o.key);
    }
}

// A loopback session with a clean platform: no pending errors, work areas
// or settings, the driver module's symbols and NETERR registered, and both
// drivers registered.
class RemoteDriverTest : public zen::sessiontest::LoopbackSession {
protected:
    void SetUp() override {
        LoopbackSession::SetUp();
        plat::clearPending();
        plat::resetWorkAreas();
        plat::resetSettings();
        zen::testing::resetDriverIds();
        for (const plat::Symbol& s : zen::dozazeruModule().symbols) plat::registerSymbol(s);
        plat::registerSymbol({"NETERR", &plat::netErrNative, plat::kSymPublic});
        ASSERT_EQ(plat::RDDREGISTER(zen::kNtxDriverName, 1), 0);
        ASSERT_EQ(plat::RDDREGISTER(zen::kCdxDriverName, 1), 0);
    }

    // Scripts an accepted login and logs in.
    void scriptLogin() {
        scriptAcceptedLogin();
        EXPECT_EQ(login(), zen::kLoginOk);
    }

    // Closes every open work area.
    static void closeOpenAreas() {
        for (plat::WorkArea* a : plat::openAreas()) plat::closeArea(a->areaNo);
    }

    // Closes every open work area, scripting the server's reply to each
    // close first.
    void closeOpenAreasReplying() {
        for (plat::WorkArea* a : plat::openAreas()) {
            server.reply(zen::testing::ScriptedServer::okReply(zen::REQ_CLOSE));
            plat::closeArea(a->areaNo);
        }
    }

    // Opens table with the driver in work area 1 against the scripted open
    // reply and the go top after it: the work area, or null.
    zen::ZenWorkArea* openScripted(const zen::testing::Bytes& openReply, const char* driver, const std::string& table) {
        server.reply(openReply);
        server.reply(openGoTopReply());
        plat::OpenInfo info;
        info.table = table;
        const uint16_t n = plat::openArea(driver, info, true);
        EXPECT_EQ(n, 1);
        return zen::asZenArea(plat::areaByNumber(n));
    }

    // The usual end of a case: every open work area closed with its close
    // replied to, the platform's work areas and pending errors cleared.
    void closeAreasAndClear() {
        closeOpenAreasReplying();
        plat::resetWorkAreas();
        plat::clearPending();
    }
};

} // namespace drvtest
