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
};

} // namespace drvtest
