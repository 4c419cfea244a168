// Semaphores, sequences, the sessions and the lock lists of the local
// server (see coordination.h for what they share).
//
// REQ_SEMAPHORE (71): paramA the sub-operation (11 lock and wait, 21 lock
//   without waiting, 16 test, 12 free one, 15 free all, 13 status, 14
//   list), the name at 22; yes/no and the status in resultB, the list as
//   resultB names in 64-byte slots from 22.
// REQ_SEQUENCE (76): paramA 1 enter (paramB the places, name at 22; resultB
//   the place granted, 0 none), 2 quit.
// REQ_KILL_SESSION (256) / REQ_KILL_SESSION2 (259): paramA the session
//   number, the first text its user's name (empty: any); resultA 0 ended,
//   1 no such session, 2 the calling session itself.
// REQ_SESSION_NUMBER (257): paramB 1 the latest session of the user named
//   by the first text, 0 the first; resultA 0 and resultB the number, or
//   resultA 1.
// REQ_SESSION_LIST (258): resultA n, n i32 numbers from 22.
// REQ_LOCK_LIST (43): the record numbers locked in the area's table, by
//   every session; REQ_LOCK_LIST_ALL (255): every lock of it (record number,
//   0 for the table lock; the holder's session id; its work-area number).
// REQ_LOCK_INFO (94): whether another session holds the table (paramA 0)
//   or the record at 22 (paramA 1): resultA 1, resultB the holder's session
//   number, at 22 its work-area number and session id, at 26 the date, at
//   35 its user name.
// REQ_LM_TABLE_GLOBAL (74): 1 at 22: the locks of every table are seen by
//   every session of this server.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "devserver/session.h"

namespace devsrv {
namespace {

// Keeps the state that sessions share and answers the requests that read or change it.
// Coordination holds three maps under one mutex: registered sessions, semaphore holders and
// sequence places, all tied to a session by its owner pointer, for which the handlers pass their
// own address. A session is registered with addSession, and removeSession later takes back
// everything it held. Each handler checks its input, makes its Coordination or lock-table call,
// and writes the answer into a reply frame. Record and table locks live in ServerContext under a
// different mutex, so the lock handlers take a copy of them first and look up the holders
// afterwards.
constexpr uint32_t kSemLockWait = 11;
constexpr uint32_t kSemFreeOne = 12;
constexpr uint32_t kSemStatus = 13;
constexpr uint32_t kSemList = 14;
constexpr uint32_t kSemFreeAll = 15;
constexpr uint32_t kSemTest = 16;
constexpr uint32_t kSemLockNoWait = 21;
constexpr uint32_t kSeqEnter = 1;
constexpr uint32_t kSeqQuit = 2;
// Shorter than a list slot by four bytes, so an accepted name fits its slot whole with zero bytes
// after it.
constexpr size_t kNameMax = 60;
constexpr size_t kSemSlot = 64;
constexpr int32_t kNotFound = 1;

// The sizes are compared first because std::equal is given no end for b and would read past a
// shorter one. The casts matter too: toupper is undefined for a negative char, which bytes above
// 127 can be. Only single bytes are folded, so multi-byte letters match only as far as the
// locale's toupper treats their bytes.
bool sameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Today as YYYYMMDD (UTC).
std::string todayYmd() {
    using namespace std::chrono;
    // system_clock counts from the Unix epoch in UTC, so flooring to days gives the UTC date,
    // which can differ from the local one around midnight.
    const year_month_day d{floor<days>(system_clock::now())};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return text;
}

} // namespace

// ---- Coordination ----

void Coordination::addSession(const void* owner, SessionEntry entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Assignment through the index replaces an entry already registered for the same owner.
    sessions_[owner] = std::move(entry);
}

// The caller must already hold mutex_: std::mutex is not recursive, so locking it again here would
// be undefined. Both removeSession and semaphoreFreeAll call it under their own guard.
void Coordination::freeAllLocked(const void* owner) {
    for (auto it = semaphores_.begin(); it != semaphores_.end();) {
        if (it->second == owner)
            it = semaphores_.erase(it);
        else
            ++it;
    }
    // Waiters for all names share one condition variable, so all are woken and each rechecks its
    // own name; waking just one could pick a session that waits for a different semaphore.
    semaphoreFreed_.notify_all();
}

// The three removals happen under one guard, so no other call sees a session half removed. Leaving
// an entry behind would be harmful later: a new session object may get the same address and would
// then count as the holder.
void Coordination::removeSession(const void* owner) {
    std::lock_guard<std::mutex> guard(mutex_);
    sessions_.erase(owner);
    sequences_.erase(owner);
    freeAllLocked(owner);
}

std::vector<int32_t> Coordination::sessionNumbers() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<int32_t> out;
    for (const auto& [owner, s] : sessions_)
        out.push_back(s.number);
    // The map is keyed by address, so its order says nothing about the numbers; sorting gives the
    // client an ascending list.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<Coordination::SessionEntry> Coordination::sessionOf(const void* owner) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sessions_.find(owner);
    if (it == sessions_.end())
        return std::nullopt;
    // Returns a copy, so the number, id and user name can still be read after the mutex is
    // released, even if the session is removed meanwhile.
    return it->second;
}

