// What Socket and SocketWaker do alike on both builds: ownership of the
// descriptor, argument checks, dotted address parsing, the retries of
// interrupted calls and the loops that send or receive a whole run of
// bytes. The system calls themselves sit behind socket_system.h.
#include "platform/os/socket.h"

#include <cstring>

#include "platform/os/socket_system.h"

namespace plat::os {

namespace {

using detail::kNoSocket;
using detail::SocketFault;

// A dotted IPv4 address: four decimal parts of 0 to 255, no sign, no
// blank, no leading zero. The four bytes land in memory in their order
// (network byte order).
bool parseDottedIPv4(std::string_view text, uint32_t& addressNetworkOrder) {
    unsigned char bytes[4];
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        size_t digits = pos - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
        bytes[part] = static_cast<unsigned char>(value);
    }
    if (pos != text.size()) return false;
    std::memcpy(&addressNetworkOrder, bytes, 4);
    return true;
}

// The next connection on a listening socket; kNoSocket with err set on
// failure. With a waker (wake not kNoSocket) it first waits for the
// connection or the wake, and answers kNoSocket with err 0 once woken.
// Interrupted calls and clients that left before they were accepted are
// passed over.
intptr_t acceptNext(intptr_t listener, intptr_t wake, const std::atomic<bool>* woken, int& err, uint32_t& peer) {
    for (;;) {
        if (wake != kNoSocket) {
            if (woken->load()) {
                err = 0;
                return kNoSocket;
            }
            int r = detail::socketWait(listener, wake, -1, err);
            if (r < 0) return kNoSocket;
            if (r & detail::kWaitWoken) {
                err = 0;
                return kNoSocket;
            }
            if (!(r & detail::kWaitReadable)) continue;
        }
        int e = 0;
        intptr_t s = detail::socketAccept(listener, e, peer);
        if (s != kNoSocket) return s;
        if (detail::socketInterrupted(e) || detail::socketClientGaveUp(e)) continue;
        err = e;
        return kNoSocket;
    }
}

// Argument checks: true (with the fault as the error) when the socket is
// not open, or already open.
bool notOpen(intptr_t fd, int& lastError) {
    if (fd != kNoSocket) return false;
    lastError = detail::socketFaultCode(SocketFault::NotOpen);
    return true;
}

bool alreadyOpen(intptr_t fd, int& lastError) {
    if (fd == kNoSocket) return false;
    lastError = detail::socketFaultCode(SocketFault::AlreadyOpen);
    return true;
}

// Takes a socket just opened (or the error of the attempt).
bool adopt(intptr_t opened, int err, intptr_t& fd, int& lastError) {
    if (opened == kNoSocket) {
        lastError = err;
        return false;
    }
    fd = opened;
    lastError = 0;
    return true;
}

} // namespace

// ---- SocketWaker ----

SocketWaker::~SocketWaker() { close(); }

bool SocketWaker::open() {
    if (alreadyOpen(waitHandle_, lastError_)) return false;
    int err = 0;
    if (!detail::wakerOpen(waitHandle_, wakeHandle_, err)) {
        waitHandle_ = kNoSocket;
        wakeHandle_ = kNoSocket;
        lastError_ = err;
        return false;
    }
    woken_ = false;
    lastError_ = 0;
    return true;
}

void SocketWaker::wake() {
    if (!isOpen()) return;
    // Only the first wake writes: the waiting side never drains the handle.
    if (!woken_.exchange(true)) detail::wakerSignal(waitHandle_, wakeHandle_);
}

void SocketWaker::close() {
    if (!isOpen()) return;
    detail::wakerClose(waitHandle_, wakeHandle_);
    waitHandle_ = kNoSocket;
    wakeHandle_ = kNoSocket;
    woken_ = false;
}

// ---- Socket ----

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept
    : fd_(other.fd_), lastError_(other.lastError_), peerIPv4_(other.peerIPv4_), noDelay_(other.noDelay_) {
    other.fd_ = kNoSocket;
    other.peerIPv4_ = 0;
    other.noDelay_ = false;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        lastError_ = other.lastError_;
        peerIPv4_ = other.peerIPv4_;
        noDelay_ = other.noDelay_;
        other.fd_ = kNoSocket;
        other.peerIPv4_ = 0;
        other.noDelay_ = false;
    }
    return *this;
}

bool Socket::valid() const { return fd_ != kNoSocket; }

std::string Socket::errorText(int code) { return detail::socketErrorText(code); }

bool Socket::resolveIPv4(std::string_view host, uint32_t& addressNetworkOrder) {
    if (parseDottedIPv4(host, addressNetworkOrder)) return true;
    if (host.empty()) return false;
    return detail::socketLookupIPv4(std::string(host), addressNetworkOrder);
}

bool Socket::connectIPv4(uint32_t addressNetworkOrder, uint16_t port) {
    if (alreadyOpen(fd_, lastError_)) return false;
    int err = 0;
    intptr_t opened = detail::socketOpenConnected(addressNetworkOrder, port, err);
    return adopt(opened, err, fd_, lastError_);
}

