// Stream sockets on POSIX systems (BSD sockets over IPv4): the per-system
// calls behind socket_common.cpp.
//
// Sends carry MSG_NOSIGNAL, so a peer that has gone away gives an error
// instead of SIGPIPE; the non-blocking send adds MSG_DONTWAIT for that one
// call. Descriptors are close-on-exec, so started programs never inherit a
// connection. The waker is a pipe.
#include "platform/os/socket.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os/clock.h"
#include "platform/os/socket_bsd.h"
#include "platform/os/socket_system.h"

namespace plat::os {

// Maps each socket operation onto one or a few system calls on a descriptor carried as intptr_t,
// with kNoSocket, false or -1 for failure and the errno value handed back in err, which is left
// alone on success. The two openers take their descriptor from newStreamSocket and close it on
// every later failure, so the caller owns only what is returned. A thread waiting in socketWait
// watches its socket together with the waker's read end, and wakerSignal from another thread ends
// that wait. The layer needs no set-up per process, so start and stop do nothing.
bool socketLayerStart() { return true; }
void socketLayerStop() {}

namespace detail {

namespace {

int fdOf(intptr_t fd) { return static_cast<int>(fd); }

// The flag is added to those already set, so other descriptor flags survive.
void setCloseOnExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int newStreamSocket(int& err) {
#ifdef SOCK_CLOEXEC
    // Close-on-exec from the start, in the one call.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
    int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#endif
    if (fd < 0) {
        err = errno;
        return -1;
    }
#ifndef SOCK_CLOEXEC
    setCloseOnExec(fd);
#endif
    return fd;
}

} // namespace

// Gives the layer's own faults an errno number, so socketErrorText can word them like a failed
// system call.
int socketFaultCode(SocketFault fault) {
    switch (fault) {
    case SocketFault::NotOpen: return EBADF;
    case SocketFault::AlreadyOpen: return EISCONN;
    case SocketFault::BadAddress: return EINVAL;
    case SocketFault::HostNotFound: return EHOSTUNREACH;
    }
    return EINVAL;
}

bool socketInterrupted(int err) { return err == EINTR; }
// POSIX lets these two be different numbers, so both are tested.
bool socketWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }
// The connection died before accept could hand it over; the listening socket itself is still good.
bool socketClientGaveUp(int err) { return err == ECONNABORTED || err == EPROTO; }
std::string socketErrorText(int err) { return std::strerror(err); }

bool socketLookupIPv4(const std::string& name, uint32_t& addressNetworkOrder) {
    struct addrinfo hints = bsd::ipv4StreamHints();
    struct addrinfo* found = nullptr;
    int rc;
    do {
        rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    } while (rc == EAI_SYSTEM && errno == EINTR);
    return rc == 0 && bsd::takeFirstIPv4(found, addressNetworkOrder);
}

intptr_t socketOpenConnected(uint32_t addressNetworkOrder, uint16_t port, int& err) {
    int fd = newStreamSocket(err);
    if (fd < 0) return kNoSocket;
    struct sockaddr_in sa = bsd::ipv4Address(addressNetworkOrder, port);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        int e = errno;
        // An interrupted connect must not simply be called again: the attempt is still running,
        // and a second call would report that instead of the outcome.
        if (e == EINTR) {
            // The connection goes on in the background: wait for its outcome.
            struct pollfd pfd;
            pfd.fd = fd;
            pfd.events = POLLOUT;
            while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
            }
            // SO_ERROR replaces EINTR in e with the real outcome: 0 falls through to return the
            // descriptor, while ECONNREFUSED, for example, ends up in err.
            socklen_t len = sizeof e;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
        }
        if (e != 0) {
            err = e;
            ::close(fd);
            return kNoSocket;
        }
    }
    return fd;
}