int32_t Coordination::endSession(int32_t number, const std::string& user, const void* caller) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& [owner, s] : sessions_) {
        // Number and user must both fit, so a right number with the wrong user ends as "no such
        // session". The caller's own session is recognised only after this match.
        if (s.number != number || (!user.empty() && !sameNoCase(user, s.user)))
            continue;
        if (owner == caller)
            return kEndOwnSession;
        // The session is removed by its own thread when its connection
        // ends; it is registered until then, so the socket is still open.
        s.conn->shutdownBoth();
        return kEndDone;
    }
    return kEndNoSuchSession;
}

// Unlike in endSession, an empty user is no wildcard here: it matches only sessions whose user
// name is empty.
std::optional<int32_t> Coordination::findSession(const std::string& user, bool last) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::optional<int32_t> found;
    for (const auto& [owner, s] : sessions_) {
        if (!sameNoCase(user, s.user))
            continue;
        // Keeps the highest or lowest number seen so far, since the map's order is no help. With
        // numbers 5, 3 and 8 for one user, last gives 8 and otherwise 3.
        if (!found || (last ? s.number > *found : s.number < *found))
            found = s.number;
    }
    return found;
}

// Locking a semaphore the owner already holds succeeds at once and is not counted, so a single
// free releases it however often it was locked.
bool Coordination::semaphoreLock(const std::string& name, const void* owner, bool wait) {
    std::unique_lock<std::mutex> guard(mutex_);
    const auto freeOrMine = [&] {
        auto it = semaphores_.find(name);
        return it == semaphores_.end() || it->second == owner;
    };
    // The wait gives up the mutex while it sleeps, which lets the holder free the semaphore, and
    // holds it again on return. It ends as soon as the condition is true, or after
    // kSemaphoreWaitMs.
    if (wait)
        semaphoreFreed_.wait_for(guard, std::chrono::milliseconds(kSemaphoreWaitMs), freeOrMine);
    // This one test serves both the call without waiting and a wait that ran out of time. The
    // mutex stays held from here to the assignment, so no other session can take the name in
    // between.
    if (!freeOrMine())
        return false;
    semaphores_[name] = owner;
    return true;
}

// Tells whether anyone holds the name, the asking session included.
bool Coordination::semaphoreHeld(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return semaphores_.count(name) != 0;
}

bool Coordination::semaphoreFree(const std::string& name, const void* owner) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = semaphores_.find(name);
    // Only the holder can free a semaphore; a free one and one held by another session both give
    // false and stay unchanged.
    if (it == semaphores_.end() || it->second != owner)
        return false;
    semaphores_.erase(it);
    semaphoreFreed_.notify_all();
    return true;
}

void Coordination::semaphoreFreeAll(const void* owner) {
    std::lock_guard<std::mutex> guard(mutex_);
    freeAllLocked(owner);
}

// Gives the holder's session number; 0 stands for a free semaphore and also for a holder that is
// not registered.
int32_t Coordination::semaphoreStatus(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = semaphores_.find(name);
    if (it == semaphores_.end())
        return 0;
    auto s = sessions_.find(it->second);
    return s == sessions_.end() ? 0 : s->second.number;
}

std::vector<std::string> Coordination::semaphoreList() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, owner] : semaphores_)
        out.push_back(name);
    return out;
}

