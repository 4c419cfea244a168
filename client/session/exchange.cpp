// The request/reply exchange, the reply check and the scrambling wrappers
// (see exchange.h).
#include "client/session/exchange.h"

#include <string>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/session/comm_buffers.h"
#include "client/session/scramble.h"
#include "client/session/session.h"
#include "client/session/transport.h"
#include "client/session/wire_constants.h"
#include "platform/error.h"

namespace zen {

namespace {

// A transaction ended by the server gives state 3 for 0x0800, else 2.
constexpr uint16_t kTrxStateRolledBack = 3;
constexpr uint16_t kTrxStateEnded = 2;

plat::WorkArea* platformAreaOf(ZenWorkArea* area) {
    const WorkAreaHooks& hooks = workAreaHooks();
    return (area != nullptr && hooks.platformArea != nullptr) ? hooks.platformArea(area) : nullptr;
}

void putU16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v & 0xFF);
    at[1] = static_cast<uint8_t>(v >> 8);
}

// A failure stays a failure whatever the error handler answered: a handler
// that returns without asking for anything (answer 0) must not turn the
// failed request into a success for the caller.
uint16_t failed(uint16_t answer) { return answer == 0 ? plat::kActionBreak : answer; }

void dropSession() {
    session().connected = false;
    sessionReset(1);
}

// Clears the request flags word when the exchange ends, whatever the way
// out, so the next request starts with a clear flags word; a resend within
// the exchange sends the request exactly as it was.
class FlagsClearer {
public:
    explicit FlagsClearer(uint32_t offset) : offset_(offset) {}
    ~FlagsClearer() {
        CommBuffers& b = commBuffers();
        if (b.request && b.size >= offset_ + 2) {
            putU16(b.request.get() + offset_, 0);
        }
    }

private:
    uint32_t offset_;
};

} // namespace

bool isNavigationCode(uint16_t code) {
    switch (code) {
    case REQ_GO_TOP:
    case REQ_GO_BOTTOM:
    case REQ_SKIP:
    case REQ_GO_TO:
    case REQ_SEEK:
    case REQ_ONE_SEEK:
    case REQ_GO_KEY_POSITION:
        return true;
    default:
        return false;
    }
}

// --- Scrambling wrappers -------------------------------------------------

long ZenSecSendMsg(uint8_t* frame, uint32_t length) {
    if (compatibilityMode() && length > kMaxMessageSizeCompat) {
        raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, msg::kOpZenSecSendMsg,
                            msg::kDetNetworkMessageTooLargeForQuenletSend);
        return -2;
    }
    if (length > kMaxMessageSize) {
        raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, msg::kOpZenSecSendMsg,
                            msg::kDetNetworkMessageTooLargeSend);
        return -2;
    }
    const bool scrambled = length != 0 && linkSeed() != 0;
    if (scrambled) {
        xorFrame(frame, length);
    }
    const long sent = sendFrame(frame, length);
    if (scrambled) {
        xorFrame(frame, length);
    }
    return sent;
}

long ZenSecRecvMsg(uint32_t bufferSize, uint32_t minLength) {
    commBuffers().replyLength = 0; // no earlier reply stays readable after a failure
    if (compatibilityMode() && bufferSize > kMaxMessageSizeCompat) {
        raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, msg::kOpZenSecRecvMsg,
                            msg::kDetNetworkMessageTooLargeForQuenletReceive);
        return 0;
    }
    if (bufferSize > kMaxMessageSize) {
        raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, msg::kOpZenSecRecvMsg,
                            msg::kDetNetworkMessageTooLargeReceive);
        return 0;
    }
    const long received = recvFrame(bufferSize, minLength);
    if (received > 0 && linkSeed() != 0) {
        xorFrame(commBuffers().reply.get(), static_cast<size_t>(received));
    }
    return received;
}

// --- Error maps --------------------------------------------------------------

uint16_t sendErrorMap(long result, uint16_t operationKey) {
    if (result == -1) {
        return raiseZenErrorNoArea(kSubsysNet, kErrConnectionLost, operationKey, msg::kOpSend);
    }
    if (result == -2) {
        return raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, operationKey,
                                   msg::kDetAttemptToSendTooLargeMessageFor);
    }
    return 0;
}

uint16_t recvErrorMap(long result, uint16_t operationKey) {
    if (result == 0 || result == -1) {
        return raiseZenErrorNoArea(kSubsysNet, kErrConnectionLost, operationKey, msg::kOpReceive);
    }
    if (result == -2) {
        return raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, operationKey,
                                   msg::kDetAttemptToReceiveTooLargeMessageFor);
    }
    if (result == -3) {
        return raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, operationKey,
                                   msg::kDetTooLargeMessageReceivedForQuenlet);
    }
    return 0;
}

// --- ChkRspErr -----------------------------------------------------------------

