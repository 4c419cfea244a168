// The local server's core (see server.h).
#include "devserver/server.h"

namespace devsrv {

// Runs the listening socket and one thread per accepted connection. start() brings up the store,
// the socket layer, the waker and the listener before the accept thread, and stop() joins the
// threads before it takes down the socket layer and the store they use. mutex_ guards the client
// list, stopping_ and the done marks. A session thread sets its done mark as its last step under
// the mutex, and the accept loop joins such threads after its next accept.
Server::Server(ServerConfig config) : config_(std::move(config)), context_(config_, store_) {}

Server::~Server() { stop(); }

namespace {

// An IPv4 address (network byte order: its bytes in memory in their order)
// in dotted form.
std::string dotted(uint32_t addressNetworkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&addressNetworkOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

} // namespace

Status Server::start() {
    if (started_)
        return Status::error("the server is already started");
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
    if (!listener_.listenTcp(dotted(address), config_.port))
        return failStart("cannot bind " + config_.listenAddress + ":" + std::to_string(config_.port) + ": " +
                         listener_.lastErrorText());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    address_ = dotted(listener_.localIPv4());
    port_ = listener_.localPort();
    started_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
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

void Server::acceptLoop() {
    for (;;) {
        // The wait runs without the mutex, which stop() and ending sessions need.
        plat::os::Socket conn = listener_.accept(acceptWaker_);
        std::lock_guard<std::mutex> lock(mutex_);
        reapFinished();
        if (stopping_)
            return;
        if (!conn.valid()) {
            context_.log("the listening socket failed; no further connections are accepted");
            return;
        }
        conn.setNoDelay(); // each reply leaves at once
        auto client = std::make_unique<Client>();
        client->conn = std::move(conn);
        // The list owns the Client through a unique_ptr, so this address stays the same while the
        // list changes. The mutex is still held when the thread is assigned, so a session that
        // ends at once cannot be marked done before that.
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
        // One lock covers both steps: a client is either in the list already and shut down here,
        // or acceptLoop sees stopping_ and does not add it.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& client : clients_)
            client->conn.shutdownBoth();
    }
    acceptWaker_.wake();
    if (acceptThread_.joinable())
        acceptThread_.join();
    listener_.close(); // refuses the connections still in the queue
    acceptWaker_.close();
    // No new client can appear now; wait for the sessions to see their
    // shut-down sockets.
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The joins below must run without the mutex, because each ending session takes it to
        // close its socket; joining under it would deadlock.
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
