// A small raw client for the local server's tests. It writes and reads the
// wire bytes itself, with its own scrambling: its generator is the standard
// library's mt19937 loaded with the first-publication seeding state, so the
// server's generator is checked against an independent one. Only the socket
// comes from the server's system layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "platform/os/socket.h"

namespace rawclient {

using Bytes = std::vector<uint8_t>;

// The generator seeded as in the first publication of MT19937 (word 0 the
// seed, each further word the previous one times 69069), built by handing
// that state to std::mt19937 through its text form.
inline std::mt19937 mt1998(uint32_t seed) {
    if (seed == 0)
        seed = zen::kMtDefaultSeedForZero;
    std::ostringstream text;
    uint32_t word = seed;
    for (uint32_t i = 0; i < 624; ++i) {
        text << word << ' ';
        word *= 69069u;
    }
    std::mt19937 mt;
    std::istringstream in(text.str());
    in >> mt;
    return mt;
}

inline std::array<uint8_t, 256> sessionKey(uint32_t linkSeed) {
    std::mt19937 mt = mt1998(linkSeed);
    std::array<uint8_t, 256> key{};
    for (auto& b : key)
        b = uint8_t(mt() & 0xFF);
    return key;
}

inline void xorFrame(const std::array<uint8_t, 256>& key, Bytes& frame) {
    for (size_t i = 4; i < frame.size(); ++i)
        frame[i] ^= key[i % 256] ^ key[(i - 4) % 256];
}

inline void putU16(Bytes& b, size_t off, uint16_t v) {
    if (b.size() < off + 2)
        b.resize(off + 2);
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
inline void putU32(Bytes& b, size_t off, uint32_t v) {
    if (b.size() < off + 4)
        b.resize(off + 4);
    for (int i = 0; i < 4; ++i)
        b[off + i] = uint8_t(v >> (8 * i));
}
inline uint16_t getU16(const Bytes& b, size_t off) { return uint16_t(b.at(off) | (b.at(off + 1) << 8)); }
inline uint32_t getU32(const Bytes& b, size_t off) {
    return uint32_t(b.at(off)) | (uint32_t(b.at(off + 1)) << 8) | (uint32_t(b.at(off + 2)) << 16) |
           (uint32_t(b.at(off + 3)) << 24);
}
inline void putText(Bytes& b, size_t off, const std::string& t) {
    if (b.size() < off + t.size() + 1)
        b.resize(off + t.size() + 1);
    std::memcpy(b.data() + off, t.data(), t.size());
    b[off + t.size()] = 0;
}
// The NUL-terminated text at off (bounded by the frame).
inline std::string getText(const Bytes& b, size_t off) {
    std::string t;
    while (off < b.size() && b[off] != 0)
        t.push_back(char(b[off++]));
    return t;
}

// The password field as the header's formula describes it, written here
// independently of the server's reader.
inline Bytes encodePasswordField(const std::string& t, uint32_t w = 30) {
    Bytes field(w + 1, ' ');
    field[w] = 0;
    const uint32_t n = uint32_t(t.size());
    if (n == 0)
        return field;
    auto r = [](uint8_t c) { return (uint32_t(c) + 224 - 0x20) % 224; };
    Bytes e(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Every position but the first has a partner, an earlier position.
        uint32_t s = r(uint8_t(t[i])) + (i > 0 ? r(uint8_t(t[(i * 3 + n) % i])) : 0) + (37 * (i + 1) + 11 * n) % 224 +
                     (i % 3 == 2 ? 101 : 0);
        e[i] = uint8_t(0x20 + s % 224);
    }
    for (uint32_t k = 0; k < w - n; ++k) {
        uint32_t v = (uint32_t(e[k % n]) * 7 + k * 29 + n) & 0x1F;
        field[k] = uint8_t(v == 0 ? 1 : v);
    }
    for (uint32_t i = 0; i < n; ++i)
        field[i % 2 == 0 ? w - 1 - i / 2 : w - n + i / 2] = e[i];
    return field;
}

struct Handshake {
    std::string user;
    std::string passwordPart;
    std::string extraPart;
    uint8_t date[4] = {120, 126, 12, 18};
    uint16_t clock = 0x1234;
    int16_t sessionId = -1;
    std::optional<Bytes> rawField; // 31 bytes in place of the encoded extra part
};

inline Handshake handshakeOf(std::string user, std::string part = {}, std::string extra = {}) {
    Handshake h;
    h.user = std::move(user);
    h.passwordPart = std::move(part);
    h.extraPart = std::move(extra);
    return h;
}

// The 202-byte handshake request with its login packet scrambled.
inline Bytes handshakeRequest(const Handshake& h) {
    Bytes f(202, 0);
    f[0] = 0;
    f[1] = 202;
    putU16(f, 2, 999);
    putU16(f, 4, uint16_t(h.sessionId));
    putU16(f, 6, 0xFFFF);
    putU16(f, 8, 1);
    putU32(f, 10, 0);
    putU32(f, 14, 1024);
    putU16(f, 18, 3);
    putU16(f, 20, h.clock);
    size_t u = h.user.size(), p = h.passwordPart.size();
    putText(f, 22, h.user);
    putText(f, 23 + u, h.passwordPart);
    Bytes field = h.rawField ? *h.rawField : encodePasswordField(h.extraPart);
    std::memcpy(f.data() + 24 + u + p, field.data(), field.size());
    std::memcpy(f.data() + 55 + u + p, h.date, 4);
    putU32(f, 198, 0x0100007F);
    uint16_t seed = 0;
    for (size_t off = 2; off < 22; off += 2)
        seed ^= getU16(f, off);
    std::mt19937 mt = mt1998(seed);
    for (size_t i = 22; i < 59 + u + p; ++i)
        f[i] ^= uint8_t(mt() & 0xFF);
    return f;
}

// A requestFrame with the 22-byte header and the payload.
inline Bytes request(uint16_t code, int16_t sessionId, const Bytes& payload = {}, uint32_t paramA = 0,
                     uint32_t paramB = 0, int16_t paramC = 0, int16_t area = -1) {
    // Sized once for header and payload (growing a 22-byte vector by insert
    // trips a false array-bounds warning of gcc 12 at -O2).
    Bytes f(22 + payload.size(), 0);
    std::copy(payload.begin(), payload.end(), f.begin() + 22);
    putU16(f, 4, code);
    putU16(f, 6, uint16_t(sessionId));
    putU16(f, 8, uint16_t(area));
    putU32(f, 12, paramA);
    putU32(f, 16, paramB);
    putU16(f, 20, uint16_t(paramC));
    uint32_t len = uint32_t(f.size());
    f[0] = uint8_t(len >> 24);
    f[1] = uint8_t(len >> 16);
    f[2] = uint8_t(len >> 8);
    f[3] = uint8_t(len);
    return f;
}

// A request as request() builds it, with its requestFlags at 10.
inline Bytes flaggedRequest(uint16_t code, int16_t sessionId, const Bytes& payload, uint32_t paramA,
                            uint32_t paramB, int16_t paramC, int16_t area, uint16_t flags) {
    Bytes f = request(code, sessionId, payload, paramA, paramB, paramC, area);
    putU16(f, 10, flags);
    return f;
}

// Little-endian values as pieces of a payload.
inline Bytes i32(int32_t v) {
    Bytes b;
    putU32(b, 0, uint32_t(v));
    return b;
}
inline Bytes u16(uint16_t v) {
    Bytes b;
    putU16(b, 0, v);
    return b;
}
inline Bytes i16(int16_t v) { return u16(uint16_t(v)); }
// A text and its NUL.
inline Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
// The payload of an SQL statement request without parameters: the block's
// offset (0: none), the text and its NUL padded to an even length.
inline Bytes statementPayload(const std::string& sql) {
    Bytes p(4, 0);
    p.insert(p.end(), sql.begin(), sql.end());
    p.push_back(0);
    if (p.size() % 2)
        p.push_back(0);
    return p;
}
// Payload pieces one after another (take it with `using rawclient::operator+`).
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A reply that carries the server's refusal text.
inline bool refused(const Bytes& reply) { return (getU16(reply, 10) & zen::RSP_HAS_TEXT) != 0; }

// One connection to the server: the handshake, then scrambled frames.
class Client {
public:
    bool connect(uint16_t port) {
        conn_ = plat::os::Socket();
        if (!conn_.connectTcp("127.0.0.1", port))
            return false;
        conn_.setNoDelay();
        return true;
    }
    bool sendRaw(const Bytes& b) { return conn_.sendAll(b.data(), b.size()); }
    // One frame with a 4-byte length prefix, as received; nullopt when the
    // server closed the connection.
    std::optional<Bytes> recvRaw() {
        uint8_t prefix[4];
        if (!conn_.waitReadable(5000) || !conn_.recvAll(prefix, 4))
            return std::nullopt;
        uint32_t len = (uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) | (uint32_t(prefix[2]) << 8) |
                       prefix[3];
        if (len < 4 || len > 512000)
            return std::nullopt;
        Bytes f(len);
        std::memcpy(f.data(), prefix, 4);
        if (!conn_.recvAll(f.data() + 4, len - 4))
            return std::nullopt;
        return f;
    }
    bool recvExactly(uint8_t* out, size_t len) { return conn_.waitReadable(5000) && conn_.recvAll(out, len); }
    bool readableWithin(int ms) { return conn_.waitReadable(ms); }
    // True when the server closed the connection (nothing more to read).
    bool closedByServer() {
        uint8_t byte;
        return conn_.waitReadable(5000) && conn_.recvSome(&byte, 1) <= 0;
    }

    // Sends the handshake and reads its reply; remembers the session id,
    // link seed and password key of an accepted reply.
    std::optional<Bytes> handshake(const Handshake& h) {
        if (!sendRaw(handshakeRequest(h)))
            return std::nullopt;
        auto reply = recvRaw();
        if (reply && reply->size() >= 74 && int32_t(getU32(*reply, 12)) == 0) {
            sessionId_ = int16_t(getU16(*reply, 6));
            linkSeed_ = getU32(*reply, 38);
            std::memcpy(passwordKey_, reply->data() + 42, 32);
            key_ = sessionKey(linkSeed_);
        }
        return reply;
    }
    // Connects and makes the handshake; nullopt when either fails.
    std::optional<Bytes> connectAndHandshake(uint16_t port, const Handshake& h) {
        if (!connect(port))
            return std::nullopt;
        return handshake(h);
    }
    // Sends a request (scrambled when the session has a link seed) and
    // reads the reply (unscrambled).
    std::optional<Bytes> exchange(Bytes frame) {
        if (!send(std::move(frame)))
            return std::nullopt;
        return receive();
    }
    bool send(Bytes frame) { return sendRaw(scrambled(std::move(frame))); }
    // The frame as send() puts it on the wire (for several frames at once).
    Bytes scrambled(Bytes frame) const {
        if (linkSeed_ != 0)
            xorFrame(key_, frame);
        return frame;
    }
    std::optional<Bytes> receive() {
        auto reply = recvRaw();
        if (reply && linkSeed_ != 0)
            xorFrame(key_, *reply);
        return reply;
    }
    // The login request: user, password part XORed with the key, data source.
    Bytes loginRequest(const std::string& user, const std::string& part, const std::string& source = "",
                       int16_t charset = 1) const {
        Bytes payload(2, 0); // login flags 0
        payload.insert(payload.end(), user.begin(), user.end());
        payload.push_back(0);
        for (size_t j = 0; j <= part.size(); ++j)
            payload.push_back(uint8_t((j < part.size() ? uint8_t(part[j]) : 0) ^ passwordKey_[j]));
        payload.insert(payload.end(), source.begin(), source.end());
        payload.push_back(0);
        return request(zen::REQ_LOGIN, sessionId_, payload, 2, uint32_t(part.size() + 1), charset);
    }
    int16_t sessionId() const { return sessionId_; }
    uint32_t linkSeed() const { return linkSeed_; }

private:
    plat::os::Socket conn_;
    int16_t sessionId_ = -1;
    uint32_t linkSeed_ = 0;
    uint8_t passwordKey_[32] = {};
    std::array<uint8_t, 256> key_{};
};

} // namespace rawclient
