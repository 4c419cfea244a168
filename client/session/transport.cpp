// The socket transport (see transport.h).
#include "client/session/transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/session/comm_buffers.h"
#include "client/session/timer.h"
#include "client/session/wire_constants.h"
#include "platform/os/socket.h"

namespace zen {

namespace {

// The one connection. Opened, used and closed only under the socket mutex
// (when it exists).
plat::os::Socket g_socket;
bool g_transportInitialised = false; // set by the first netInit, never cleared
bool g_layerStarted = false;         // cleared by netCleanup
std::atomic<uint32_t> g_lastSend{0};
std::function<bool(plat::os::Socket&)> g_connector; // tests only
// Bytes of later frames that arrived together with an earlier one, in the
// order they came; the next receive takes them before it reads the socket.
// Read and written under the socket mutex; emptied whenever the socket is
// opened or closed. A server answers one request with one reply, so this
// stays empty unless a peer sends ahead.
std::vector<uint8_t> g_ahead;

// Takes the bytes by shifting, so the result doesn't depend on the host's byte order: 300 (0x12C)
// becomes 00 00 01 2C.
void putBe32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>((v >> 16) & 0xFF);
    at[2] = static_cast<uint8_t>((v >> 8) & 0xFF);
    at[3] = static_cast<uint8_t>(v & 0xFF);
}

// Puts bytes [from, to) of buf back in front of those received ahead: they
// belong to the frames after the one being read.
void keepAhead(const uint8_t* buf, uint32_t from, uint32_t to) {
    if (from < to) {
        g_ahead.insert(g_ahead.begin(), buf + from, buf + to);
    }
}

// Fills dst with at least `least` and at most `most` bytes of the stream:
// first the bytes received ahead, then from the socket, each receive taking
// whatever has arrived up to `most`. got is the count placed in dst. False
// on end of stream or failure.
bool receiveInto(uint8_t* dst, uint32_t least, uint32_t most, uint32_t& got) {
    got = 0;
    if (!g_ahead.empty()) {
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(g_ahead.size(), most));
        std::memcpy(dst, g_ahead.data(), take);
        g_ahead.erase(g_ahead.begin(), g_ahead.begin() + take);
        got = take;
    }
    while (got < least) {
        const long n = g_socket.recvSome(dst + got, most - got);
        if (n <= 0) return false;
        got += static_cast<uint32_t>(n);
    }
    return true;
}

// Shared last step of both frame senders, which must have written the length prefix already.
// Holding the mutex until the last byte is out keeps a keep-alive from landing inside the frame.
long sendLocked(const uint8_t* frame, uint32_t length) {
    SocketMutexGuard socketGuard;
    if (!g_socket.valid() || !g_socket.sendAll(frame, length)) {
        return -1;
    }
    // Reached only after a whole send; a failed one leaves the old time in place.
    g_lastSend.store(tickClock());
    return static_cast<long>(length);
}

} // namespace

// --- Addresses -------------------------------------------------------------

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // 87 is 'a' (97) minus 10.
    return static_cast<unsigned char>(c) - 87;
}

uint16_t portFromText(std::string_view text) {
    uint16_t port = 0;
    for (char c : text) {
        // "19C8" runs through 1, 25, 412 and 6600. The cast keeps the low 16 bits, so of a longer
        // hexadecimal text only the last four digits count.
        port = static_cast<uint16_t>(port * 16 + hexDigitValue(c));
    }
    return port;
}

int chooseAddressKind(int kind, std::string_view netAddress, std::string_view nodeAddress) {
    if (kind != kAddressKindChoose) {
        return kind;
    }
    if (nodeAddress.find('.') == std::string_view::npos && !netAddress.empty()) {
        return kAddressKindIpx;
    }
    return kAddressKindTcp;
}

