// Stream sockets on POSIX systems (BSD sockets over IPv4).
//
// Sends carry MSG_NOSIGNAL, so a peer that has gone away gives an error
// instead of SIGPIPE; the non-blocking send adds MSG_DONTWAIT for that one
// call. Every call interrupted by a signal is retried. Descriptors are
// close-on-exec, so started programs never inherit a connection.
#include "platform/os/socket.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat::os {

namespace {

int fdOf(intptr_t fd) { return static_cast<int>(fd); }

void setCloseOnExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool isWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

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
    if (fd < 0) return false;
    socklen_t len = sizeof sa;
    return ::getsockname(fdOf(fd), reinterpret_cast<struct sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET;
}

} // namespace

bool socketLayerStart() { return true; }
void socketLayerStop() {}

bool Socket::valid() const { return fd_ >= 0; }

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
    int rc;
    do {
        rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    } while (rc == EAI_SYSTEM && errno == EINTR);
    if (rc != 0 || !found) return false;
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
        lastError_ = EISCONN;
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    setCloseOnExec(fd);
    struct sockaddr_in sa = ipv4Address(addressNetworkOrder, port);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        int err = errno;
        if (err == EINTR) {
            // The connection goes on in the background: wait for its outcome.
            struct pollfd pfd;
            pfd.fd = fd;
            pfd.events = POLLOUT;
            while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        if (err != 0) {
            lastError_ = err;
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    lastError_ = 0;
    return true;
}

bool Socket::connectTcp(std::string_view host, uint16_t port) {
    if (valid()) {
        lastError_ = EISCONN;
        return false;
    }
    uint32_t addr = 0;
    if (!resolveIPv4(host, addr)) {
        lastError_ = EHOSTUNREACH;
        return false;
    }
    return connectIPv4(addr, port);
}

long Socket::sendSome(const void* data, size_t len, bool nonBlocking) {
    if (!valid()) {
        lastError_ = EBADF;
        return -1;
    }
    int flags = MSG_NOSIGNAL | (nonBlocking ? MSG_DONTWAIT : 0);
    for (;;) {
        ssize_t n = ::send(fdOf(fd_), data, len, flags);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (nonBlocking && isWouldBlock(errno)) return 0;
        lastError_ = errno;
        return -1;
    }
}

long Socket::recvSome(void* data, size_t len) {
    if (!valid()) {
        lastError_ = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(fdOf(fd_), data, len, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        lastError_ = errno;
        return -1;
    }
}

void Socket::close() {
    if (valid()) {
        ::close(fdOf(fd_));
        fd_ = -1;
    }
}

uint32_t Socket::localIPv4() const {
    struct sockaddr_in sa;
    return localAddressOf(fd_, sa) ? sa.sin_addr.s_addr : 0;
}

bool Socket::listenTcp(std::string_view address, uint16_t port, int backlog) {
    if (valid()) {
        lastError_ = EISCONN;
        return false;
    }
    struct sockaddr_in sa = ipv4Address(htonl(INADDR_ANY), port);
    if (!address.empty() && ::inet_pton(AF_INET, std::string(address).c_str(), &sa.sin_addr) != 1) {
        lastError_ = EINVAL;
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    setCloseOnExec(fd);
    int on = 1;
    // A restarted server may take its port again while old connections of
    // the previous one linger in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
        lastError_ = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    lastError_ = 0;
    return true;
}

uint16_t Socket::localPort() const {
    struct sockaddr_in sa;
    return localAddressOf(fd_, sa) ? ntohs(sa.sin_port) : 0;
}

Socket Socket::accept() {
    Socket s;
    if (!valid()) {
        lastError_ = EBADF;
        return s;
    }
    for (;;) {
        int fd = ::accept(fdOf(fd_), nullptr, nullptr);
        if (fd >= 0) {
            setCloseOnExec(fd);
            s.fd_ = fd;
            return s;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        lastError_ = errno;
        return s;
    }
}

void Socket::shutdownBoth() {
    if (valid()) ::shutdown(fdOf(fd_), SHUT_RDWR);
}

} // namespace plat::os
