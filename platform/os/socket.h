// A blocking stream socket (Windows Sockets or BSD sockets). No time-outs:
// a receive waits until data, end of stream or failure. Sends never raise
// SIGPIPE. Interrupted calls are retried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::os {

// Starts and ends the socket layer (WSAStartup/WSACleanup; nothing on POSIX).
bool socketLayerStart();
void socketLayerStop();

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const;
    // Connects over TCP to an IPv4 address in dotted form or a host name.
    bool connectTcp(std::string_view host, uint16_t port);
    // Sends some bytes; answers the count sent, or -1 on failure.
    // nonBlocking uses a per-call flag (never a change of the socket's mode)
    // and answers 0 when the send would block.
    long sendSome(const void* data, size_t len, bool nonBlocking = false);
    // Sends all bytes; false on failure.
    bool sendAll(const void* data, size_t len);
    // Receives up to len bytes; 0 at end of stream, -1 on failure.
    long recvSome(void* data, size_t len);
    // Receives exactly len bytes; false on end of stream or failure.
    bool recvAll(void* data, size_t len);
    void close();
    int lastError() const { return lastError_; }

    // Server side (the tests' scripted server and the devserver use these).
    bool listenTcp(std::string_view address, uint16_t port, int backlog = 16);
    uint16_t localPort() const;
    Socket accept();
    // Shuts both directions so a blocked receive returns.
    void shutdownBoth();

private:
    intptr_t fd_ = -1;
    int lastError_ = 0;
};

} // namespace plat::os
