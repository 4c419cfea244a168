// zentrel-devserver: runs the local server until SIGINT or SIGTERM.
//
// The two signals are blocked in every thread before the server starts
// its threads, and the main thread waits for them with sigwait, so the
// stop runs as ordinary code (closing sockets, joining sessions, closing
// the database) rather than inside a signal handler.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "devserver/config.h"
#include "devserver/server.h"

int main(int argc, char** argv) {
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
    if (!config.user)
        std::cerr << "zentrel-devserver: no user configured; every login will be refused\n";
    config.log = [](const std::string& line) { std::cerr << "zentrel-devserver: " << line << std::endl; };

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        std::cerr << "zentrel-devserver: cannot block SIGINT and SIGTERM\n";
        return 1;
    }
    // Sends to a closed connection fail with EPIPE (MSG_NOSIGNAL); ignore
    // SIGPIPE as well so that nothing else can end the process with it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    devsrv::Server server(std::move(config));
    devsrv::Status started = server.start();
    if (!started) {
        std::cerr << "zentrel-devserver: " << started.message() << "\n";
        return 1;
    }
    std::cout << "listening on " << server.address() << ":" << server.port() << std::endl;

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    std::cerr << "zentrel-devserver: stopping on " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << std::endl;
    server.stop();
    return 0;
}
