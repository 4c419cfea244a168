// One client connection of the local server (see session.h): the server's
// shared context, the handshake and its login packet, login and logout,
// the request loop with its dispatch table, and the delivery of each reply
// (or of the scripted fault in its place). Every other request is answered
// by the file of its family (session_*.cpp; devserver/README.md has the map).
#include "devserver/session.h"

#include <algorithm>
#include <exception>
#include <random>

namespace devsrv {

namespace {

// Serves one client connection from handshake to end. run() first answers the handshake, which
// settles the session id, the link seed and the password key, and then loops over requests. A
// request frame is read, unscrambled when the seed is not zero, captured, checked against the
// script and the configured cut, and passed by dispatch to the handler listed for its code. The
// handler returns a plain frame, which deliver alters for a fault, prefixes with its length,
// scrambles and sends. state_ moves from Handshaken through LoggedIn to Ended and decides what
// dispatch accepts; openTables_ ties table requests to their work area.
constexpr uint16_t u16hl(uint8_t high, uint8_t low) { return uint16_t((high << 8) | low); }

// Fresh random bytes for link seeds and password keys.
uint32_t randomWord() {
    // One device per thread, so sessions running at the same time share no generator and need no
    // lock.
    static thread_local std::random_device device;
    return device();
}

// Zero is drawn again because a link seed of zero means an unscrambled link wherever linkSeed_ is
// tested.
uint32_t randomNonZeroSeed() {
    uint32_t seed = 0;
    while (seed == 0)
        seed = randomWord();
    return seed;
}

std::string describeCode(uint16_t code) {
    const char* name = zen::requestCodeName(code);
    std::string text = "request " + std::to_string(code);
    if (name)
        text += std::string(" (") + name + ")";
    return text;
}

// A packed date as the client writes it: century + 100, year in the
// century + 100, month, day.
bool plausiblePackedDate(const uint8_t d[zen::kPackedDateSize]) {
    // With the bias of 100, 5 March 2024 arrives as 120, 124, 3, 5. This is a range check only:
    // the day is compared with 31 whatever the month.
    return d[0] >= zen::kPackedDateBias && d[1] >= zen::kPackedDateBias && d[1] < zen::kPackedDateBias + 100 &&
           d[2] >= 1 && d[2] <= 12 && d[3] >= 1 && d[3] <= 31;
}

} // namespace

// ---- ServerContext ----

int16_t ServerContext::nextSessionId() {
    // The result runs from 1 to 32767, so it is never 0 and never the -1 of a connection without
    // an id. A counter of 32766 gives 32767, and 32767 gives 1 again, so ids repeat after 32767
    // connections.
    uint32_t n = sessionIds_.fetch_add(1);
    return int16_t(1 + n % 32767);
}

int32_t ServerContext::nextSessionNumber() { return sessionNumbers_.fetch_add(1) + 1; }

std::optional<std::string> ServerContext::password() const {
    std::lock_guard<std::mutex> guard(passwordMutex_);
    // A password set through setPassword takes the place of the configured one for later logins.
    // With neither present the result is empty, and handleLogin then refuses every login.
    return changedPassword_ ? changedPassword_ : config_.password;
}

void ServerContext::setPassword(const std::string& password) {
    std::lock_guard<std::mutex> guard(passwordMutex_);
    changedPassword_ = password;
}

void ServerContext::log(const std::string& line) const {
    if (config_.log)
        config_.log(line);
}

bool ServerContext::isCutRequest(uint16_t code) {
    // Counts matching requests over all the connections that share this context, and answers true
    // just once. With a count of 3 and no code, the first two requests give false, the third true
    // and all later ones false. Asking has the side effect of counting, so call it once per
    // request.
    const std::optional<ConnectionCut>& cut = config_.cut;
    if (!cut)
        return false;
    std::lock_guard<std::mutex> guard(cutMutex_);
    if (cutDone_ || (cut->code && *cut->code != code))
        return false;
    cutDone_ = ++cutCounted_ >= cut->count;
    return cutDone_;
}

// ---- SessionHandler ----

const SessionHandler::HandlerEntry SessionHandler::kHandlers[] = {
    {zen::REQ_LOGIN, &SessionHandler::handleLogin},
    {zen::REQ_LOGOUT, &SessionHandler::handleLogout},
    {zen::REQ_OPEN, &SessionHandler::handleOpen},
    {zen::REQ_CLOSE, &SessionHandler::handleClose},
    {zen::REQ_CREATE, &SessionHandler::handleCreate},
    {zen::REQ_REC_COUNT, &SessionHandler::handleRecCount},
    {zen::REQ_REFRESH_COUNT, &SessionHandler::handleRecCount},
    {zen::REQ_LIB_LOAD, &SessionHandler::handleLibrary},
    {zen::REQ_LIB_FREE, &SessionHandler::handleLibrary},
    {zen::REQ_LIB_EXEC, &SessionHandler::handleLibrary},
    {zen::REQ_SET_ORDER, &SessionHandler::handleSetOrder},
    {zen::REQ_GO_TOP, &SessionHandler::handleGoTop},
    {zen::REQ_GO_BOTTOM, &SessionHandler::handleGoBottom},
    {zen::REQ_SKIP, &SessionHandler::handleSkip},
    {zen::REQ_GO_TO, &SessionHandler::handleGoTo},
    {zen::REQ_SEEK, &SessionHandler::handleSeek},
    {zen::REQ_WRITE_RECORD, &SessionHandler::handleWriteRecord},
    {zen::REQ_LOCK, &SessionHandler::handleLock},
    {zen::REQ_UNLOCK, &SessionHandler::handleUnlock},
    {zen::REQ_SET_DELETED, &SessionHandler::handleSetDeleted},
    {zen::REQ_MEMO_SET, &SessionHandler::handleMemoSet},
    {zen::REQ_MEMO_GET, &SessionHandler::handleMemoGet},
    {zen::REQ_TRX_BEGIN, &SessionHandler::handleTrxBegin},
    {zen::REQ_TRX_COMMIT, &SessionHandler::handleTrxCommit},
    {zen::REQ_TRX_ROLLBACK, &SessionHandler::handleTrxRollback},
    {zen::REQ_TRX_MODE, &SessionHandler::handleTrxMode},
    {zen::REQ_EXEC_SQL, &SessionHandler::handleExecSql},
    {zen::REQ_SELECT_VALUE, &SessionHandler::handleSelectValue},
    {zen::REQ_PREPARE, &SessionHandler::handlePrepare},
    {zen::REQ_STATEMENT, &SessionHandler::handleStatement},
    {zen::REQ_OPEN_EX, &SessionHandler::handleOpenEx},
    {zen::REQ_KEY_POSITION, &SessionHandler::handleKeyPosition},
    {zen::REQ_SET_FILTER, &SessionHandler::handleSetFilter},
    {zen::REQ_SCOPE, &SessionHandler::handleScope},
    {zen::REQ_KEY_COUNT, &SessionHandler::handleKeyCount},
    {zen::REQ_GO_KEY_POSITION, &SessionHandler::handleGoKeyPosition},
    {zen::REQ_DELETE_NOW, &SessionHandler::handleDeleteNow},
    {zen::REQ_DISC_TIMEOUT, &SessionHandler::handleDiscTimeout},
    {zen::REQ_SERVER_DATE, &SessionHandler::handleServerDate},
    {zen::REQ_SERVER_TIME, &SessionHandler::handleServerTime},
    {zen::REQ_CODE_83, &SessionHandler::handleServerStatus},
    {zen::REQ_CHANGE_PASSWORD, &SessionHandler::handleChangePassword},
    {zen::REQ_CODE_90, &SessionHandler::handleServerText},
    {zen::REQ_PERF_MODE, &SessionHandler::handlePerfMode},
    {zen::REQ_PERF_RECCOUNT, &SessionHandler::handleRecCount},
    {zen::REQ_LOG_VALUE, &SessionHandler::handleLogValue},
    {zen::REQ_KEEP_WRITE, &SessionHandler::handleKeepWrite},
    {zen::REQ_SET_INFO, &SessionHandler::handleSetInfo},
    {zen::REQ_GET_INFO, &SessionHandler::handleGetInfo},
    {zen::REQ_DBMS_OPTION, &SessionHandler::handleDbmsOption},
    {zen::REQ_SET_OPTION, &SessionHandler::handleSetOption},
    {zen::REQ_TABLE_PARTITION, &SessionHandler::handlePartition},
    {zen::REQ_INDEX_PARTITION, &SessionHandler::handlePartition},
    {zen::REQ_CREATE_ORDER, &SessionHandler::handleCreateOrder},
    {zen::REQ_FILL_KEY_COLUMN, &SessionHandler::handleFillKeyColumn},
    {zen::REQ_SET_DESCEND, &SessionHandler::handleSetDescend},
    {zen::REQ_KEY_VALUE, &SessionHandler::handleKeyValue},
    {zen::REQ_DROP_TABLE, &SessionHandler::handleDropTable},
    {zen::REQ_TABLE_EXISTS, &SessionHandler::handleTableExists},
    {zen::REQ_RENAME_TABLE, &SessionHandler::handleRenameTable},
    {zen::REQ_LIST_TABLES, &SessionHandler::handleListTables},
    {zen::REQ_INDEX_INFO, &SessionHandler::handleIndexInfo},
    {zen::REQ_CLEAR_TABLE_CACHE, &SessionHandler::handleClearTableCache},
    {zen::REQ_DROP_ORDER, &SessionHandler::handleDropOrder},
    {zen::REQ_ADD_COLUMNS, &SessionHandler::handleColumnChange},
    {zen::REQ_RESIZE_COLUMNS, &SessionHandler::handleColumnChange},
    {zen::REQ_DROP_COLUMN, &SessionHandler::handleDropColumn},
    {zen::REQ_SET_FIELDS, &SessionHandler::handleSetFields},
    {zen::REQ_IS_TABLESPACE, &SessionHandler::handleIsTablespace},
    {zen::REQ_DEFAULT_TABLESPACE, &SessionHandler::handleDefaultTablespace},
    {zen::REQ_LIST_FILES, &SessionHandler::handleListFiles},
    {zen::REQ_DBMS_TABLE_OP, &SessionHandler::handleDbmsTableOp},
    {zen::REQ_INDEX_OPTION, &SessionHandler::handleIndexOption},
    {zen::REQ_SEMAPHORE, &SessionHandler::handleSemaphore},
    {zen::REQ_SEQUENCE, &SessionHandler::handleSequence},
    {zen::REQ_KILL_SESSION, &SessionHandler::handleEndSession},
    {zen::REQ_KILL_SESSION2, &SessionHandler::handleEndSession},
    {zen::REQ_SESSION_NUMBER, &SessionHandler::handleSessionNumber},
    {zen::REQ_SESSION_LIST, &SessionHandler::handleSessionList},
    {zen::REQ_LOCK_LIST, &SessionHandler::handleLockList},
    {zen::REQ_LOCK_LIST_ALL, &SessionHandler::handleLockList},
    {zen::REQ_LOCK_INFO, &SessionHandler::handleLockInfo},
    {zen::REQ_LM_TABLE_GLOBAL, &SessionHandler::handleLockManagerGlobal},
    {zen::REQ_APPEND, &SessionHandler::handleAppend},
    {zen::REQ_APPEND_CONTEXT, &SessionHandler::handleAppend},
    {zen::REQ_APPEND_BATCH, &SessionHandler::handleAppendBatch},
    {zen::REQ_CONTEXT_FILTER, &SessionHandler::handleContextFilter},
    {zen::REQ_CONTEXT_FILTER2, &SessionHandler::handleContextFilter2},
    {zen::REQ_CONTEXT_LIST, &SessionHandler::handleContextQuery},
    {zen::REQ_CONTEXT_INFO, &SessionHandler::handleContextQuery},
};

SessionHandler::SessionHandler(ServerContext& context, plat::os::Socket& conn, SilenceWatch* watch)
    : ctx_(context), conn_(conn), watch_(watch) {}

void SessionHandler::armWatchForNextFrame() {
    if (!watch_ || state_ != State::LoggedIn)
        return; // before the login the login time runs on
    const uint16_t timeout = options_.disconnectTimeout;
    if (timeout == 0 || timeout == kDiscTimeoutForever)
        watch_->disarm();
    else
        watch_->arm(uint64_t(timeout) * ctx_.config().disconnectTimeoutUnitMs, "disconnect time-out");
}

void SessionHandler::disarmWatch() {
    if (watch_ && state_ == State::LoggedIn)
        watch_->disarm();
}

void SessionHandler::log(const std::string& line) const {
    ctx_.log(sessionId_ == zen::kNoSessionId ? line : "session " + std::to_string(sessionId_) + ": " + line);
}

void SessionHandler::run() {
    try {
        serveHandshake();
        if (state_ != State::Ended)
            serveRequests();
    } catch (const std::exception& e) {
        log(std::string("ending the session: ") + e.what());
    } catch (...) {
        log("ending the session: an unknown failure");
    }
    if (watch_ && watch_->fired())
        log(std::string("closed the connection: no frame within its ") + watch_->why());
    state_ = State::Ended;
    // A transaction the session left open is rolled back, and then its
    // record locks end with it.
    if (connection_ && connection_->inTransaction())
        ctx_.store().execOnSession(*connection_, "ROLLBACK;");
    inTransaction_ = false;
    ctx_.releaseAll(this);
    ctx_.closeAreas(this);
    ctx_.coordination().removeSession(this);
    {
        // After the rollback: an order it was creating goes with it.
        Store::SessionScope scope(connection_.get());
        dropUnfilledKeyOrders();
    }
    ctx_.store().releaseSessionConnection(std::move(connection_));
    if (!user_.empty())
        ctx_.sessionEnded();
}

void SessionHandler::serveHandshake() {
    state_ = State::Ended; // unless the handshake is accepted below
    Bytes frame;
    if (!readShortFrame(input_, frame, kPreLoginMessageLimit))
        return;
    FrameReader in(frame);
    uint16_t code = 0;
    if (frame.size() < zen::kHeaderSize || !in.u16le(zen::kShortOffRequestCode, code) ||
        code != zen::REQ_HANDSHAKE) {
        capture(FrameKind::Handshake, frame, frame);
        log("closing a connection whose first frame is not a handshake");
        return;
    }
    Request req{frame};
    req.code = code;
    in.i16le(zen::kShortOffAreaIndex, req.areaIndex);

    Bytes shown;
    LoginPacket packet = readLoginPacket(frame, shown);
    capture(FrameKind::Handshake, frame, shown);
    std::optional<ScriptStep> step = takeStep(zen::REQ_HANDSHAKE);
    if (step && step->action == ScriptAction::Close)
        return;

    const HandshakeSettings& hs = ctx_.config().handshake;
    int32_t status = hs.status;
    std::string statusText = hs.statusText;
    if (!packet.malformed.empty()) {
        status = zen::kHandshakeServerText;
        statusText = "Malformed handshake: " + packet.malformed;
        log("refusing a handshake: " + packet.malformed);
    }
    sessionId_ = ctx_.nextSessionId();
    if (status == zen::kHandshakeAccepted) {
        linkSeed_ = hs.linkSeed ? *hs.linkSeed : randomNonZeroSeed();
        if (linkSeed_ != 0)
            key_ = buildSessionKey(linkSeed_);
        for (size_t i = 0; i < passwordKey_.size(); i += 4) {
            uint32_t w = randomWord();
            for (size_t k = 0; k < 4 && i + k < passwordKey_.size(); ++k)
                passwordKey_[i + k] = uint8_t(w >> (8 * k));
        }
    }
    Bytes reply = handshakeReply(req, status, statusText);
    if (step && step->action == ScriptAction::Reply) {
        reply = step->reply;
        adoptCannedHandshake(reply);
        FrameReader(reply).i32le(zen::kHandshakeReplyOffStatus, status);
    }
    // The handshake reply is never scrambled.
    if (!deliver(std::move(reply), req, step, false))
        return;
    if (status != zen::kHandshakeAccepted) {
        if (packet.malformed.empty())
            log("handshake refused with status " + std::to_string(status));
        return;
    }
    handshakeUser_ = std::move(packet.user);
    handshakePasswordPart_ = std::move(packet.passwordPart);
    handshakeExtraPart_ = std::move(packet.extraPart);
    state_ = State::Handshaken;
    log(std::string("handshake accepted, ") + (linkSeed_ ? "scrambled" : "plain") + " link");
}

// Walks the packet from front to back: user name, password part, fixed-width password field with
// its NUL, then the date. Each text's end gives the next one's start, so nothing after a failed
// text can be located. The outcome is reported in packet.malformed, which stays empty for a good
// packet; shown receives the bytes for the capture in either case.
SessionHandler::LoginPacket SessionHandler::readLoginPacket(const Bytes& frame, Bytes& shown) {
    // Unscramble a copy: the client-address block and the local address
    // after the packet travel plain and are read from frame.
    Bytes plain = frame;
    xorLoginPacket(plain.data(), zen::kHandshakeScrambleStart, plain.size());
    FrameReader in(plain);
    LoginPacket packet;
    size_t partAt = 0, fieldAt = 0;
    uint8_t field[zen::kPasswordFieldWidth + 1] = {};
    uint8_t date[zen::kPackedDateSize] = {};
    // The first check that fails names the fault and skips the rest, which depend on the offsets
    // it would have given.
    if (!in.cstring(zen::kHandshakeOffUser, zen::kUserNameMax, packet.user, partAt))
        packet.malformed = "the user name does not end within 30 characters";
    else if (!in.cstring(partAt, zen::kPasswordPartMax, packet.passwordPart, fieldAt))
        packet.malformed = "the password does not end within 30 characters";
    else if (!in.bytes(fieldAt, sizeof field, field) || field[zen::kPasswordFieldWidth] != 0)
        packet.malformed = "the password field is cut short";
    else if (!in.bytes(fieldAt + sizeof field, sizeof date, date) || !plausiblePackedDate(date))
        packet.malformed = "the date of the login packet is not a date";
    if (packet.malformed.empty()) {
        std::optional<std::string> extra = decodePasswordField(field, zen::kPasswordFieldWidth);
        if (extra)
            packet.extraPart = std::move(*extra);
        else
            packet.malformed = "the password field cannot be read";
    }
    uint16_t flags = 0;
    uint32_t blockOffset = 0;
    FrameReader header(frame);
    header.u16le(zen::kShortOffFlags, flags);
    header.u32le(zen::kShortOffParamA, blockOffset);
    if (packet.malformed.empty() && (flags & zen::kHandshakeFlagAddressBlock)) {
        // The two texts are the only parts of variable length before the block, so its offset
        // follows from them: a user of 5 characters and a password part of 3 require the base plus
        // 8. The offset is compared first, so an unexpected one is rejected before the block's end
        // is looked at.
        uint32_t expected = zen::kHandshakeBlockParamBase + uint32_t(packet.user.size() + packet.passwordPart.size());
        size_t blockAt = zen::kShortOffPayload + size_t(blockOffset);
        if (blockOffset != expected || blockAt + zen::kClientAddressBlockSize > frame.size())
            packet.malformed = "the client-address block is not where the header says";
    }
    // The capture shows the packet unscrambled and the rest as it came.
    size_t end = fieldAt ? std::min(fieldAt + sizeof field + sizeof date, frame.size()) : frame.size();
    shown = frame;
    std::copy(plain.begin() + zen::kHandshakeScrambleStart, plain.begin() + end,
              shown.begin() + zen::kHandshakeScrambleStart);
    return packet;
}

Bytes SessionHandler::handshakeReply(const Request& req, int32_t status, const std::string& text) const {
    const HandshakeSettings& hs = ctx_.config().handshake;
    FrameWriter out;
    out.setU16(zen::kOffRequestCode, uint16_t(zen::REQ_HANDSHAKE + zen::kReplyCodeOffset));
    out.setI16(zen::kHandshakeReplyOffSessionId, sessionId_);
    out.setI16(zen::kOffAreaIndex, req.areaIndex);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kHandshakeReplyOffStatus, status);
    out.setI16(zen::kHandshakeReplyOffServerOs, hs.serverOs);
    // Two settings share one 16-bit field, the first in the high byte: 2 and 5 become 0x0205.
    out.setU16(zen::kHandshakeReplyOffBuild, u16hl(hs.buildHigh, hs.buildLow));
    out.setU16(zen::kHandshakeReplyOffVersion1, u16hl(hs.versionMajor, hs.versionMinor));
    out.setU16(zen::kHandshakeReplyOffVersion2, u16hl(hs.versionSub, hs.versionFix));
    out.setI16(zen::kHandshakeReplyOffValue1, hs.value1);
    out.setU16(zen::kHandshakeReplyOffValues23, u16hl(hs.value2, hs.value3));
    out.setI16(zen::kHandshakeReplyOffServerId, hs.serverId);
    out.setU16(zen::kHandshakeReplyOffServerFlags, hs.serverFlags);
    // The client learns the seed from this field, which is why this reply has to travel
    // unscrambled.
    out.setU32(zen::kHandshakeReplyOffLinkSeed, linkSeed_);
    // The frame now ends at byte 42, where the password key goes.
    out.appendBytes(passwordKey_.data(), passwordKey_.size());
    // Only this status carries a text. A text configured together with another status is not sent.
    if (status == zen::kHandshakeServerText)
        out.appendText(text, zen::kServerTextMax);
    return out.finish();
}

