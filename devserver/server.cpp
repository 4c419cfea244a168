// The local server's core (see server.h).
#include "devserver/server.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "platform/os/clock.h"

namespace devsrv {

Server::Server(ServerConfig config) : config_(std::move(config)), context_(config_, store_) {
    // Going idle never allocates (and so never fails).
    idle_.reserve(kMaxIdleWorkers);
}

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
    // Each reply leaves at once: the accepted connections take no-delay
    // from the listener.
    listener_.setNoDelay();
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
    // Two workers: the acceptor, and an idle one to take its place when
    // the first connection comes, so that even the first session starts
    // no thread. Without the second the pool grows at that connection.
    std::string why;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workersStarted_ = 0;
        running = startWorkerLocked(why);
        if (running) {
            callIdleWorkerLocked(); // the first is the acceptor
            std::string spareWhy;
            startWorkerLocked(spareWhy);
        }
    }
    if (running) {
        try {
            watchThread_ = std::thread([this] { watchLoop(); });
        } catch (const std::system_error& e) {
            running = false;
            why = e.what();
        }
    }
    if (!running) {
        std::list<std::unique_ptr<Worker>> workers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            workers.swap(workers_);
        }
        for (auto& worker : workers)
            worker->wake.notify_one();
        acceptWaker_.wake();
        for (auto& worker : workers)
            worker->thread.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle_.clear();
        }
        return failStart("cannot start the server's threads: " + why);
    }
    started_ = true;
    return Status::ok();
}

// Undoes a start() that failed once the socket layer was up. Earlier failures must not come here,
// since the layer would be stopped without having been started; they close the store themselves.
Status Server::failStart(std::string text) {
    listener_.close();
    acceptWaker_.close();
    plat::os::socketLayerStop();
    store_.close();
    return Status::error(std::move(text));
}

bool Server::startWorkerLocked(std::string& why) {
    Worker* raw = nullptr;
    try {
        workers_.push_back(std::make_unique<Worker>());
        raw = workers_.back().get();
        if (config_.threadStartFault && config_.threadStartFault())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "test fault");
        // The new thread takes mutex_ first, so it waits for the caller.
        // It is idle from now on: an acceptor that takes a connection
        // before it runs may call it to the place.
        raw->thread = std::thread([this, raw] { workerLoop(raw); });
    } catch (const std::exception& e) {
        // std::system_error from the thread start, std::bad_alloc from the
        // worker's record.
        why = e.what();
        if (raw)
            workers_.pop_back();
        return false;
    }
    idle_.push_back(raw); // within the room reserved: a worker is started only when at most one is idle
    ++workersStarted_;
    return true;
}

Server::Worker* Server::callIdleWorkerLocked() {
    if (idle_.empty())
        return nullptr;
    Worker* next = idle_.back(); // the last to go idle: its stack and memory are the warmest
    idle_.pop_back();
    next->called = true;
    return next;
}

void Server::workerLoop(Worker* self) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Idle (in idle_ since its start or its last session): wait until
        // called to the acceptor's place.
        self->wake.wait(lock, [this, self] { return stopping_ || self->called; });
        if (stopping_)
            break;
        self->called = false;
        bool wantSpare = false;
        Worker* next = nullptr;
        Client* client = acceptNext(lock, wantSpare, next);
        if (!client)
            break; // the stop
        lock.unlock();
        // Woken after the unlock, the next acceptor finds the mutex free.
        if (next) {
            next->wake.notify_one();
            next->wakesPending.fetch_sub(1, std::memory_order_release);
        }
        if (wantSpare)
            watchWake_.notify_one();
        {
            SessionHandler session(context_, client->conn, &client->watch);
            session.run();
        }
        lock.lock();
        // Closed under the mutex: stop() and the watch shut sockets down
        // under it.
        clients_.remove_if([client](const auto& c) { return c.get() == client; });
        if (stopping_ || idle_.size() >= kMaxIdleWorkers)
            break; // enough wait already
        idle_.push_back(self); // within the room reserved for kMaxIdleWorkers
    }
    self->done = true;
}

