// One session per fuzz input against the scripted server (see
// fuzz_session.h).
#include "tests/fuzz/fuzz_session.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/driver/driver.h"
#include "client/driver/record_codec.h"
#include "client/driver/work_area.h"
#include "client/session/session.h"
#include "client/session/timer.h"
#include "client/session/transport.h"
#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"

namespace zenfuzz {
namespace {

// Given out by the handshake and repeated in the open and batch replies. The seed builders in
// fuzz_seeds.cpp and library_reply_seeds.cpp write the same 7, so a change has to be made in all
// three.
constexpr int16_t kSessionId = 7;
constexpr uint16_t kKeyColumn = 0x0001; // the column is the key of an order

using zen::testing::put16;
using zen::testing::put32;
using zen::testing::putText;
// Evenness counts from the start of the value, not of the buffer. A text of 10 characters with its
// length byte takes 11 bytes and gets one zero, which makes 12.
void padEven(Bytes& b, size_t valueStart) {
    if ((b.size() - valueStart) % 2) b.push_back(0);
}

struct Column {
    uint16_t flags;
    int16_t type;
    uint16_t len;
    uint16_t dec;
    const char* name;
    const char* tag; // null: no order
};
const Column kRegister[] = {
    {kKeyColumn, zen::kTypeCharacter, 10, 0, "TRANS_RV", "RV04"},
    {kKeyColumn, zen::kTypeNumeric, 12, 2, "AMT", "AMT"},
    {kKeyColumn, zen::kTypeDate, 8, 0, "DT", "DT"},
    {kKeyColumn, zen::kTypeInteger, 5, 0, "QTY", "QTY"},
    {0, zen::kTypeLogical, 1, 0, "FLAG", nullptr},
};
constexpr uint16_t kRegisterColumns = sizeof kRegister / sizeof kRegister[0];
const Column kMemoTable[] = {
    {kKeyColumn, zen::kTypeCharacter, 10, 0, "TRANS_RV", "RV04"},
    {0, zen::kTypeMemo, 10, 0, "NOTE", nullptr},
};
constexpr uint16_t kMemoColumns = sizeof kMemoTable / sizeof kMemoTable[0];

// The library options a run may change (by the public functions that set
// them); put back after every input, so that no input runs under another's
// options.
std::atomic<uint16_t>* const kOptions[] = {
    &zen::zenSettings().trMode,  &zen::zenSettings().setKWT,  &zen::zenSettings().rfsRecA,
    &zen::zenSettings().qlnComp, &zen::zenSettings().logTVal, &zen::zenSettings().delMode,
    &zen::zenSettings().setFltS, &zen::zenSettings().setSQLE,
};

Bytes openReplyOf(const Column* columns, uint16_t count, uint16_t rowsGranted) {
    Bytes p;
    for (uint16_t i = 0; i < count; ++i) {
        const Column& c = columns[i];
        put16(p, c.flags);
        put16(p, static_cast<uint16_t>(c.type));
        put16(p, c.len);
        put16(p, c.dec);
        put16(p, 0); // key number
        put16(p, 1); // encoding
        char name[12] = {};
        std::strncpy(name, c.name, sizeof name - 1);
        p.insert(p.end(), name, name + sizeof name);
    }
    uint16_t orders = 0;
    for (uint16_t i = 0; i < count; ++i) orders += columns[i].tag ? 1 : 0;
    put16(p, orders);
    for (uint16_t i = 0; i < orders; ++i) put32(p, 11u + i);
    for (uint16_t i = 0; i < count; ++i) {
        if (!columns[i].tag) continue;
        putText(p, columns[i].tag);
        putText(p, "RV");
        putText(p, columns[i].name);
    }
    return ScriptedServer::replyFrame(zen::REQ_OPEN + zen::kReplyCodeOffset, zen::RSP_OK, count, count, rowsGranted,
                                      p, kSessionId);
}

// The server of the input being run; every connect of the client reaches
// it through a connected pair of sockets, so no port is taken per input.
ScriptedServer* g_server = nullptr;

// A fake tick: the keep-alive never falls due while an input runs.
uint32_t fixedTick() { return 1000000; }

// Process-wide once: the library lock, the clock, an error handler that
// never asks for a retry (a retry of a hostile reply would loop).
void startOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    zen::initLibraryLock();
    zen::setTimerClock(&fixedTick);
    static plat::ErrorBlockGuard handler(
        plat::Item::block([](std::span<plat::Item>) { return plat::Item::logical(false); }));
    // A connect that cannot reach the run's server is the harness's failure,
    // whatever the input: the targets that take a failed login in their
    // stride would otherwise never reach their decoder.
    zen::testing::setConnectorForTests([](plat::os::Socket& socket) {
        if (g_server == nullptr || !g_server->openPaired(socket)) cannotRun("no connection to the scripted server");
        return true;
    });
}

// Runs both before and after an input, so neither a pending error nor a work area or setting
// passes from one input to the next.
void resetPlatform() {
    plat::clearPending();
    plat::resetWorkAreas();
    plat::resetSettings();
}

} // namespace