void SessionHandler::serveRequests() {
    Bytes frame;
    while (state_ != State::Ended) {
        uint32_t announced = 0;
        // Before the login nothing long is due: a longer announced length
        // ends the connection before anything is allocated for it.
        const uint32_t limit = state_ == State::LoggedIn ? zen::kMaxMessageSize : kPreLoginMessageLimit;
        armWatchForNextFrame();
        FrameStatus got = readFrame(input_, limit, frame, announced, minRequestLength());
        disarmWatch();
        if (got == FrameStatus::KeepAlive) {
            Bytes keepAlive(zen::kKeepAliveFrame, zen::kKeepAliveFrame + zen::kKeepAliveFrameLength);
            capture(FrameKind::KeepAlive, keepAlive, keepAlive);
            continue; // no reply to a keep-alive
        }
        if (got == FrameStatus::Closed)
            return;
        if (got == FrameStatus::TooLarge || got == FrameStatus::TooShort) {
            log("closing the connection: a frame announces " + std::to_string(announced) + " bytes" +
                (got == FrameStatus::TooLarge ? ", above the message limit" : ", shorter than its header"));
            return;
        }
        Bytes wire;
        if (ctx_.config().script)
            wire = frame;
        if (linkSeed_ != 0)
            xorFrame(key_, frame.data(), frame.size());
        Request req{frame};
        FrameReader in(frame);
        in.u16le(zen::kOffRequestCode, req.code);
        in.i16le(zen::kOffSessionId, req.sessionId);
        in.i16le(zen::kOffAreaIndex, req.areaIndex);
        in.u16le(zen::kOffRequestFlags, req.flags);
        in.u32le(zen::kOffParamA, req.paramA);
        in.u32le(zen::kOffParamB, req.paramB);
        in.i16le(zen::kOffParamC, req.paramC);
        capture(FrameKind::Request, wire, frame);
        settleMemoTransfers(req);
        if (frame.size() < zen::kHeaderSize && !memoRead_) {
            log("closing the connection: a frame of " + std::to_string(frame.size()) + " bytes outside a memo read");
            return;
        }
        std::optional<ScriptStep> step = takeStep(req.code);
        if (step && step->action == ScriptAction::Close)
            return;
        const bool cut = ctx_.isCutRequest(req.code);
        if (cut && !ctx_.config().cut->served) {
            log("test fault: closing the connection on " + describeCode(req.code) + ", not served");
            return;
        }
        Bytes reply;
        if (step && step->action == ScriptAction::Reply) {
            reply = step->reply;
            adoptCannedReply(req, reply);
        } else {
            reply = dispatch(req);
        }
        if (cut) {
            log("test fault: closing the connection on " + describeCode(req.code) + ", served, no reply");
            return;
        }
        if (!deliver(std::move(reply), req, step, true))
            return;
    }
}