bool parseIpxAddress(std::string_view text, uint8_t out[10]) {
    constexpr size_t kDigits = 20;
    if (text.size() < kDigits) {
        return false;
    }
    // All digits are checked before the first byte is stored, so out is untouched when the answer
    // is false. Characters after the twentieth are ignored.
    for (size_t i = 0; i < kDigits; ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) {
            return false;
        }
    }
    for (size_t i = 0; i < kDigits / 2; ++i) {
        out[i] = static_cast<uint8_t>((hexDigitValue(text[2 * i]) << 4) | hexDigitValue(text[2 * i + 1]));
    }
    return true;
}

// --- Connection --------------------------------------------------------

int netInit() {
    if (g_transportInitialised) {
        return 0;
    }
    if (!g_layerStarted) {
        g_layerStarted = plat::os::socketLayerStart();
    }
    // Set whatever the start answered, so a failed start is not tried again; g_layerStarted holds
    // the outcome, which netConnect checks.
    g_transportInitialised = true;
    return 0;
}

int netConnect(int kind, std::string_view address, uint16_t port) {
    SocketMutexGuard socketGuard;
    if (g_socket.valid() || !g_layerStarted) {
        return -1;
    }
    if (kind == kAddressKindIpx) {
        // The address is parsed so that a bad one is told apart, but no
        // system we run on offers IPX/SPX: the open fails either way.
        uint8_t ipx[10];
        (void)parseIpxAddress(address, ipx);
        return -1;
    }
    if (g_connector) {
        plat::os::Socket socket;
        if (!g_connector(socket) || !socket.valid()) {
            return -1;
        }
        g_socket = std::move(socket);
        g_ahead.clear();
        return 0;
    }
    uint32_t ipv4 = 0;
    if (!plat::os::Socket::resolveIPv4(address, ipv4)) {
        return -2;
    }
    plat::os::Socket socket;
    if (!socket.connectIPv4(ipv4, port)) {
        return -1;
    }
    g_socket = std::move(socket);
    g_ahead.clear();
    return 0;
}

int netClose() {
    SocketMutexGuard socketGuard;
    if (g_socket.valid()) {
        g_socket.shutdownBoth();
        g_socket.close();
    }
    g_ahead.clear();
    return 0;
}

void netCleanup() {
    if (g_layerStarted) {
        plat::os::socketLayerStop();
        // g_transportInitialised stays set, so a later netInit returns early and does not start
        // the layer again.
        g_layerStarted = false;
    }
}

bool netIsOpen() {
    SocketMutexGuard socketGuard;
    return g_socket.valid();
}

uint32_t localIpAddress() {
    SocketMutexGuard socketGuard;
    return g_socket.valid() ? g_socket.localIPv4() : 0;
}

uint32_t lastSendTime() { return g_lastSend.load(); }
void setLastSendTime(uint32_t tick) { g_lastSend.store(tick); }

// --- Frames --------------------------------------------------------------

long sendShortFrame(uint8_t* frame, uint32_t length) {
    frame[0] = static_cast<uint8_t>((length >> 8) & 0xFF);
    frame[1] = static_cast<uint8_t>(length & 0xFF);
    return sendLocked(frame, length);
}

long sendFrame(uint8_t* frame, uint32_t length) {
    // Tested before the prefix is written, so a refused frame is left unchanged.
    if (length > messageLimit()) {
        return -2;
    }
    putBe32(frame, length);
    return sendLocked(frame, length);
}

