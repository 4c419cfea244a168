// Stream sockets on Windows (Windows Sockets over IPv4): the per-system
// calls behind socket_common.cpp.
//
// The layer is started asking for version 1.1, as the client expects;
// every function used here exists from that version on (name lookup uses
// getaddrinfo of ws2_32, which works whatever version was asked for).
// Windows raises no signal for a broken connection, so sends need no flag.
// There is no per-call non-blocking flag either: a non-blocking send first
// asks select() with a zero time-out whether the socket is writable and
// reports a would-block error when it is not; the socket's own mode is
// never changed, since a receive that another thread starts meanwhile
// would then fail instead of waiting. The waker is a datagram socket bound
// to the loopback address that sends its byte to itself.
#include "platform/os/socket.h"

#include <climits>
#include <cstring>
#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/os/socket_bsd.h"
#include "platform/os/socket_system.h"

namespace plat::os {

bool socketLayerStart() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void socketLayerStop() { ::WSACleanup(); }

namespace detail {

namespace {

SOCKET sockOf(intptr_t fd) { return static_cast<SOCKET>(fd); }
intptr_t handleOf(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : static_cast<intptr_t>(s); }

// send and recv take an int count.
int clampLen(size_t len) { return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len); }

// Sockets are created without the inherit flag, so started programs never
// get a connection.
SOCKET newSocket(int type, int protocol, int& err) {
    SOCKET s = ::socket(AF_INET, type, protocol);
    if (s == INVALID_SOCKET) {
        err = ::WSAGetLastError();
        return s;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

int failWith(SOCKET s, int& err) {
    err = ::WSAGetLastError();
    ::closesocket(s);
    return -1;
}

} // namespace

int socketFaultCode(SocketFault fault) {
    switch (fault) {
    case SocketFault::NotOpen: return WSAENOTSOCK;
    case SocketFault::AlreadyOpen: return WSAEISCONN;
    case SocketFault::BadAddress: return WSAEINVAL;
    case SocketFault::HostNotFound: return WSAHOST_NOT_FOUND;
    }
    return WSAEINVAL;
}

bool socketInterrupted(int err) { return err == WSAEINTR; }
bool socketWouldBlock(int err) { return err == WSAEWOULDBLOCK; }
bool socketClientGaveUp(int err) { return err == WSAECONNRESET; }

std::string socketErrorText(int err) {
    char* text = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text) out.assign(text, n);
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "error " + std::to_string(err);
    return out;
}

bool socketLookupIPv4(const std::string& name, uint32_t& addressNetworkOrder) {
    struct addrinfo hints = bsd::ipv4StreamHints();
    struct addrinfo* found = nullptr;
    return ::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && bsd::takeFirstIPv4(found, addressNetworkOrder);
}

intptr_t socketOpenConnected(uint32_t addressNetworkOrder, uint16_t port, int& err) {
    SOCKET s = newSocket(SOCK_STREAM, IPPROTO_TCP, err);
    if (s == INVALID_SOCKET) return kNoSocket;
    struct sockaddr_in sa = bsd::ipv4Address(addressNetworkOrder, port);
    if (::connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) return failWith(s, err);
    return handleOf(s);
}

intptr_t socketOpenListening(uint32_t addressNetworkOrder, uint16_t port, int backlog, int& err) {
    SOCKET s = newSocket(SOCK_STREAM, IPPROTO_TCP, err);
    if (s == INVALID_SOCKET) return kNoSocket;
    // No SO_REUSEADDR: on Windows it would let another process take the
    // port over while this one listens.
    struct sockaddr_in sa = bsd::ipv4Address(addressNetworkOrder, port);
    if (::bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, backlog) != 0)
        return failWith(s, err);
    return handleOf(s);
}

long socketSend(intptr_t fd, const void* data, size_t len, bool nonBlocking, int& err) {
    SOCKET s = sockOf(fd);
    if (nonBlocking) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        struct timeval now = {0, 0};
        int n = ::select(0, nullptr, &writable, nullptr, &now);
        if (n == SOCKET_ERROR) {
            err = ::WSAGetLastError();
            return -1;
        }
        if (!FD_ISSET(s, &writable)) {
            err = WSAEWOULDBLOCK;
            return -1;
        }
    }
    int n = ::send(s, static_cast<const char*>(data), clampLen(len), 0);
    if (n == SOCKET_ERROR) {
        err = ::WSAGetLastError();
        return -1;
    }
    return n;
}

long socketRecv(intptr_t fd, void* data, size_t len, int& err) {
    int n = ::recv(sockOf(fd), static_cast<char*>(data), clampLen(len), 0);
    if (n == SOCKET_ERROR) {
        err = ::WSAGetLastError();
        return -1;
    }
    return n;
}