Bytes SessionHandler::dispatch(const Request& req) {
    // The client forgets its session id before it sends the logout of an
    // orderly reset, so a logout may carry -1.
    const bool logoutWithoutId = req.code == zen::REQ_LOGOUT && req.sessionId == -1;
    if (req.sessionId != sessionId_ && !logoutWithoutId)
        return failureReply(req, "Wrong session id " + std::to_string(req.sessionId) + " (this session is " +
                                     std::to_string(sessionId_) + ")");
    if (state_ == State::Handshaken && req.code != zen::REQ_LOGIN && req.code != zen::REQ_LOGOUT)
        return failureReply(req, "Not logged in");
    if (state_ == State::LoggedIn && req.code == zen::REQ_LOGIN)
        return failureReply(req, "Already logged in");
    // Every request of a logged-in session runs on its own connection.
    if (!connection_ && state_ == State::LoggedIn && ctx_.store().hasFile()) {
        Status opened = ctx_.store().openSessionConnection(connection_);
        if (!opened)
            return failureReply(req, opened.message());
    }
    for (const HandlerEntry& entry : kHandlers) {
        if (entry.code != req.code)
            continue;
        // A fault inside one request fails that request, never the server.
        Bytes reply;
        try {
            if (ctx_.config().requestFault && state_ == State::LoggedIn)
                ctx_.config().requestFault(req.code);
            Store::SessionScope scope(connection_.get());
            reply = (this->*entry.handler)(req);
        } catch (const std::exception& e) {
            log(describeCode(req.code) + " failed: " + e.what());
            reply = failureReply(req, "The " + describeCode(req.code) + " failed inside the server: " + e.what());
        }
        // Outside the session's transaction its connection holds none: one
        // left open by a failed end is closed with it, which rolls it back.
        if (connection_ && !inTransaction_ && connection_->inTransaction()) {
            log("a transaction left open on the session's connection was rolled back");
            connection_.reset();
        }
        return reply;
    }
    log(describeCode(req.code) + " is not served");
    return failureReply(req, "The " + describeCode(req.code) + " is not served by zentrel-devserver");
}

