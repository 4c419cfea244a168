// What the public functions share beyond the call frame (call_frame.h):
// reading their arguments, sending their one request, and reading its
// reply.
//
//   PublicCall call(msg::kOpZenDiscTm);
//   if (!call.requireConnection()) return;
//   ...
//   RequestWriter w(call.operation());
//   w.setParamA(value);
//   if (sendFunctionRequest(REQ_DISC_TIMEOUT, w) != 0) return;  // error raised, or no session
//   FunctionReply reply(call.operation());
//   int32_t a;
//   if (!reply.resultA(a)) return;                             // malformed: "ZEN" 1255 raised
//
// Requests: every function request goes through the exchange without a
// work area and without retry permission, so an error handler can only
// break out of a failed request. A request is built by a RequestWriter,
// which grows the communication buffers before every byte that would not
// fit, and refuses to write anything while there are no buffers (before the
// first login, after the clean-up): such a request is never built and
// sendFunctionRequest answers as the exchange does without a session.
//
// Replies: every field a function reads is checked against the length of
// the reply received. A reply too short for what its request promises, or
// a text without its terminator inside the reply, is refused as an
// internal error ("ZEN" 1255 with the function's name) and the function
// returns as after a failed exchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/common/call_frame.h"
#include "client/session/comm_buffers.h"
#include "platform/item.h"
#include "platform/runtime.h"

namespace zen {

// --- Arguments ---------------------------------------------------------------------

// Exactly one argument and it is a number / a logical / a text.
bool oneNumber(const plat::Frame& frame);
bool oneLogical(const plat::Frame& frame);
bool oneText(const plat::Frame& frame);
// The text holds a NUL byte. A text that travels NUL-terminated must not:
// the server would take the bytes after it for the next field.
bool holdsNul(std::string_view text);

// The argument's full value is a whole or fractional number within
// [low, high]; the check is made before any narrowing.
bool numberIn(const plat::Item& item, double low, double high);

// --- Request -----------------------------------------------------------------------

// Sends the request the writer built, of writer.offset() bytes, through
// ExecCmd without retry permission, for the work area of areaIndex (its
// number - 1; none by default). Answers 0 on success; kExecNotConnected,
// with nothing sent or raised, when there are no communication buffers or
// no session; otherwise the non-zero answer of the error already raised (a
// failed growth of the buffers included). The work area may be released
// afterwards.
int16_t sendFunctionRequest(uint16_t code, const RequestWriter& writer, int16_t areaIndex = -1);

// A request of the header alone with paramA and paramB.
int16_t sendHeaderRequest(uint16_t code, uint16_t operationKey, uint32_t paramA = 0, uint32_t paramB = 0);

// --- Reply -------------------------------------------------------------------------

// The reply of the request just sent, read through the bounded reader. The
// first refused read raises "ZEN" 1255 with the operation and every later
// read answers false, so a function raises at most one such error.
class FunctionReply {
public:
    explicit FunctionReply(uint16_t operationKey);

    bool resultA(int32_t& out);
    bool resultB(uint32_t& out);
    bool status(uint16_t& out);
    bool i32At(size_t offset, int32_t& out);
    bool i16At(size_t offset, int16_t& out);
    bool u16At(size_t offset, uint16_t& out);
    // Exactly count bytes at offset.
    bool fixedText(size_t offset, size_t count, std::string& out);
    // A NUL-terminated text at offset whose terminator lies inside the reply.
    bool text(size_t offset, std::string& out);

    size_t length() const { return reader_.length(); }

private:
    bool refuse();

    ByteReader reader_;
    uint16_t operation_;
    bool failed_ = false;
};

// A date item from the 8 characters YYYYMMDD (an empty date when they are
// not a valid date).
plat::Item dateFromYmdText(const std::string& ymd);

} // namespace zen
