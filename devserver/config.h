// The settings of the local server and the reading of its command line:
//
//   zentrel-devserver [--listen ADDRESS] [--port N] [--db FILE]
//                     [--sample [--sample-rows N]] [--user NAME --password TEXT]
//                     [--max-sessions N] [--sql-time-limit SECONDS] [--sql-memory MB]
//                     [--cut-after N | --cut-after CODE:K |
//                      --cut-before N | --cut-before CODE:K]
//
// --sql-time-limit and --sql-memory bound each SQL statement of a client
// (sql_guard.h): the longest it runs before it is interrupted, and the
// memory its kept result (a query opened as a work area) and any one text
// or blob it makes may take.
//
// --sample loads the sample table "rv" (Store::loadSample) when the server
// starts, unless the database already has a table of that name;
// --sample-rows gives it more rows than its four (for the benchmarks).
//
// --cut-after and --cut-before are a fault for tests of the client: the
// connection that receives the chosen request is closed in place of its
// reply (ConnectionCut).
//
// The password may come from the environment variable
// ZENTREL_DEVSERVER_PASSWORD instead, so that it need not appear in a
// process list. No user or password is built in: without both, every login
// is refused; an empty password is refused at start.
//
// --max-sessions caps the connections served at once, logged in or not;
// one more is closed as soon as it is accepted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/session/wire_constants.h"

namespace devsrv {

class Script;

inline constexpr const char* kPasswordEnvVar = "ZENTREL_DEVSERVER_PASSWORD";
inline constexpr const char* kDefaultListenAddress = "127.0.0.1";
inline constexpr int64_t kMaxSampleRows = 10000000;
inline constexpr uint32_t kDefaultSqlTimeLimitSeconds = 30;
inline constexpr uint32_t kMaxSqlTimeLimitSeconds = 86400;
inline constexpr uint32_t kDefaultSqlMemoryMb = 256;
inline constexpr uint32_t kMaxSqlMemoryMb = 1024;
inline constexpr uint32_t kDefaultMaxSessions = 64;
inline constexpr uint32_t kMaxMaxSessions = 4096;
// The time a connection has from its acceptance to a completed login.
inline constexpr uint32_t kDefaultLoginTimeoutMs = 10000;
// A failed login is answered after kDefaultLoginDelayMs; the next login of
// that source waits that long, doubled after each further failure in a
// row, up to kDefaultLoginDelayMaxMs (session_limits.h).
inline constexpr uint32_t kDefaultLoginDelayMs = 250;
inline constexpr uint32_t kDefaultLoginDelayMaxMs = 8000;
// The unit of the disconnect time-out a session sets (request 44).
inline constexpr uint32_t kDisconnectTimeoutUnitMs = 1000;

// What the handshake reply tells the client about the server.
struct HandshakeSettings {
    int32_t status = zen::kHandshakeAccepted; // 0 accepts; 6, 75, 76, 500 refuse
    std::string statusText;                   // sent with status 500
    int16_t serverOs = zen::kServerOsNt;
    uint8_t buildHigh = 1, buildLow = 0;
    uint8_t versionMajor = zen::kProtocolMajor;
    uint8_t versionMinor = zen::kProtocolMinor;
    uint8_t versionSub = zen::kProtocolSubVersion;
    uint8_t versionFix = 0;
    int16_t value1 = 0;
    uint8_t value2 = 0, value3 = 0;
    int16_t serverId = 1;
    uint16_t serverFlags = 0; // low 4 bits: patch letter number
    // The link seed of every session; unset: a fresh random non-zero seed
    // per session. 0 makes the sessions' frames travel plain.
    std::optional<uint32_t> linkSeed;
};

// What an accepted login reply tells the client.
struct LoginSettings {
    int16_t serverKind = 9; // SQL dialect family: '?' placeholders, ISO dates
    int16_t maxTableColumns = 2000;
    int16_t columnEncoding = 1; // single-byte in the client's code page
    int16_t sqlEncoding = 1;
    std::string serverText1 = "zentrel-devserver";
    std::string serverText2; // empty: "SQLite " and the library version
};

// A test fault: one request is answered by closing its connection. The
// requests are counted over every connection of the server, from the
// first one after a handshake (the login is request 1 of a fresh server);
// keep-alive frames do not count. The cut happens once: later requests and
// connections are served as usual.
struct ConnectionCut {
    // The request cut: the count-th request, or with code the count-th
    // request of that code. count is at least 1.
    uint32_t count = 1;
    std::optional<uint16_t> code;
    // True: the request is served first (what it writes reaches the table)
    // and only its reply is lost. False: it is dropped unserved.
    bool served = true;
};

struct ServerConfig {
    std::string listenAddress = kDefaultListenAddress;
    uint16_t port = zen::kDefaultPortTcp; // 0: any free port
    std::string dbPath = ":memory:";
    // Load the sample table at start (Store::loadSample).
    bool loadSample = false;
    int64_t sampleRows = 4; // Store::kSampleRows
    // The one user that may log in; no login succeeds while either is unset.
    std::optional<std::string> user;
    std::optional<std::string> password;
    HandshakeSettings handshake;
    LoginSettings login;
    // Receives one line per event worth an operator's eye (connections,
    // protocol errors); never a password. Unset: silent.
    std::function<void(const std::string&)> log;
    // The scripted mode for in-process tests (script.h); unset: off.
    std::shared_ptr<Script> script;
    // The connection cut of --cut-after / --cut-before; unset: none.
    std::optional<ConnectionCut> cut;
    // The bounds of one client SQL statement (--sql-time-limit, --sql-memory).
    std::chrono::milliseconds sqlTimeLimit{std::chrono::seconds(kDefaultSqlTimeLimitSeconds)};
    size_t sqlMemoryBytes = size_t(kDefaultSqlMemoryMb) << 20;
    // The connections served at once (--max-sessions).
    uint32_t maxSessions = kDefaultMaxSessions;
    // The time from a connection's acceptance to its completed login; a
    // connection that has not logged in by then is closed.
    uint32_t loginTimeoutMs = kDefaultLoginTimeoutMs;
    // The spacing of failed logins (session_limits.h).
    uint32_t loginDelayMs = kDefaultLoginDelayMs;
    uint32_t loginDelayMaxMs = kDefaultLoginDelayMaxMs;
    // The milliseconds of one unit of a session's disconnect time-out
    // (request 44 counts in seconds); tests shorten it.
    uint32_t disconnectTimeoutUnitMs = kDisconnectTimeoutUnitMs;
    // Test faults. threadStartFault is asked before each session thread is
    // started; true makes that start fail as the system's refusal would.
    // requestFault is called before each request of a logged-in session is
    // served, with its code; what it throws stands for a fault inside that
    // request. Unset: none.
    std::function<bool()> threadStartFault;
    std::function<void(uint16_t)> requestFault;
};

// The command line read: the settings, or an error text for the operator,
// or a request for the usage text.
struct ParsedCommandLine {
    ServerConfig config;
    std::string error; // non-empty: refuse to start
    bool help = false;
};

// Reads the arguments (without the program name). getEnv answers an
// environment variable, or nullopt when it is not set.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args,
                                   const std::function<std::optional<std::string>(const char*)>& getEnv);

// Checks a configured user and password against what a client can send:
// an error text, or empty when they are usable.
std::string checkCredentials(const std::optional<std::string>& user,
                             const std::optional<std::string>& password);

std::string usageText();

} // namespace devsrv
