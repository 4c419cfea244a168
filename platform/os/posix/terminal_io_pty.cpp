// The pseudo-terminal test helper on POSIX: posix_openpt for the pair, a
// thread that drains the master side so the slave's writes never block, and
// dup2 to lend the slave to standard input and output.
#include "platform/os/terminal_io_pty.h"
#include <algorithm>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace plat::os {

// Creates a terminal pair, lends the slave to standard input and output, and keeps the master, so
// that send acts as typed keys and output returns what was written to the screen. open comes
// first, since it makes both descriptors and starts the thread that collects from the master;
// attachStdio fails without it. That thread shares the collected text with callers under the
// mutex, while the stop flag and the time of the last output are atomics. A descriptor of -1 means
// not held.
struct PseudoTerminal::State {
    int master = -1;
    int slave = -1;
    int savedIn = -1;
    int savedOut = -1;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex m;
    std::string out;
    std::atomic<long long> lastOutputMs{0};
};

namespace {
// A steady clock, so setting the system time cannot stretch or cut short a wait.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

PseudoTerminal::PseudoTerminal() : s_(std::make_unique<State>()) {}

PseudoTerminal::~PseudoTerminal() {
    detachStdio();
    // The thread is joined before the master is closed, because it keeps polling that descriptor
    // and the number could be reused.
    s_->stop = true;
    if (s_->reader.joinable()) {
        s_->reader.join();
    }
    if (s_->slave >= 0) {
        ::close(s_->slave);
    }
    if (s_->master >= 0) {
        ::close(s_->master);
    }
}

bool PseudoTerminal::open() {
    int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) {
        return false;
    }
    // Both steps have to succeed before the slave can be opened by name.
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
        ::close(m);
        return false;
    }
    const char* name = ::ptsname(m);
    int sl = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
    if (sl < 0) {
        ::close(m);
        return false;
    }
    s_->master = m;
    s_->slave = sl;
    // The thread holds the heap-allocated State, not this object; the destructor joins it before
    // State is freed.
    State* st = s_.get();
    st->reader = std::thread([st] {
        char buf[4096];
        while (!st->stop) {
            struct pollfd p;
            p.fd = st->master;
            p.events = POLLIN;
            p.revents = 0;
            // The 20 ms limit bounds how long a stop goes unnoticed when nothing is written.
            int r = ::poll(&p, 1, 20);
            if (r <= 0) {
                continue;
            }
            ssize_t n = ::read(st->master, buf, sizeof buf);
            if (n <= 0) {
                // After a hang-up poll returns at once every time; the pause keeps the loop from
                // spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            std::lock_guard<std::mutex> lock(st->m);
            st->out.append(buf, static_cast<size_t>(n));
            st->lastOutputMs = nowMs();
        }
    });
    return true;
}

bool PseudoTerminal::attachStdio() {
    // savedIn also marks the attached state: a second attach would save the slave as the original
    // and lose the real descriptors.
    if (s_->slave < 0 || s_->savedIn >= 0) {
        return false;
    }
    std::fflush(stdout); // what the process printed so far stays where it was going
    s_->savedIn = ::dup(STDIN_FILENO);
    s_->savedOut = ::dup(STDOUT_FILENO);
    return ::dup2(s_->slave, STDIN_FILENO) >= 0 && ::dup2(s_->slave, STDOUT_FILENO) >= 0;
}

void PseudoTerminal::detachStdio() {
    // Flushed while standard output is still the slave, so buffered text reaches the terminal and
    // not the original output.
    std::fflush(stdout);
    if (s_->savedIn >= 0) {
        ::dup2(s_->savedIn, STDIN_FILENO);
        ::close(s_->savedIn);
        s_->savedIn = -1;
    }
    if (s_->savedOut >= 0) {
        ::dup2(s_->savedOut, STDOUT_FILENO);
        ::close(s_->savedOut);
        s_->savedOut = -1;
    }
}

// The slave's settings are those changed through descriptor 0 while attached. Without a slave this
// is false, so waitEchoOff returns true at once.
bool PseudoTerminal::echoOn() const {
    struct termios t;
    if (s_->slave < 0 || ::tcgetattr(s_->slave, &t) != 0) {
        return false;
    }
    return (t.c_lflag & ECHO) != 0;
}

bool PseudoTerminal::waitEchoOff(int waitMs) const {
    long long end = nowMs() + waitMs;
    while (echoOn()) {
        if (nowMs() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A write may take only part of the bytes, hence the loop; an error drops the rest silently.
void PseudoTerminal::send(std::string_view bytes) {
    size_t done = 0;
    while (s_->master >= 0 && done < bytes.size()) {
        ssize_t n = ::write(s_->master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

std::string PseudoTerminal::output(int settleMs) {
    // Settled once nothing arrived for settleMs, counted from this call at
    // the earliest: what the slave side wrote just before may still be on
    // its way to the collecting thread.
    const long long called = nowMs();
    // At most 200 pauses of 10 ms, so steady output cannot hold the caller much beyond two
    // seconds. With settleMs 50 and the last bytes arriving 30 ms after the call, it returns after
    // about 80 ms.
    for (int i = 0; i < 200; ++i) {
        if (nowMs() - std::max<long long>(s_->lastOutputMs, called) >= settleMs) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(s_->m);
    // A copy of everything collected since open; nothing is cleared, so later calls include
    // earlier text.
    return s_->out;
}

// Closes only the master, so the slave's user meets a vanished terminal. Text collected so far
// stays readable through output, and send does nothing from then on.
void PseudoTerminal::hangUp() {
    s_->stop = true;
    if (s_->reader.joinable()) {
        s_->reader.join();
    }
    if (s_->master >= 0) {
        ::close(s_->master);
        s_->master = -1;
    }
}

} // namespace plat::os
