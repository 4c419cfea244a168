// The silence watch and the login throttle of the local server (see
// session_limits.h).
#include "devserver/session_limits.h"

#include <algorithm>
#include <chrono>

#include "platform/os/clock.h"

namespace devsrv {

std::string dottedIPv4(uint32_t addressNetworkOrder) {
    // The bytes are read in memory order, so no swap is needed on any host: 7F 00 00 01 gives
    // 127.0.0.1.
    const auto* b = reinterpret_cast<const unsigned char*>(&addressNetworkOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// ---- SilenceWatch ----

void SilenceWatch::arm(uint64_t timeoutMs, const char* why) { armUntil(plat::os::tickMs() + timeoutMs, why); }

void SilenceWatch::armUntil(uint64_t deadlineMs, const char* why) {
    // The reason is stored before the deadline, so a watcher that sees the new deadline does not
    // read the reason of an earlier wait.
    why_.store(why);
    // 0 means not armed, so a deadline of 0 is raised to 1 and still expires.
    deadlineMs_.store(std::max<uint64_t>(deadlineMs, 1));
}

bool SilenceWatch::expired(uint64_t nowMs) {
    uint64_t deadline = deadlineMs_.load();
    if (deadline == 0 || nowMs < deadline)
        return false;
    // Only one caller ends the connection, even when the session re-arms
    // meanwhile.
    if (!deadlineMs_.compare_exchange_strong(deadline, 0))
        return false;
    fired_.store(true);
    return true;
}

// ---- LoginThrottle ----

uint32_t LoginThrottle::delayFor(uint32_t failures) const {
    if (failures == 0)
        return 0;
    uint64_t delay = baseMs_;
    // With a base of 500 and a maximum of 3000, failures 1 to 4 give 500, 1000, 2000 and 3000
    // (4000 cut). Stopping at the maximum also keeps a huge failure count from overflowing the
    // delay.
    for (uint32_t i = 1; i < failures && delay < maxMs_; ++i)
        delay *= 2;
    return uint32_t(std::min<uint64_t>(delay, maxMs_));
}

bool LoginThrottle::sleepUntil(std::unique_lock<std::mutex>& lock, uint64_t untilMs) {
    for (;;) {
        if (stopping_)
            return false;
        const uint64_t now = plat::os::tickMs();
        if (now >= untilMs)
            return true;
        // The wait releases the mutex, so other logins go on meanwhile; the loop checks again
        // because a wake can come early.
        wake_.wait_for(lock, std::chrono::milliseconds(untilMs - now));
    }
}

void LoginThrottle::forgetQuiet(uint64_t nowMs) {
    for (auto it = sources_.begin(); it != sources_.end();) {
        if (nowMs - it->second.lastMs > kForgetMs && it->second.nextTurnMs <= nowMs)
            it = sources_.erase(it);
        else
            ++it;
    }
}

int64_t LoginThrottle::awaitTurn(uint32_t source, uint64_t maxWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t now = plat::os::tickMs();
    forgetQuiet(now);
    auto it = sources_.find(source);
    if (it == sources_.end() || it->second.failures == 0)
        return stopping_ ? -1 : 0;
    Source& src = it->second;
    // Take the next turn and push the one after it back by the delay, so
    // that logins arriving together are checked one delay apart.
    const uint64_t turn = std::max(now, src.nextTurnMs);
    // Checked before anything is stored, so a refused login leaves the queue as it was.
    if (turn - now > maxWaitMs)
        return kNoTurn;
    src.nextTurnMs = turn + delayFor(src.failures);
    src.lastMs = now;
    // Other threads may erase the source while this one sleeps, so src must not be used from here
    // on.
    if (!sleepUntil(lock, turn))
        return -1;
    return int64_t(turn - now);
}

uint32_t LoginThrottle::recordFailure(uint32_t source) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t now = plat::os::tickMs();
    Source& src = sources_[source];
    if (src.failures < UINT32_MAX)
        ++src.failures;
    const uint32_t delay = delayFor(src.failures);
    // The later time wins, so turns already handed to waiting logins are not undone.
    src.nextTurnMs = std::max(src.nextTurnMs, now + delay);
    src.lastMs = now;
    sleepUntil(lock, now + baseMs_);
    return delay;
}

void LoginThrottle::recordSuccess(uint32_t source) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.erase(source);
}

void LoginThrottle::stop() {
    {
        // Setting the flag under the mutex keeps a login from missing the wake between its check
        // of the flag and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

void LoginThrottle::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    sources_.clear();
}

} // namespace devsrv
