// The performance and diagnostic requests of the local server:
//   68 REQ_PERF_MODE     the work area's performance mode: resultA 0, as
//                        this server reads every table one way.
//   69 REQ_PERF_RECCOUNT the work area's record count, i32 at 22, as the
//                        record count request answers it.
//   77 REQ_LOG_VALUE     i16 at 22: written to the server's log; status only.
//   82 REQ_KEEP_WRITE    paramA the keep-write option (0 or 1): kept for the
//                        session (every write is in the file when it is
//                        answered, so it changes nothing); status only.
//   95 REQ_SET_INFO      paramA the mask of the items given (0x01, 0x02,
//                        0x04 the three texts, 0x08, 0x10, 0x20 the three
//                        numbers); the numbers at 22, 26 and 30, the texts
//                        from 34, each with its NUL: the items given are
//                        kept for the session, the others stay; status only.
//   96 REQ_GET_INFO      paramB the information key: 0 the server's own
//                        (texts: its name and version, its database engine,
//                        the client's user name; numbers: the sessions
//                        logged in, this session's number and id), 1 what
//                        the session kept with request 95 (none until it
//                        did); resultA 1 and the three numbers at 22, 26
//                        and 30 and the three texts from 34, or resultA 0
//                        for a key without values. The server id (paramA)
//                        is not looked at: this server has none.
#include <string>

#include "client/session/wire_constants.h"
#include "devserver/session.h"

namespace devsrv {
namespace {

constexpr uint32_t kInfoTextMasks[3] = {0x01, 0x02, 0x04};
constexpr uint32_t kInfoNumberMasks[3] = {0x08, 0x10, 0x20};
constexpr size_t kInfoTextsAt = zen::kOffPayload + 12;
constexpr size_t kInfoTextMax[3] = {32, 32, 128};
constexpr uint32_t kInfoKeyServer = 0;
constexpr uint32_t kInfoKeySession = 1;

} // namespace

Bytes SessionHandler::handlePerfMode(const Request& req) {
    Bytes failure;
    if (!openTableOf(req, failure))
        return failure;
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

Bytes SessionHandler::handleLogValue(const Request& req) {
    int16_t value = 0;
    if (!FrameReader(req.frame).i16le(zen::kOffPayload, value))
        return failureReply(req, "The log value is cut short");
    log("log value " + std::to_string(value));
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

Bytes SessionHandler::handleKeepWrite(const Request& req) {
    if (req.paramA > 1)
        return failureReply(req, "The keep-write option is 0 or 1, not " + std::to_string(req.paramA));
    options_.keepWrite = uint16_t(req.paramA);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

Bytes SessionHandler::handleSetInfo(const Request& req) {
    const FrameReader in(req.frame);
    SessionOptions::Info info = options_.info;
    for (size_t i = 0; i < 3; ++i) {
        if (!(req.paramA & kInfoNumberMasks[i]))
            continue;
        if (!in.i32le(zen::kOffPayload + 4 * i, info.numbers[i]))
            return failureReply(req, "The information values are cut short");
    }
    size_t at = kInfoTextsAt;
    for (size_t i = 0; i < 3; ++i) {
        std::string text;
        if (!in.cstring(at, kInfoTextMax[i], text, at))
            return failureReply(req, "The information texts are cut short or too long");
        if (req.paramA & kInfoTextMasks[i])
            info.texts[i] = text;
    }
    info.kept = true;
    options_.info = info; // all or nothing
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

Bytes SessionHandler::handleGetInfo(const Request& req) {
    SessionOptions::Info info;
    if (req.paramB == kInfoKeyServer) {
        const HandshakeSettings& hs = ctx_.config().handshake;
        const std::optional<Coordination::SessionEntry> self = ctx_.coordination().sessionOf(this);
        info.texts = {"zentrel-devserver " + std::to_string(hs.versionMajor) + "." + std::to_string(hs.versionMinor) +
                          "." + std::to_string(hs.versionSub) + "." + std::to_string(hs.versionFix),
                      "SQLite " + Store::engineVersion(), user_};
        info.numbers = {ctx_.activeSessions(), self ? self->number : 0, sessionId_};
        info.kept = true;
    } else if (req.paramB == kInfoKeySession) {
        info = options_.info;
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    if (!info.kept)
        return out.finish();
    out.setI32(zen::kOffResultA, 1);
    for (int32_t n : info.numbers)
        out.appendI32(n);
    for (size_t i = 0; i < 3; ++i)
        out.appendText(info.texts[i], kInfoTextMax[i]);
    return out.finish();
}

} // namespace devsrv