// An owner has at most one place over all sequences. Entering the same name again returns the
// place it has, whatever count is sent this time.
uint32_t Coordination::sequenceEnter(const std::string& name, uint32_t count, const void* owner) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto mine = sequences_.find(owner);
    if (mine != sequences_.end()) {
        if (mine->second.name == name)
            return mine->second.place;
        // The old place is given up before the new sequence is searched, so an owner that finds
        // the new one full ends with no place at all.
        sequences_.erase(mine);
    }
    // A count of 0 is treated as 1 and a large one is cut to kSequencePlacesMax, which also bounds
    // the vector below, as the count comes from the client.
    const uint32_t places = std::clamp<uint32_t>(count, 1, kSequencePlacesMax);
    std::vector<bool> taken(places + 1, false);
    for (const auto& [o, p] : sequences_) {
        // Other sessions may have entered with a larger count, so a place beyond this caller's
        // range is skipped; it would index past the vector.
        if (p.name == name && p.place <= places)
            taken[p.place] = true;
    }
    // The lowest free place wins: with count 3 and places 1 and 3 taken, the caller gets 2. Places
    // start at 1, which leaves 0 to mean none.
    for (uint32_t place = 1; place <= places; ++place) {
        if (!taken[place]) {
            sequences_[owner] = Place{name, place};
            return place;
        }
    }
    return 0;
}

void Coordination::sequenceQuit(const void* owner) {
    std::lock_guard<std::mutex> guard(mutex_);
    sequences_.erase(owner);
}

std::vector<ServerContext::LockEntry> ServerContext::locksOn(int64_t table) const {
    std::lock_guard<std::mutex> lock(lockMutex_);
    std::vector<LockEntry> out;
    for (auto it = locks_.lower_bound(LockKey{table, 0}); it != locks_.end() && it->first.table == table; ++it)
        out.push_back(LockEntry{it->first.recno, it->second.owner, it->second.area});
    return out;
}

// ---- Requests ----

Bytes SessionHandler::handleSemaphore(const Request& req) {
    std::string name;
    size_t next = 0;
    FrameReader in(req.frame);
    // Every operation except the list needs a terminated name in the frame, even freeing all,
    // which does not use it. The limit passed is the frame size, so that an overlong name gets its
    // own refusal below.
    if (req.paramA != kSemList && !in.cstring(zen::kOffPayload, req.frame.size(), name, next))
        return failureReply(req, "The semaphore name is cut short");
    if (name.size() > kNameMax)
        return failureReply(req, "The semaphore name is longer than 60 characters");
    Coordination& c = ctx_.coordination();
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    switch (req.paramA) {
    case kSemLockWait:
    case kSemLockNoWait:
        // With waiting, this call can block the session's handling of the request for up to
        // kSemaphoreWaitMs before the reply is made.
        out.setU32(zen::kOffResultB, c.semaphoreLock(name, this, req.paramA == kSemLockWait) ? 1 : 0);
        break;
    case kSemTest:
        out.setU32(zen::kOffResultB, c.semaphoreHeld(name) ? 1 : 0);
        break;
    case kSemFreeOne:
        out.setU32(zen::kOffResultB, c.semaphoreFree(name, this) ? 1 : 0);
        break;
    case kSemFreeAll:
        c.semaphoreFreeAll(this);
        out.setU32(zen::kOffResultB, 1);
        break;
    case kSemStatus:
        out.setI32(zen::kOffResultB, c.semaphoreStatus(name));
        break;
    case kSemList: {
        const std::vector<std::string> names = c.semaphoreList();
        out.setU32(zen::kOffResultB, uint32_t(names.size()));
        for (const std::string& n : names) {
            // The slot starts zeroed and at most 63 bytes are copied, so the text ends in a NUL
            // and the next name starts exactly 64 bytes on.
            uint8_t slot[kSemSlot] = {};
            std::copy_n(n.begin(), std::min(n.size(), kSemSlot - 1), slot);
            out.appendBytes(slot, sizeof slot);
        }
        break;
    }
    default:
        return failureReply(req, "Unknown semaphore operation " + std::to_string(req.paramA));
    }
    return out.finish();
}

Bytes SessionHandler::handleSequence(const Request& req) {
    Coordination& c = ctx_.coordination();
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    // Quitting is handled before the name is read, so it needs none, and it succeeds even when the
    // session has no place.
    if (req.paramA == kSeqQuit) {
        c.sequenceQuit(this);
        return out.finish();
    }
    if (req.paramA != kSeqEnter)
        return failureReply(req, "Unknown sequence operation " + std::to_string(req.paramA));
    std::string name;
    size_t next = 0;
    FrameReader in(req.frame);
    if (!in.cstring(zen::kOffPayload, req.frame.size(), name, next))
        return failureReply(req, "The sequence name is cut short");
    if (name.size() > kNameMax)
        return failureReply(req, "The sequence name is longer than 60 characters");
    out.setU32(zen::kOffResultB, c.sequenceEnter(name, req.paramB, this));
    return out.finish();
}

