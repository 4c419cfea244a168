// The fixture of the library's function tests over a remote work area that
// the scripted server serves: the remote driver's clean platform, the
// library's functions registered by name and the net-error flag cleared;
// every open work area closed (its close replied to) at the end.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "client/functions/library.h"
#include "platform/dbfuncs.h"
#include "platform/item.h"
#include "platform/runtime.h"
#include "tests/client/driver/remote_fixture.h"

namespace drvtest {

class LibraryDriverTest : public RemoteDriverTest {
protected:
    void SetUp() override {
        RemoteDriverTest::SetUp();
        if (HasFatalFailure()) return;
        for (const plat::Module* m : zen::libraryModules())
            for (const plat::Symbol& s : m->symbols) plat::registerSymbol(s);
        plat::NETERR(false);
    }
    void TearDown() override {
        closeAreasAndClear();
        LoopbackSession::TearDown();
    }

    // Calls a function by name; answers its result.
    static plat::Item call(const char* name, std::vector<plat::Item> args = {}) {
        plat::Frame frame(std::move(args));
        EXPECT_TRUE(plat::callFunction(name, frame)) << name;
        return frame.result();
    }

    // The requests the server has seen since base.
    std::vector<zen::testing::CapturedFrame> sent() const {
        std::vector<zen::testing::CapturedFrame> all = server.requests();
        return std::vector<zen::testing::CapturedFrame>(all.begin() + static_cast<long>(base), all.end());
    }

    // Opens info's table with ZENCDX in a new work area against the open
    // reply and the go top after it: the work area (null when the open
    // failed). lastOpen keeps the open request, and base then stands after
    // the requests the open sent.
    zen::ZenWorkArea* openCapturing(const zen::testing::Bytes& openReply, const plat::OpenInfo& info) {
        server.reply(openReply);
        server.reply(openGoTopReply());
        const size_t before = server.requests().size();
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_NE(n, 0);
        const std::vector<zen::testing::CapturedFrame> all = server.requests();
        if (all.size() > before) lastOpen = all[before];
        base = all.size();
        return zen::asZenArea(plat::areaByNumber(n));
    }

    size_t base = 0; // where sent() begins
    zen::testing::CapturedFrame lastOpen;
};

} // namespace drvtest