// Common start of a reply: the request's code plus the reply offset and its work area. The id is
// the session's own, since a logout may have come with -1. The status flags are left to the
// caller, and without RSP_OK the client sees a failure.
FrameWriter SessionHandler::replyFor(const Request& req) const {
    FrameWriter out;
    out.setU16(zen::kOffRequestCode, uint16_t(req.code + zen::kReplyCodeOffset));
    out.setI16(zen::kOffSessionId, sessionId_);
    out.setI16(zen::kOffAreaIndex, req.areaIndex);
    return out;
}

// Sets the text flag without RSP_OK, and that absence is what marks the failure. state_ is not
// touched, so the client may go on with other requests.
Bytes SessionHandler::failureReply(const Request& req, const std::string& text) const {
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_HAS_TEXT);
    out.appendText(text, zen::kServerTextMax);
    return out.finish();
}

Bytes SessionHandler::loginRefusal(const Request& req, int32_t error, const std::string& text, bool checked) {
    // A checked login is answered only after the throttle's delay; the
    // source's next login waits longer.
    if (checked) {
        const uint32_t source = conn_.peerIPv4();
        const uint32_t next = ctx_.loginThrottle().recordFailure(source);
        log(text + "; the next login from " + dottedIPv4(source) + " waits " + std::to_string(next) + " ms");
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, zen::kLoginRefusedWithText20);
    out.setI32(zen::kOffResultB, error);
    out.appendText(text, zen::kServerTextMax);
    state_ = State::Ended; // the client closes the connection after a refusal
    return out.finish();
}

