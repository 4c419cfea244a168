// The local server's core: the listening socket, one thread per client
// connection running a SessionHandler, and the SQLite store they share.
//
// Tests run it in-process on port 0; main.cpp runs it until SIGINT or
// SIGTERM. start() returns once the server listens; stop() (also run by
// the destructor) wakes the accepting thread and every session, and waits
// for all of them to end.
//
// One client cannot stop the others: an accept that fails (out of file
// descriptors or memory, for example) is retried after a pause that grows
// up to kAcceptRetryMaxMs; a connection beyond config().maxSessions, or
// one whose thread cannot be started, is closed alone; a watch thread
// ends the connections silent past their deadline (session_limits.h).
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    // Ends every session and the accepting thread. Safe to call twice.
    void stop();

    const ServerConfig& config() const { return config_; }
    Store& store() { return store_; }
    // The replies sent to every client so far.
    uint64_t repliesSent() const { return context_.repliesSent(); }
    // The connections that hold a session right now, logged in or not
    // (the ended ones reaped first: their threads and memory are back).
    size_t connectionCount();

    static constexpr uint32_t kAcceptRetryMinMs = 50;
    static constexpr uint32_t kAcceptRetryMaxMs = 2000;
    // How often the watch thread looks at the connections' deadlines.
    static constexpr uint32_t kWatchIntervalMs = 100;

private:
    struct Client {
        plat::os::Socket conn;
        std::thread thread;
        SilenceWatch watch;
        bool done = false; // guarded by Server::mutex_
    };
    void acceptLoop();
    // Serves a connection just accepted on a thread of its own, or closes
    // it when the sessions are at their cap or the thread cannot start.
    // Called with mutex_ held.
    void admit(plat::os::Socket conn);
    // Ends the connections whose watch has expired and reaps the ended
    // ones, until the stop.
    void watchLoop();
    size_t liveClientsLocked() const;
    // Joins and drops the clients whose session ended. Called with mutex_
    // held; the threads it joins no longer take it.
    void reapFinished();

    ServerConfig config_;
    Store store_;
    ServerContext context_;
    // Stops the server and answers the failure with text.
    Status failStart(std::string text);

    plat::os::Socket listener_;
    plat::os::SocketWaker acceptWaker_; // stop() wakes the accepting thread with it
    std::thread acceptThread_;
    std::thread watchThread_;
    std::mutex mutex_;
    std::condition_variable stopped_; // notified with stopping_ set
    std::list<std::unique_ptr<Client>> clients_;
    bool stopping_ = false;
    bool started_ = false;
    std::string address_;
    uint16_t port_ = 0;
};

} // namespace devsrv