Bytes SessionHandler::handleEndSession(const Request& req) {
    std::string user;
    size_t next = 0;
    FrameReader in(req.frame);
    if (!in.cstring(zen::kOffPayload, req.frame.size(), user, next))
        return failureReply(req, "The session request is cut short");
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    // Numbers travel in 16 bits; a larger one names no session.
    const int32_t answer =
        req.paramA > 0xFFFF ? kEndNoSuchSession : ctx_.coordination().endSession(int32_t(req.paramA), user, this);
    // kEndDone means that the connection was shut down; the session can still appear in lists
    // until its own thread removes it.
    if (answer == kEndDone)
        log("ended session number " + std::to_string(req.paramA));
    out.setI32(zen::kOffResultA, answer);
    return out.finish();
}

Bytes SessionHandler::handleSessionNumber(const Request& req) {
    std::string user;
    size_t next = 0;
    FrameReader in(req.frame);
    if (!in.cstring(zen::kOffPayload, req.frame.size(), user, next))
        return failureReply(req, "The session request is cut short");
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    const std::optional<int32_t> number = ctx_.coordination().findSession(user, req.paramB != 0);
    out.setI32(zen::kOffResultA, number ? 0 : kNotFound);
    out.setI32(zen::kOffResultB, number.value_or(0));
    return out.finish();
}

Bytes SessionHandler::handleSessionList(const Request& req) {
    const std::vector<int32_t> numbers = ctx_.coordination().sessionNumbers();
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, int32_t(numbers.size()));
    for (int32_t n : numbers)
        out.appendI32(n);
    return out.finish();
}

Bytes SessionHandler::handleLockList(const Request& req) {
    Bytes failure;
    if (!openTableOf(req, failure))
        return failure;
    const int64_t table = openTables_.find(req.areaIndex)->second.tableId;
    const bool all = req.code == zen::REQ_LOCK_LIST_ALL;
    Coordination& c = ctx_.coordination();
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    int32_t count = 0;
    for (const ServerContext::LockEntry& e : ctx_.locksOn(table)) {
        if (!all && e.recno == 0)
            continue;
        out.appendI32(int32_t(e.recno));
        if (all) {
            const std::optional<Coordination::SessionEntry> holder = c.sessionOf(e.owner);
            out.appendU16(holder ? uint16_t(holder->id) : 0);
            out.appendU16(uint16_t(e.area + 1));
        }
        ++count;
    }
    out.setI32(zen::kOffResultA, count);
    return out.finish();
}

Bytes SessionHandler::handleLockInfo(const Request& req) {
    Bytes failure;
    if (!openTableOf(req, failure))
        return failure;
    const int64_t table = openTables_.find(req.areaIndex)->second.tableId;
    int32_t recno = 0;
    if (req.paramA == 1) {
        FrameReader in(req.frame);
        if (!in.i32le(zen::kOffPayload, recno))
            return failureReply(req, "The lock information request is cut short");
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    for (const ServerContext::LockEntry& e : ctx_.locksOn(table)) {
        if (e.owner == this || (req.paramA == 1 && e.recno != 0 && e.recno != recno))
            continue;
        const std::optional<Coordination::SessionEntry> holder = ctx_.coordination().sessionOf(e.owner);
        out.setI32(zen::kOffResultA, 1);
        out.setI32(zen::kOffResultB, holder ? holder->number : 0);
        out.appendI16(int16_t(e.area + 1));
        out.appendI16(holder ? holder->id : 0);
        out.appendText(todayYmd(), 8);
        out.appendText(holder ? holder->user : std::string(), zen::kUserNameMax);
        return out.finish();
    }
    return out.finish();
}

Bytes SessionHandler::handleLockManagerGlobal(const Request& req) {
    Bytes failure;
    // The table itself is not used; the call only refuses a request whose work area has no open
    // table.
    if (!openTableOf(req, failure))
        return failure;
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.appendU16(1);
    return out.finish();
}

} // namespace devsrv
