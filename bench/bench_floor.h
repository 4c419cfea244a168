// What the process benchmarks need beyond bench_support.h: the local server
// as a process of its own, bare timed runs of a child with nothing of the
// benchmark running meanwhile, memory runs apart from them, and the floor a
// run is read against: a static program that does nothing, the loopback
// round trips of a run's frame sizes, and one commit's sync on the same
// disk.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "devserver/script.h"
#include "devserver/server.h"
#include "platform/os/file.h"
#include "platform/os/process.h"
#include "platform/os/socket.h"

namespace bench {

// zentrel-devserver started as its own process on a free port, its database
// a file in a folder of its own with the sample table at the given size;
// that folder is the current directory while it runs (the stamp program
// writes its log there).
class ServerProcess {
public:
    ServerProcess(const std::string& program, int64_t rows) {
        dir_ = plat::os::makeTempDirectory("zen-bench-server");
        // The stamp program writes its log into the current directory.
        previousDir_ = plat::os::currentDirectory();
        plat::os::changeDirectory(dir_);
        plat::os::ChildSetup setup;
        setup.environment = {std::string("ZENTREL_DEVSERVER_PASSWORD=") + kPassword};
        setup.captureOutput = true;
        // Through the shell only to keep its log of sessions off the
        // benchmark's output.
        if (!child_.startWith("/bin/sh",
                              {"-c", "exec \"$0\" \"$@\" 2>/dev/null", program, "--user", kUser, "--db", dbPath(),
                               "--port", "0", "--sample", "--sample-rows", std::to_string(rows)},
                              setup)) {
            error_ = "cannot start " + program;
            return;
        }
        // "listening on ADDRESS:PORT" once the sample table is made.
        while (std::optional<std::string> line = child_.readOutputLine(120000)) {
            const std::string prefix = "listening on ";
            if (line->rfind(prefix, 0) != 0) continue;
            const size_t colon = line->rfind(':');
            if (colon != std::string::npos) port_ = static_cast<uint16_t>(std::stoul(line->substr(colon + 1)));
            break;
        }
        if (port_ == 0) error_ = "the server did not say where it listens";
    }
    ~ServerProcess() {
        if (child_.started()) {
            child_.requestStop(plat::os::StopRequest::Terminate);
            if (!child_.waitFor(10000)) child_.kill();
            child_.wait();
        }
        plat::os::changeDirectory(previousDir_);
        plat::os::removeTree(dir_);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }
    std::string dbPath() const { return dir_ + "/tables.sqlite"; }
    std::vector<std::string> loginEnvironment() const {
        char port[8];
        std::snprintf(port, sizeof port, "%X", static_cast<unsigned>(port_));
        return {std::string("ZENUSER=") + kUser, std::string("ZENPASSWD=") + kPassword, "ZENNODEADDR=127.0.0.1",
                std::string("ZENSOCKET=") + port, "ZENCS=BENCH", "ZENINIFILE=" + dir_ + "/no-such-file.ini"};
    }

private:
    plat::os::ChildProcess child_;
    std::string dir_, previousDir_, error_;
    uint16_t port_ = 0;
};

// A child timed from its start to its end with nothing else of this process
// running: no watcher, no sampler; the output is read after the end (a
// child of ours prints a few lines, far below what a pipe holds).
struct BareRun {
    double seconds = 0;
    int code = -1;
    std::vector<std::string> output;
};

inline BareRun bareRun(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
    BareRun run;
    plat::os::ChildSetup setup;
    setup.environment = environment;
    setup.captureOutput = true;
    plat::os::ChildProcess child;
    const auto start = std::chrono::steady_clock::now();
    if (!child.startWith(program, args, setup)) return run;
    run.code = child.wait();
    run.seconds = secondsSince(start);
    while (std::optional<std::string> line = child.readOutputLine(1000)) run.output.push_back(*line);
    return run;
}

// A child's resident peak, sampled from outside while it runs (a spawned
// child's own account starts from this process's size); not timed.
inline uint64_t peakOfRun(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment) {
    return timeProcess(program, args, environment).peakBytes;
}

// The wire sizes of one run's exchanges: each request (the handshake
// first) and the reply it got, from an in-process server that captures
// them. Keep-alive frames take no reply and are left out.
struct Exchange {
    size_t request = 0;
    size_t reply = 0;
};

inline std::vector<Exchange> exchangesOf(const devsrv::Script& script) {
    std::vector<Exchange> out;
    for (const devsrv::CapturedFrame& f : script.frames()) {
        if (f.kind == devsrv::FrameKind::Handshake || f.kind == devsrv::FrameKind::Request) {
            out.push_back({f.wire.size(), 0});
        } else if (f.kind == devsrv::FrameKind::Reply && !out.empty() && out.back().reply == 0) {
            out.back().reply = f.wire.size();
        }
    }
    return out;
}

// The round trips alone: a peer thread on loopback that answers each
// request of the given size with a reply of the given size, as fast as the
// kernel lets two threads do it. Seconds for the whole sequence on one
// connection (not counting its connect); the median of runs.
inline double roundTripsFloor(const std::vector<Exchange>& exchanges, int runs) {
    plat::os::Socket listener;
    if (!listener.listenTcp("127.0.0.1", 0)) return 0;
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        std::thread peer([&] {
            plat::os::Socket s = listener.accept();
            s.setNoDelay();
            std::vector<char> buffer;
            for (const Exchange& e : exchanges) {
                buffer.resize(std::max(e.request, e.reply));
                if (!s.recvAll(buffer.data(), e.request) || !s.sendAll(buffer.data(), e.reply)) return;
            }
        });
        plat::os::Socket c;
        if (!c.connectTcp("127.0.0.1", listener.localPort())) {
            peer.join();
            return 0;
        }
        c.setNoDelay();
        std::vector<char> buffer;
        const auto start = std::chrono::steady_clock::now();
        for (const Exchange& e : exchanges) {
            buffer.assign(std::max(e.request, e.reply), 'x');
            if (!c.sendAll(buffer.data(), e.request) || !c.recvAll(buffer.data(), e.reply)) break;
        }
        times.push_back(secondsSince(start));
        c.close();
        peer.join();
    }
    return median(times);
}

// One commit's sync on the disk of folder: the median time of committing a
// one-row update to a scratch SQLite file there, in write-ahead-log mode
// with full sync (the least a durable commit costs: one sync of the log).
inline double commitSyncFloor(const std::string& folder, int runs) {
    const std::string path = folder + "/sync-floor.sqlite";
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return 0;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(0);",
                 nullptr, nullptr, nullptr);
    std::vector<double> times;
    for (int i = 0; i <= runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_exec(db, "UPDATE t SET v = v + 1;", nullptr, nullptr, nullptr);
        if (i > 0) times.push_back(secondsSince(start));
    }
    sqlite3_close(db);
    plat::os::removeFile(path);
    plat::os::removeFile(path + "-wal");
    plat::os::removeFile(path + "-shm");
    return median(times);
}

} // namespace bench
