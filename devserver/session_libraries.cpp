// The server-side library requests of a session. This server runs no
// library code: every request gets its "not available" answer, which the
// client takes as a library that could not be loaded, unloaded or run,
// not as a failed exchange.
//   252 REQ_LIB_LOAD  resultB 0 (no handle); i32 at 22: kLibNotAvailable.
//   253 REQ_LIB_FREE  resultA 0 (not unloaded); i32 at 22: kLibNotAvailable.
//   254 REQ_LIB_EXEC  resultA 0: no output.
#include <string>

#include "client/session/wire_constants.h"
#include "devserver/session.h"

namespace devsrv {

namespace {
// The error code of a library request on this server.
constexpr int32_t kLibNotAvailable = 2;
} // namespace

Bytes SessionHandler::handleLibrary(const Request& req) {
    log("request " + std::to_string(req.code) + ": server libraries are not available");
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setU32(zen::kOffResultA, 0);
    out.setU32(zen::kOffResultB, 0);
    if (req.code != zen::REQ_LIB_EXEC) out.appendI32(kLibNotAvailable);
    return out.finish();
}

} // namespace devsrv
