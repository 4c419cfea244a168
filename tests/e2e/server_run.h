// The fixture of the whole-program tests against the local server: a
// temporary working folder, zentrel-devserver in-process on a free port
// (its database a file in that folder), the login environment that the
// client's start-up reads, and one whole run of a program with the
// client's modules, its console captured. Linux only: the server is not
// built for Windows.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/functions/zenini.h"
#include "client/session/session.h"
#include "devserver/server.h"
#include "platform/console.h"
#include "platform/os/env.h"
#include "platform/os/file.h"
#include "platform/runtime.h"

namespace e2e {

class LocalServerRun : public ::testing::Test {
protected:
    void SetUp() override {
        previousDir_ = plat::os::currentDirectory();
        dir_ = plat::os::makeTempDirectory("stamp-e2e");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(plat::os::changeDirectory(dir_));
        setLogin("ZENUSER", "stamp");
        setLogin("ZENPASSWD", "proba");
        setLogin("ZENNODEADDR", "127.0.0.1");
        setLogin("ZENCS", "SAMPLE");
        setLogin("ZENINIFILE", dir_ + "/no-such-file.ini");
    }
    void TearDown() override {
        for (const std::string& name : setNames_) plat::os::unsetEnv(name);
        zen::testing::resetClientForTests();
        if (server_) server_->stop();
        plat::os::changeDirectory(previousDir_);
        plat::os::removeTree(dir_);
    }
    // SetUp, then the server started on its default file (for fixtures
    // that make their tables in their own SetUp).
    void setUpWithServer() {
        LocalServerRun::SetUp();
        if (HasFatalFailure()) return;
        startServer();
    }
    // (Re)starts the server on the database file dbName of the working
    // folder, with the sample table; adjust changes the configuration first.
    void startServer(const std::string& dbName = "server.db",
                     const std::function<void(devsrv::ServerConfig&)>& adjust = {}) {
        if (server_) server_->stop();
        server_.reset();
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = "stamp";
        config.password = "proba";
        config.loadSample = true;
        config.dbPath = dbPath(dbName);
        if (adjust) adjust(config);
        server_ = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server_->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        char port[8];
        std::snprintf(port, sizeof port, "%X", static_cast<unsigned>(server_->port()));
        setLogin("ZENSOCKET", port);
    }
    std::string dbPath(const std::string& dbName) const { return dir_ + "/" + dbName; }
    // Creates the table on the running server with its columns, one order
    // of the table's own bag (its name in capitals) for each (tag, key
    // column) given, and the rows in record order.
    void createTable(const std::string& name, const std::vector<devsrv::ColumnDef>& columns,
                     const std::vector<std::pair<std::string, std::string>>& orders,
                     const std::vector<std::vector<devsrv::CellValue>>& rows) {
        devsrv::TableDef def;
        def.name = name;
        def.columns = columns;
        ASSERT_TRUE(server_->store().createTable(def).isOk());
        std::string bag = name;
        for (char& c : bag) c = char(std::toupper(static_cast<unsigned char>(c)));
        for (const auto& [tag, key] : orders) {
            devsrv::OrderDef order;
            order.tag = tag;
            order.bag = bag;
            order.expression = key;
            ASSERT_TRUE(server_->store().addOrder(name, order).isOk());
        }
        for (const std::vector<devsrv::CellValue>& row : rows)
            ASSERT_TRUE(server_->store().appendRow(name, row).isOk());
    }
    void setLogin(const std::string& name, const std::string& value) {
        plat::os::setEnv(name, value);
        setNames_.push_back(name);
    }

    // One whole run of the program whose main module is first, as main()
    // runs it; the console's text goes to console_.
    int run(const plat::Module& program, const std::vector<std::string>& argv) {
        zen::testing::resetClientForTests();
        std::vector<const plat::Module*> modules{&program};
        for (const plat::Module* m : zen::clientModules()) modules.push_back(m);
        auto captured = std::make_shared<plat::CapturedConsole>(false);
        auto previous = plat::setConsole(captured);
        plat::RunOptions options;
        options.consolePresentOverride = true;
        options.consolePresent = false;
        const int code = plat::Runtime::run(argv, modules, options);
        plat::setConsole(previous);
        console_ = captured->out;
        return code;
    }

    std::unique_ptr<devsrv::Server> server_;
    std::string console_;

private:
    std::string previousDir_;
    std::string dir_;
    std::vector<std::string> setNames_;
};

} // namespace e2e