uint16_t ChkRspErr(ZenWorkArea* area, uint16_t permission) {
    ZenSession& s = session();
    const ByteReader reply = replyReader();
    uint16_t status = 0;
    reply.u16At(kOffStatusFlags, status); // a reply shorter than its header never gets here

    std::string text;
    bool hasText = false;
    if ((status & RSP_OK) == 0 && (status & RSP_HAS_TEXT) != 0) {
        text = reply.textAt(kOffPayload, kServerTextMax);
        hasText = true;
    }

    bool transactionEvent = false;
    bool changesDropped = false;
    if (s.inTransaction) {
        if ((status & RSP_TRX_ENDED) != 0) {
            if (zenSettings().trMode.load() == 0) {
                s.inTransaction = false;
            }
            changesDropped = clearAreaHotFlags();
            s.transactionState = (status & RSP_TRX_ENDED_ROLLBACK) != 0 ? kTrxStateRolledBack : kTrxStateEnded;
            transactionEvent = true;
        } else {
            s.transactionState = 0;
        }
    }

    // A successful reply that ends the transaction while work areas still
    // held unsent changes is no success for the caller: those changes are
    // gone, and the caller is told so by the transaction error.
    if ((status & RSP_OK) != 0 && !changesDropped) {
        return 0;
    }
    if ((status & RSP_OK) != 0) {
        return failed(raiseZenError(platformAreaOf(area), kSubsysSrv, kErrRolledBack, msg::kOpChkRspErr, msg::kNone,
                                    permission));
    }

    // A lost link outranks every other reading of the reply: the session
    // must not be kept alive by the quiet-error setting.
    if ((status & RSP_LINK_LOST) != 0) {
        dropSession();
        if (hasText) {
            setDynamicMessage(text);
        }
        return failed(raiseZenErrorNoArea(kSubsysNet, kErrConnectionLost, msg::kOpChkRspErr,
                                          hasText ? msg::kDynamic : msg::kNone, permission));
    }

    if (!transactionEvent && (status & RSP_SQL_ERROR) != 0 && zenSettings().setSQLE.load() == 1) {
        return 0;
    }

    if (hasText) {
        setDynamicMessage(text);
    }
    if (transactionEvent) {
        return failed(raiseZenError(platformAreaOf(area), kSubsysSrv, kErrRolledBack, msg::kOpChkRspErr,
                                    hasText ? msg::kDynamic : msg::kNone, permission));
    }
    return failed(raiseZenError(platformAreaOf(area), kSubsysSrv, kErrServer, msg::kOpChkRspErr,
                                hasText ? msg::kDynamic : msg::kOpUnknown, permission));
}

// --- ExecCmd -----------------------------------------------------------------------

int16_t ExecCmd(uint16_t code, int16_t areaIndex, uint32_t length, uint16_t permission) {
    ZenSession& s = session();
    if (!s.connected && code != REQ_HANDSHAKE && code != REQ_LOGIN) {
        return kExecNotConnected;
    }
    CommBuffers& b = commBuffers();
    const bool handshake = code == REQ_HANDSHAKE;
    const uint32_t headerEnd = handshake ? kShortOffPayload : kHeaderSize;
    if (!b.request || length < headerEnd || length > b.size) {
        // A request that was not built whole in the buffer is never sent.
        return static_cast<int16_t>(failed(raiseZenErrorNoArea(kSubsysZen, kErrInternal, msg::kOpMyExecuteCmd, msg::kNone)));
    }

    uint8_t* request = b.request.get();
    if (handshake) {
        putU16(request + kShortOffRequestCode, code);
        putU16(request + kShortOffSessionId, static_cast<uint16_t>(s.sessionId));
        putU16(request + kShortOffAreaIndex, static_cast<uint16_t>(areaIndex));
    } else {
        putU16(request + kOffRequestCode, code);
        putU16(request + kOffSessionId, static_cast<uint16_t>(s.sessionId));
        putU16(request + kOffAreaIndex, static_cast<uint16_t>(areaIndex));
    }

    const WorkAreaHooks& hooks = workAreaHooks();
    ZenWorkArea* area = (areaIndex >= 0 && areaIndex < kWorkAreaTableSize) ? s.workAreaTable[areaIndex] : nullptr;
    if (area != nullptr && hooks.setRowsExpected != nullptr) {
        hooks.setRowsExpected(area, true);
    }
    if (isNavigationCode(code)) {
        if (area != nullptr && hooks.serveFromCache != nullptr && hooks.serveFromCache(code, area)) {
            return 0;
        }
    } else if (area != nullptr && hooks.setRowsExpected != nullptr) {
        hooks.setRowsExpected(area, false);
    }

    FlagsClearer clearFlags(handshake ? kShortOffFlags : kOffRequestFlags);
    uint16_t answer = 0;
    for (;;) {
        const long sent = handshake ? sendShortFrame(b.request.get(), length) : ZenSecSendMsg(b.request.get(), length);
        if (sent < 0) {
            dropSession();
            return static_cast<int16_t>(failed(sendErrorMap(sent, msg::kOpMyExecuteCmd)));
        }
        const long received = handshake ? recvFrame(b.size, kHandshakeReplyMinLength)
                                        : ZenSecRecvMsg(b.size, kHeaderSize);
        if (received <= 0) {
            dropSession();
            return static_cast<int16_t>(failed(recvErrorMap(received, msg::kOpMyExecuteCmd)));
        }
        answer = ChkRspErr(area, permission);
        // Only a failure that offered a retry is sent again.
        if (answer == 1 && (permission & kFlagCanRetry) != 0 && s.connected) {
            continue;
        }
        break;
    }
    if (answer == 0 && area != nullptr && hooks.rowsExpected != nullptr && hooks.rowsExpected(area) &&
        hooks.storeRowBatch != nullptr) {
        hooks.storeRowBatch(area);
    }
    return static_cast<int16_t>(answer);
}

} // namespace zen
