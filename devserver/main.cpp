// zentrel-devserver: runs the local server until SIGINT or SIGTERM.
//
// The two signals are caught before the server starts its threads, and
// the main thread waits for them, so the stop runs as ordinary code
// (closing sockets, joining sessions, closing the database) rather than
// inside a signal handler. Sends to a closed connection fail with an error
// instead of raising SIGPIPE (the socket layer sends with MSG_NOSIGNAL).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "devserver/config.h"
#include "devserver/log_line.h"
#include "devserver/server.h"
#include "platform/os/process.h"

int main(int argc, char** argv) {
    devsrv::Store::configureEngine(); // before anything uses SQLite
    std::vector<std::string> args(argv + 1, argv + argc);
    devsrv::ParsedCommandLine parsed = devsrv::parseCommandLine(args, [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (parsed.help) {
        std::cout << devsrv::usageText();
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "zentrel-devserver: " << parsed.error << "\n" << devsrv::usageText();
        return 2;
    }
    devsrv::ServerConfig config = std::move(parsed.config);
    if (std::find(args.begin(), args.end(), "--password") != args.end())
        std::cerr << "zentrel-devserver: warning: a password on the command line is visible to every user of "
                     "this machine; prefer "
                  << devsrv::kPasswordEnvVar << "\n";
    if (!config.user)
        std::cerr << "zentrel-devserver: no user configured; every login will be refused\n";
    config.log = [](const std::string& line) { devsrv::writeLogLine(stderr, "zentrel-devserver: ", line); };

    if (!plat::os::catchTerminationRequests()) {
        std::cerr << "zentrel-devserver: cannot block SIGINT and SIGTERM\n";
        return 1;
    }

    devsrv::Server server(std::move(config));
    devsrv::Status started = server.start();
    if (!started) {
        std::cerr << "zentrel-devserver: " << started.message() << "\n";
        return 1;
    }
    std::cout << "listening on " << server.address() << ":" << server.port() << std::endl;

    plat::os::StopRequest request = plat::os::waitForTerminationRequest();
    devsrv::writeLogLine(stderr, "zentrel-devserver: ",
                         request == plat::os::StopRequest::Interrupt ? "stopping on SIGINT" : "stopping on SIGTERM");
    server.stop();
    return 0;
}
