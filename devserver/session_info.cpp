// Session and server information requests of the local server:
//   44 REQ_DISC_TIMEOUT    paramA the disconnect time-out (0, 65535 or 20
//                          to 10000); kept for the session, which is
//                          ended when it stays silent so many seconds (0
//                          and 65535: never); status only.
//   47 REQ_SERVER_DATE     the server's local date as YYYYMMDD at 22.
//   97 REQ_SERVER_TIME     i32 at 22: seconds since the server's local
//                          midnight; YYYYMMDD at 26.
//   83 REQ_CODE_83         resultA: the number of sessions logged in now.
//   88 REQ_CHANGE_PASSWORD two 30-byte password fields at 22 and 52: the
//                          current password and the new one. resultA 1
//                          when the first is the password logins are
//                          checked against (the new one is then checked
//                          from the next login on), 0 otherwise.
//   90 REQ_CODE_90         paramA 1: status only; 2: the server's name and
//                          version; 3: the version of its database engine;
//                          for 2 and 3 the request carries a NUL-terminated
//                          text at 22 (logged, never used otherwise) and the
//                          reply a NUL-terminated text at 22.
// A request whose layout is short or whose values are out of range gets a
// failure reply with a text that says why.
#include <cstdio>
#include <string>

#include "client/session/wire_constants.h"
#include "devserver/scramble.h"
#include "devserver/session.h"
#include "devserver/store.h"
#include "platform/os/clock.h"

namespace devsrv {

namespace {

constexpr uint16_t kDiscTimeoutMin = 20;
constexpr uint16_t kDiscTimeoutMax = 10000;
constexpr size_t kPasswordFieldWidth = 30;
constexpr size_t kSecondPasswordAt = zen::kOffPayload + kPasswordFieldWidth;
constexpr size_t kChangePasswordLength = kSecondPasswordAt + kPasswordFieldWidth;
constexpr uint32_t kServerTextSubStatus = 1;
constexpr uint32_t kServerTextSubName = 2;
constexpr uint32_t kServerTextSubEngine = 3;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;

std::string ymd(const plat::os::CivilTime& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.year % 10000, t.month % 100, t.day % 100);
    return std::string(text, 8);
}

} // namespace

Bytes SessionHandler::handleDiscTimeout(const Request& req) {
    if (req.paramA > 0xFFFF)
        return failureReply(req, "Disconnect time-out out of range: " + std::to_string(req.paramA));
    const uint16_t value = uint16_t(req.paramA);
    if (value != 0 && value != kDiscTimeoutForever && (value < kDiscTimeoutMin || value > kDiscTimeoutMax))
        return failureReply(req, "Disconnect time-out out of range: " + std::to_string(value));
    options_.disconnectTimeout = value;
    log("disconnect time-out " + std::to_string(value));
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

Bytes SessionHandler::handleServerDate(const Request& req) {
    const std::string date = ymd(plat::os::localTimeNow());
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.appendBytes(reinterpret_cast<const uint8_t*>(date.data()), date.size());
    return out.finish();
}

Bytes SessionHandler::handleServerTime(const Request& req) {
    const plat::os::CivilTime now = plat::os::localTimeNow();
    const std::string date = ymd(now);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffPayload, now.hour * kSecondsPerHour + now.minute * kSecondsPerMinute + now.second);
    // The date follows the time value, at kServerDayAt.
    out.appendBytes(reinterpret_cast<const uint8_t*>(date.data()), date.size());
    return out.finish();
}

Bytes SessionHandler::handleServerStatus(const Request& req) {
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, ctx_.activeSessions());
    return out.finish();
}

Bytes SessionHandler::handleChangePassword(const Request& req) {
    if (req.frame.size() < kChangePasswordLength)
        return failureReply(req, "Malformed password change: " + std::to_string(req.frame.size()) + " bytes");
    const std::optional<std::string> current = decodePasswordField(req.frame.data() + zen::kOffPayload,
                                                                   kPasswordFieldWidth);
    const std::optional<std::string> wanted = decodePasswordField(req.frame.data() + kSecondPasswordAt,
                                                                  kPasswordFieldWidth);
    if (!current || !wanted)
        return failureReply(req, "Malformed password change: a password field cannot be read");
    const std::optional<std::string> password = ctx_.password();
    const bool accepted = password && equalConstantTime(*current, *password);
    if (accepted)
        ctx_.setPassword(*wanted);
    log(std::string("password change ") + (accepted ? "accepted" : "refused") + " for user " + user_);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, accepted ? 1 : 0);
    return out.finish();
}

Bytes SessionHandler::handleServerText(const Request& req) {
    if (req.paramA != kServerTextSubStatus && req.paramA != kServerTextSubName &&
        req.paramA != kServerTextSubEngine)
        return failureReply(req, "Unknown server request " + std::to_string(req.paramA));
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    if (req.paramA == kServerTextSubStatus)
        return out.finish();
    std::string given;
    size_t next = 0;
    if (!FrameReader(req.frame).cstring(zen::kOffPayload, req.frame.size(), given, next))
        return failureReply(req, "Malformed server request: the text is not terminated");
    log("server request " + std::to_string(req.paramA) + " with a text of " + std::to_string(given.size()) +
        " bytes");
    const HandshakeSettings& hs = ctx_.config().handshake;
    const std::string answer =
        req.paramA == kServerTextSubName
            ? "zentrel-devserver " + std::to_string(hs.versionMajor) + "." + std::to_string(hs.versionMinor) +
                  "." + std::to_string(hs.versionSub) + "." + std::to_string(hs.versionFix)
            : "SQLite " + Store::engineVersion();
    out.appendText(answer, zen::kServerTextMax);
    return out.finish();
}

} // namespace devsrv
