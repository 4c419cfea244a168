// The one request/reply exchange: every request of the client, from the
// handshake to the last close, goes through ExecCmd, and every reply's
// status word is read by ChkRspErr.
//
// The caller holds the library lock and has built the request in the
// request buffer (RequestWriter). A broken connection drops the session
// (connected cleared, dropping reset); a failure the server reports
// becomes an error object. There is no reconnection and no time-out.
#pragma once

#include <cstdint>

namespace zen {

struct ZenWorkArea;

// ExecCmd's answer when no session is connected (nothing sent or raised).
inline constexpr int16_t kExecNotConnected = 1302;

// Sends the request in the request buffer and receives its reply into the
// reply buffer. areaIndex is the platform's work-area number minus one, or
// -1. permission holds the error flags a failure may offer (every request
// of this system passes 0). Answers 0 on success (or when the row cache
// served a navigation request), 1302 when not connected, otherwise the
// answer of the error report raised (65535, the break answer, when the
// handler answered 0: a failed request never answers 0).
int16_t ExecCmd(uint16_t code, int16_t areaIndex, uint32_t length, uint16_t permission);

// Reads the status word of the reply in the reply buffer: 0 when the reply
// counts as a success, otherwise the answer of the error report raised
// (never 0, as for ExecCmd).
uint16_t ChkRspErr(ZenWorkArea* area, uint16_t permission);

// The error reports of a failed send or receive (answer 0 when the result
// is no failure).
uint16_t sendErrorMap(long result, uint16_t operationKey);
uint16_t recvErrorMap(long result, uint16_t operationKey);

// The scrambling wrappers through which every frame after the handshake
// travels: they apply the message limits (raising "ZEN" 1253 before
// failing) and the link scrambling while the link seed is not 0.
// ZenSecSendMsg answers sendFrame's result or -2; the request buffer holds
// the plain request again afterwards, for a resend.
long ZenSecSendMsg(uint8_t* frame, uint32_t length);
// Answers recvFrame's result, or 0 when the buffer size is above the limit.
long ZenSecRecvMsg(uint32_t bufferSize, uint32_t minLength = 22);

// True for the navigation requests whose replies carry row batches.
bool isNavigationCode(uint16_t code);

} // namespace zen
