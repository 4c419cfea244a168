// The scripted test server (see scripted_server.h). Its frame code and its
// generator are its own, written from the wire constants alone.
#include "tests/support/scripted_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iterator>

#include "client/session/wire_constants.h"
#include "platform/os/clock.h"

namespace zen::testing {

namespace {

// Frames above this are not read: the connection is closed instead.
constexpr uint32_t kReadCeiling = 4u * 1024u * 1024u;

// Overwrites two bytes in place, low byte first, so 0x1234 at offset 4 becomes 34 12 in b[4] and
// b[5]. The vector is not grown: b must already hold at least at + 2 bytes. The two-argument put16
// of the header appends instead.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// High byte first, unlike the other fields: the length prefix is big-endian, so a length of 74 is
// stored as 00 00 00 4A.
void putBe32(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>((v >> 16) & 0xFF);
    b[at + 2] = static_cast<uint8_t>((v >> 8) & 0xFF);
    b[at + 3] = static_cast<uint8_t>(v & 0xFF);
}

// The NUL is added for an empty text too, so every text takes at least one byte and the texts
// after it can still be found.
void appendText(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// MT19937 with state[i] = state[i-1] * 69069 seeding, as the link uses.
class Generator {
public:
    // Each state word is a multiple of the one before, so a zero seed would leave the whole state
    // zero and next() would answer 0 for ever; the substitute seed prevents that.
    explicit Generator(uint32_t seed) {
        if (seed == 0) {
            seed = kMtDefaultSeedForZero;
        }
        s_[0] = seed;
        for (size_t i = 1; i < s_.size(); ++i) {
            s_[i] = s_[i - 1] * 69069u;
        }
    }
    // i_ starts at 624, so the first call renews the whole state before a word is handed out, and
    // so does every 624th call after it. The renewal works in place: from k = 227 on, s_[(k + 397)
    // % 624] is a word already renewed in this pass, so the loop must run upward.
    uint32_t next() {
        if (i_ >= s_.size()) {
            for (size_t k = 0; k < s_.size(); ++k) {
                const uint32_t y = (s_[k] & 0x80000000u) | (s_[(k + 1) % 624] & 0x7FFFFFFFu);
                s_[k] = s_[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
            }
            i_ = 0;
        }
        uint32_t y = s_[i_++];
        // Tempering works on the copy y; the state keeps the untempered word, which the next
        // renewal needs.
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return y;
    }

private:
    std::array<uint32_t, 624> s_{};
    size_t i_ = 624;
};

} // namespace

uint16_t CapturedFrame::u16(size_t offset) const {
    if (offset + 2 > plain.size()) {
        return 0;
    }
    return static_cast<uint16_t>(plain[offset] | (plain[offset + 1] << 8));
}

// The check covers all four bytes at once, so a field that is half inside the frame reads as 0 and
// not as its lower half.
uint32_t CapturedFrame::u32(size_t offset) const {
    if (offset + 4 > plain.size()) {
        return 0;
    }
    return static_cast<uint32_t>(u16(offset)) | (static_cast<uint32_t>(u16(offset + 2)) << 16);
}

ScriptedServer::ScriptedServer() = default;

ScriptedServer::~ScriptedServer() { stop(); }

bool ScriptedServer::start() {
    if (started_) {
        return true;
    }
    layerStarted_ = plat::os::socketLayerStart();
    if (!layerStarted_ || !listener_.listenTcp("127.0.0.1", 0)) {
        return false;
    }
    // Port 0 let the system choose, so the real number is known only after listening. It is stored
    // before the thread starts, since port() and stop() read it without the mutex.
    port_ = listener_.localPort();
    started_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

bool ScriptedServer::startPaired() {
    if (started_) {
        return paired_;
    }
    layerStarted_ = plat::os::socketLayerStart();
    if (!layerStarted_) {
        return false;
    }
    // Must be set before the thread starts: nextConnection() reads paired_ without the mutex to
    // choose between accepting and waiting for pending_.
    paired_ = true;
    started_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

bool ScriptedServer::openPaired(plat::os::Socket& client) {
    if (!started_ || !paired_) {
        return false;
    }
    plat::os::Socket server;
    if (!plat::os::Socket::openPair(client, server)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Connections are served one at a time, so a pair opened while another is in service waits
        // here until that one ends.
        pending_.push_back(std::move(server));
    }
    changed_.notify_all();
    return true;
}

void ScriptedServer::stop() {
    if (!started_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex before anything is woken, so that run() sees it however its wait
        // ends. Shutting down the current connection ends a receive that is blocked on it; run()
        // still does the closing.
        stopping_ = true;
        if (current_ != nullptr) {
            current_->shutdownBoth();
        }
    }
    changed_.notify_all();
    // Wake a blocked accept by connecting once.
    if (!paired_) {
        // run() tests stopping_ before it counts a connection, so this one never shows in
        // connectionsAccepted(). A paired server needs no such call, as the notification above
        // ends its wait.
        plat::os::Socket wake;
        wake.connectTcp("127.0.0.1", port_);
    }
    if (thread_.joinable()) {
        // A delay or a pause between pieces is not cut short, so the join can last as long as the
        // step in progress.
        thread_.join();
    }
    // Done after the join, when the serving thread no longer uses listener_ or pending_, and
    // before the socket layer is stopped.
    listener_.close();
    pending_.clear();
    if (layerStarted_) {
        plat::os::socketLayerStop();
        layerStarted_ = false;
    }
    started_ = false;
    paired_ = false;
}

// Upper-case digits without prefix or padding: port 5000 gives "1388". The longest text is "FFFF",
// which fits the buffer with its NUL.
std::string ScriptedServer::portText() const {
    char text[8];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(port_));
    return text;
}

// Nothing waits for a step to arrive: a frame that finds the script empty gets the default reply
// at once. Push a step before the client sends the frame it is meant to answer.
void ScriptedServer::push(ScriptStep step) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(step));
}

void ScriptedServer::reply(Bytes frame, uint32_t delayMs) {
    ScriptStep step;
    step.frame = std::move(frame);
    step.delayMs = delayMs;
    push(std::move(step));
}

void ScriptedServer::replyPlain(Bytes frame) {
    ScriptStep step;
    step.frame = std::move(frame);
    step.scramble = false;
    push(std::move(step));
}

// An empty list still pushes a step: it uses up one request and sends no bytes.
void ScriptedServer::replyTogether(std::vector<Bytes> frames) {
    ScriptStep step;
    if (!frames.empty()) {
        step.frame = std::move(frames.front());
        step.more.assign(std::make_move_iterator(frames.begin() + 1), std::make_move_iterator(frames.end()));
    }
    push(std::move(step));
}

void ScriptedServer::replyInPieces(Bytes frame, size_t pieceSize, uint32_t gapMs) {
    ScriptStep step;
    step.frame = std::move(frame);
    step.pieceSize = pieceSize;
    step.pieceGapMs = gapMs;
    push(std::move(step));
}

void ScriptedServer::closeMidReply(Bytes frame, size_t cutAt) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::CloseMidReply;
    step.frame = std::move(frame);
    step.cutAt = cutAt;
    push(std::move(step));
}

void ScriptedServer::closeConnection() {
    ScriptStep step;
    step.kind = ScriptStep::Kind::Close;
    push(std::move(step));
}

void ScriptedServer::noReply() {
    ScriptStep step;
    step.kind = ScriptStep::Kind::NoReply;
    push(std::move(step));
}

// Only shuts the socket down, and takes no script step. The serving thread finds its receive or
// send failing and closes the connection itself. Without a current connection nothing happens.
void ScriptedServer::dropConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ != nullptr) {
        current_->shutdownBoth();
    }
}

