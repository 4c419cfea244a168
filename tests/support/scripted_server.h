// A scripted stand-in for the Zentrel server, for byte-exact wire tests.
//
// It listens on 127.0.0.1 (a free port), runs on its own thread, accepts
// one connection after another, captures every frame it receives, and
// answers each received frame (keep-alive frames excepted) with the next
// step of its script: a canned reply, a reply after a delay, a reply cut
// off by closing the connection, a close, or no reply at all. When the
// script is empty it answers with a plain success reply (code + 1000,
// RSP_OK). Faults such as a connection-lost status, an oversized length or
// a short frame are canned replies built by the helpers below.
//
// It shares nothing with the client but the wire constants: frames are
// read, built and scrambled by its own small code, so that a mistake in
// the client's encoder or decoder shows up here.
//
// The first frame of every connection is the handshake (2-byte length);
// every later one has a 4-byte length, and a frame of length 4 is a
// keep-alive. With a link seed set, every frame after the handshake is
// unscrambled on arrival (the capture keeps both forms) and every reply
// after the handshake reply is scrambled before it leaves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"

namespace zen::testing {

using Bytes = std::vector<uint8_t>;

// Appenders of the little-endian fields and texts that replies are made of.
inline void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v & 0xFFFF));
    put16(b, static_cast<uint16_t>(v >> 16));
}
// The text and its NUL.
inline void putText(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

struct CapturedFrame {
    Bytes raw;          // as it arrived
    Bytes plain;        // unscrambled (equals raw when not scrambled)
    int connection = 0; // 1 for the first accepted connection, 2 for the next, ...
    bool handshake = false;
    bool keepAlive = false;

    // Little-endian fields of the plain frame (0 when out of range).
    uint16_t u16(size_t offset) const;
    uint32_t u32(size_t offset) const;
    uint16_t code() const { return handshake ? u16(2) : u16(4); }
};

struct ScriptStep {
    enum class Kind {
        Reply,         // send frame (scrambled when the link is)
        CloseMidReply, // send the first cutAt bytes of frame, then close
        Close,         // close the connection without replying
        NoReply,       // send nothing; the next frame takes the next step
    };
    Kind kind = Kind::Reply;
    Bytes frame;
    // Reply: further frames that leave in the same send right after frame
    // (each scrambled on its own), as a server that sends ahead would.
    std::vector<Bytes> more;
    size_t cutAt = 0;
    uint32_t delayMs = 0; // wait this long before acting
    bool scramble = true;
    // Reply: when not 0, the bytes leave in sends of this many bytes with a
    // pause of pieceGapMs between them, so that they arrive in pieces.
    size_t pieceSize = 0;
    uint32_t pieceGapMs = 0;
};

class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Listens on 127.0.0.1 port 0 and starts the thread. False when the
    // socket layer or the listening socket could not be had.
    bool start();
    // Starts the thread without listening: the connections come from
    // openPaired() instead, each a pair of connected sockets of this
    // process, so that no port is taken (for runs that connect thousands of
    // times a second). False when the socket layer could not be had.
    bool startPaired();
    // A started paired server: opens a connected pair, hands one end to the
    // serving thread as the next connection and puts the other in client.
    // False when the pair could not be had.
    bool openPaired(plat::os::Socket& client);
    // Closes everything and joins the thread.
    void stop();
    uint16_t port() const { return port_; }
    // The port as the client's hexadecimal port text.
    std::string portText() const;

    // Script steps, taken in order by the received frames.
    void reply(Bytes frame, uint32_t delayMs = 0);
    void replyPlain(Bytes frame); // never scrambled
    void closeMidReply(Bytes frame, size_t cutAt);
    // The frames in one send, as the answer to one request.
    void replyTogether(std::vector<Bytes> frames);
    // The frame in sends of pieceSize bytes, gapMs apart.
    void replyInPieces(Bytes frame, size_t pieceSize, uint32_t gapMs);
    void closeConnection();
    void noReply();
    void push(ScriptStep step);
    // Closes the current connection from the server's side at once.
    void dropConnection();

    // Scrambling of every frame after the handshake, in both directions;
    // 0 switches it off.
    void setLinkSeed(uint32_t seed);

    // Every frame received so far (keep-alives included), in order.
    std::vector<CapturedFrame> frames() const;
    // Frames other than keep-alives.
    std::vector<CapturedFrame> requests() const;
    size_t keepAliveCount() const;
    // Waits until at least count frames (of any kind) have been captured;
    // false after timeoutMs.
    bool waitForFrames(size_t count, uint32_t timeoutMs = 5000) const;
    bool waitForKeepAlives(size_t count, uint32_t timeoutMs = 5000) const;
    // Waits until the current connection has been closed by either side.
    bool waitForDisconnect(uint32_t timeoutMs = 5000) const;
    int connectionsAccepted() const;
    bool waitForConnections(int count, uint32_t timeoutMs = 5000) const;

    // --- Frame builders (the server's own) -------------------------------

    // A reply frame: 4-byte BE length, code, session id, 0, status,
    // resultA, resultB, resultC, payload.
    static Bytes replyFrame(uint16_t code, uint16_t status, int32_t resultA = 0, uint32_t resultB = 0,
                            uint16_t resultC = 0, const Bytes& payload = {}, int16_t sessionId = 0);
    // A success reply to a request code.
    static Bytes okReply(uint16_t requestCode, int32_t resultA = 0, const Bytes& payload = {});
    // A failed reply with a server text (RSP_HAS_TEXT) and extra status bits.
    static Bytes failReply(uint16_t requestCode, const std::string& text, uint16_t extraStatus = 0);
    // A handshake reply (74 bytes, more with a text for status 500).
    struct Handshake {
        int16_t sessionId = 7;
        uint16_t status = 0x0001;
        int32_t handshakeStatus = 0;
        int16_t serverOs = 2;
        uint8_t build[2] = {1, 2};
        uint8_t version[4] = {5, 2, 0, 1};
        int16_t value1 = 0;
        uint8_t value2 = 0;
        uint8_t value3 = 0;
        int16_t serverId = 33;
        uint16_t serverFlags = 0;
        uint32_t linkSeed = 0;
        uint8_t passwordKey[32] = {};
        std::string text; // status 500
    };
    static Bytes handshakeReply(const Handshake& h);
    // A login reply: accepted with the session values and three texts.
    struct Login {
        int32_t result = 0;
        uint32_t errorNumber = 0;
        std::string errorText;
        int32_t sessionNumber = 4711;
        int16_t serverKind = 3;
        int16_t maxColumns = 250;
        int16_t columnEncoding = 1;
        int16_t sqlEncoding = 1;
        std::string dbUser = "SCOTT";
        std::string text1 = "Zentrel test server";
        std::string text2 = "scripted";
    };
    static Bytes loginReply(const Login& l);
    // A frame announcing `announced` bytes, holding only its length prefix.
    static Bytes lengthOnly(uint32_t announced);

    // The server's own key stream for a seed (256 bytes) and frame XOR.
    static Bytes keyStream(uint32_t seed);
    static void xorFrame(Bytes& frame, const Bytes& key);

private:
    void run();
    // The next connection to serve: accepted, or (paired) handed over by
    // openPaired(); an invalid socket once stopping.
    plat::os::Socket nextConnection();
    bool serveConnection(plat::os::Socket& conn, int number);
    bool readFrame(plat::os::Socket& conn, bool first, Bytes& raw);
    ScriptStep nextStep(const CapturedFrame& frame);
    bool sendBytes(plat::os::Socket& conn, const Bytes& bytes);

    plat::os::Socket listener_;
    uint16_t port_ = 0;
    std::thread thread_;
    bool started_ = false;
    bool paired_ = false;
    bool layerStarted_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    plat::os::Socket* current_ = nullptr; // the connection being served
    bool connectionOpen_ = false;
    int connections_ = 0;
    std::deque<ScriptStep> script_;
    std::deque<plat::os::Socket> pending_; // paired connections not yet served
    std::vector<CapturedFrame> frames_;
    uint32_t linkSeed_ = 0;
};

} // namespace zen::testing