bool Socket::connectTcp(std::string_view host, uint16_t port) {
    if (alreadyOpen(fd_, lastError_)) return false;
    uint32_t addr = 0;
    if (!resolveIPv4(host, addr)) {
        lastError_ = detail::socketFaultCode(SocketFault::HostNotFound);
        return false;
    }
    return connectIPv4(addr, port);
}

long Socket::sendSome(const void* data, size_t len, bool nonBlocking) {
    if (notOpen(fd_, lastError_)) return -1;
    for (;;) {
        int err = 0;
        long n = detail::socketSend(fd_, data, len, nonBlocking, err);
        if (n >= 0) return n;
        if (detail::socketInterrupted(err)) continue;
        if (nonBlocking && detail::socketWouldBlock(err)) return 0;
        lastError_ = err;
        return -1;
    }
}

bool Socket::sendAll(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        long n = sendSome(p, len);
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

long Socket::recvSome(void* data, size_t len) {
    if (notOpen(fd_, lastError_)) return -1;
    for (;;) {
        int err = 0;
        long n = detail::socketRecv(fd_, data, len, err);
        if (n >= 0) return n;
        if (detail::socketInterrupted(err)) continue;
        lastError_ = err;
        return -1;
    }
}

bool Socket::recvAll(void* data, size_t len) {
    char* p = static_cast<char*>(data);
    while (len > 0) {
        long n = recvSome(p, len);
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void Socket::close() {
    if (valid()) {
        detail::socketClose(fd_);
        fd_ = kNoSocket;
        peerIPv4_ = 0;
        noDelay_ = false;
    }
}

uint32_t Socket::localIPv4() const {
    uint32_t addr = 0;
    uint16_t port = 0;
    return valid() && detail::socketLocalIPv4(fd_, addr, port) ? addr : 0;
}

uint32_t Socket::peerIPv4() const {
    if (peerIPv4_ != 0 && valid()) return peerIPv4_; // known from the accept
    uint32_t addr = 0;
    return valid() && detail::socketPeerIPv4(fd_, addr) ? addr : 0;
}

uint16_t Socket::localPort() const {
    uint32_t addr = 0;
    uint16_t port = 0;
    return valid() && detail::socketLocalIPv4(fd_, addr, port) ? port : 0;
}

bool Socket::waitReadable(int timeoutMs) {
    if (notOpen(fd_, lastError_)) return false;
    int err = 0;
    int r = detail::socketWait(fd_, kNoSocket, timeoutMs, err);
    if (r < 0) {
        lastError_ = err;
        return false;
    }
    return (r & detail::kWaitReadable) != 0;
}

bool Socket::setNoDelay(bool on) {
    if (notOpen(fd_, lastError_)) return false;
    int err = 0;
    if (!detail::socketSetNoDelay(fd_, on, err)) {
        lastError_ = err;
        return false;
    }
    noDelay_ = on;
    return true;
}

bool Socket::noDelay() const { return valid() && detail::socketNoDelay(fd_); }

bool Socket::listenTcp(std::string_view address, uint16_t port, int backlog) {
    if (alreadyOpen(fd_, lastError_)) return false;
    uint32_t addr = 0; // every interface
    if (!address.empty() && !parseDottedIPv4(address, addr)) {
        lastError_ = detail::socketFaultCode(SocketFault::BadAddress);
        return false;
    }
    int err = 0;
    intptr_t opened = detail::socketOpenListening(addr, port, backlog, err);
    return adopt(opened, err, fd_, lastError_);
}

bool Socket::openPair(Socket& first, Socket& second) {
    if (alreadyOpen(first.fd_, first.lastError_) || alreadyOpen(second.fd_, second.lastError_)) return false;
    intptr_t a = kNoSocket;
    intptr_t b = kNoSocket;
    int err = 0;
    if (!detail::socketOpenPair(a, b, err)) {
        first.lastError_ = second.lastError_ = err;
        return false;
    }
    first.fd_ = a;
    second.fd_ = b;
    first.lastError_ = second.lastError_ = 0;
    return true;
}

Socket Socket::accept() {
    Socket out;
    if (notOpen(fd_, lastError_)) return out;
    out.fd_ = acceptNext(fd_, kNoSocket, nullptr, lastError_, out.peerIPv4_);
    takeListenerOptions(out);
    return out;
}

Socket Socket::accept(SocketWaker& waker) {
    Socket out;
    if (notOpen(fd_, lastError_) || notOpen(waker.waitHandle_, lastError_)) return out;
    out.fd_ = acceptNext(fd_, waker.waitHandle_, &waker.woken_, lastError_, out.peerIPv4_);
    takeListenerOptions(out);
    return out;
}

void Socket::takeListenerOptions(Socket& accepted) const {
    if (!accepted.valid() || !noDelay_) return;
    if (detail::socketAcceptInheritsNoDelay())
        accepted.noDelay_ = true;
    else
        accepted.setNoDelay();
}

void Socket::shutdownBoth() {
    if (valid()) detail::socketShutdownBoth(fd_);
}

} // namespace plat::os
