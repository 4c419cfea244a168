// The scripted mode of the local server (see script.h).
#include "devserver/script.h"

#include <chrono>

namespace devsrv {

// Keeps a queue of scripted steps and a log of captured frames behind one mutex, so a test's
// thread and the session threads can share them. Steps enter through add and leave through take,
// which removes what it returns, so a step answers one request. capture appends to the log and
// then wakes waitForReceived, whose count leaves out replies.
void Script::add(ScriptStep step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::move(step));
}

void Script::reply(uint16_t code, Bytes frame) {
    ScriptStep step;
    step.code = code;
    step.action = ScriptAction::Reply;
    step.reply = std::move(frame);
    add(std::move(step));
}

void Script::fault(uint16_t code, ScriptAction action, std::string text) {
    ScriptStep step;
    step.code = code;
    step.action = action;
    step.text = std::move(text);
    add(std::move(step));
}

std::vector<CapturedFrame> Script::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<CapturedFrame> Script::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CapturedFrame> out;
    for (const CapturedFrame& f : frames_) {
        if (f.kind != FrameKind::Reply)
            out.push_back(f);
    }
    return out;
}

bool Script::waitForReceived(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return receivedCount_ >= count; });
}

size_t Script::pendingSteps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_.size();
}

std::optional<ScriptStep> Script::take(uint16_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queue order decides, not the closeness of the match: with an unset step queued before one
    // for code 101, a request 101 takes the unset one and the other waits for the next 101.
    for (auto it = steps_.begin(); it != steps_.end(); ++it) {
        if (!it->code || *it->code == code) {
            ScriptStep step = std::move(*it);
            steps_.erase(it);
            return step;
        }
    }
    return std::nullopt;
}

void Script::capture(CapturedFrame frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frame.kind != FrameKind::Reply)
            ++receivedCount_;
        frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
}

} // namespace devsrv