Bytes SessionHandler::handleLogin(const Request& req) {
    // A source whose last logins failed waits for its turn first.
    // A turn further than half the login time away would leave the check
    // and its answer too little of it.
    const int64_t waited = ctx_.loginThrottle().awaitTurn(conn_.peerIPv4(), ctx_.config().loginTimeoutMs / 2);
    if (waited == LoginThrottle::kNoTurn) {
        log("login refused unchecked: too many failed logins from " + dottedIPv4(conn_.peerIPv4()));
        return loginRefusal(req, kErrLoginRefused,
                            "Login refused: too many failed logins from this address; try again later", false);
    }
    if (waited < 0) {
        state_ = State::Ended; // the server stops
        return failureReply(req, "The server is stopping");
    }
    if (waited > 0)
        log("login checked after a wait of " + std::to_string(waited) + " ms");
    FrameReader in(req.frame);
    int16_t loginFlags = 0;
    std::string user, dataSource;
    size_t next = 0;
    size_t textsAt = zen::kOffPayload + size_t(req.paramA);
    if (!in.i16le(zen::kLoginOffFlags, loginFlags) || req.paramA < 2 ||
        !in.cstring(textsAt, zen::kUserNameMax, user, next))
        return loginRefusal(req, kErrMalformedRequest, "Malformed login request: no user name");
    // paramB = the password bytes with their NUL, each XORed with the key.
    if (req.paramB < 1 || req.paramB > zen::kPasswordPartMax + 1)
        return loginRefusal(req, kErrMalformedRequest, "Malformed login request: bad password length");
    uint8_t pw[zen::kPasswordPartMax + 1] = {};
    if (!in.bytes(next, req.paramB, pw))
        return loginRefusal(req, kErrMalformedRequest, "Malformed login request: password cut short");
    for (uint32_t j = 0; j < req.paramB; ++j)
        pw[j] ^= passwordKey_[j];
    if (pw[req.paramB - 1] != 0)
        return loginRefusal(req, kErrMalformedRequest, "Malformed login request: password not terminated");
    std::string part(reinterpret_cast<const char*>(pw));
    if (part.size() != req.paramB - 1)
        return loginRefusal(req, kErrMalformedRequest, "Malformed login request: bad password length");
    if (!in.cstring(next + req.paramB, zen::kDataSourceMax, dataSource, next))
        return loginRefusal(req, kErrMalformedRequest, "Malformed login request: no data source");
    if (req.paramC != zen::kCharsetSingleByte && req.paramC != zen::kCharsetUnicode)
        return loginRefusal(req, kErrMalformedRequest,
                            "Unsupported character-set type " + std::to_string(req.paramC));

    const ServerConfig& cfg = ctx_.config();
    const std::optional<std::string> password = ctx_.password();
    if (!cfg.user || !password)
        return loginRefusal(req, kErrLoginRefused, "Login refused: no user is configured on this server");
    if (user != handshakeUser_ || !equalConstantTime(part, handshakePasswordPart_))
        return loginRefusal(req, kErrMalformedRequest,
                            "Login refused: the login request does not match the handshake");
    PasswordParts expected = splitBracketSuffix(*password);
    bool userOk = equalConstantTime(user, *cfg.user);
    bool partOk = equalConstantTime(part, expected.part);
    bool extraOk = equalConstantTime(handshakeExtraPart_, expected.extra);
    if (!(userOk && partOk && extraOk))
        return loginRefusal(req, kErrLoginRefused, "Login refused: wrong user name or password");

    ctx_.loginThrottle().recordSuccess(conn_.peerIPv4());
    user_ = user;
    state_ = State::LoggedIn;
    if (watch_)
        watch_->disarm(); // the login time is over
    ctx_.sessionStarted();
    int32_t number = ctx_.nextSessionNumber();
    ctx_.coordination().addSession(this, {number, sessionId_, user_, &conn_});
    log("login accepted for user " + user_ + " (session number " + std::to_string(number) + ")");
    const LoginSettings& ls = cfg.login;
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, zen::kLoginAccepted);
    out.setI32(zen::kLoginReplyOffSessionNumber, number);
    out.setI16(zen::kLoginReplyOffServerKind, ls.serverKind);
    out.setI16(zen::kLoginReplyOffMaxColumns, ls.maxTableColumns);
    out.setI16(zen::kLoginReplyOffColumnEncoding, ls.columnEncoding);
    out.setI16(zen::kLoginReplyOffSqlEncoding, ls.sqlEncoding);
    out.appendText(user_, zen::kUserNameMax);
    out.appendText(ls.serverText1, zen::kServerDescTextMax);
    std::string text2 = ls.serverText2.empty() ? "SQLite " + Store::engineVersion() : ls.serverText2;
    out.appendText(text2, zen::kServerDescTextMax);
    return out.finish();
}

