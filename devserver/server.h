// The local server's core: the listening socket, the worker threads that
// accept the client connections and serve each with a SessionHandler, and
// the SQLite store they share.
//
// Tests run it in-process on port 0; main.cpp runs it until SIGINT or
// SIGTERM. start() returns once the server listens; stop() (also run by
// the destructor) wakes the accepting worker, the idle ones and every
// session, and waits for all of them to end.
//
// The workers take turns (leader and followers): one at a time waits on
// the listening socket as the acceptor; the one that accepts a connection
// serves it itself, so the session starts with no hand-off between
// threads, and first passes the acceptor's place on to an idle worker
// (one wake-up). start() starts two workers, the acceptor and an idle
// one. When the hand-off leaves no worker idle, the watch thread starts
// one for the next connection, off the session's way; only a connection
// that finds none idle at all (a burst) has one started before it is
// served. A worker whose session ended waits as an idle one; beyond
// kMaxIdleWorkers of them it ends.
//
// One client cannot stop the others: an accept that fails (out of file
// descriptors or memory, for example) is retried after a pause that grows
// up to kAcceptRetryMaxMs; a connection beyond config().maxSessions, or
// one that would leave no worker to accept the next when no thread can be
// started, is closed alone; a watch thread ends the connections silent
// past their deadline (session_limits.h), joins the workers that ended and
// starts the idle ones asked for (a failed start is tried again at its
// next look).
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/config.h"
#include "devserver/session.h"
#include "devserver/session_limits.h"
#include "devserver/status.h"
#include "devserver/store.h"
#include "platform/os/socket.h"

namespace devsrv {

class Server {
public:
    explicit Server(ServerConfig config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the store, binds the listening socket and starts accepting.
    Status start();
    // The bound address and port (the real port when 0 was asked for).
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }
    // Ends every session and every worker, busy or idle. Safe to call twice.
    void stop();

    const ServerConfig& config() const { return config_; }
    Store& store() { return store_; }
    // The replies sent to every client so far.
    uint64_t repliesSent() const { return context_.repliesSent(); }
    // The connections that hold a session right now, logged in or not
    // (an ended session's record and memory are back once it is gone).
    size_t connectionCount();
    // The worker threads started since start() (the two it starts
    // included), and those that wait idle for a connection right now, the
    // acceptor left out.
    size_t workersStarted();
    size_t idleWorkers();

    static constexpr uint32_t kAcceptRetryMinMs = 50;
    static constexpr uint32_t kAcceptRetryMaxMs = 2000;
    // How often the watch thread looks at the connections' deadlines.
    static constexpr uint32_t kWatchIntervalMs = 100;
    // The idle workers kept for the next connections; a worker whose
    // session ends when that many wait already ends too.
    static constexpr size_t kMaxIdleWorkers = 4;

private:
    // One connection being served, from its accept to its close.
    struct Client {
        plat::os::Socket conn;
        SilenceWatch watch;
    };
    struct Worker {
        std::thread thread;
        std::condition_variable wake; // an idle worker waits on it to be called
        // Guarded by mutex_: called to the acceptor's place; it runs no
        // more code of the server.
        bool called = false;
        bool done = false;
        std::atomic<int> wakesPending{0}; // wakes of it still to be made by the thread that called it
    };
    // A worker's life: wait for the acceptor's place, accept, pass the
    // place on, serve, and again.
    void workerLoop(Worker* self);
    // Accepts connections as the acceptor until one is to be served (its
    // record, in clients_) or the server stops (nullptr). Called and
    // returns with mutex_ held (lock); waits in the accept without it.
    // wantSpare: the watch thread is to be woken to start an idle worker;
    // next: the worker called to the acceptor's place, to be woken.
    Client* acceptNext(std::unique_lock<std::mutex>& lock, bool& wantSpare, Worker*& next);
    // Takes a connection just accepted: its record, or nullptr when it is
    // closed alone (the sessions at their cap, no record, or no worker for
    // the acceptor's place). Called with mutex_ held by the acceptor.
    Client* admit(plat::os::Socket conn, bool& wantSpare, Worker*& next);
    // Takes the idle worker that went idle last out of idle_ and calls it
    // to the acceptor's place (the caller wakes it); nullptr when none is
    // idle. Called with mutex_ held.
    Worker* callIdleWorkerLocked();
    // Starts a worker (it waits for the acceptor's place); false, with
    // the reason in why, when its thread cannot start. Called with mutex_
    // held.
    bool startWorkerLocked(std::string& why);
    // Ends the connections whose watch has expired, joins the ended
    // workers and starts the idle worker an acceptor asks for, until the
    // stop.
    void watchLoop();
    // Joins and drops the workers that ended. Called with mutex_ held;
    // the threads it joins no longer take it.
    void reapFinished();

    ServerConfig config_;
    Store store_;
    ServerContext context_;
    // Stops the server and answers the failure with text.
    Status failStart(std::string text);

    plat::os::Socket listener_;
    plat::os::SocketWaker acceptWaker_; // stop() wakes the acceptor with it
    std::thread watchThread_;
    std::mutex mutex_;
    std::condition_variable stopped_;   // notified with stopping_ set
    std::condition_variable watchWake_; // the watch thread waits on it between its looks
    // Guarded by mutex_: the connections being served, every worker not
    // yet joined, and the idle ones in the order they went idle. One
    // worker at a time holds the acceptor's place: the one called to it
    // last (the first started at start()).
    std::list<std::unique_ptr<Client>> clients_;
    std::list<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> idle_;
    bool spareWanted_ = false; // an acceptor asks the watch thread for an idle worker
    size_t workersStarted_ = 0;
    bool stopping_ = false;
    bool started_ = false;
    std::string address_;
    uint16_t port_ = 0;
};

} // namespace devsrv
