// A blocking stream socket (Windows Sockets or BSD sockets). No time-outs:
// a receive waits until data, end of stream or failure. Sends never raise
// SIGPIPE. Interrupted calls are retried.
//
// One thread may send while another receives on the same socket, and any
// thread may call shutdownBoth() to wake a blocked receive; close() must
// not race with a call in progress on another thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::os {

class Socket;

// Wakes a thread that waits in Socket::accept(SocketWaker&), from any
// thread (POSIX: a pipe; Windows: a loopback datagram socket that sends a
// byte to itself, so the socket layer must be started). Once woken it
// stays woken until closed.
class SocketWaker {
public:
    SocketWaker() = default;
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;

    // Creates what the wake travels through; false when the system
    // refuses (lastError() says why) or when it is already open.
    bool open();
    bool isOpen() const { return waitHandle_ != -1; }
    // Wakes the waiting accept (or the next one). Safe from any thread and
    // more than once; does nothing when not open.
    void wake();
    bool woken() const { return woken_.load(); }
    // Releases it; only once no thread waits on it. It can be opened again.
    void close();
    int lastError() const { return lastError_; }

private:
    friend class Socket;
    intptr_t waitHandle_ = -1; // what the accept waits on
    intptr_t wakeHandle_ = -1; // what wake() writes to (POSIX)
    std::atomic<bool> woken_{false};
    int lastError_ = 0;
};

// Starts and ends the socket layer (WSAStartup asking for Windows Sockets
// 1.1, and WSACleanup; nothing on POSIX). Starts and stops nest: the layer
// is released by the stop that matches the first start. False when the
// layer cannot be started.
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

    // Takes host as a dotted IPv4 address; when it is not one, resolves it
    // as a host name and answers its first IPv4 address. The address is
    // given in network byte order (its four bytes in memory are the
    // address's bytes). False when the name does not resolve.
    static bool resolveIPv4(std::string_view host, uint32_t& addressNetworkOrder);
    // Creates a TCP stream socket and connects it to the address (network
    // byte order) and port (host order); no socket options are set. False
    // when a socket is already open here (which then stays untouched), or
    // when creating or connecting fails (then no socket is left open).
    bool connectIPv4(uint32_t addressNetworkOrder, uint16_t port);
    // resolveIPv4, then connectIPv4.
    bool connectTcp(std::string_view host, uint16_t port);

    // Sends some bytes; answers the count sent, or -1 on failure.
    // nonBlocking never changes the socket's mode and answers 0 when the
    // send would wait. POSIX: the per-call flag MSG_DONTWAIT. Windows has
    // no per-call flag; the send goes out only when select() with a zero
    // time-out reports the socket writable (with room in its send buffer, a
    // small send then completes without waiting), and otherwise answers 0.
    // Changing the socket to non-blocking mode instead would make a receive
    // that another thread starts meanwhile fail.
    long sendSome(const void* data, size_t len, bool nonBlocking = false);
    // Sends all bytes; false on failure.
    bool sendAll(const void* data, size_t len);
    // Receives up to len bytes; 0 at end of stream, -1 on failure.
    long recvSome(void* data, size_t len);
    // Receives exactly len bytes; false on end of stream or failure.
    bool recvAll(void* data, size_t len);
    // Closes the socket (no shutdown first; see shutdownBoth).
    void close();
    // The system's error code of the last failed call (errno or
    // WSAGetLastError()); 0 when none failed.
    int lastError() const { return lastError_; }
    // The system's text for lastError() (or for any such code).
    std::string lastErrorText() const { return errorText(lastError_); }
    static std::string errorText(int code);

    // Waits at most timeoutMs (negative: without limit) until a receive
    // (or, on a listening socket, an accept) would not wait: data, end of
    // stream, a failure or a connection. False on time-out or failure.
    bool waitReadable(int timeoutMs);
    // Turns the sending delay of small segments off (TCP_NODELAY), so that
    // each frame leaves at once. False on failure. On a listening socket it
    // holds for the connections it accepts as well (where the system
    // copies the option to them, accept costs no further call for it).
    bool setNoDelay(bool on = true);
    // Whether the delay is off (TCP_NODELAY), as the system reports it.
    bool noDelay() const;

    // The local IPv4 address of the connected socket in network byte order;
    // 0 when no socket is open or it has no IPv4 address.
    uint32_t localIPv4() const;
    // The connected peer's IPv4 address in network byte order; 0 when no
    // socket is open or its peer has no IPv4 address. A socket from
    // accept() knows it from there and asks the system no more.
    uint32_t peerIPv4() const;

    // Two sockets connected to each other, each end a stream like a TCP
    // connection's (no TCP options: setNoDelay may fail on them). False,
    // with nothing opened, when the system refuses or either is already
    // open. For a peer in the same process.
    static bool openPair(Socket& first, Socket& second);

    // Server side (the tests' scripted server and the devserver use these).
    // An empty address or "0.0.0.0" listens on every interface; port 0 picks
    // a free port (see localPort).
    bool listenTcp(std::string_view address, uint16_t port, int backlog = 16);
    uint16_t localPort() const;
    // Waits for a connection; an invalid socket on failure.
    Socket accept();
    // The same, but also returns (an invalid socket, lastError() 0) once
    // waker is woken, from before or during the wait. A client that gave
    // up before it was accepted is skipped.
    Socket accept(SocketWaker& waker);
    // Shuts both directions so a blocked receive returns.
    void shutdownBoth();

private:
    // What an accepted socket takes from its listener: no-delay.
    void takeListenerOptions(Socket& accepted) const;

    intptr_t fd_ = -1;
    int lastError_ = 0;
    uint32_t peerIPv4_ = 0; // the peer given by accept(); 0: ask the system
    bool noDelay_ = false;  // set on by setNoDelay (on a listener: for what it accepts)
};

} // namespace plat::os