void ScriptedServer::setLinkSeed(uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    linkSeed_ = seed;
}

// Answers a copy, so the caller can read it while the serving thread goes on capturing.
std::vector<CapturedFrame> ScriptedServer::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<CapturedFrame> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CapturedFrame> out;
    for (const CapturedFrame& f : frames_) {
        // Handshakes pass this test, so the first entry of each connection is its handshake and
        // not the first request after it.
        if (!f.keepAlive) {
            out.push_back(f);
        }
    }
    return out;
}

size_t ScriptedServer::keepAliveCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const CapturedFrame& f : frames_) {
        n += f.keepAlive ? 1 : 0;
    }
    return n;
}

bool ScriptedServer::waitForFrames(size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count runs over all connections since the server was built, so a total already reached
    // answers true at once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return frames_.size() >= count; });
}

bool ScriptedServer::waitForKeepAlives(size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const CapturedFrame& f : frames_) {
            n += f.keepAlive ? 1 : 0;
        }
        return n >= count;
    });
}

bool ScriptedServer::waitForDisconnect(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // connectionOpen_ starts false, so before the first connection is accepted this answers true
    // immediately; call waitForConnections first to rule that out.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !connectionOpen_; });
}

bool ScriptedServer::waitForConnections(int count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return connections_ >= count; });
}

