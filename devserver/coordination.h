// What the sessions of one server coordinate through: named semaphores,
// named sequences and the registry of logged-in sessions. One object per
// server (in the ServerContext), every member under its mutex.
//
// Semaphores: a name held by at most one session at a time; its holder may
// lock it again. A waiting lock waits up to kSemaphoreWaitMs for a free.
// Status answers the holder's session number, 0 while free.
// Sequences: a name with up to count sessions in it at once; entering
// answers the place granted (1 to count, never one already taken), 0 when
// every place is taken. A session is in at most one sequence: entering
// another leaves the former; quitting leaves it.
// Sessions: ending one closes its connection (its thread then ends it as a
// lost connection, releasing its locks, semaphores and sequence place).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/socket.h"

namespace devsrv {

inline constexpr int kSemaphoreWaitMs = 3000;
// The most places a sequence is entered with.
inline constexpr uint32_t kSequencePlacesMax = 0xFFFF;

// Answers of ending a session.
inline constexpr int32_t kEndDone = 0;
inline constexpr int32_t kEndNoSuchSession = 1;
inline constexpr int32_t kEndOwnSession = 2;

class Coordination {
public:
    struct SessionEntry {
        int32_t number = 0;
        int16_t id = 0;
        std::string user;
        plat::os::Socket* conn = nullptr;
    };

    void addSession(const void* owner, SessionEntry entry);
    // Removes the session and frees its semaphores and sequence place.
    void removeSession(const void* owner);
    std::vector<int32_t> sessionNumbers() const;
    std::optional<SessionEntry> sessionOf(const void* owner) const;
    // Ends the session of number when user is empty or its user's
    // (case-insensitively); a session does not end itself this way.
    int32_t endSession(int32_t number, const std::string& user, const void* caller);
    // The number of the first (last: the latest) session of user.
    std::optional<int32_t> findSession(const std::string& user, bool last) const;

    bool semaphoreLock(const std::string& name, const void* owner, bool wait);
    bool semaphoreHeld(const std::string& name) const;
    bool semaphoreFree(const std::string& name, const void* owner);
    void semaphoreFreeAll(const void* owner);
    int32_t semaphoreStatus(const std::string& name) const;
    std::vector<std::string> semaphoreList() const;

    uint32_t sequenceEnter(const std::string& name, uint32_t count, const void* owner);
    void sequenceQuit(const void* owner);

private:
    void freeAllLocked(const void* owner);
    struct Place {
        std::string name;
        uint32_t place = 0;
    };
    mutable std::mutex mutex_;
    std::condition_variable semaphoreFreed_;
    std::map<const void*, SessionEntry> sessions_;
    std::map<std::string, const void*> semaphores_;
    std::map<const void*, Place> sequences_;
};

} // namespace devsrv
