// Internal to platform/os: the pieces of the BSD socket interface that
// POSIX and Windows Sockets share to the letter (IPv4 socket addresses,
// the list getaddrinfo answers, getsockname). Included only by
// posix/socket.cpp and win32/socket.cpp, after their own system headers,
// which declare these names (and socklen_t) for each system.
#pragma once

#include <cstdint>
#include <cstring>

namespace plat::os::detail::bsd {

inline struct sockaddr_in ipv4Address(uint32_t addressNetworkOrder, uint16_t port) {
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressNetworkOrder;
    return sa;
}

// What getaddrinfo is asked for: IPv4 stream addresses.
inline struct addrinfo ipv4StreamHints() {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
}

// The first IPv4 address of a getaddrinfo answer (which it frees); false
// when it holds none.
inline bool takeFirstIPv4(struct addrinfo* found, uint32_t& addressNetworkOrder) {
    bool ok = false;
    for (struct addrinfo* ai = found; ai && !ok; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
            addressNetworkOrder = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
            ok = true;
        }
    }
    if (found) ::freeaddrinfo(found);
    return ok;
}

// The socket's own IPv4 address and port; false when it has none.
template <typename NativeSocket>
bool localIPv4(NativeSocket s, uint32_t& addressNetworkOrder, uint16_t& port) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return false;
    addressNetworkOrder = sa.sin_addr.s_addr;
    port = ntohs(sa.sin_port);
    return true;
}

// The IPv4 address of the socket's peer; false when it has none.
template <typename NativeSocket>
bool peerIPv4(NativeSocket s, uint32_t& addressNetworkOrder) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (::getpeername(s, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return false;
    addressNetworkOrder = sa.sin_addr.s_addr;
    return true;
}

} // namespace plat::os::detail::bsd