int ScriptedServer::connectionsAccepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// --- The serving thread --------------------------------------------------

plat::os::Socket ScriptedServer::nextConnection() {
    if (!paired_) {
        return listener_.accept();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Tested before pending_, so pairs still queued at a stop are not served.
    if (stopping_) {
        return plat::os::Socket();
    }
    plat::os::Socket conn = std::move(pending_.front());
    pending_.pop_front();
    return conn;
}

// Serves connections one after another until stopping_ is seen. conn belongs to the loop turn and
// current_ lends it to stop() and dropConnection(), which touch it only under the mutex.
void ScriptedServer::run() {
    for (;;) {
        plat::os::Socket conn = nextConnection();
        int number = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Must come before the validity test: while stopping, nextConnection() may hand back
            // an invalid socket, and continuing on it would keep the loop from ending.
            if (stopping_) {
                return;
            }
            if (!conn.valid()) {
                continue;
            }
            number = ++connections_;
            current_ = &conn;
            connectionOpen_ = true;
        }
        changed_.notify_all();
        serveConnection(conn, number);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Cleared under the same lock as the close, before conn goes out of scope, so no other
            // thread can reach a socket that is gone.
            current_ = nullptr;
            connectionOpen_ = false;
            conn.shutdownBoth();
            conn.close();
        }
        changed_.notify_all();
    }
}

// Reads one whole frame into raw, prefix included, so field offsets count from the first prefix
// byte. False means a failed receive or an unacceptable length, and ends the connection.
bool ScriptedServer::readFrame(plat::os::Socket& conn, bool first, Bytes& raw) {
    const size_t prefix = first ? kShortLengthPrefixSize : kLengthPrefixSize;
    raw.assign(prefix, 0);
    if (!conn.recvAll(raw.data(), prefix)) {
        return false;
    }
    uint32_t length = 0;
    for (size_t i = 0; i < prefix; ++i) {
        length = (length << 8) | raw[i];
    }
    // The announced length counts the prefix itself: 00 00 00 0A means 4 prefix bytes and 6 more.
    // A smaller value than the prefix would make length - prefix below wrap round to a huge count.
    if (length < prefix || length > kReadCeiling) {
        return false;
    }
    raw.resize(length);
    return length == prefix || conn.recvAll(raw.data() + prefix, length - prefix);
}

ScriptStep ScriptedServer::nextStep(const CapturedFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!script_.empty()) {
        ScriptStep step = std::move(script_.front());
        script_.pop_front();
        return step;
    }
    ScriptStep step;
    // The default answer also goes to a handshake, in the ordinary reply layout; a test that needs
    // handshake fields must script a handshakeReply().
    step.frame = okReply(frame.code());
    return step;
}

bool ScriptedServer::sendBytes(plat::os::Socket& conn, const Bytes& bytes) {
    return bytes.empty() || conn.sendAll(bytes.data(), bytes.size());
}

