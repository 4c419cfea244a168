// The scripted mode of the local server, for tests that run the server
// in-process: it captures every frame that comes in and every reply that
// goes out, and answers chosen requests with a canned reply or a fault
// instead of serving them.
//
// A test makes a Script, queues steps, puts it in ServerConfig::script and
// starts the server. Each incoming request (the handshake included, with
// code 999) takes the first queued step whose code is unset or equal to the
// request's code; a request that finds none is served as usual. Keep-alive
// frames are captured but take no step. One Script may serve several
// connections; it is safe to use from the test's thread while they run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/frame.h"

namespace devsrv {

enum class ScriptAction {
    Serve,           // serve the request as usual
    Reply,           // send ScriptStep::reply instead (the server writes its
                     // length prefix and scrambles it like any reply)
    LinkLost,        // a failure reply with RSP_LINK_LOST and ScriptStep::text
    CloseMidReply,   // send the first half of the reply, then close
    OversizedLength, // send only a length prefix above the message limit
    ShortFrame,      // send a reply frame of 10 bytes, shorter than a header
    NoReply,         // send nothing and go on reading
    Close,           // close the connection without a reply
};

struct ScriptStep {
    std::optional<uint16_t> code; // the request code it answers; unset: any
    ScriptAction action = ScriptAction::Serve;
    Bytes reply;      // Reply: the whole plain frame, length prefix included
    std::string text; // LinkLost: the reply text (none when empty)
};

enum class FrameKind { Handshake, Request, KeepAlive, Reply };

struct CapturedFrame {
    FrameKind kind = FrameKind::Request;
    int16_t sessionId = 0; // the server's session id of the connection (-1 before the handshake)
    Bytes wire;            // the bytes as they crossed the socket
    Bytes plain;           // unscrambled (handshake: login packet unscrambled)
};

class Script {
public:
    void add(ScriptStep step);
    // Shorthands for the common steps.
    void reply(uint16_t code, Bytes frame);
    void fault(uint16_t code, ScriptAction action, std::string text = {});

    // Every frame received and sent so far, in order.
    std::vector<CapturedFrame> frames() const;
    // Only the received frames (handshake, requests, keep-alives).
    std::vector<CapturedFrame> received() const;
    // Waits until at least count frames were received; false on time-out.
    bool waitForReceived(size_t count, int timeoutMs) const;
    // Steps still queued.
    size_t pendingSteps() const;

    // Used by the session handler.
    std::optional<ScriptStep> take(uint16_t code);
    void capture(CapturedFrame frame);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ScriptStep> steps_;
    std::vector<CapturedFrame> frames_;
    size_t receivedCount_ = 0;
};

} // namespace devsrv