Bytes SessionHandler::handleLogout(const Request& req) {
    log(user_.empty() ? "logout" : "logout of user " + user_);
    // The reply built below still goes out: serveRequests tests state_ only before it reads the
    // next frame.
    state_ = State::Ended;
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

// Turns a plain reply into what crosses the socket, applying the step's fault on the way. False
// tells the caller to end the connection, either because sending failed or because the step asked
// for it. The order of the size changes matters, as the later ones must not be undone by the
// earlier ones.
bool SessionHandler::deliver(Bytes reply, const Request& req, const std::optional<ScriptStep>& step,
                             bool scramble) {
    ScriptAction action = step ? step->action : ScriptAction::Serve;
    if (action == ScriptAction::LinkLost) {
        FrameWriter out = replyFor(req);
        out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_LINK_LOST | (step->text.empty() ? 0 : zen::RSP_HAS_TEXT)));
        if (!step->text.empty())
            out.appendText(step->text, zen::kServerTextMax);
        reply = out.finish();
    }
    // A short reply, canned ones included, is filled up with zeros to a full header. The one
    // exception is the length of a short memo frame, which is valid as it is.
    if (reply.size() < zen::kHeaderSize && reply.size() != kMemoShortFrameLength)
        reply.resize(zen::kHeaderSize, 0);
    // The request has been served by now, so its changes stand even though the client gets a
    // failure in place of the large reply.
    if (reply.size() > zen::kMaxMessageSize)
        reply = failureReply(req, "The reply would exceed the message limit");
    // Cut only after the padding above, which would otherwise bring the frame back to full length.
    if (action == ScriptAction::ShortFrame)
        reply.resize(10);
    if (action == ScriptAction::OversizedLength)
        reply.resize(zen::kLengthPrefixSize);
    // The prefix counts itself: a reply of 30 bytes starts with 0, 0, 0, 30. It is written here
    // for every reply, over whatever a canned frame had in its first four bytes.
    putU32be(reply.data(), uint32_t(reply.size()));
    if (action == ScriptAction::OversizedLength)
        putU32be(reply.data(), zen::kMaxMessageSize + 1);
    // True keeps the request loop reading. The withheld reply is neither captured nor counted as
    // sent.
    if (action == ScriptAction::NoReply)
        return true;
    // The scrambling is done on a copy, because the plain bytes are still needed for the capture.
    Bytes wire = reply;
    if (scramble && linkSeed_ != 0)
        xorFrame(key_, wire.data(), wire.size());
    size_t count = wire.size();
    // A reply of 200 bytes is cut to 100. At least one byte behind the prefix is sent, so the
    // client knows the full length and is waiting for the rest when the connection closes.
    if (action == ScriptAction::CloseMidReply)
        count = std::max<size_t>(zen::kLengthPrefixSize + 1, wire.size() / 2);
    // Captured before it is sent, so a test that has the reply finds it
    // in the capture.
    if (ctx_.config().script) {
        Bytes sentWire(wire.begin(), wire.begin() + count);
        Bytes sentPlain(reply.begin(), reply.begin() + std::min(count, reply.size()));
        capture(FrameKind::Reply, sentWire, sentPlain);
    }
    // Counted before it is sent as well: a client that has read the reply
    // and asks the server how many it sent must find this one counted.
    ctx_.countReply();
    bool sent = conn_.sendAll(wire.data(), count);
    return sent && action != ScriptAction::CloseMidReply;
}

