// The operating-system services of the local server: TCP sockets and, for
// the tests that run the built program, starting a child process with a
// pipe on its standard output and sending it a signal.
//
// Every POSIX call of the server core sits in system.cpp; the rest of the
// server (and its tests) uses only these small classes. Sockets are
// blocking; a Listener can be woken from another thread by close(), and a
// Connection by shutdownBoth(), which is how the server stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devsrv::sys {

// One connected TCP stream. Sends never raise SIGPIPE; interrupted calls
// are retried. Move-only; the destructor closes the socket.
class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection();
    Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Sends all bytes; false on failure.
    bool sendAll(const void* data, size_t len);
    // Receives exactly len bytes; false at end of stream or on failure.
    bool recvAll(void* data, size_t len);
    // Receives up to len bytes: the count, 0 at end of stream, -1 on failure.
    long recvSome(void* data, size_t len);
    // Waits until data or end of stream can be read, at most timeoutMs
    // (negative: without limit). False on time-out.
    bool waitReadable(int timeoutMs);
    // Shuts both directions so that a receive blocked in another thread
    // returns; the socket stays open until close() or destruction.
    void shutdownBoth();
    // Shuts down the sending side only (the peer then reads end of stream).
    void shutdownSend();
    void close();

private:
    int fd_ = -1;
};

// Connects to an IPv4 address in dotted form; an invalid connection on
// failure (used by the tests' raw client).
Connection connectTcp(std::string_view address, uint16_t port);

// A listening TCP socket. accept() blocks until a client connects or
// another thread calls close().
class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds to an IPv4 address (dotted form, or a host name that resolves
    // to one) and a port (0: any free port) and listens. On failure the
    // answer is false and error() says why.
    bool open(std::string_view address, uint16_t port, int backlog = 16);
    // The bound address in dotted form and the bound port.
    std::string boundAddress() const;
    uint16_t boundPort() const;
    // The next connection; an invalid one once close() was called or on a
    // failure of the listening socket.
    Connection accept();
    // Wakes a blocked accept(); from then on accept() answers an invalid
    // connection. Safe to call from any thread, and more than once.
    void close();
    // Closes the listening socket, so that connections still waiting in
    // its queue are refused. Only once no thread is in accept().
    void release();
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    int wakeRead_ = -1;   // self-pipe: close() writes a byte to wake accept()
    int wakeWrite_ = -1;
    std::string error_;
};

// A child program with its standard output on a pipe (the tests that run
// the built server use it). The destructor kills a child still running.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with the arguments (no shell) and the caller's
    // environment plus the given NAME=VALUE entries.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {});
    // The next line of the child's standard output without its newline;
    // nullopt at end of output or when nothing complete came in timeoutMs.
    std::optional<std::string> readLine(int timeoutMs);
    // Sends SIGTERM (terminate) or SIGINT (interrupt).
    bool terminate();
    bool interrupt();
    // Waits at most timeoutMs for the end: the exit code, 128 + the signal
    // number when a signal ended it, nullopt on time-out.
    std::optional<int> wait(int timeoutMs);

private:
    int pid_ = -1;
    int outFd_ = -1;
    std::string pending_;
    std::optional<int> exitCode_;
};

} // namespace devsrv::sys
