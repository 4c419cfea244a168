// The fixture of the end-to-end tests that drive the client in-process
// against a local server, without a whole program run: the client's state
// reset, the driver registered with the platform (and the function
// families a test calls by name), and an error handler that collects the
// errors raised instead of ending the test. Linux only, like the server.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/driver/driver.h"
#include "client/session/session.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "platform/settings.h"

namespace e2e {

class DriverClientTest : public ::testing::Test {
protected:
    // The client reset and the drivers registered; the symbols of modules
    // are registered too.
    void setUpClient(const std::vector<const plat::Module*>& modules = {}) {
        zen::initLibraryLock();
        zen::testing::resetClientForTests();
        plat::clearPending();
        plat::resetWorkAreas();
        plat::resetSettings();
        zen::testing::resetDriverIds();
        for (const plat::Symbol& s : zen::dozazeruModule().symbols) plat::registerSymbol(s);
        for (const plat::Module* m : modules)
            for (const plat::Symbol& s : m->symbols) plat::registerSymbol(s);
        plat::registerSymbol({"NETERR", &plat::netErrNative, plat::kSymPublic});
        ASSERT_EQ(plat::RDDREGISTER(zen::kNtxDriverName, 1), 0);
        ASSERT_EQ(plat::RDDREGISTER(zen::kCdxDriverName, 1), 0);
        handler_ = std::make_unique<plat::ErrorBlockGuard>(plat::Item::block([this](std::span<plat::Item> args) {
            if (!args.empty()) errors_.push_back(plat::errorOf(args[0]));
            return plat::Item::logical(false);
        }));
    }
    // The areas closed, the client reset and the handler put back.
    void tearDownClient() {
        for (plat::WorkArea* a : plat::openAreas()) plat::closeArea(a->areaNo);
        zen::testing::resetClientForTests();
        handler_.reset();
        plat::resetWorkAreas();
        plat::clearPending();
    }
    // A port as the login takes it: hexadecimal digits.
    static std::string portText(uint16_t port) {
        char text[8];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(port));
        return text;
    }

    std::vector<plat::ErrorPtr> errors_;

private:
    std::unique_ptr<plat::ErrorBlockGuard> handler_;
};

} // namespace e2e
