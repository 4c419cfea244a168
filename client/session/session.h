// The one session of the process with the Zentrel server: how it comes
// about (connect, handshake with a scrambled login packet, version check,
// session key, login) and how it ends (logout, orderly or dropping reset,
// disconnect, clean-up). There is no automatic reconnection: after a lost
// connection a new login is needed.
//
// ZenSession is process-wide and guarded by the library lock; the timer
// thread touches none of it (it reads the socket and the last-send time
// of the transport and sets the keep-alive-failed flag of the lock).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/session/wire_constants.h"

namespace plat {
struct WorkArea;
}

namespace zen {

// The driver's work-area record (client/driver); the session holds the
// open ones and reaches their fields through WorkAreaHooks.
struct ZenWorkArea;

inline constexpr int kWorkAreaTableSize = 1024;

// Login result codes of connectAndLogin.
inline constexpr int kLoginOk = 0;
inline constexpr int kLoginNoMemory = 1;
inline constexpr int kLoginOpenFailed = 3;
inline constexpr int kLoginUserTooLong = 4;
inline constexpr int kLoginRefused = 5;
inline constexpr int kLoginBadVersion = 6;
inline constexpr int kLoginTrxModeFailed = 10;
inline constexpr int kLoginAppPasswordRefused = 17;
inline constexpr int kLoginMaintenance = 18;
inline constexpr int kLoginHandshakeFailed = 19;
inline constexpr int kLoginRefusedWithText = 20;
inline constexpr int kLoginOsUserUnknown = 21;
inline constexpr int kLoginServerText = 22;
inline constexpr int kLoginBadCharset = 27;

struct ServerDescription {
    int16_t operatingSystem = 0;
    uint8_t build[2] = {0, 0};
    uint8_t version[4] = {0, 0, 0, 0}; // major, minor, sub-version, fix
    int16_t value1 = 0;
    uint8_t value2 = 0;
    uint8_t value3 = 0;
    int32_t serverId = -1;
    uint16_t flags = 0; // low 4 bits: patch letter (0 none, 1 a, ...)
};

struct ZenSession {
    bool connected = false;
    bool clientStarted = false;
    bool firstLoginPending = true;
    int16_t sessionId = kNoSessionId;
    int32_t sessionNumber = 0;
    ServerDescription server;
    int16_t serverKind = 0;
    int16_t maxTableColumns = 0;
    int16_t defaultColumnEncoding = 0;
    int16_t sqlEncoding = 0;
    std::string userName;     // at most 30, cut at the first blank
    std::string databaseUser; // at most 30, cut at the first blank
    std::string dataSource;   // at most 30, cut at the first blank
    std::string netAddress;   // at most 20
    std::string nodeAddress;  // at most 80
    std::string portText;     // at most 6
    std::string serverText1;  // at most 80
    std::string serverText2;  // at most 80
    uint16_t transactionState = 0;
    bool inTransaction = false;
    int32_t lastServerError = 0;
    std::string lastServerText; // at most 250
    uint16_t deletedLastSent = 0;
    std::array<ZenWorkArea*, kWorkAreaTableSize> workAreaTable{};
};

ZenSession& session();

// What the session needs of the driver's work areas. Every hook may be
// null until the driver registers its own; a null hook does nothing (or
// answers false / null).
struct WorkAreaHooks {
    void (*clearHotFlag)(ZenWorkArea* area) = nullptr;
    // The area holds unsent record changes (its record-hot flag).
    bool (*isHot)(ZenWorkArea* area) = nullptr;
    bool (*isClosing)(ZenWorkArea* area) = nullptr;
    void (*setRowsExpected)(ZenWorkArea* area, bool expected) = nullptr;
    bool (*rowsExpected)(ZenWorkArea* area) = nullptr;
    // The row cache's hook for a navigation request: true when it served
    // the request from rows it holds (nothing is sent then).
    bool (*serveFromCache)(uint16_t code, ZenWorkArea* area) = nullptr;
    // Takes the rows of a successful reply for the area.
    void (*storeRowBatch)(ZenWorkArea* area) = nullptr;
    // Empties the area's row cache (after a changed deleted-records setting).
    void (*emptyRowCache)(ZenWorkArea* area) = nullptr;
    // The platform's part of the area, for errors raised about it.
    plat::WorkArea* (*platformArea)(ZenWorkArea* area) = nullptr;
};
void setWorkAreaHooks(const WorkAreaHooks& hooks);
const WorkAreaHooks& workAreaHooks();

// The first successful login sets the row-cache defaults for the server
// kind (the row cache registers it).
using CacheDefaultsInit = void (*)(int16_t serverKind);
void setCacheDefaultsInit(CacheDefaultsInit init);

// --- Texts -----------------------------------------------------------------

// The text up to its first blank (a blank anywhere ends it).
std::string cutAtBlanks(std::string_view text);
// In place: every blank of the NUL-terminated text becomes NUL.
void cutAtBlanksInPlace(char* text);

// A password "abc[xyz]" gives the part "abc" and the extra part "xyz" (at
// most 30); a password that does not end in "]" after a "[" is all part.
// The part is cut to 30 characters.
void splitBracketSuffix(std::string_view password, std::string& part, std::string& extra);

// --- Client identity -------------------------------------------------------

// The operating-system code for a Windows version: 4.0 on the NT platform
// 2, 4.0 otherwise 3, 4.10 gives 4, 4.90 gives 5, 5.0 6, 5.1 7, 5.2 8, any
// other version 2.
int clientOsCodeFor(uint32_t major, uint32_t minor, bool ntPlatform);
// The code of the running system (2 where the version is not known).
int clientOsCode();
// Fills the 42-byte client-address block when one is present: from the
// export of the network library when the process has already loaded it,
// else (on systems with code 2, 6, 7 or 8) with the IPv4 client address of
// the remote-desktop session at bytes 2-15. Answers whether the block is
// present.
bool clientAddressBlock(uint8_t block[kClientAddressBlockSize]);

// --- Session ---------------------------------------------------------------

// The login: see the result codes above. Runs under the library lock.
int connectAndLogin(std::string_view netAddress, std::string_view nodeAddress, std::string_view portText,
                    std::string_view user, std::string_view password, std::string_view dataSource,
                    int addressKind, int charsetType);
// Sends REQ_LOGOUT; nothing is sent while not connected (1302).
int sendLogout();
// dropping 0: orderly (work areas closed with their changes, logout);
// 1: after the connection was lost (changes dropped, nothing sent).
void sessionReset(int dropping);
// Drops the unsent changes of every open work area; answers whether any
// area had some (its record-hot flag was set).
bool clearAreaHotFlags();
// ZENDISCONN's body: orderly reset, timer stop, release of the socket layer.
void disconnectClient();
// ZENCLEAN's body: releases the communication buffers, the calling thread's
// buffers and the last server text.
void freeClientBuffers();

// Sends the deleted-records setting when it differs from the value last
// sent, records it and empties the row caches of the open work areas.
// Answers the exchange's result (0 when nothing needed sending).
int syncSetDeleted(uint16_t value);

// The keep-alive failure action, run by the library lock on the platform's
// thread: drops the session and reports "NET" 1301 ("ZenSendKeepAlive",
// "Send").
void keepAliveFailureAction();
// The two periodic callbacks of the session (timer thread).
int sendKeepAlive(uint32_t runTick);
int keepAliveCheck(uint32_t runTick);

namespace testing {
// Back to the state of a fresh process (timer, transport, session,
// buffers, scramblers), so that one test program can log in many times.
void resetClientForTests();
// Replaces clientAddressBlock for the handshake (null restores it), so
// that the form of the handshake with a client-address block can be
// tested where no system offers one.
using ClientAddressSource = bool (*)(uint8_t block[kClientAddressBlockSize]);
void setClientAddressSourceForTests(ClientAddressSource source);
} // namespace testing

} // namespace zen