Server::Client* Server::acceptNext(std::unique_lock<std::mutex>& lock, bool& wantSpare, Worker*& next) {
    uint32_t retryMs = 0; // the pause before the next accept after a failure; 0: none failed
    for (;;) {
        lock.unlock();
        plat::os::Socket conn = listener_.accept(acceptWaker_);
        const int error = conn.valid() ? 0 : listener_.lastError();
        lock.lock();
        if (stopping_ || (!conn.valid() && error == 0))
            return nullptr; // woken by stop(); a connection taken meanwhile closes here
        if (conn.valid()) {
            if (retryMs != 0)
                context_.log("accepting connections again");
            retryMs = 0;
            if (Client* client = admit(std::move(conn), wantSpare, next))
                return client;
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
            return nullptr;
    }
}

size_t Server::connectionCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

size_t Server::workersStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return workersStarted_;
}

size_t Server::idleWorkers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

Server::Client* Server::admit(plat::os::Socket conn, bool& wantSpare, Worker*& next) {
    if (clients_.size() >= config_.maxSessions) {
        context_.log("closing a new connection: " + std::to_string(config_.maxSessions) +
                     " connections are served already (--max-sessions)");
        return nullptr; // conn closes here
    }
    Client* raw = nullptr;
    try {
        auto client = std::make_unique<Client>();
        client->conn = std::move(conn);
        client->watch.arm(config_.loginTimeoutMs, "login time");
        raw = client.get();
        clients_.push_back(std::move(client));
    } catch (const std::bad_alloc& e) {
        context_.log(std::string("closing a new connection: cannot start its session: ") + e.what());
        return nullptr;
    }
    // This worker serves the connection: the acceptor's place goes to an
    // idle worker (the caller wakes it once it has let go of the mutex).
    // Only when none is idle is one started here, on the session's way;
    // without one, the connection is closed and this worker goes on
    // accepting.
    std::string why;
    if (idle_.empty() && !startWorkerLocked(why)) {
        context_.log("closing a new connection: cannot start its session: " + why);
        clients_.pop_back();
        return nullptr;
    }
    next = callIdleWorkerLocked();
    if (next)
        next->wakesPending.fetch_add(1); // the caller wakes it: it is not joined until then
    // No other idle one left: the watch thread starts one for the next
    // connection, off this session's way.
    if (idle_.empty() && !spareWanted_) {
        spareWanted_ = true;
        wantSpare = true;
    }
    return raw;
}

void Server::watchLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    bool spareFailed = false; // the last start of an idle worker failed: tried again at the next look
    while (!stopping_) {
        watchWake_.wait_for(lock, std::chrono::milliseconds(kWatchIntervalMs),
                            [&] { return stopping_ || (spareWanted_ && !spareFailed); });
        if (stopping_)
            return;
        if (spareWanted_) {
            std::string why;
            if (!idle_.empty() || startWorkerLocked(why)) {
                spareWanted_ = false;
                if (spareFailed)
                    context_.log("starting idle workers again");
                spareFailed = false;
            } else {
                if (!spareFailed)
                    context_.log("cannot start an idle worker for the next connections: " + why +
                                 "; trying again");
                spareFailed = true;
            }
        }
        // The workers that ended are joined now, not only at the stop.
        reapFinished();
        const uint64_t now = plat::os::tickMs();
        for (auto& client : clients_) {
            if (client->watch.expired(now))
                client->conn.shutdownBoth(); // its session sees the connection closed and ends
        }
    }
}

void Server::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        // (A worker whose caller has yet to wake it may have run a whole
        // session and ended already: its record stays until the wake.)
        if ((*it)->done && (*it)->wakesPending.load(std::memory_order_acquire) == 0) {
            (*it)->thread.join();
            it = workers_.erase(it);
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
        for (auto& worker : workers_)
            worker->wake.notify_one(); // an idle one ends
    }
    stopped_.notify_all();
    watchWake_.notify_all();
    context_.loginThrottle().stop();
    acceptWaker_.wake();
    if (watchThread_.joinable())
        watchThread_.join();
    // No worker starts another once stopping_ is set: the idle ones and
    // the acceptor end at once, the others when their sessions see their
    // shut-down sockets.
    std::list<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker->thread.join();
    listener_.close(); // refuses the connections still in the queue
    acceptWaker_.close();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.clear();
        spareWanted_ = false;
        idle_.clear();
    }
    plat::os::socketLayerStop();
    store_.close();
    started_ = false;
}

} // namespace devsrv
