// POSIX implementation of the local server's system services (system.h):
// BSD sockets with MSG_NOSIGNAL and EINTR retries, a self-pipe to wake a
// blocked accept, and fork/exec for the tests that run the built program.
#include "devserver/system.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace devsrv::sys {

namespace {

// Resetting the descriptor to -1 makes a second call harmless; the kernel may already have given
// the old number to another file.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Resolves an IPv4 address in dotted form or a host name with an IPv4
// address; false when neither.
bool resolveIpv4(std::string_view address, in_addr& out) {
    std::string text(address);
    if (inet_pton(AF_INET, text.c_str(), &out) == 1)
        return true;
    addrinfo hints{};
    // Asking for AF_INET only is what makes the cast to sockaddr_in below valid. The first address
    // found is used, copied out before the list is freed.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Deadlines use this clock because setting the system time does not move it. 12 s and 345678901 ns
// give 12345.
int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// ---- Connection ----

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// send may take only part: of 10 bytes it may accept 6, and the loop goes on with the last 4.
// False can come after part has gone out, so the message cannot simply be sent again on this
// connection.
bool Connection::sendAll(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

long Connection::recvSome(void* data, size_t len) {
    for (;;) {
        ssize_t n = ::recv(fd_, data, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : long(n);
    }
}

bool Connection::recvAll(void* data, size_t len) {
    char* p = static_cast<char*>(data);
    while (len > 0) {
        long n = recvSome(p, len);
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

// End of stream and socket errors also count as readable, and the next receive reports them. A
// negative timeout waits without limit.
bool Connection::waitReadable(int timeoutMs) {
    pollfd pfd{fd_, POLLIN, 0};
    for (;;) {
        int r = ::poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Ends the traffic but keeps the descriptor, so a thread blocked in recvSome wakes while the
// number cannot yet be reused.
void Connection::shutdownBoth() {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void Connection::shutdownSend() {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

void Connection::close() { closeFd(fd_); }

Connection connectTcp(std::string_view address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (!resolveIpv4(address, sa.sin_addr))
        return Connection();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return Connection();
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
            break;
        if (errno == EINTR)
            continue;
        ::close(fd);
        return Connection();
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Connection(fd);
}

// ---- Listener ----

Listener::~Listener() {
    // close only wakes accept; release then closes the descriptors it polls, so the accepting
    // thread must have left accept before release runs.
    close();
    release();
}

void Listener::release() {
    closeFd(fd_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
}

// On false, error_ holds the reason and fd_ is -1, so accept returns at once. Port 0 lets the
// kernel choose a free port, which boundPort then tells.
bool Listener::open(std::string_view address, uint16_t port, int backlog) {
    release();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (!resolveIpv4(address, sa.sin_addr)) {
        error_ = "not an IPv4 address or host name: " + std::string(address);
        return false;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) {
        error_ = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error_ = "cannot bind " + std::string(address) + ":" + std::to_string(port) + ": " +
                 std::strerror(errno);
        closeFd(fd_);
        return false;
    }
    if (::listen(fd_, backlog) != 0) {
        error_ = std::string("cannot listen: ") + std::strerror(errno);
        closeFd(fd_);
        return false;
    }
    return true;
}

std::string Listener::boundAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return text;
}

uint16_t Listener::boundPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

// Waits without a time limit for a client or the wake pipe. An empty Connection means that the
// listener is closed or has failed.
Connection Listener::accept() {
    for (;;) {
        if (fd_ < 0)
            return Connection();
        pollfd pfds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int r = ::poll(pfds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Connection();
        }
        // Tested before the listening socket, so closing wins over a waiting client. The byte is
        // never read, so later calls return here too.
        if (pfds[1].revents != 0)
            return Connection(); // woken by close()
        if (pfds[0].revents & (POLLERR | POLLNVAL))
            return Connection();
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A client that gave up between poll and accept, or a signal:
            // wait for the next one.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN ||
                errno == EWOULDBLOCK || errno == EPROTO)
                continue;
            return Connection();
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return Connection(fd);
    }
}

void Listener::close() {
    // Only the wake byte is written here; the accepting thread sees it and
    // returns. The listening socket itself is closed by release(), so no
    // descriptor is closed while another thread may still poll it.
    if (wakeWrite_ >= 0) {
        char byte = 1;
        while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
        }
        closeFd(wakeWrite_);
    }
}

// ---- ChildProcess ----

ChildProcess::~ChildProcess() {
    // A set exitCode_ means the child has been collected and its pid may belong to another
    // process, so it is not signalled. After SIGKILL, waitpid collects the child so that no zombie
    // remains.
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeFd(outFd_);
}

// True means only that the fork worked: a program that cannot be executed shows as exit code 127
// from wait. execve does not search PATH, so program must be a path.
bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv) {
    // Everything the child needs is built before fork: between fork and
    // exec only async-signal-safe calls are made.
    std::vector<std::string> argStore;
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once argStore is complete, because adding to it could move the
    // strings they point into.
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; e && *e; ++e)
        envStore.emplace_back(*e);
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC closes both pipe ends at exec; the copy that dup2 puts on standard output does not
    // carry the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The write end is closed in the parent by now; while it was open, readLine could not see the
    // end of the child's output.
    pid_ = pid;
    outFd_ = pipeFds[0];
    return true;
}

// Bytes after the newline wait in pending_: from "ready\nport 5" this call returns "ready" and
// keeps "port 5" for the next.
std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
    int64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (outFd_ < 0)
            return std::nullopt;
        // Recomputed on every pass, so pieces of a line do not extend the wait: of 1000 ms, data
        // after 300 leaves 700.
        int64_t left = deadline - monotonicMs();
        if (left <= 0)
            return std::nullopt;
        pollfd pfd{outFd_, POLLIN, 0};
        int r = ::poll(&pfd, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        char buf[512];
        ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            closeFd(outFd_);
            continue;
        }
        pending_.append(buf, size_t(n));
    }
}

// pid_ must be positive, since kill treats 0 and negative values as groups of processes. The
// signal only asks; wait collects the exit.
bool ChildProcess::terminate() { return pid_ > 0 && !exitCode_ && ::kill(pid_, SIGTERM) == 0; }

bool ChildProcess::interrupt() { return pid_ > 0 && !exitCode_ && ::kill(pid_, SIGINT) == 0; }

// A child can be collected only once, so its code is kept and returned by later calls. The result
// is empty when the child is still running at the deadline.
std::optional<int> ChildProcess::wait(int timeoutMs) {
    if (exitCode_ || pid_ <= 0)
        return exitCode_;
    int64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A death by signal is reported as a shell does: SIGTERM, number 15, gives 143, while
            // a plain exit with 3 gives 3.
            if (WIFEXITED(status))
                exitCode_ = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                exitCode_ = 128 + WTERMSIG(status);
            else
                exitCode_ = -1;
            return exitCode_;
        }
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (monotonicMs() >= deadline)
            return std::nullopt;
        // waitpid has no timeout of its own, so the child is looked at again after a pause of 5
        // ms.
        timespec pause{0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace devsrv::sys
