// The local server's core (see server.h).
#include "devserver/server.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "platform/os/clock.h"

namespace devsrv {

Server::Server(ServerConfig config) : config_(std::move(config)), context_(config_, store_) {}

Server::~Server() { stop(); }

namespace {

// Whether an IPv4 address (network byte order) is a loopback address
// (127.0.0.0/8).
bool isLoopback(uint32_t addressNetworkOrder) {
    return reinterpret_cast<const unsigned char*>(&addressNetworkOrder)[0] == 127;
}

} // namespace

Status Server::start() {
    if (started_)
        return Status::error("the server is already started");
    if (config_.password && config_.password->empty())
        return Status::error("the password must not be empty");
    Status opened = store_.open(config_.dbPath);
    if (!opened)
        return opened;
    if (config_.loadSample) {
        Status loaded = store_.loadSample(config_.sampleRows);
        if (!loaded) {
            store_.close();
            return Status::error("cannot load the sample table: " + loaded.message());
        }
    }
    if (!plat::os::socketLayerStart()) {
        store_.close();
        return Status::error("cannot start the socket layer");
    }
    uint32_t address = 0;
    if (!plat::os::Socket::resolveIPv4(config_.listenAddress, address))
        return failStart("not an IPv4 address or host name: " + config_.listenAddress);
    if (!acceptWaker_.open())
        return failStart("cannot create the accept waker: " +
                         plat::os::Socket::errorText(acceptWaker_.lastError()));
    if (!listener_.listenTcp(dottedIPv4(address), config_.port))
        return failStart("cannot bind " + config_.listenAddress + ":" + std::to_string(config_.port) + ": " +
                         listener_.lastErrorText());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    address_ = dottedIPv4(listener_.localIPv4());
    port_ = listener_.localPort();
    if (!isLoopback(address))
        context_.log("warning: listening on " + address_ +
                     ", beyond loopback: every machine that reaches this port can try to log in");
    context_.loginThrottle().resume();
    try {
        acceptThread_ = std::thread([this] { acceptLoop(); });
        watchThread_ = std::thread([this] { watchLoop(); });
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        acceptWaker_.wake();
        if (acceptThread_.joinable())
            acceptThread_.join();
        return failStart(std::string("cannot start the server's threads: ") + e.what());
    }
    started_ = true;
    return Status::ok();
}

Status Server::failStart(std::string text) {
    listener_.close();
    acceptWaker_.close();
    plat::os::socketLayerStop();
    store_.close();
    return Status::error(std::move(text));
}

void Server::acceptLoop() {
    uint32_t retryMs = 0; // the pause before the next accept after a failure; 0: none failed
    for (;;) {
        plat::os::Socket conn = listener_.accept(acceptWaker_);
        const int error = conn.valid() ? 0 : listener_.lastError();
        std::unique_lock<std::mutex> lock(mutex_);
        reapFinished();
        if (stopping_ || (!conn.valid() && error == 0))
            return; // woken by stop()
        if (conn.valid()) {
            if (retryMs != 0)
                context_.log("accepting connections again");
            retryMs = 0;
            admit(std::move(conn));
            continue;
        }
        // Out of descriptors, memory or buffers (or any other refusal):
        // the connection waits in the queue while the sessions that end
        // give back what it needs. Pause, then try again.
        if (retryMs == 0)
            context_.log("cannot accept a connection: " + plat::os::Socket::errorText(error) +
                         "; trying again");
        retryMs = retryMs == 0 ? kAcceptRetryMinMs : std::min(retryMs * 2, kAcceptRetryMaxMs);
        stopped_.wait_for(lock, std::chrono::milliseconds(retryMs), [this] { return stopping_; });
        if (stopping_)
            return;
    }
}

size_t Server::liveClientsLocked() const {
    return size_t(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->done; }));
}

size_t Server::connectionCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    reapFinished();
    return clients_.size();
}

void Server::admit(plat::os::Socket conn) {
    if (liveClientsLocked() >= config_.maxSessions) {
        context_.log("closing a new connection: " + std::to_string(config_.maxSessions) +
                     " connections are served already (--max-sessions)");
        return; // conn closes here
    }
    conn.setNoDelay(); // each reply leaves at once
    Client* raw = nullptr;
    try {
        auto client = std::make_unique<Client>();
        client->conn = std::move(conn);
        client->watch.arm(config_.loginTimeoutMs, "login time");
        raw = client.get();
        clients_.push_back(std::move(client));
        if (config_.threadStartFault && config_.threadStartFault())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "test fault");
        raw->thread = std::thread([this, raw] {
            SessionHandler session(context_, raw->conn, &raw->watch);
            session.run();
            // Closed under the mutex: stop() shuts sockets down under it.
            std::lock_guard<std::mutex> done(mutex_);
            raw->conn.close();
            raw->done = true;
        });
    } catch (const std::exception& e) {
        // std::system_error from the thread start, std::bad_alloc from the
        // client's record: this connection alone is closed.
        context_.log(std::string("closing a new connection: cannot start its session: ") + e.what());
        if (raw) {
            clients_.remove_if([raw](const auto& c) { return c.get() == raw; });
        }
    }
}

void Server::watchLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        stopped_.wait_for(lock, std::chrono::milliseconds(kWatchIntervalMs), [this] { return stopping_; });
        if (stopping_)
            return;
        // The sessions that ended give their threads and records back now,
        // not only at the next accept.
        reapFinished();
        const uint64_t now = plat::os::tickMs();
        for (auto& client : clients_) {
            if (!client->done && client->watch.expired(now))
                client->conn.shutdownBoth(); // its session sees the connection closed and ends
        }
    }
}

void Server::reapFinished() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::stop() {
    if (!started_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& client : clients_)
            client->conn.shutdownBoth();
    }
    stopped_.notify_all();
    context_.loginThrottle().stop();
    acceptWaker_.wake();
    if (acceptThread_.joinable())
        acceptThread_.join();
    if (watchThread_.joinable())
        watchThread_.join();
    listener_.close(); // refuses the connections still in the queue
    acceptWaker_.close();
    // No new client can appear now; wait for the sessions to see their
    // shut-down sockets.
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients.swap(clients_);
    }
    for (auto& client : clients) {
        if (client->thread.joinable())
            client->thread.join();
    }
    plat::os::socketLayerStop();
    store_.close();
    started_ = false;
}

} // namespace devsrv
