// Stream sockets on Windows (Windows Sockets over IPv4).
//
// The layer is started asking for version 1.1, as the client expects;
// every function used here exists from that version on (name lookup uses
// getaddrinfo of ws2_32, which works whatever version was asked for).
// Windows raises no signal for a broken connection, so sends need no flag.
// There is no per-call non-blocking flag either: a non-blocking send first
// asks select() with a zero time-out whether the socket is writable and
// answers 0 when it is not; the socket's own mode is never changed, since
// a receive that another thread starts meanwhile would then fail instead
// of waiting.
#include "platform/os/socket.h"

#include <climits>
#include <cstring>
#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace plat::os {

namespace {

SOCKET sockOf(intptr_t fd) { return static_cast<SOCKET>(fd); }

// send and recv take an int count.
int clampLen(size_t len) { return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len); }

struct sockaddr_in ipv4Address(uint32_t addressNetworkOrder, uint16_t port) {
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressNetworkOrder;
    return sa;
}

// The socket's own address, when it is an IPv4 one.
bool localAddressOf(intptr_t fd, struct sockaddr_in& sa) {
    if (sockOf(fd) == INVALID_SOCKET) return false;
    int len = sizeof sa;
    return ::getsockname(sockOf(fd), reinterpret_cast<struct sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET;
}

} // namespace

bool socketLayerStart() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void socketLayerStop() { ::WSACleanup(); }

bool Socket::valid() const { return sockOf(fd_) != INVALID_SOCKET; }

bool Socket::resolveIPv4(std::string_view host, uint32_t& addressNetworkOrder) {
    std::string name(host);
    struct in_addr addr;
    if (::inet_pton(AF_INET, name.c_str(), &addr) == 1) {
        addressNetworkOrder = addr.s_addr;
        return true;
    }
    if (name.empty()) return false;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    bool ok = false;
    for (struct addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
            addressNetworkOrder = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
            ok = true;
            break;
        }
    }
    ::freeaddrinfo(found);
    return ok;
}

bool Socket::connectIPv4(uint32_t addressNetworkOrder, uint16_t port) {
    if (valid()) {
        lastError_ = WSAEISCONN;
        return false;
    }
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        lastError_ = ::WSAGetLastError();
        return false;
    }
    struct sockaddr_in sa = ipv4Address(addressNetworkOrder, port);
    if (::connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        lastError_ = ::WSAGetLastError();
        ::closesocket(s);
        return false;
    }
    fd_ = static_cast<intptr_t>(s);
    lastError_ = 0;
    return true;
}

bool Socket::connectTcp(std::string_view host, uint16_t port) {
    if (valid()) {
        lastError_ = WSAEISCONN;
        return false;
    }
    uint32_t addr = 0;
    if (!resolveIPv4(host, addr)) {
        lastError_ = WSAHOST_NOT_FOUND;
        return false;
    }
    return connectIPv4(addr, port);
}

long Socket::sendSome(const void* data, size_t len, bool nonBlocking) {
    if (!valid()) {
        lastError_ = WSAENOTSOCK;
        return -1;
    }
    SOCKET s = sockOf(fd_);
    if (nonBlocking) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        struct timeval now = {0, 0};
        int n = ::select(0, nullptr, &writable, nullptr, &now);
        if (n == SOCKET_ERROR) {
            lastError_ = ::WSAGetLastError();
            return -1;
        }
        if (!FD_ISSET(s, &writable)) return 0;
    }
    for (;;) {
        int n = ::send(s, static_cast<const char*>(data), clampLen(len), 0);
        if (n != SOCKET_ERROR) return n;
        int err = ::WSAGetLastError();
        if (err == WSAEINTR) continue;
        if (nonBlocking && err == WSAEWOULDBLOCK) return 0;
        lastError_ = err;
        return -1;
    }
}

long Socket::recvSome(void* data, size_t len) {
    if (!valid()) {
        lastError_ = WSAENOTSOCK;
        return -1;
    }
    for (;;) {
        int n = ::recv(sockOf(fd_), static_cast<char*>(data), clampLen(len), 0);
        if (n != SOCKET_ERROR) return n;
        int err = ::WSAGetLastError();
        if (err == WSAEINTR) continue;
        lastError_ = err;
        return -1;
    }
}

void Socket::close() {
    if (valid()) {
        ::closesocket(sockOf(fd_));
        fd_ = -1;
    }
}

uint32_t Socket::localIPv4() const {
    struct sockaddr_in sa;
    return localAddressOf(fd_, sa) ? sa.sin_addr.s_addr : 0;
}

bool Socket::listenTcp(std::string_view address, uint16_t port, int backlog) {
    if (valid()) {
        lastError_ = WSAEISCONN;
        return false;
    }
    struct sockaddr_in sa = ipv4Address(htonl(INADDR_ANY), port);
    if (!address.empty() && ::inet_pton(AF_INET, std::string(address).c_str(), &sa.sin_addr) != 1) {
        lastError_ = WSAEINVAL;
        return false;
    }
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        lastError_ = ::WSAGetLastError();
        return false;
    }
    // No SO_REUSEADDR: on Windows it would let another process take the
    // port over while this one listens.
    if (::bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, backlog) != 0) {
        lastError_ = ::WSAGetLastError();
        ::closesocket(s);
        return false;
    }
    fd_ = static_cast<intptr_t>(s);
    lastError_ = 0;
    return true;
}

uint16_t Socket::localPort() const {
    struct sockaddr_in sa;
    return localAddressOf(fd_, sa) ? ntohs(sa.sin_port) : 0;
}

Socket Socket::accept() {
    Socket out;
    if (!valid()) {
        lastError_ = WSAENOTSOCK;
        return out;
    }
    for (;;) {
        SOCKET s = ::accept(sockOf(fd_), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            out.fd_ = static_cast<intptr_t>(s);
            return out;
        }
        int err = ::WSAGetLastError();
        if (err == WSAEINTR || err == WSAECONNRESET) continue;
        lastError_ = err;
        return out;
    }
}

void Socket::shutdownBoth() {
    if (!valid()) return;
    ::shutdown(sockOf(fd_), SD_BOTH);
    // A shutdown alone does not wake a receive that another thread is
    // blocked in; cancelling the socket's pending calls does (the receive
    // then fails).
    ::CancelIoEx(reinterpret_cast<HANDLE>(sockOf(fd_)), nullptr);
}

} // namespace plat::os