// Answers true when a step asked for the close and false when receiving or sending failed; run()
// closes the connection in both cases.
bool ScriptedServer::serveConnection(plat::os::Socket& conn, int number) {
    bool first = true;
    for (;;) {
        CapturedFrame frame;
        if (!readFrame(conn, first, frame.raw)) {
            return false;
        }
        frame.connection = number;
        frame.handshake = first;
        frame.keepAlive = !first && frame.raw.size() == kKeepAliveFrameLength;
        uint32_t seed = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Read afresh for every frame, and the one value serves both the frame and its reply,
            // so a change made in between takes effect from the next frame.
            seed = linkSeed_;
        }
        const Bytes key = seed != 0 ? keyStream(seed) : Bytes();
        frame.plain = frame.raw;
        if (!first && !frame.keepAlive && seed != 0) {
            xorFrame(frame.plain, key);
        }
        const bool wasHandshake = first;
        first = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Captured before the reply leaves, so a client that holds its reply can already find
            // the request in frames().
            frames_.push_back(frame);
        }
        changed_.notify_all();
        if (frame.keepAlive) {
            continue; // no reply to a keep-alive
        }

        ScriptStep step = nextStep(frame);
        if (step.delayMs != 0) {
            plat::os::sleepMs(step.delayMs);
        }
        Bytes out = step.frame;
        // The handshake reply stays plain because it is what brings the client the link seed. A
        // frame of prefix alone has nothing to scramble.
        if (!wasHandshake && step.scramble && seed != 0 && out.size() > kLengthPrefixSize) {
            xorFrame(out, key);
        }
        // Copied by value, since xorFrame works in place. Each frame is scrambled from its own
        // start, so this must happen before the frames are joined. Frames sent along with a
        // handshake reply are scrambled too.
        for (Bytes next : step.more) {
            if (step.scramble && seed != 0 && next.size() > kLengthPrefixSize) {
                xorFrame(next, key);
            }
            out.insert(out.end(), next.begin(), next.end());
        }
        switch (step.kind) {
        case ScriptStep::Kind::Reply:
            if (step.pieceSize == 0) {
                if (!sendBytes(conn, out)) {
                    return false;
                }
                break;
            }
            // With pieceSize 4, ten bytes leave as 4, 4 and 2, with a pause before the second and
            // third. The cuts ignore frame borders when several frames were joined.
            for (size_t at = 0; at < out.size(); at += step.pieceSize) {
                if (at != 0 && step.pieceGapMs != 0) {
                    plat::os::sleepMs(step.pieceGapMs);
                }
                const size_t count = std::min(step.pieceSize, out.size() - at);
                if (!sendBytes(conn, Bytes(out.begin() + at, out.begin() + at + count))) {
                    return false;
                }
            }
            break;
        case ScriptStep::Kind::CloseMidReply:
            // The prefix is not adjusted, so it still announces the full frame; a cutAt beyond the
            // end sends everything before the close.
            out.resize(step.cutAt < out.size() ? step.cutAt : out.size());
            sendBytes(conn, out);
            return true;
        case ScriptStep::Kind::Close:
            return true;
        case ScriptStep::Kind::NoReply:
            break;
        }
    }
}

// --- Frame builders ------------------------------------------------------------

Bytes ScriptedServer::replyFrame(uint16_t code, uint16_t status, int32_t resultA, uint32_t resultB,
                                 uint16_t resultC, const Bytes& payload, int16_t sessionId) {
    // Sized once for header and payload (growing a header-sized vector by
    // insert trips a false array-bounds warning of gcc 12 at -O2).
    Bytes b(kHeaderSize + payload.size(), 0);
    std::copy(payload.begin(), payload.end(), b.begin() + kHeaderSize);
    put16(b, kOffRequestCode, code);
    put16(b, kOffSessionId, static_cast<uint16_t>(sessionId));
    put16(b, kOffStatusFlags, status);
    put32(b, kOffResultA, static_cast<uint32_t>(resultA));
    put32(b, kOffResultB, resultB);
    put16(b, kOffResultC, resultC);
    // Written last, from the finished size, so the length covers prefix, header and payload.
    putBe32(b, 0, static_cast<uint32_t>(b.size()));
    return b;
}

Bytes ScriptedServer::okReply(uint16_t requestCode, int32_t resultA, const Bytes& payload) {
    return replyFrame(static_cast<uint16_t>(requestCode + kReplyCodeOffset), RSP_OK, resultA, 0, 0, payload);
}

// resultA is 1 to mark the failure. An empty text leaves RSP_HAS_TEXT out, though its NUL is still
// in the payload.
Bytes ScriptedServer::failReply(uint16_t requestCode, const std::string& text, uint16_t extraStatus) {
    Bytes payload;
    appendText(payload, text);
    const uint16_t status = static_cast<uint16_t>((text.empty() ? 0 : RSP_HAS_TEXT) | extraStatus);
    return replyFrame(static_cast<uint16_t>(requestCode + kReplyCodeOffset), status, 1, 0, 0, payload);
}

