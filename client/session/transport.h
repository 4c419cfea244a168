// The one connection of the process: start of the socket layer, opening
// over TCP/IP (IPX/SPX is chosen and parsed but cannot be opened on the
// systems we run on), sending and receiving whole frames, the time of the
// last send, and closing.
//
// The socket is blocking and has no time-outs. Each single send and each
// single receive holds the socket mutex (a receive also while it waits for
// the reply to begin), so the keep-alive sender of the timer thread never
// puts its 4 bytes inside a frame; the mutex is not held across a whole
// exchange (the library lock serialises exchanges). The socket is also
// opened and closed under the socket mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/socket.h"

namespace zen {

// --- Addresses -------------------------------------------------------------

// 0-9 give 0-9, A-F give 10-15, any other character its code minus 87
// (so a-f give 10-15; other characters give meaningless values).
int hexDigitValue(char c);
// The port of a hexadecimal port text: port * 16 + digit over every
// character, kept to 16 bits. "19C8" gives 6600.
uint16_t portFromText(std::string_view text);
// Kind 0 chooses: IPX/SPX (2) when the node address holds no dot and the
// net address is not empty; TCP/IP (1) otherwise. Other kinds stay.
int chooseAddressKind(int kind, std::string_view netAddress, std::string_view nodeAddress);
// An IPX address: the net address followed by the node address, read as
// 10 bytes, two hexadecimal digits a byte (network number 4 bytes, node
// number 6). False when the text has fewer than 20 characters or a
// character among them is no hexadecimal digit.
bool parseIpxAddress(std::string_view text, uint8_t out[10]);

// --- Connection --------------------------------------------------------

// Starts the socket layer on the first call of the process; later calls do
// nothing. Answers 0.
int netInit();
// 0 connected; -1 a socket is already open, the socket layer is not
// started, the kind cannot be opened (IPX/SPX) or the connection failed;
// -2 the host name was not resolved.
int netConnect(int kind, std::string_view address, uint16_t port);
// Closes the socket when one is open (both directions shut first). 0.
int netClose();
// Releases the socket layer when it was started; no later connect can
// succeed in the process.
void netCleanup();
bool netIsOpen();
// The local IPv4 address of the open socket in network byte order (its
// four bytes in memory are the address's bytes); 0 when none.
uint32_t localIpAddress();

// The tick-clock time at which the last frame (or keep-alive) left whole.
uint32_t lastSendTime();
void setLastSendTime(uint32_t tick);

// --- Frames --------------------------------------------------------------

// Writes the length as u16 big-endian at bytes 0-1, sends all bytes.
// Answers the length, or -1. No size limit (the handshake only).
long sendShortFrame(uint8_t* frame, uint32_t length);
// -2 when the length is above the message limit (nothing sent); otherwise
// writes the length as u32 big-endian at bytes 0-3 and sends all bytes:
// the length, or -1.
long sendFrame(uint8_t* frame, uint32_t length);
// Receives one frame into the reply buffer of the communication buffers.
//   -2  the buffer size is above the message limit (nothing read)
//   -1  error, end of stream, a buffer that cannot grow, or a frame
//       shorter than minLength (read whole, then refused)
//   -3  the announced length is above the message limit (no more read)
//   otherwise the frame length; the reply buffer then holds the frame with
//   its length stored back at bytes 0-3 in host order, and the
//   communication buffers' replyLength is set. After any failure
//   replyLength is 0, so nothing of an earlier reply can be read.
// minLength is the shortest frame the caller can use: the 22-byte header,
// or 8 for the memo acknowledgement. A receive takes whatever has arrived
// up to the reply buffer's size; bytes past the frame's end belong to the
// next frame and are taken by the next call (closing or opening the socket
// drops them).
long recvFrame(uint32_t bufferSize, uint32_t minLength = 22);

// --- Keep-alive ------------------------------------------------------------

// One turn of the keep-alive sender at time now: 1 when the socket mutex
// was busy (try again in the next pass); otherwise 0, after sending the
// 4-byte keep-alive frame when the connection has been idle for more than
// idleMs. A failed or incomplete send marks the keep-alive as failed; a
// send that would block leaves everything as it was.
int keepAliveTurn(uint32_t now, uint32_t idleMs);

namespace testing {
// Forgets the one-time start and the release of the socket layer.
void resetTransportForTests();
// While set, a TCP/IP connect takes its socket from the function (which
// opens it, or answers false for a failed connect) instead of resolving the
// address and connecting: a peer in the same process reached without a
// port. Everything after the connect is the same road. Empty: the plain
// connect again.
void setConnectorForTests(std::function<bool(plat::os::Socket&)> connector);
} // namespace testing

} // namespace zen