// A run that cannot take place says so and stops the target: an input
// skipped in silence would look like an input that passed.
void cannotRun(const char* what) {
    std::fprintf(stderr, "fuzz harness cannot run: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// The length counts its own four bytes: 3 input bytes give 00 00 00 07 in front of them. An empty
// input gives a frame of just 00 00 00 04; the copy is then skipped, as data may be null.
Bytes frameOf(const uint8_t* data, size_t size) {
    Bytes frame(4 + size, 0);
    if (size) std::memcpy(frame.data() + 4, data, size);
    const uint32_t length = static_cast<uint32_t>(frame.size());
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * (3 - i)));
    return frame;
}

// Undoes frameOf, which puts the same length back when the target runs. A frame of four bytes or
// fewer gives an empty input instead of an iterator past the end.
Bytes inputOf(const Bytes& frame) { return frame.size() > 4 ? Bytes(frame.begin() + 4, frame.end()) : Bytes{}; }

Run::Run() {
    startOnce();
    for (std::atomic<uint16_t>* o : kOptions) settings_.push_back(o->load());
    zen::testing::resetClientForTests();
    resetPlatform();
    zen::testing::resetDriverIds();
    for (const plat::Symbol& s : zen::dozazeruModule().symbols) plat::registerSymbol(s);
    plat::registerSymbol({"NETERR", &plat::netErrNative, plat::kSymPublic});
    if (plat::RDDREGISTER(zen::kNtxDriverName, 1) != 0 || plat::RDDREGISTER(zen::kCdxDriverName, 1) != 0)
        cannotRun("the drivers could not be registered");
    plat::clearPending();
    if (!server.startPaired()) cannotRun("the scripted server could not be started");
    g_server = &server;
    ready_ = true;
}

Run::~Run() {
    // Whatever the reply did: the work areas closed (each close answered by
    // what is left of the script, then by plain successes), the client
    // reset, the server gone. By number: a close whose reply drops the
    // session frees the other areas with it.
    std::vector<uint16_t> numbers;
    for (const plat::WorkArea* a : plat::openAreas()) numbers.push_back(a->areaNo);
    for (const uint16_t n : numbers) plat::closeArea(n);
    zen::testing::resetClientForTests();
    resetPlatform();
    zen::testing::resetDriverIds();
    g_server = nullptr;
    server.stop();
    for (size_t i = 0; i < settings_.size(); ++i) kOptions[i]->store(settings_[i]);
}

void Run::loginScrambled(uint32_t linkSeed) {
    server.reply(handshakeReply(linkSeed));
    server.reply(loginReply());
    server.setLinkSeed(linkSeed);
    if (login(false) != 0) cannotRun("the login over a scrambled link failed");
}

uint16_t Run::openMemoTable(bool shared) {
    server.reply(memoOpenReply());
    server.reply(memoGoTopReply());
    plat::OpenInfo info;
    info.table = "notes";
    info.shared = shared;
    const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
    plat::clearPending();
    if (n == 0) cannotRun("the open of the memo table failed");
    return n;
}

std::vector<Bytes> framesOf(const uint8_t* data, size_t size) {
    std::vector<Bytes> frames;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at]) | (size_t(data[at + 1]) << 8);
        at += 2;
        if (length > size - at) length = size - at;
        frames.push_back(frameOf(data + at, length));
        at += length;
    }
    return frames;
}

Bytes framesInput(uint8_t selector, const std::vector<Bytes>& frames) {
    Bytes in{selector};
    for (const Bytes& f : frames) {
        const Bytes body = inputOf(f);
        put16(in, static_cast<uint16_t>(body.size()));
        in.insert(in.end(), body.begin(), body.end());
    }
    return in;
}

int Run::login(bool scriptReplies) {
    if (scriptReplies) {
        server.reply(handshakeReply());
        server.reply(loginReply());
    }
    int result = 0;
    {
        zen::LibraryLockGuard lock;
        result = zen::connectAndLogin("", "127.0.0.1", server.portText(), "scott", "tiger", "ORCL", 0, 1);
    }
    // With the valid replies, a refused login is the harness's fault.
    if (scriptReplies && result != 0) cannotRun("the login with valid replies failed");
    return result;
}

uint16_t Run::openRegister(bool scriptReplies) {
    if (scriptReplies) {
        server.reply(registerOpenReply());
        server.reply(goTopReply());
    }
    plat::OpenInfo info;
    info.table = "rv";
    info.shared = true;
    const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
    plat::clearPending();
    if (scriptReplies && n == 0) cannotRun("the open with valid replies failed");
    return n;
}

// --- Valid replies ----------------------------------------------------------