Bytes ScriptedServer::handshakeReply(const Handshake& h) {
    Bytes b(kHandshakeReplyMinLength, 0);
    put16(b, kOffRequestCode, static_cast<uint16_t>(REQ_HANDSHAKE + kReplyCodeOffset));
    put16(b, kHandshakeReplyOffSessionId, static_cast<uint16_t>(h.sessionId));
    put16(b, kOffStatusFlags, h.status);
    put32(b, kHandshakeReplyOffStatus, static_cast<uint32_t>(h.handshakeStatus));
    put16(b, kHandshakeReplyOffServerOs, static_cast<uint16_t>(h.serverOs));
    // The first number goes into the high byte, and put16 stores the low byte first: build {1, 2}
    // becomes 0x0102 and travels as 02 01.
    put16(b, kHandshakeReplyOffBuild, static_cast<uint16_t>((h.build[0] << 8) | h.build[1]));
    put16(b, kHandshakeReplyOffVersion1, static_cast<uint16_t>((h.version[0] << 8) | h.version[1]));
    put16(b, kHandshakeReplyOffVersion2, static_cast<uint16_t>((h.version[2] << 8) | h.version[3]));
    put16(b, kHandshakeReplyOffValue1, static_cast<uint16_t>(h.value1));
    put16(b, kHandshakeReplyOffValues23, static_cast<uint16_t>((h.value2 << 8) | h.value3));
    put16(b, kHandshakeReplyOffServerId, static_cast<uint16_t>(h.serverId));
    put16(b, kHandshakeReplyOffServerFlags, h.serverFlags);
    // This only tells the client the seed. The server's own scrambling follows setLinkSeed(), so a
    // test must give both the same value.
    put32(b, kHandshakeReplyOffLinkSeed, h.linkSeed);
    for (size_t i = 0; i < kPasswordKeySize; ++i) {
        b[kHandshakeReplyOffPasswordKey + i] = h.passwordKey[i];
    }
    if (!h.text.empty()) {
        appendText(b, h.text);
    }
    putBe32(b, 0, static_cast<uint32_t>(b.size()));
    return b;
}

// A refused login still carries RSP_OK: the refusal shows in resultA, with the error number in
// resultB and the error text as the payload.
Bytes ScriptedServer::loginReply(const Login& l) {
    Bytes payload;
    if (l.result == 0) {
        // The constants are offsets in the whole frame, while this block starts after the header
        // that replyFrame() adds, hence the subtraction.
        Bytes fixed(kLoginReplyOffTexts - kHeaderSize, 0);
        put32(fixed, kLoginReplyOffSessionNumber - kHeaderSize, static_cast<uint32_t>(l.sessionNumber));
        put16(fixed, kLoginReplyOffServerKind - kHeaderSize, static_cast<uint16_t>(l.serverKind));
        put16(fixed, kLoginReplyOffMaxColumns - kHeaderSize, static_cast<uint16_t>(l.maxColumns));
        put16(fixed, kLoginReplyOffColumnEncoding - kHeaderSize, static_cast<uint16_t>(l.columnEncoding));
        put16(fixed, kLoginReplyOffSqlEncoding - kHeaderSize, static_cast<uint16_t>(l.sqlEncoding));
        payload = fixed;
        appendText(payload, l.dbUser);
        appendText(payload, l.text1);
        appendText(payload, l.text2);
    } else {
        appendText(payload, l.errorText);
    }
    return replyFrame(static_cast<uint16_t>(REQ_LOGIN + kReplyCodeOffset), RSP_OK, l.result, l.errorNumber, 0,
                      payload);
}

Bytes ScriptedServer::lengthOnly(uint32_t announced) {
    Bytes b(kLengthPrefixSize, 0);
    putBe32(b, 0, announced);
    return b;
}

Bytes ScriptedServer::keyStream(uint32_t seed) {
    Generator g(seed);
    Bytes key(kSessionKeySize);
    for (uint8_t& k : key) {
        // One generator output per key byte, of which the low 8 bits are kept. The stream starts
        // anew on each call, so the same seed gives the same key.
        k = static_cast<uint8_t>(g.next() & 0xFF);
    }
    return key;
}

// XOR undoes itself, so the same call scrambles and unscrambles. The length prefix is left
// readable, since the receiver needs it first. A key of any other size leaves the frame unchanged.
void ScriptedServer::xorFrame(Bytes& frame, const Bytes& key) {
    if (key.size() != kSessionKeySize) {
        return;
    }
    for (size_t i = kLengthPrefixSize; i < frame.size(); ++i) {
        // Two positions of the key are combined, 4 apart: byte 4 uses key[4] ^ key[0], and byte
        // 256 uses key[0] ^ key[252]. From byte 260 the pattern repeats.
        frame[i] ^= static_cast<uint8_t>(key[i % kSessionKeySize] ^ key[(i - kLengthPrefixSize) % kSessionKeySize]);
    }
}

} // namespace zen::testing
