// Internal to platform/os: the small per-system socket calls that
// socket_common.cpp builds Socket and SocketWaker from. posix/socket.cpp
// and win32/socket.cpp implement them; nothing outside platform/os
// includes this.
//
// A socket is an intptr_t, -1 for none (INVALID_SOCKET on Windows). Each
// call makes one attempt; where it fails it answers -1 (or false) and puts
// the system's error code in err. Retrying interrupted calls and checking
// arguments is left to the shared code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::os::detail {

constexpr intptr_t kNoSocket = -1;

// The faults the shared code finds itself, as the system's error codes.
enum class SocketFault { NotOpen, AlreadyOpen, BadAddress, HostNotFound };
int socketFaultCode(SocketFault fault);
// An interrupted call, to be made again.
bool socketInterrupted(int err);
// A send that would have had to wait.
bool socketWouldBlock(int err);
// An accept that found the waiting client gone: wait for the next one.
bool socketClientGaveUp(int err);
std::string socketErrorText(int err);

// The first IPv4 address (network byte order) of a host name; false when
// it has none or does not resolve. Retries interrupted lookups.
bool socketLookupIPv4(const std::string& name, uint32_t& addressNetworkOrder);

// A TCP socket connected to the address, close-on-exec; when connect is
// interrupted it waits for the outcome.
intptr_t socketOpenConnected(uint32_t addressNetworkOrder, uint16_t port, int& err);
// A TCP socket bound to the address and listening, close-on-exec.
intptr_t socketOpenListening(uint32_t addressNetworkOrder, uint16_t port, int backlog, int& err);
// One send: the count, or -1. nonBlocking: -1 with a would-block error
// when the send would wait, without changing the socket's mode. Never
// raises SIGPIPE.
long socketSend(intptr_t s, const void* data, size_t len, bool nonBlocking, int& err);
// One receive: the count, 0 at end of stream, or -1.
long socketRecv(intptr_t s, void* data, size_t len, int& err);
// One accept: the new socket, close-on-exec, or -1; peerIPv4 gets the
// peer's IPv4 address (network byte order), 0 when it has none.
intptr_t socketAccept(intptr_t s, int& err, uint32_t& peerIPv4);
// Whether an accepted socket takes TCP_NODELAY from its listener (the
// shared code then sets it on each only where it does not).
bool socketAcceptInheritsNoDelay();
// Two sockets connected to each other, close-on-exec (POSIX: a pair of
// local stream sockets, which takes no port; Windows: a loopback TCP
// connection); false with err set when the system refuses.
bool socketOpenPair(intptr_t& first, intptr_t& second, int& err);
void socketClose(intptr_t s);
void socketShutdownBoth(intptr_t s);
bool socketSetNoDelay(intptr_t s, bool on, int& err);
// Whether TCP_NODELAY is on; false also when it cannot be read.
bool socketNoDelay(intptr_t s);
// The socket's own IPv4 address and port; false when it has none.
bool socketLocalIPv4(intptr_t s, uint32_t& addressNetworkOrder, uint16_t& port);
// The connected peer's IPv4 address; false when it has none.
bool socketPeerIPv4(intptr_t s, uint32_t& addressNetworkOrder);

// What socketWait saw.
enum SocketWaitResult : int { kWaitReadable = 1, kWaitWoken = 2 };
// Waits at most timeoutMs (negative: without limit) until s is readable
// (or failed) or the waker handle wake (kNoSocket: none) is: the
// kWait... bits, 0 on time-out, -1 on failure. Interrupted waits go on
// for the time left.
int socketWait(intptr_t s, intptr_t wake, int timeoutMs, int& err);

// The waker: its handles, the wake, and their release.
bool wakerOpen(intptr_t& waitHandle, intptr_t& wakeHandle, int& err);
void wakerSignal(intptr_t waitHandle, intptr_t wakeHandle);
void wakerClose(intptr_t waitHandle, intptr_t wakeHandle);

} // namespace plat::os::detail