intptr_t socketOpenListening(uint32_t addressNetworkOrder, uint16_t port, int backlog, int& err) {
    int fd = newStreamSocket(err);
    if (fd < 0) return kNoSocket;
    int on = 1;
    // A restarted server may take its port again while old connections of
    // the previous one linger in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in sa = bsd::ipv4Address(addressNetworkOrder, port);
    // With port 0, bind picks a free port.
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
        // errno is saved before close, which may overwrite it.
        err = errno;
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

// The count may be less than len, so the caller has to send the rest. A non-blocking send with no
// room gives -1 and an error that socketWouldBlock recognises.
long socketSend(intptr_t s, const void* data, size_t len, bool nonBlocking, int& err) {
    ssize_t n = ::send(fdOf(s), data, len, MSG_NOSIGNAL | (nonBlocking ? MSG_DONTWAIT : 0));
    if (n < 0) err = errno;
    return static_cast<long>(n);
}

// For a non-zero len, 0 means the peer has finished sending; err is then unchanged.
long socketRecv(intptr_t s, void* data, size_t len, int& err) {
    ssize_t n = ::recv(fdOf(s), data, len, 0);
    if (n < 0) err = errno;
    return static_cast<long>(n);
}

intptr_t socketAccept(intptr_t s, int& err, uint32_t& peerIPv4) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
#ifdef SOCK_CLOEXEC
    // Close-on-exec from the start, without two more system calls.
    int fd = ::accept4(fdOf(s), reinterpret_cast<struct sockaddr*>(&sa), &len, SOCK_CLOEXEC);
#else
    int fd = ::accept(fdOf(s), reinterpret_cast<struct sockaddr*>(&sa), &len);
#endif
    if (fd < 0) {
        err = errno;
        return kNoSocket;
    }
#ifndef SOCK_CLOEXEC
    setCloseOnExec(fd);
#endif
    peerIPv4 = len >= sizeof sa && sa.sin_family == AF_INET ? sa.sin_addr.s_addr : 0;
    return fd;
}

bool socketAcceptInheritsNoDelay() {
#ifdef __linux__
    return true; // the accepted socket is a copy of the listener's options
#else
    return false;
#endif
}

bool socketOpenPair(intptr_t& first, intptr_t& second, int& err) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        err = errno;
        return false;
    }
    first = fds[0];
    second = fds[1];
    return true;
}

void socketClose(intptr_t s) { ::close(fdOf(s)); }

// Ends both directions but keeps the descriptor, so socketClose is still needed.
void socketShutdownBoth(intptr_t s) { ::shutdown(fdOf(s), SHUT_RDWR); }

bool socketSetNoDelay(intptr_t s, bool on, int& err) {
    int value = on ? 1 : 0;
    if (::setsockopt(fdOf(s), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0) return true;
    err = errno;
    return false;
}

bool socketNoDelay(intptr_t s) {
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(fdOf(s), IPPROTO_TCP, TCP_NODELAY, &value, &len) == 0 && value != 0;
}

bool socketLocalIPv4(intptr_t s, uint32_t& addressNetworkOrder, uint16_t& port) {
    return bsd::localIPv4(fdOf(s), addressNetworkOrder, port);
}

bool socketPeerIPv4(intptr_t s, uint32_t& addressNetworkOrder) {
    return bsd::peerIPv4(fdOf(s), addressNetworkOrder);
}

// Returns -1 on error, 0 on timeout, otherwise kWaitReadable and kWaitWoken, possibly both at
// once. A negative timeoutMs waits without limit.
int socketWait(intptr_t s, intptr_t wake, int timeoutMs, int& err) {
    struct pollfd pfds[2];
    pfds[0].fd = fdOf(s);
    pfds[0].events = POLLIN;
    pfds[1].fd = fdOf(wake); // poll passes over a negative descriptor
    pfds[1].events = POLLIN;
    uint64_t deadline = plat::os::tickMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        pfds[0].revents = 0;
        pfds[1].revents = 0;
        int r = ::poll(pfds, 2, wait);
        if (r >= 0) break;
        if (errno != EINTR) {
            err = errno;
            return -1;
        }
        // A signal must not restart the full timeout: 1000 ms interrupted after 300 polls again
        // for 700, and a deadline already passed gives one last poll of 0.
        if (timeoutMs >= 0) {
            uint64_t now = plat::os::tickMs();
            wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
    }
    int result = 0;
    // Any event counts, including the error and hang-up bits that poll reports unasked, so the
    // caller's next call on the socket meets the failure.
    if (pfds[0].revents != 0) result |= kWaitReadable;
    if (wake != kNoSocket && pfds[1].revents != 0) result |= kWaitWoken;
    return result;
}

bool wakerOpen(intptr_t& waitHandle, intptr_t& wakeHandle, int& err) {
    int fds[2];
    if (::pipe(fds) != 0) {
        err = errno;
        return false;
    }
    setCloseOnExec(fds[0]);
    setCloseOnExec(fds[1]);
    // The read end is for socketWait, the write end for wakerSignal.
    waitHandle = fds[0];
    wakeHandle = fds[1];
    return true;
}

// Nothing here reads the byte back, so a signal sent before the wait begins is not lost, and later
// waits on the same waker return at once too.
void wakerSignal(intptr_t, intptr_t wakeHandle) {
    // One byte into an empty pipe never waits.
    char byte = 1;
    while (::write(fdOf(wakeHandle), &byte, 1) < 0 && errno == EINTR) {
    }
}

void wakerClose(intptr_t waitHandle, intptr_t wakeHandle) {
    ::close(fdOf(waitHandle));
    ::close(fdOf(wakeHandle));
}

} // namespace detail

} // namespace plat::os
