// The session: handshake, login, logout, resets, disconnect and clean-up,
// and the keep-alive callbacks with the failure action (see session.h).
#include "client/session/session.h"

#include <cstring>

#include "client/common/call_frame.h"
#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/message_keys.h"
#include "client/common/national.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/scramble.h"
#include "client/session/timer.h"
#include "client/session/transport.h"
#include "platform/os/dynlib.h"
#include "platform/os/sysinfo.h"
#include "platform/rdd.h"
#include "platform/settings.h"

namespace zen {

namespace {

ZenSession g_session;
// Callbacks into the work-area code. Any of them may be null, so each is tested before it is
// called.
WorkAreaHooks g_hooks;
CacheDefaultsInit g_cacheDefaultsInit = nullptr;
bool g_resetRunning = false; // a reset that fails inside a reset does not run twice
testing::ClientAddressSource g_clientAddressSource = nullptr; // null: clientAddressBlock

constexpr uint32_t kNetAddressMax = 20;
constexpr uint32_t kNodeAddressMax = 80;
constexpr uint32_t kPortTextMax = 6;
constexpr uint16_t kTrxModeOnFlags = 1;
constexpr uint32_t kTrxBeginLength = 26;

std::string firstChars(std::string_view text, size_t count) {
    return std::string(text.substr(0, count < text.size() ? count : text.size()));
}

// Given to setConnectedQuery as a plain function, so that the asker needs no access to g_session.
bool sessionIsConnected() { return g_session.connected; }

// The network library's export that fills the client-address block; it is
// looked up only in a library the process has already loaded.
using GetSockAddrFn = int (*)(void* block, int size);
// A remote session's client address fills block bytes 2-15.
constexpr size_t kRemoteAddressOffset = 2;

// Translates the status in a handshake reply into connectAndLogin's answer. A status without its
// own case counts as a plain refusal.
int resultForHandshakeStatus(int32_t status) {
    switch (status) {
    case kHandshakeAppPasswordRefused:
        return kLoginAppPasswordRefused;
    case kHandshakeMaintenance:
        return kLoginMaintenance;
    case kHandshakeOsUserUnknown:
        return kLoginOsUserUnknown;
    case kHandshakeServerText:
        return kLoginServerText;
    default:
        return kLoginRefused;
    }
}

// Builds the handshake request (shortFrame, 202 bytes) with its login
// packet scrambled. Answers 0, 1 when the generator state is missing, or
// -1 when the buffer could not hold it (cannot happen with 8192 bytes).
int buildHandshake(const std::string& user, const std::string& part, const std::string& extra) {
    // The handshake uses the short frame, whose payload starts at kShortOffPayload, so its header
    // fields are written by their own offsets instead of through the usual setters.
    RequestWriter w(msg::kNone, kShortOffPayload);
    const uint32_t u = static_cast<uint32_t>(user.size());
    const uint32_t p = static_cast<uint32_t>(part.size());

    uint8_t block[kClientAddressBlockSize] = {};
    const bool hasBlock = g_clientAddressSource ? g_clientAddressSource(block) : clientAddressBlock(block);

    // Code, session id and area index are part of the scramble's seed, so
    // they are in place before the packet is scrambled (ExecCmd writes the
    // same values again).
    w.u16At(kShortOffRequestCode, REQ_HANDSHAKE);
    w.u16At(kShortOffSessionId, static_cast<uint16_t>(g_session.sessionId));
    w.u16At(kShortOffAreaIndex, static_cast<uint16_t>(kNoAreaIndex));
    w.u16At(kShortOffFlags, static_cast<uint16_t>(kHandshakeFlagAlways | (hasBlock ? kHandshakeFlagAddressBlock : 0)));
    // With an address block the parameter grows with the two variable texts: a user of 5
    // characters and a password part of 6 give kHandshakeBlockParamBase + 11. Without a block it
    // is 0, and the flag above tells the server which case applies.
    w.u32At(kShortOffParamA, hasBlock ? kHandshakeBlockParamBase + u + p : 0);
    w.u32At(kShortOffParamB, kHandshakeParamB);
    w.u16At(kShortOffParamC, static_cast<uint16_t>(kHandshakeParamC));
    w.u16(static_cast<uint16_t>(libraryClock() & 0xFFFF));

    w.text(user);
    w.text(part);
    uint8_t field[kPasswordFieldWidth + 1];
    encodePasswordField(extra, field, kPasswordFieldWidth);
    // The field goes out with its closing NUL, hence sizeof field and not kPasswordFieldWidth.
    w.bytes(field, sizeof field);
    uint8_t date[kPackedDateSize];
    todayPackedDate(date);
    w.bytes(date, sizeof date);
    // Marks where scrambling stops: user, password part, encoded field and date lie before it,
    // while the address data and the filling after it stay plain.
    const uint32_t packetEnd = w.offset();
    if (hasBlock) {
        w.bytes(block, sizeof block);
    } else {
        // Without a block the local address sits at a fixed offset, so the gap left by short names
        // is filled first.
        w.padTo(kHandshakeOffLocalAddress);
        const uint32_t local = localIpAddress(); // network order in memory
        w.bytes(&local, sizeof local);
    }
    // The frame is filled up to its fixed length because connectAndLogin sends
    // kHandshakeFrameLength bytes however short the names are.
    w.padTo(kHandshakeFrameLength);
    if (!w.ok()) {
        return -1;
    }
    // Scrambling comes last: the seed is taken from the finished header, and any later write
    // before packetEnd would leave plain bytes in the scrambled part.
    if (scrambleLoginPacket(w.data(), packetEnd) != 0) {
        return 1;
    }
    return 0;
}

// Each value is stored only when the reply is long enough to hold it; otherwise the description
// keeps what it had. Paired bytes come from one word, high byte first: 0x0502 gives version[0] = 5
// and version[1] = 2.
void storeServerDescription(const ByteReader& reply) {
    ServerDescription& d = g_session.server;
    uint16_t word = 0;
    int16_t value = 0;
    if (reply.i16At(kHandshakeReplyOffServerOs, value)) d.operatingSystem = value;
    if (reply.u16At(kHandshakeReplyOffBuild, word)) {
        d.build[0] = static_cast<uint8_t>(word >> 8);
        d.build[1] = static_cast<uint8_t>(word & 0xFF);
    }
    if (reply.u16At(kHandshakeReplyOffVersion1, word)) {
        d.version[0] = static_cast<uint8_t>(word >> 8);
        d.version[1] = static_cast<uint8_t>(word & 0xFF);
    }
    if (reply.u16At(kHandshakeReplyOffVersion2, word)) {
        d.version[2] = static_cast<uint8_t>(word >> 8);
        d.version[3] = static_cast<uint8_t>(word & 0xFF);
    }
    if (reply.i16At(kHandshakeReplyOffValue1, value)) d.value1 = value;
    if (reply.u16At(kHandshakeReplyOffValues23, word)) {
        d.value2 = static_cast<uint8_t>(word >> 8);
        d.value3 = static_cast<uint8_t>(word & 0xFF);
    }
    if (reply.i16At(kHandshakeReplyOffServerId, value)) d.serverId = value;
    if (reply.u16At(kHandshakeReplyOffServerFlags, word)) d.flags = word;
}

// A full NUL-terminated text of the reader (bounded by the frame), cut to
// max characters afterwards, so a long text never shifts the next one.
std::string readCutText(ByteReader& reader, size_t max) {
    std::string text;
    if (reader.remaining() > 0) {
        reader.text(text, reader.remaining());
    }
    if (text.size() > max) {
        text.resize(max);
    }
    return text;
}

// Answers 1 only when the request could not be built or failed in ExecCmd. A server that declines
// to begin still gives 0; the refusal is then kept in transactionState and lastServerText, and
// inTransaction is not set.
int beginTransactionAtLogin() {
    RequestWriter w(msg::kOpZenTrBegin);
    w.i32(0); // time-out 0
    if (!w.ok()) {
        return 1;
    }
    if (ExecCmd(REQ_TRX_BEGIN, kNoAreaIndex, kTrxBeginLength, 0) != 0) {
        return 1;
    }
    ByteReader reply = replyReader();
    int32_t result = 0;
    reply.i32At(kOffResultA, result);
    if (result != 0) {
        g_session.transactionState = 1;
        g_session.lastServerText = reply.textAt(kOffPayload, kServerTextMax);
    } else {
        g_session.transactionState = 0;
        g_session.inTransaction = true;
    }
    return 0;
}

} // namespace

ZenSession& session() { return g_session; }

void setWorkAreaHooks(const WorkAreaHooks& hooks) { g_hooks = hooks; }
const WorkAreaHooks& workAreaHooks() { return g_hooks; }
void setCacheDefaultsInit(CacheDefaultsInit init) { g_cacheDefaultsInit = init; }

// --- Texts -----------------------------------------------------------------

std::string cutAtBlanks(std::string_view text) {
    // "abc def" gives "abc", a text starting with a blank gives an empty string, and a text
    // without blanks is copied whole.
    const size_t blank = text.find(' ');
    return std::string(blank == std::string_view::npos ? text : text.substr(0, blank));
}

void cutAtBlanksInPlace(char* text) {
    // The loop steps past the NULs it writes and runs to the old end of the text, so every blank
    // is replaced, not just the first.
    for (char* c = text; *c != '\0'; ++c) {
        if (*c == ' ') {
            *c = '\0';
        }
    }
}

void splitBracketSuffix(std::string_view password, std::string& part, std::string& extra) {
    extra.clear();
    std::string_view whole = password;
    // Splits only when the password ends in ']' and has a '[' before it; otherwise the whole text
    // is the password part and extra stays empty. The last '[' counts: "ab[c[de]" gives part
    // "ab[c" and extra "de", and "pw[]" gives "pw" with an empty extra.
    if (!password.empty() && password.back() == ']') {
        const size_t open = password.rfind('[', password.size() - 1);
        if (open != std::string_view::npos) {
            whole = password.substr(0, open);
            extra = firstChars(password.substr(open + 1, password.size() - open - 2), kPasswordFieldWidth);
        }
    }
    part = firstChars(whole, kPasswordPartMax);
}

// --- Client identity -------------------------------------------------------

int clientOsCodeFor(uint32_t major, uint32_t minor, bool ntPlatform) {
    // The platform flag matters for 4.0 alone. A version not listed, such as 10.0, falls through
    // to 2, the same code as 4.0 on the NT platform.
    if (major == 4 && minor == 0) return ntPlatform ? 2 : 3;
    if (major == 4 && minor == 10) return 4;
    if (major == 4 && minor == 90) return 5;
    if (major == 5 && minor == 0) return 6;
    if (major == 5 && minor == 1) return 7;
    if (major == 5 && minor == 2) return 8;
    return 2;
}

int clientOsCode() {
    const plat::os::SystemVersion v = plat::os::systemVersion();
    return clientOsCodeFor(v.major, v.minor, v.ntPlatform);
}

bool clientAddressBlock(uint8_t block[kClientAddressBlockSize]) {
    std::memset(block, 0, kClientAddressBlockSize);
    // 1. The network library's export, when the process has loaded it.
    void* found = plat::os::findLoadedFunction("qarnlib.dll", "_InternalTApiGetSockAddr");
    if (found != nullptr) {
        const GetSockAddrFn getSockAddr = reinterpret_cast<GetSockAddrFn>(found);
        // Any answer other than 0 counts as a filled block.
        if (getSockAddr(block, static_cast<int>(kClientAddressBlockSize)) != 0) {
            return true;
        }
        // A failed call may have written part of the block, so it is cleared again before the
        // second source is tried or false is answered.
        std::memset(block, 0, kClientAddressBlockSize);
    }
    // 2. The client address of the remote-desktop session, on the systems
    // that have one.
    const int os = clientOsCode();
    // These are the codes clientOsCodeFor gives for 4.0 on the NT platform, 5.0, 5.1, 5.2 and
    // every unlisted version; codes 3, 4 and 5 are passed over.
    if (os == 2 || os == 6 || os == 7 || os == 8) {
        uint8_t address[plat::os::kSessionClientAddressSize];
        if (plat::os::sessionClientAddress(address)) {
            std::memcpy(block + kRemoteAddressOffset, address, sizeof address);
            return true;
        }
    }
    return false;
}

// --- Login -------------------------------------------------------------------

int connectAndLogin(std::string_view netAddress, std::string_view nodeAddress, std::string_view portText,
                    std::string_view user, std::string_view password, std::string_view dataSource,
                    int addressKind, int charsetType) {
    // The steps depend on their order: connection, handshake, link key, login request, then the
    // settings sent on the connected session. A step that fails before the session counts as
    // connected closes the connection again and answers its own code.
    ZenSession& s = g_session;
    setConnectedQuery(&sessionIsConnected);

    // 1. A connected session ends first.
    if (s.connected) {
        // The old session is closed completely first. This also sets the session id back to
        // kNoSessionId, which buildHandshake then writes into the new frame.
        sessionReset(0);
    }
    // 2. Character set.
    if (charsetType == 0) {
        charsetType = kCharsetSingleByte;
    }
    // Unicode is refused in compatibility mode. The test runs before any network start, but a
    // session that was connected has already been ended by then.
    if ((charsetType != kCharsetSingleByte && charsetType != kCharsetUnicode) ||
        (charsetType == kCharsetUnicode && compatibilityMode())) {
        return kLoginBadCharset;
    }
    // 3. The one-time start of the process.
    if (!s.clientStarted) {
        netInit();
        timerInit();
        timerStart();
        setDepthZeroHook(&keepAliveFailureAction);
        // clientStarted is set only after the buffers exist, so a login that fails here runs this
        // whole block again on the next try.
        if (allocCommBuffers() != 0) {
            timerStop();
            return kLoginNoMemory;
        }
        s.clientStarted = true;
    }
    // 4. The connection.
    const uint16_t port = portFromText(portText);
    const int kind = chooseAddressKind(addressKind, netAddress, nodeAddress);
    // For IPX the address is the net and node parts joined without a separator; any other kind
    // uses the node address alone.
    const std::string address =
        kind == kAddressKindIpx ? std::string(netAddress) + std::string(nodeAddress) : std::string(nodeAddress);
    if (netConnect(kind, address, port) != 0) {
        netClose();
        return kLoginOpenFailed;
    }
    // 5.-6. Names and password.
    if (user.size() > kUserNameMax) {
        netClose();
        return kLoginUserTooLong;
    }
    s.userName = cutAtBlanks(firstChars(user, kUserNameMax));
    s.dataSource = cutAtBlanks(firstChars(dataSource, kDataSourceMax));
    std::string part;
    std::string extra;
    splitBracketSuffix(password, part, extra);

    // 7. Handshake.
    const int built = buildHandshake(s.userName, part, extra);
    // The generator failure (1) is reported as missing memory, the buffer failure (-1) as a failed
    // handshake. Nothing has been sent at this point.
    if (built != 0) {
        netClose();
        return built == 1 ? kLoginNoMemory : kLoginHandshakeFailed;
    }
    if (ExecCmd(REQ_HANDSHAKE, kNoAreaIndex, kHandshakeFrameLength, 0) != 0) {
        netClose();
        return kLoginHandshakeFailed;
    }
    ByteReader reply = replyReader();
    // 8. The server description, whatever the status.
    storeServerDescription(reply);
    // 9. Version 5.2.0 (fix number and patch letter free).
    const ServerDescription& d = s.server;
    // The version is compared before the status is looked at, so a server of another version is
    // reported as such even when it also refused the handshake.
    if (d.version[0] != kProtocolMajor || d.version[1] != kProtocolMinor || d.version[2] != kProtocolSubVersion) {
        sendLogout();
        netClose();
        return kLoginBadVersion;
    }
    // 10. Handshake status.
    int32_t status = 0;
    reply.i32At(kOffResultA, status);
    if (status != kHandshakeAccepted) {
        netClose();
        // Only this status brings a text to keep. The error number is set to 0 so that an earlier
        // one is not read together with the new text.
        if (status == kHandshakeServerText) {
            s.lastServerText = reply.textAt(kHandshakeReplyOffText, kServerTextMax);
            s.lastServerError = 0;
        }
        return resultForHandshakeStatus(status);
    }
    // 11. Session id, link seed, password key, session key stream.
    int16_t sessionId = kNoSessionId;
    uint32_t seed = 0;
    uint8_t passwordKey[kPasswordKeySize] = {};
    // The key is read in sequence through its own copy of the reader, which leaves the position of
    // reply alone.
    ByteReader keyReader = reply;
    reply.i16At(kHandshakeReplyOffSessionId, sessionId);
    reply.u32At(kHandshakeReplyOffLinkSeed, seed);
    // Without the full key the password cannot be masked the way the server expects, so a reply
    // too short to hold it ends the login.
    if (!keyReader.seek(kHandshakeReplyOffPasswordKey) || !keyReader.bytes(passwordKey, sizeof passwordKey)) {
        netClose();
        return kLoginHandshakeFailed;
    }
    s.sessionId = sessionId;
    // The seed is set only now because the handshake itself travels without link scrambling.
    // buildSessionKey reads the seed, so it must follow; the login request is the first to need
    // the stream.
    setLinkSeed(seed);
    if (buildSessionKey() != 0) {
        netClose();
        return kLoginNoMemory;
    }

    // 12. Login request.
    {
        RequestWriter w(msg::kOpZenLogin);
        w.setParamA(kLoginParamA);
        // Counts the closing NUL as well: a part of 3 characters announces 4 bytes, the number the
        // loop below writes.
        w.setParamB(static_cast<uint32_t>(part.size() + 1));
        w.setParamC(static_cast<int16_t>(charsetType));
        w.u16(zenSettings().lgFlags.load());
        w.text(s.userName);
        // The loop runs one step past the text so that the closing NUL is masked too. passwordKey
        // must therefore hold at least kPasswordPartMax + 1 bytes.
        for (size_t j = 0; j <= part.size(); ++j) {
            const uint8_t plain = j < part.size() ? static_cast<uint8_t>(part[j]) : 0;
            w.u8(static_cast<uint8_t>(plain ^ passwordKey[j]));
        }
        w.text(s.dataSource);
        // The key has no further use once the password is masked, so it is wiped before the
        // request goes out.
        std::memset(passwordKey, 0, sizeof passwordKey);
        if (!w.ok()) {
            netClose();
            return kLoginRefused;
        }
        // No result of an earlier reply may be read as this one's.
        CommBuffers& b = commBuffers();
        std::memset(b.reply.get() + kOffResultA, 0, 4);
        b.replyLength = 0;
        const int16_t rc = ExecCmd(REQ_LOGIN, kNoAreaIndex, w.offset(), 0);
        ByteReader loginReply = replyReader();
        int32_t result = 0;
        loginReply.i32At(kOffResultA, result);
        // 13. Refused.
        if (rc != 0 || result != kLoginAccepted) {
            int code = kLoginRefused;
            // Only these two results carry an error number and a text. Every other failure,
            // including one in ExecCmd, keeps the plain kLoginRefused.
            if (result == kLoginRefusedWithText20 || result == kLoginRefusedWithText8) {
                uint32_t error = 0;
                loginReply.u32At(kOffResultB, error);
                s.lastServerError = static_cast<int32_t>(error);
                s.lastServerText = loginReply.textAt(kOffPayload, kServerTextMax);
                code = kLoginRefusedWithText;
            }
            sendLogout();
            netClose();
            return code;
        }
        // 14. Accepted.
        int32_t number = 0;
        int16_t kind16 = 0, maxCols = 0, colEnc = 0, sqlEnc = 0;
        loginReply.i32At(kLoginReplyOffSessionNumber, number);
        loginReply.i16At(kLoginReplyOffServerKind, kind16);
        loginReply.i16At(kLoginReplyOffMaxColumns, maxCols);
        loginReply.i16At(kLoginReplyOffColumnEncoding, colEnc);
        loginReply.i16At(kLoginReplyOffSqlEncoding, sqlEnc);
        s.sessionNumber = number;
        s.serverKind = kind16;
        s.maxTableColumns = maxCols;
        s.defaultColumnEncoding = colEnc;
        s.sqlEncoding = sqlEnc;
        // The encoding is also placed in the shared settings, where code that does not look at the
        // session can read it.
        zenSettings().sqlEnc.store(static_cast<uint16_t>(sqlEnc));
        // Compatibility mode works only with encoding 1 for both columns and SQL; either one
        // differing ends the login.
        if (compatibilityMode() && (colEnc != 1 || sqlEnc != 1)) {
            netClose();
            return kLoginBadCharset;
        }
        // 15. Texts.
        ByteReader texts = loginReply;
        // The texts have variable lengths and follow each other, so they must be read in this
        // order. When they are absent the fields are emptied, or those of an earlier session would
        // remain.
        if (texts.seek(kLoginReplyOffTexts)) {
            s.databaseUser = cutAtBlanks(readCutText(texts, kUserNameMax));
            s.serverText1 = readCutText(texts, kServerDescTextMax);
            s.serverText2 = readCutText(texts, kServerDescTextMax);
        } else {
            s.databaseUser.clear();
            s.serverText1.clear();
            s.serverText2.clear();
        }
    }
    // The addresses are kept only after the server has accepted the login, so a failed attempt
    // leaves the earlier ones in place.
    s.netAddress = cutAtBlanks(firstChars(netAddress, kNetAddressMax));
    s.nodeAddress = cutAtBlanks(firstChars(nodeAddress, kNodeAddressMax));
    s.portText = cutAtBlanks(firstChars(portText, kPortTextMax));

    // 16. Keep-alive callbacks.
    const TimerTimings timings = timerTimings();
    addTimerCallback(&sendKeepAlive, timings.keepAliveIntervalMs);
    addTimerCallback(&keepAliveCheck, timings.keepAliveCheckIntervalMs);
    // Set before the requests below, since ExecCmd answers 1302 without sending when no session is
    // connected.
    s.connected = true;

    // 17. Deleted records.
    s.deletedLastSent = plat::settings().deleted ? 1 : 0;
    if (s.deletedLastSent != 0) {
        // syncSetDeleted sends nothing when the value equals deletedLastSent, so it is put back to
        // 0 to force the request. If that request fails it stays 0, and a later call with 1 tries
        // again.
        s.deletedLastSent = 0;
        syncSetDeleted(1);
    }
    // 18. Automatic transaction mode.
    if (zenSettings().trMode.load() != 0) {
        RequestWriter w(msg::kOpZenTrMode);
        w.setFlags(kTrxModeOnFlags);
        if (!w.ok() || ExecCmd(REQ_TRX_MODE, kNoAreaIndex, kHeaderSize, 0) != 0) {
            // Unlike the failures above, this one makes no netClose call, and it leaves before
            // step 19, so the row-cache defaults wait for a later login.
            return kLoginTrxModeFailed;
        }
        if (!s.inTransaction) {
            // The answer is not checked: a transaction that could not begin does not fail the
            // login.
            beginTransactionAtLogin();
        }
    }
    // 19. Row-cache defaults after the first login.
    if (s.firstLoginPending) {
        if (g_cacheDefaultsInit != nullptr) {
            g_cacheDefaultsInit(s.serverKind);
        }
        // Cleared even when no initialiser is set, so a function registered after the first login
        // is not called by later ones.
        s.firstLoginPending = false;
    }
    return kLoginOk;
}

int sendLogout() {
    RequestWriter w(msg::kNone);
    if (!w.ok()) {
        return 1;
    }
    return ExecCmd(REQ_LOGOUT, kNoAreaIndex, kHeaderSize, 0);
}

bool clearAreaHotFlags() {
    // Without the clearing hook nothing is touched, and the answer is false even if an area is
    // hot.
    if (g_hooks.clearHotFlag == nullptr) {
        return false;
    }
    bool anyHot = false;
    for (ZenWorkArea* area : g_session.workAreaTable) {
        if (area != nullptr) {
            // Each area is asked before its flag is cleared, since afterwards the answer would be
            // lost.
            if (g_hooks.isHot != nullptr && g_hooks.isHot(area)) {
                anyHot = true;
            }
            g_hooks.clearHotFlag(area);
        }
    }
    return anyHot;
}

void sessionReset(int dropping) {
    // Closes the work areas, logs out if still connected, then releases the connection and clears
    // the session's state. A nonzero dropping says the connection is already lost, in which case
    // the hot flags are cleared before any area is closed.
    ZenSession& s = g_session;
    if (g_resetRunning) {
        // A failure inside a reset (its logout or a close) drops the
        // session again: the running reset finishes the work.
        if (dropping != 0) {
            clearAreaHotFlags();
        }
        return;
    }
    // The destructor lowers the flag on every way out, including the early return below; left set,
    // it would turn every later reset into a no-op.
    struct Running {
        Running() { g_resetRunning = true; }
        ~Running() { g_resetRunning = false; }
    } running;

    if (dropping != 0) {
        clearAreaHotFlags();
    }
    // A dropped session arrives with connected already false, so that alone must not stop the
    // reset: its areas, callbacks and socket still have to be released.
    if (!s.connected && dropping == 0) {
        return;
    }
    // Closing selects each area in turn, so the current area is noted here and selected again
    // after the loop.
    const uint16_t remembered = plat::currentAreaNumber();
    for (int i = 0; i < kWorkAreaTableSize; ++i) {
        ZenWorkArea* area = s.workAreaTable[i];
        // An area already being closed is left to the close in progress, and its table entry
        // stays.
        if (area == nullptr || (g_hooks.isClosing != nullptr && g_hooks.isClosing(area))) {
            continue;
        }
        // The table counts from 0 and the platform from 1: entry 0 is work area 1.
        const uint16_t number = static_cast<uint16_t>(i + 1);
        plat::selectArea(number);
        plat::closeArea(number);
        s.workAreaTable[i] = nullptr;
    }
    plat::selectArea(remembered);

    s.sessionId = kNoSessionId;
    // The logout follows the closing of the areas, because a close may itself need the server.
    // After a drop there is no one to tell, so it is left out.
    if (s.connected) {
        sendLogout();
    }
    // The keep-alive callbacks go before the socket, so that no turn of theirs starts on a closed
    // connection.
    removeTimerCallback(&sendKeepAlive);
    removeTimerCallback(&keepAliveCheck);
    netClose();
    // Released only now because the logout above still needs the key stream.
    freeScramblers();
    s.connected = false;
    s.sessionNumber = 0;
    s.transactionState = 0;
    s.inTransaction = false;
    s.lastServerError = 0;
    // The thread may have no state yet; then there is no pending query to forget.
    if (ZenThreadState* state = ZenThreadGetLocalStorage()) {
        state->nextOpenQuery = 0;
    }
    s.serverKind = 0;
    // The socket is closed: a keep-alive failure noticed before belongs to
    // the session that has just ended.
    clearKeepAliveFailed();
}

void disconnectClient() {
    // The session ends while the timer and network are still up; only then is the timer stopped
    // and the network library released.
    sessionReset(0);
    if (timerStarted()) {
        timerStop();
    }
    netCleanup();
}

void freeClientBuffers() {
    freeCommBuffers();
    if (ZenThreadState* state = ZenThreadGetLocalStorage()) {
        freeThreadBuffers(state);
    }
    g_session.lastServerText.clear();
    // clear() alone may keep the string's storage; this asks for it to be given back.
    g_session.lastServerText.shrink_to_fit();
    freeNationalMaps();
}

int syncSetDeleted(uint16_t value) {
    ZenSession& s = g_session;
    if (value == s.deletedLastSent) {
        return 0;
    }
    RequestWriter w(msg::kNone);
    w.setParamA(value);
    if (!w.ok()) {
        return 1;
    }
    const int16_t rc = ExecCmd(REQ_SET_DELETED, kNoAreaIndex, kHeaderSize, 0);
    // On failure deletedLastSent keeps its old value, so the next call with the same value sends
    // the request again.
    if (rc != 0) {
        return rc;
    }
    s.deletedLastSent = value;
    // Cached rows were fetched under the previous setting and could show or miss deleted records
    // wrongly, so each area's cache is emptied once the server has taken the new value.
    if (g_hooks.emptyRowCache != nullptr) {
        for (ZenWorkArea* area : s.workAreaTable) {
            if (area != nullptr) {
                g_hooks.emptyRowCache(area);
            }
        }
    }
    return 0;
}

// --- Keep-alive --------------------------------------------------------------

int sendKeepAlive(uint32_t /*runTick*/) { return keepAliveTurn(tickClock(), timerTimings().keepAliveIdleMs); }

int keepAliveCheck(uint32_t /*runTick*/) {
    // On the timer thread there is nothing to do but let the flag stand: the
    // library lock hands it to the platform's thread, which drops the
    // session (keepAliveFailureAction).
    return 0;
}

void keepAliveFailureAction() {
    // The order matters: connected is cleared so that the reset sends no logout over the broken
    // connection, and the reset is told 1 because otherwise it would return at once. The error is
    // raised last, when its handler finds the session already taken down.
    clearKeepAliveFailed();
    g_session.connected = false;
    sessionReset(1);
    raiseZenErrorNoArea(kSubsysNet, kErrConnectionLost, msg::kOpZenSendKeepAlive, msg::kOpSend387);
}

namespace testing {

void resetClientForTests() {
    LibraryLockGuard lock;
    // Clearing connected first keeps the reset from sending a logout; passing 1 makes it run all
    // the same.
    g_session.connected = false;
    sessionReset(1);
    resetTimerForTests();
    resetTransportForTests();
    freeCommBuffers();
    freeScramblers();
    setLinkSeed(0);
    clearKeepAliveFailed();
    // Replaced last, because the reset above still needs the work-area table to close what the
    // test left open.
    g_session = ZenSession();
}

void setClientAddressSourceForTests(ClientAddressSource source) { g_clientAddressSource = source; }

} // namespace testing

} // namespace zen