void SessionHandler::adoptCannedHandshake(const Bytes& reply) {
    FrameReader in(reply);
    int32_t status = -1;
    // Only an accepted and complete reply is taken over. After any other the session keeps the
    // values it chose itself.
    if (!in.i32le(zen::kHandshakeReplyOffStatus, status) || status != zen::kHandshakeAccepted ||
        reply.size() < zen::kHandshakeReplyMinLength)
        return;
    // The client will send back the id it read in the canned frame. If the session kept its own,
    // dispatch would refuse every later request as having the wrong session id; likewise the seed
    // and the password key must be those the client now uses.
    in.i16le(zen::kHandshakeReplyOffSessionId, sessionId_);
    in.u32le(zen::kHandshakeReplyOffLinkSeed, linkSeed_);
    in.bytes(zen::kHandshakeReplyOffPasswordKey, passwordKey_.size(), passwordKey_.data());
    if (linkSeed_ != 0)
        key_ = buildSessionKey(linkSeed_);
}

void SessionHandler::adoptCannedReply(const Request& req, const Bytes& reply) {
    FrameReader in(reply);
    uint16_t status = 0;
    int32_t result = -1;
    in.u16le(zen::kOffStatusFlags, status);
    in.i32le(zen::kOffResultA, result);
    // Without this the session would stay at Handshaken after a canned login, and dispatch would
    // answer the next request with "Not logged in". Only state_ follows: user_ stays empty and no
    // session is registered.
    if (req.code == zen::REQ_LOGIN && (status & zen::RSP_OK) && result == zen::kLoginAccepted)
        state_ = State::LoggedIn;
    // A canned logout ends the session whatever its status says.
    if (req.code == zen::REQ_LOGOUT)
        state_ = State::Ended;
}

// Does nothing without a script, so callers need no test of their own. serveRequests relies on
// this when it passes an empty wire copy.
void SessionHandler::capture(FrameKind kind, const Bytes& wire, const Bytes& plain) const {
    if (const auto& script = ctx_.config().script)
        script->capture(CapturedFrame{kind, sessionId_, wire, plain});
}

std::optional<ScriptStep> SessionHandler::takeStep(uint16_t code) const {
    const auto& script = ctx_.config().script;
    return script ? script->take(code) : std::nullopt;
}

} // namespace devsrv
