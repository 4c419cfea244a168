// The local server's core (see server.h).
#include "devserver/server.h"

namespace devsrv {

Server::Server(ServerConfig config) : config_(std::move(config)), context_(config_, store_) {}

Server::~Server() { stop(); }

Status Server::start() {
    if (started_)
        return Status::error("the server is already started");
    Status opened = store_.open(config_.dbPath);
    if (!opened)
        return opened;
    if (!listener_.open(config_.listenAddress, config_.port)) {
        listener_.release();
        store_.close();
        return Status::error(listener_.error());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    address_ = listener_.boundAddress();
    port_ = listener_.boundPort();
    started_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return Status::ok();
}

void Server::acceptLoop() {
    for (;;) {
        sys::Connection conn = listener_.accept();
        std::lock_guard<std::mutex> lock(mutex_);
        reapFinished();
        if (stopping_)
            return;
        if (!conn.valid()) {
            context_.log("the listening socket failed; no further connections are accepted");
            return;
        }
        auto client = std::make_unique<Client>();
        client->conn = std::move(conn);
        Client* raw = client.get();
        clients_.push_back(std::move(client));
        raw->thread = std::thread([this, raw] {
            SessionHandler session(context_, raw->conn);
            session.run();
            // Closed under the mutex: stop() shuts sockets down under it.
            std::lock_guard<std::mutex> done(mutex_);
            raw->conn.close();
            raw->done = true;
        });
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
    listener_.close();
    if (acceptThread_.joinable())
        acceptThread_.join();
    listener_.release(); // refuses the connections still in the queue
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
    store_.close();
    started_ = false;
}

} // namespace devsrv
