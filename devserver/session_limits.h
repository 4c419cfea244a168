// What keeps one client from holding the local server's resources without
// end: the silence watch of a connection (how long the server waits for
// its next frame before it ends the session) and the login throttle (how
// long a login from a source with recent failed logins waits before its
// password is checked).
//
// The server's watch thread (server.cpp) looks at every connection's watch
// a few times a second and shuts down the socket of one whose deadline has
// passed; its session thread then sees the connection closed and ends as
// for any closed connection, releasing its locks and semaphores. A session
// arms its watch only while it waits for a frame: a request being served
// is never cut.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace devsrv {

// An IPv4 address (network byte order: its bytes in memory in their order)
// in dotted form.
std::string dottedIPv4(uint32_t addressNetworkOrder);

// The deadline of one connection, in milliseconds of plat::os::tickMs();
// 0 while none is armed.
class SilenceWatch {
public:
    // Arms the watch: the connection is ended unless a frame arrives
    // within timeoutMs from now. why names the wait in the log line.
    void arm(uint64_t timeoutMs, const char* why);
    // Arms it for an absolute deadline (the end of the login time).
    void armUntil(uint64_t deadlineMs, const char* why);
    void disarm() { deadlineMs_.store(0); }
    // Whether expired() ended the connection.
    bool fired() const { return fired_.load(); }
    // True once, when the deadline has passed at nowMs: the caller ends
    // the connection; why() then says what it waited for.
    bool expired(uint64_t nowMs);
    const char* why() const { return why_.load(); }

private:
    std::atomic<uint64_t> deadlineMs_{0};
    std::atomic<const char*> why_{""};
    std::atomic<bool> fired_{false};
};

// Failed logins per source address. A login from a source whose last
// logins failed waits for its turn before its password is checked: the
// turns of one source are spaced by a delay that doubles with each
// failure in a row (from baseMs up to maxMs), so parallel connections of
// one source gain nothing. A failure is answered no sooner than baseMs
// after the check, also on a source's first failure. A success clears the
// source; a source quiet for kForgetMs is forgotten.
class LoginThrottle {
public:
    LoginThrottle(uint32_t baseMs, uint32_t maxMs) : baseMs_(baseMs), maxMs_(maxMs) {}

    // Waits for the source's turn; answers the milliseconds waited, -1
    // when the server stops meanwhile, or kNoTurn at once (nothing taken)
    // when the turn is more than maxWaitMs away: a queue of attempts that
    // could not be checked before their login time ends takes no turns
    // from the logins after it.
    int64_t awaitTurn(uint32_t source, uint64_t maxWaitMs);
    static constexpr int64_t kNoTurn = -2;
    // Records the outcome of the check made after awaitTurn; a failure
    // answers the delay the source's next login waits for (and waits the
    // base delay before it returns, unless the server stops).
    uint32_t recordFailure(uint32_t source);
    void recordSuccess(uint32_t source);
    // Wakes every waiting login; later ones no longer wait, until resume().
    void stop();
    void resume();

    static constexpr uint64_t kForgetMs = 10 * 60 * 1000;

private:
    struct Source {
        uint32_t failures = 0;   // in a row
        uint64_t nextTurnMs = 0; // the earliest the next check may run
        uint64_t lastMs = 0;
    };
    uint32_t delayFor(uint32_t failures) const;
    // Waits until untilMs or the stop; false on the stop. lock holds mutex_.
    bool sleepUntil(std::unique_lock<std::mutex>& lock, uint64_t untilMs);
    void forgetQuiet(uint64_t nowMs);

    const uint32_t baseMs_;
    const uint32_t maxMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint32_t, Source> sources_;
    bool stopping_ = false;
};

} // namespace devsrv
