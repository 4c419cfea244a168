// What Socket does alike on both builds: ownership of the descriptor and
// the loops that send or receive a whole run of bytes.
#include "platform/os/socket.h"

namespace plat::os {

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_), lastError_(other.lastError_) { other.fd_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        lastError_ = other.lastError_;
        other.fd_ = -1;
    }
    return *this;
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

} // namespace plat::os
