// The common ground of the fuzz targets that feed server replies to the
// client: every input runs one fresh session against the scripted server
// (a real connection of the client's socket layer), so a reply reaches its
// decoder through the client's own receive road, exactly as a server's
// bytes would.
//
// An input is a reply frame without its 4-byte length: the harness puts
// the true length in front, so that the client never waits for bytes the
// frame announces but does not hold (a hang that says nothing about the
// decoder). The rest of the frame, header included, is the fuzzer's.
//
// The valid replies built here are also the seed corpora (fuzz_seeds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scripted_server.h"

namespace zenfuzz {

using zen::testing::Bytes;
using zen::testing::ScriptedServer;

// Says why a run cannot take place and aborts the target.
[[noreturn]] void cannotRun(const char* what);

// The frame of an input: its true length (big-endian), then the bytes.
Bytes frameOf(const uint8_t* data, size_t size);
// The input form of a frame: the frame without its length.
Bytes inputOf(const Bytes& frame);

// One input's run: a clean client and platform (the driver's symbols,
// NETERR and both drivers registered, an error handler that answers "no
// retry"), and a scripted server of its own, which every connect of the
// client reaches through a connected pair of sockets (the client's own
// socket and frame road, but no port taken per input). The destructor
// closes the work areas and resets the client, whatever the input did.
//
// A run that cannot take place (the server not started, the login or the
// open with the valid replies refused) aborts with a message: no input is
// ever skipped in silence.
class Run {
public:
    Run();
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool ready() const { return ready_; }
    // Connects and logs in with the replies scripted before (or, with none,
    // a valid handshake and login scripted here, which must succeed); the
    // login's result.
    int login(bool scriptReplies = true);
    // Opens the register table with the reply scripted before (or, with
    // none, the valid open and go-top replies scripted here, which must
    // succeed); the work-area number, 0 when the open failed.
    uint16_t openRegister(bool scriptReplies = true);

    // Connects and logs in over a scrambled link (the server scrambles
    // every reply after the handshake with the seed, the client
    // unscrambles them); must succeed.
    void loginScrambled(uint32_t linkSeed);
    // Opens the memo table (TRANS_RV C10 with its order RV04, NOTE memo)
    // with the valid open and go-top replies; the area number.
    uint16_t openMemoTable(bool shared = true);

    ScriptedServer server;

private:
    bool ready_ = false;
    std::vector<uint16_t> settings_; // the library options as they were
};

// The reply frames of a multi-reply input: each a u16 little-endian length
// and that many bytes (cut short at the end of the input), a frame without
// its 4-byte length; served to the requests in order.
std::vector<Bytes> framesOf(const uint8_t* data, size_t size);
// The input that carries the frames (each given with its length).
Bytes framesInput(uint8_t selector, const std::vector<Bytes>& frames);

// --- Valid replies (the seeds) ------------------------------------------

Bytes handshakeReply(uint32_t linkSeed = 0);
Bytes loginReply();
// The register table: TRANS_RV C10, AMT N12.2, DT D, QTY integer, each the
// key of its order (RV04, AMT, DT, QTY), and a logical FLAG column.
Bytes registerOpenReply(uint16_t rowsGranted = 5);
// One row of the register table with every value set.
Bytes registerRow(int32_t recNo, const std::string& transRv);
// A row whose values are all empty.
Bytes emptyRegisterRow(int32_t recNo);
// A navigation reply (go top, skip, seek) carrying rows.
Bytes batchReply(uint16_t requestCode, uint16_t status, int32_t position, const std::vector<Bytes>& rows);
// The go top the open sends, with one row.
Bytes goTopReply();

// The memo table: its open reply, and a row whose memo announces length
// bytes of content.
Bytes memoOpenReply();
Bytes memoRow(int32_t recNo, const std::string& transRv, uint32_t memoLength);
// The go top of the memo table, with one row holding a memo of 5 bytes.
Bytes memoGoTopReply();

} // namespace zenfuzz