long recvFrame(uint32_t bufferSize, uint32_t minLength) {
    const uint32_t limit = messageLimit();
    CommBuffers& buffers = commBuffers();
    // Until this frame is in whole, no reply is readable: a failed receive
    // must not leave the previous reply to be read as this one.
    buffers.replyLength = 0;
    if (bufferSize > limit) {
        return -2;
    }
    SocketMutexGuard socketGuard;
    if (!g_socket.valid()) {
        return -1;
    }
    // The first receive takes whatever has arrived, up to the room of the
    // reply buffer, so that a reply that is there whole (the usual case)
    // comes in with its length in one call. Bytes past the frame's end are
    // kept for the next frame; the rest of a longer frame is read as before.
    uint8_t* reply = buffers.reply.get();
    const uint32_t room = reply != nullptr ? std::min(bufferSize, buffers.size) : 0;
    uint8_t prefix[kLengthPrefixSize];
    uint32_t got = 0; // bytes of this frame received, counted from its first
    if (room >= kLengthPrefixSize) {
        if (!receiveInto(reply, kLengthPrefixSize, room, got)) {
            return -1;
        }
        std::memcpy(prefix, reply, sizeof prefix);
    } else if (!receiveInto(prefix, kLengthPrefixSize, kLengthPrefixSize, got)) {
        return -1; // no reply buffer yet: the length alone, the buffer is made below
    }
    const uint32_t announced = (static_cast<uint32_t>(prefix[0]) << 24) | (static_cast<uint32_t>(prefix[1]) << 16) |
                               (static_cast<uint32_t>(prefix[2]) << 8) | static_cast<uint32_t>(prefix[3]);
    if (announced > limit) {
        // Nothing past the length counts as read.
        keepAhead(reply, kLengthPrefixSize, got);
        return -3;
    }
    const uint32_t total = announced < kLengthPrefixSize ? kLengthPrefixSize : announced;
    if (got > total) {
        keepAhead(reply, total, got);
        got = total;
    }
    if (total > bufferSize || total > buffers.size || !buffers.reply) {
        // Growth keeps the bytes already received.
        if (comBuffReallocXX(total) == nullptr) {
            return -1;
        }
        reply = buffers.reply.get();
    }
    uint32_t rest = 0;
    if (got < total && !receiveInto(reply + got, total - got, total - got, rest)) {
        return -1;
    }
    std::memcpy(reply, &total, sizeof total); // host order, as the readers expect
    if (total < minLength) {
        return -1;
    }
    buffers.replyLength = total;
    return static_cast<long>(total);
}

// --- Keep-alive ------------------------------------------------------------

int keepAliveTurn(uint32_t now, uint32_t idleMs) {
    // Only tries the lock: a receive may hold it for as long as the server takes to answer, and
    // the timer thread must not stall behind it.
    if (!tryLockSocketMutex()) {
        return 1;
    }
    struct Unlock {
        ~Unlock() { unlockSocketMutex(); }
    } unlock;
    if (!g_socket.valid()) {
        return 0;
    }
    // The unsigned difference survives a wrap of the tick count: a last send at 0xFFFFFF9C and now
    // at 100 give 200 ms.
    if (static_cast<uint32_t>(now - g_lastSend.load()) <= idleMs) {
        return 0;
    }
    const long sent = g_socket.sendSome(kKeepAliveFrame, kKeepAliveFrameLength, true);
    if (sent == 0) {
        return 0; // would block: try again at the next turn
    }
    if (sent < 0) {
        markKeepAliveFailed();
        return 0;
    }
    // A part of the prefix is already in the stream, so the rest must follow under the same lock.
    // If 1 byte left, the second send must take all 3 others; here even a would-block answer of 0
    // counts as failure.
    if (static_cast<uint32_t>(sent) < kKeepAliveFrameLength) {
        const long rest = g_socket.sendSome(kKeepAliveFrame + sent, kKeepAliveFrameLength - sent, true);
        if (rest != static_cast<long>(kKeepAliveFrameLength - sent)) {
            markKeepAliveFailed();
            return 0;
        }
    }
    g_lastSend.store(now);
    return 0;
}

namespace testing {

void resetTransportForTests() {
    netClose();
    // Lets the next netInit run its one-time start again.
    g_transportInitialised = false;
    g_layerStarted = false;
    g_lastSend.store(0);
}

void setConnectorForTests(std::function<bool(plat::os::Socket&)> connector) {
    SocketMutexGuard socketGuard;
    g_connector = std::move(connector);
}

} // namespace testing

} // namespace zen
