// What the benchmarks share: a local server in this process on a fresh
// SQLite file holding the sample table at a given size, the login
// environment that points the client and the stamp program at it, child
// processes timed from start to end, and medians.
//
// The sample table's rows 5 and up have the record number as key
// (TRANS_RV, 10 digits); the even ones hold a number, the odd ones none
// (Store::loadSample), so every odd row from 5 on takes one stamp.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/server.h"
#include "platform/os/env.h"
#include "platform/os/file.h"
#include "platform/os/process.h"

namespace bench {

inline constexpr const char* kUser = "bench";
inline constexpr const char* kPassword = "bench-only";

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::string keyOf(int64_t recno) {
    char text[32];
    std::snprintf(text, sizeof text, "%010lld", static_cast<long long>(recno));
    return text;
}

// A local server on a free port, its database file in a folder of its own
// that is also the current directory while it runs (the stamp program
// writes its log there).
class LocalServer {
public:
    explicit LocalServer(int64_t rows, const std::function<void(devsrv::ServerConfig&)>& adjust = {}) {
        dir_ = plat::os::makeTempDirectory("zen-bench");
        previousDir_ = plat::os::currentDirectory();
        plat::os::changeDirectory(dir_);
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = kUser;
        config.password = kPassword;
        config.loadSample = true;
        config.sampleRows = rows;
        config.dbPath = dbPath();
        if (adjust)
            adjust(config);
        server_ = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server_->start();
        if (!started)
            error_ = started.message();
    }
    ~LocalServer() {
        if (server_)
            server_->stop();
        plat::os::changeDirectory(previousDir_);
        plat::os::removeTree(dir_);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    const std::string& error() const { return error_; }
    std::string dbPath() const { return dir_ + "/tables.sqlite"; }
    devsrv::Server& server() { return *server_; }
    // The login from the environment, as scripts/run-stamp gives it.
    std::vector<std::string> loginEnvironment() const {
        char port[8];
        std::snprintf(port, sizeof port, "%X", static_cast<unsigned>(server_->port()));
        return {std::string("ZENUSER=") + kUser, std::string("ZENPASSWD=") + kPassword, "ZENNODEADDR=127.0.0.1",
                std::string("ZENSOCKET=") + port, "ZENCS=BENCH", "ZENINIFILE=" + dir_ + "/no-such-file.ini"};
    }
    void setLoginEnvironment() const {
        for (const std::string& entry : loginEnvironment()) {
            const size_t eq = entry.find('=');
            plat::os::setEnv(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }

private:
    std::string dir_, previousDir_, error_;
    std::unique_ptr<devsrv::Server> server_;
};

// One child process from start to end: its wall time in seconds, the time
// until the local server sent it its last reply (when a server is given),
// and its first (the handshake), its exit code, its peak memory and the
// lines it printed.
struct TimedRun {
    double seconds = 0;
    double secondsToFirstReply = 0;
    double secondsToLastReply = 0;
    int code = -1;
    uint64_t peakBytes = 0; // the child's resident peak as last seen (0: not known)
    std::vector<std::string> output;
};

// The high-water mark of a running process's resident set (VmHWM in
// /proc/PID/status), in bytes; 0 when it cannot be read (the process has
// ended, or the system has no /proc).
inline uint64_t residentPeakOf(uint64_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1)
            break;
    std::fclose(f);
    return static_cast<uint64_t>(kib) * 1024;
}

// While the child runs, a thread watches the server's count of replies
// every 50 microseconds and notes when it last grew, and another reads the
// child's resident peak every 250 microseconds until its output ends. The
// peak is read from outside because a spawned child's own account of its
// peak starts from this process's size, which holds the local server.

inline TimedRun timeProcess(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& environment, devsrv::Server* server = nullptr) {
    TimedRun run;
    plat::os::ChildSetup setup;
    setup.environment = environment;
    setup.captureOutput = true;
    plat::os::ChildProcess child;
    std::atomic<bool> ended{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread watcher;
    if (server) {
        watcher = std::thread([&] {
            uint64_t seen = server->repliesSent();
            while (!ended.load()) {
                const uint64_t now = server->repliesSent();
                if (now != seen) {
                    seen = now;
                    if (run.secondsToFirstReply == 0)
                        run.secondsToFirstReply = secondsSince(start);
                    run.secondsToLastReply = secondsSince(start);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    if (child.startWith(program, args, setup)) {
        std::atomic<bool> outputEnded{false};
        std::thread sampler([&] {
            const uint64_t pid = child.processId();
            while (!outputEnded.load()) {
                run.peakBytes = std::max(run.peakBytes, residentPeakOf(pid));
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
        });
        while (std::optional<std::string> line = child.readOutputLine(60000))
            run.output.push_back(*line);
        // Stopped before the child is reaped, so that its id is never
        // read once the system may give it to another process.
        outputEnded = true;
        sampler.join();
        run.code = child.wait();
    }
    run.seconds = secondsSince(start);
    ended = true;
    if (watcher.joinable())
        watcher.join();
    return run;
}

} // namespace bench