intptr_t socketAccept(intptr_t fd, int& err, uint32_t& peerIPv4) {
    struct sockaddr_in sa;
    int len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    SOCKET s = ::accept(sockOf(fd), reinterpret_cast<struct sockaddr*>(&sa), &len);
    if (s == INVALID_SOCKET) {
        err = ::WSAGetLastError();
        return kNoSocket;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    peerIPv4 = len >= int(sizeof sa) && sa.sin_family == AF_INET ? sa.sin_addr.s_addr : 0;
    return handleOf(s);
}

// Not relied on: each accepted socket gets TCP_NODELAY set on its own.
bool socketAcceptInheritsNoDelay() { return false; }

void socketClose(intptr_t fd) { ::closesocket(sockOf(fd)); }

// Windows has no pair of local stream sockets: a loopback connection to a
// listener on a free port, which is closed once the connection is taken.
bool socketOpenPair(intptr_t& first, intptr_t& second, int& err) {
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    intptr_t listener = socketOpenListening(loopback, 0, 1, err);
    if (listener == kNoSocket) return false;
    uint32_t address = 0;
    uint16_t port = 0;
    intptr_t a = kNoSocket;
    intptr_t b = kNoSocket;
    if (socketLocalIPv4(listener, address, port)) a = socketOpenConnected(loopback, port, err);
    uint32_t peer = 0;
    if (a != kNoSocket) b = socketAccept(listener, err, peer);
    socketClose(listener);
    if (b == kNoSocket) {
        if (a != kNoSocket) socketClose(a);
        return false;
    }
    first = a;
    second = b;
    return true;
}

void socketShutdownBoth(intptr_t fd) {
    ::shutdown(sockOf(fd), SD_BOTH);
    // A shutdown alone does not wake a receive that another thread is
    // blocked in; cancelling the socket's pending calls does (the receive
    // then fails).
    ::CancelIoEx(reinterpret_cast<HANDLE>(sockOf(fd)), nullptr);
}

bool socketSetNoDelay(intptr_t fd, bool on, int& err) {
    BOOL value = on ? TRUE : FALSE;
    if (::setsockopt(sockOf(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value) == 0)
        return true;
    err = ::WSAGetLastError();
    return false;
}

bool socketNoDelay(intptr_t fd) {
    BOOL value = FALSE;
    int len = sizeof value;
    return ::getsockopt(sockOf(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &len) == 0 &&
           value != FALSE;
}

bool socketLocalIPv4(intptr_t fd, uint32_t& addressNetworkOrder, uint16_t& port) {
    return bsd::localIPv4(sockOf(fd), addressNetworkOrder, port);
}

bool socketPeerIPv4(intptr_t fd, uint32_t& addressNetworkOrder) {
    return bsd::peerIPv4(sockOf(fd), addressNetworkOrder);
}

int socketWait(intptr_t fd, intptr_t wake, int timeoutMs, int& err) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sockOf(fd), &readable);
    if (wake != kNoSocket) FD_SET(sockOf(wake), &readable);
    fd_set failed = readable;
    struct timeval limit;
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    for (;;) {
        fd_set r = readable;
        fd_set f = failed;
        int n = ::select(0, &r, nullptr, &f, timeoutMs < 0 ? nullptr : &limit);
        if (n == SOCKET_ERROR) {
            err = ::WSAGetLastError();
            if (err == WSAEINTR) continue;
            return -1;
        }
        int result = 0;
        if (FD_ISSET(sockOf(fd), &r) || FD_ISSET(sockOf(fd), &f)) result |= kWaitReadable;
        if (wake != kNoSocket && (FD_ISSET(sockOf(wake), &r) || FD_ISSET(sockOf(wake), &f))) result |= kWaitWoken;
        return result;
    }
}

bool wakerOpen(intptr_t& waitHandle, intptr_t& wakeHandle, int& err) {
    SOCKET s = newSocket(SOCK_DGRAM, IPPROTO_UDP, err);
    if (s == INVALID_SOCKET) return false;
    struct sockaddr_in sa = bsd::ipv4Address(htonl(INADDR_LOOPBACK), 0);
    int len = sizeof sa;
    // Bound to a free loopback port and connected to itself: a send then
    // lands in its own receive queue.
    if (::bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(s, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 ||
        ::connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        failWith(s, err);
        return false;
    }
    waitHandle = handleOf(s);
    wakeHandle = kNoSocket;
    return true;
}

void wakerSignal(intptr_t waitHandle, intptr_t) {
    char byte = 1;
    ::send(sockOf(waitHandle), &byte, 1, 0);
}

void wakerClose(intptr_t waitHandle, intptr_t) { ::closesocket(sockOf(waitHandle)); }

} // namespace detail

} // namespace plat::os