Bytes handshakeReply(uint32_t linkSeed) {
    ScriptedServer::Handshake h;
    h.sessionId = kSessionId;
    h.linkSeed = linkSeed;
    // A fixed key, 0xA0 up to 0xBF, so the same input always meets the same handshake.
    for (int i = 0; i < 32; ++i) h.passwordKey[i] = static_cast<uint8_t>(0xA0 + i);
    return ScriptedServer::handshakeReply(h);
}

Bytes loginReply() { return ScriptedServer::loginReply(ScriptedServer::Login{}); }

Bytes registerOpenReply(uint16_t rowsGranted) { return openReplyOf(kRegister, kRegisterColumns, rowsGranted); }

Bytes memoOpenReply() { return openReplyOf(kMemoTable, kMemoColumns, 5); }

Bytes memoRow(int32_t recNo, const std::string& transRv, uint32_t memoLength) {
    Bytes b;
    put32(b, static_cast<uint32_t>(recNo));
    put16(b, kMemoColumns);
    put32(b, 0); // length, below
    put16(b, 0); // flags
    // Text short, memo long (its length).
    put16(b, static_cast<uint16_t>(zen::kCodeShort | zen::kCodeLong << 4));
    const size_t at = b.size();
    b.push_back(static_cast<uint8_t>(transRv.size()));
    b.insert(b.end(), transRv.begin(), transRv.end());
    padEven(b, at);
    put32(b, memoLength);
    const uint32_t length = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[zen::kRowOffLength + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    return b;
}

Bytes memoGoTopReply() {
    return batchReply(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_FIRST_IS_TOP, 3, {memoRow(1, "0000000001", 5)});
}

// Head, two words of value codes, then the values in column order. With a text of 10 characters
// the row is 16 + 12 + 8 + 4 + 4 = 44 bytes long. The text's length is stored in one byte, so it
// must not exceed 255.
Bytes registerRow(int32_t recNo, const std::string& transRv) {
    Bytes b;
    put32(b, static_cast<uint32_t>(recNo));
    put16(b, kRegisterColumns);
    put32(b, 0); // length, below
    put16(b, 0); // flags
    // The value codes, four bits a column: text short, number long (a
    // double), date short (packed), integer long, logical short (true).
    put16(b, static_cast<uint16_t>(zen::kCodeShort | zen::kCodeLong << 4 | zen::kCodeShort << 8 |
                                   zen::kCodeLong << 12));
    // The fifth column starts the second code word, as four codes fill the first. Its value lies
    // in the code itself: no bytes for FLAG follow below.
    put16(b, zen::kCodeShort);
    // Taken before the length byte, so that the padding counts this byte as part of the value.
    size_t at = b.size();
    b.push_back(static_cast<uint8_t>(transRv.size()));
    b.insert(b.end(), transRv.begin(), transRv.end());
    padEven(b, at);
    double amount = 1234.56;
    uint8_t bits[8];
    std::memcpy(bits, &amount, sizeof bits);
    b.insert(b.end(), bits, bits + sizeof bits);
    // 2026-12-19: century and year with the bias, month, day.
    b.push_back(static_cast<uint8_t>(20 + zen::kPackedDateBias));
    b.push_back(static_cast<uint8_t>(26 + zen::kPackedDateBias));
    b.push_back(12);
    b.push_back(19);
    put32(b, 42);
    // The length is known only now and replaces the zero written in the head. It goes in low byte
    // first, unlike the frame length in frameOf.
    const uint32_t length = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[zen::kRowOffLength + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    return b;
}

// Both code words are 0 and no value bytes follow, so the length is constant: the head and the two
// words, 16 bytes as written here.
Bytes emptyRegisterRow(int32_t recNo) {
    Bytes b;
    put32(b, static_cast<uint32_t>(recNo));
    put16(b, kRegisterColumns);
    put32(b, zen::kRowHeadSize + 4);
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    return b;
}

// The payload is the position followed by the rows without separators; each row carries its own
// length, and their number goes into the third header result. RSP_OK is added here, so callers
// pass just the extra status bits.
Bytes batchReply(uint16_t requestCode, uint16_t status, int32_t position, const std::vector<Bytes>& rows) {
    Bytes p;
    put32(p, static_cast<uint32_t>(position));
    for (const Bytes& r : rows) p.insert(p.end(), r.begin(), r.end());
    return ScriptedServer::replyFrame(static_cast<uint16_t>(requestCode + zen::kReplyCodeOffset),
                                      static_cast<uint16_t>(zen::RSP_OK | status), 0, 4,
                                      static_cast<uint16_t>(rows.size()), p, kSessionId);
}

// Delivers record 1 alone, so a skip by one already leaves the cached rows; the phantom case of
// the lock target relies on this.
Bytes goTopReply() {
    return batchReply(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_FIRST_IS_TOP, 3, {registerRow(1, "0000000001")});
}

} // namespace zenfuzz
