// Stream sockets of the OS layer over the loopback interface: connecting,
// sending and receiving, end of stream, the non-blocking send that never
// disturbs a blocked receive, waiting with a time limit, the accept that a
// waker ends, dotted address parsing, and the failures.
#include "platform/os/socket.h"
#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using plat::os::Socket;

class OsSocketTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but not TearDown, which therefore has to cope with
    // a setup that stopped half way.
    void SetUp() override {
        ASSERT_TRUE(plat::os::socketLayerStart());
        started_ = true;
        ASSERT_TRUE(listener_.listenTcp("127.0.0.1", 0));
        // Listening on port 0 lets the system pick a free port, so the real number has to be read
        // back before a client can connect.
        port_ = listener_.localPort();
        ASSERT_NE(port_, 0);
    }
    // The listener is closed here, because its destructor would run only after the layer has been
    // stopped.
    void TearDown() override {
        listener_.close();
        if (started_) plat::os::socketLayerStop();
    }
    // A connected pair: client and the server's end.
    void connectPair(Socket& client, Socket& server) {
        // The system completes the connection from the listen queue, so the connect returns before
        // accept is called and one thread can do both.
        ASSERT_TRUE(client.connectTcp("127.0.0.1", port_));
        server = listener_.accept();
        ASSERT_TRUE(server.valid());
    }
    // Set only once the layer has started, so that TearDown does not stop a layer that never ran.
    bool started_ = false;
    Socket listener_;
    uint16_t port_ = 0;
};

#if defined(__linux__)
// Every socket of the process: its descriptor and whether a started
// program would inherit it.
std::vector<std::pair<int, bool>> socketDescriptors() {
    std::vector<std::pair<int, bool>> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return found;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[64] = {};
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        if (std::strncmp(target, "socket:", 7) != 0) continue;
        const int fd = std::atoi(e->d_name);
        const int flags = ::fcntl(fd, F_GETFD);
        found.emplace_back(fd, flags >= 0 && (flags & FD_CLOEXEC) == 0);
    }
    ::closedir(dir);
    return found;
}

// The listening, the connecting and the accepted socket alike: a program
// the process starts gets none of them.
TEST_F(OsSocketTest, NoSocketIsInheritedByAStartedProgram) {
    Socket client, server;
    connectPair(client, server);
    const std::vector<std::pair<int, bool>> sockets = socketDescriptors();
    EXPECT_GE(sockets.size(), 3u);
    for (const auto& [fd, inherited] : sockets) EXPECT_FALSE(inherited) << "descriptor " << fd;
}
#endif

TEST_F(OsSocketTest, BytesTravelBothWaysAndEndOfStreamIsZero) {
    Socket client, server;
    connectPair(client, server);
    // The length is given because the text begins with zero bytes, where a C string would end: 4
    // prefix bytes plus 14 characters make 18.
    std::string request("\x00\x00\x00\x10hello, server!", 18);
    ASSERT_TRUE(client.sendAll(request.data(), request.size()));
    std::string got(request.size(), '\0');
    ASSERT_TRUE(server.recvAll(got.data(), got.size()));
    EXPECT_EQ(got, request);

    std::string reply(100000, 'r'); // more than one segment
    // The reply may be larger than the socket buffers, so sendAll can block until the client
    // reads. On a single thread the two would wait for each other.
    std::thread sender([&] { EXPECT_TRUE(server.sendAll(reply.data(), reply.size())); });
    std::string back(reply.size(), '\0');
    // EXPECT, not ASSERT: returning before the join would destroy a running std::thread, which
    // ends the process.
    EXPECT_TRUE(client.recvAll(back.data(), back.size()));
    sender.join();
    EXPECT_EQ(back, reply);

    // The local address of a loopback connection is 127.0.0.1.
    uint32_t local = client.localIPv4();
    // The address is held in network byte order, so its bytes are compared as they lie in memory,
    // whatever the byte order of the machine.
    unsigned char bytes[4];
    std::memcpy(bytes, &local, 4);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], 1);

    server.shutdownBoth();
    server.close();
    char c;
    // An orderly end of stream is 0, distinct from the -1 of an error. recvAll has no such middle
    // answer: without its full count it returns false.
    EXPECT_EQ(client.recvSome(&c, 1), 0);
    EXPECT_FALSE(client.recvAll(&c, 1));
}

// A pair needs no listener: bytes travel both ways, a closed end is the
// other's end of stream, and a socket already open is left alone.
TEST_F(OsSocketTest, APairIsConnectedBothWaysAndRefusesAnOpenSocket) {
    Socket first, second;
    ASSERT_TRUE(Socket::openPair(first, second));
    ASSERT_TRUE(first.valid() && second.valid());
    const std::string there("frame one");
    ASSERT_TRUE(first.sendAll(there.data(), there.size()));
    std::string got(there.size(), '\0');
    ASSERT_TRUE(second.recvAll(got.data(), got.size()));
    EXPECT_EQ(got, there);
    std::string back(100000, 'b'); // more than a buffer's worth
    std::thread sender([&] { EXPECT_TRUE(second.sendAll(back.data(), back.size())); });
    std::string received(back.size(), '\0');
    EXPECT_TRUE(first.recvAll(received.data(), received.size()));
    sender.join();
    EXPECT_EQ(received, back);

    Socket third;
    EXPECT_FALSE(Socket::openPair(first, third));
    EXPECT_FALSE(third.valid());
    EXPECT_NE(first.lastError(), 0);

    second.close();
    char c;
    EXPECT_EQ(first.recvSome(&c, 1), 0);
}

TEST_F(OsSocketTest, EndOfStreamInTheMiddleOfAFrameFailsRecvAll) {
    Socket client, server;
    connectPair(client, server);
    ASSERT_TRUE(server.sendAll("abc", 3));
    server.close();
    // Three of the eight bytes arrive before the stream ends, and a partly filled buffer must not
    // pass for a whole frame.
    char buf[8];
    EXPECT_FALSE(client.recvAll(buf, sizeof buf));
}

TEST_F(OsSocketTest, NonBlockingSendAnswersZeroWhenFullAndLeavesReceiveBlocking) {
    Socket client, server;
    connectPair(client, server);

    // A receive waits on the client socket the whole time.
    std::atomic<long> received{-2};
    char got[4] = {};
    // The starting value -2 is not a result recvSome gives in these tests, so reading it back
    // means the call has not returned.
    std::thread receiver([&] { received = client.recvSome(got, sizeof got); });

    // The server does not read: the client's buffers fill up.
    std::vector<char> chunk(65536, 'k');
    size_t sent = 0;
    long last = 1;
    // The limit of 4096 rounds of 64 KiB, 256 MiB in all, ends the loop even if the buffers never
    // fill.
    for (int i = 0; i < 4096 && last > 0; ++i) {
        // A non-blocking send may take only part of the chunk, so the returned counts are added up
        // instead of the chunk sizes.
        last = client.sendSome(chunk.data(), chunk.size(), true);
        if (last > 0) sent += static_cast<size_t>(last);
    }
    ASSERT_EQ(last, 0) << "the send buffers never filled";
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(received.load(), -2) << "the receive returned early";

    // The receive still blocks normally and gets the server's bytes.
    ASSERT_TRUE(server.sendAll("ping", 4));
    // got is a plain array written by the receiver thread, so it may be read only after the join.
    receiver.join();
    EXPECT_EQ(received.load(), 4);
    EXPECT_EQ(std::string(got, 4), "ping");

    // Everything that was reported sent arrives.
    std::thread drain([&] {
        std::vector<char> buf(65536);
        size_t total = 0;
        // The client stays open, so no end of stream would finish this loop. It stops at the byte
        // count, or early when the connection fails.
        while (total < sent) {
            long n = server.recvSome(buf.data(), buf.size());
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        EXPECT_EQ(total, sent);
    });
    drain.join();
    // With room again, a small non-blocking send goes out.
    EXPECT_EQ(client.sendSome("\x00\x00\x00\x04", 4, true), 4);
    char keepAlive[4];
    EXPECT_TRUE(server.recvAll(keepAlive, 4));
}

TEST_F(OsSocketTest, ShutdownWakesABlockedReceive) {
    Socket client, server;
    connectPair(client, server);
    std::atomic<long> result{-2};
    std::atomic<bool> receiving{false};
    std::thread receiver([&] {
        char c;
        // The flag can only be raised before the call, so it does not prove that the receive is
        // blocking yet. The sleep below gives it the time to get there.
        receiving = true;
        result = client.recvSome(&c, 1);
    });
    while (!receiving) std::this_thread::yield();
    plat::os::sleepMs(50); // let it block
    EXPECT_EQ(result.load(), -2);
    client.shutdownBoth();
    receiver.join();
    // A local shutdown may surface as end of stream or as an error, and both are accepted as long
    // as no data is reported.
    EXPECT_LE(result.load(), 0);
}

TEST_F(OsSocketTest, SendingToAClosedPeerFailsWithoutASignal) {
    Socket client, server;
    connectPair(client, server);
    server.close();
    std::vector<char> chunk(65536, 'x');
    bool failed = false;
    // The first sends can still succeed, since they only fill the local buffer until the peer's
    // reset comes back. On POSIX a later send would by default raise SIGPIPE and kill the process,
    // so reaching the next line is part of the test.
    for (int i = 0; i < 1000 && !failed; ++i) failed = client.sendSome(chunk.data(), chunk.size()) < 0;
    EXPECT_TRUE(failed);
    EXPECT_NE(client.lastError(), 0);
}

TEST_F(OsSocketTest, SecondConnectLeavesTheOpenSocketAlone) {
    Socket client, server;
    connectPair(client, server);
    // The refused call must not close or replace the open connection, which the byte sent below
    // proves.
    EXPECT_FALSE(client.connectTcp("127.0.0.1", port_));
    EXPECT_TRUE(client.valid());
    ASSERT_TRUE(client.sendAll("x", 1));
    char c = 0;
    ASSERT_TRUE(server.recvAll(&c, 1));
    EXPECT_EQ(c, 'x');
}

TEST_F(OsSocketTest, ConnectFailuresLeaveNoSocket) {
    // A port where nobody listens any more.
    Socket probe;
    ASSERT_TRUE(probe.listenTcp("127.0.0.1", 0));
    // A port that was just listened on and then closed is very likely to have no listener, so the
    // connect is refused.
    uint16_t freePort = probe.localPort();
    probe.close();
    Socket client;
    EXPECT_FALSE(client.connectTcp("127.0.0.1", freePort));
    EXPECT_FALSE(client.valid());
    EXPECT_NE(client.lastError(), 0);

    uint32_t addr = 0;
    EXPECT_FALSE(Socket::resolveIPv4("", addr));
    // The top-level domain .invalid is reserved and never resolves.
    EXPECT_FALSE(Socket::resolveIPv4("no-such-host.invalid", addr));
    EXPECT_FALSE(client.connectTcp("no-such-host.invalid", port_));
    EXPECT_FALSE(client.valid());
    ASSERT_TRUE(Socket::resolveIPv4("10.0.0.5", addr));
    unsigned char bytes[4];
    std::memcpy(bytes, &addr, 4);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 5);

    // After the failed connects the object holds no socket: transfers answer -1 and the address is
    // 0.
    EXPECT_EQ(client.sendSome("x", 1), -1);
    char c;
    EXPECT_EQ(client.recvSome(&c, 1), -1);
    EXPECT_EQ(client.localIPv4(), 0u);
    EXPECT_FALSE(listener_.listenTcp("127.0.0.1", 0)) << "already listening";
    Socket other;
    EXPECT_FALSE(other.listenTcp("not-an-address", 0));
}

TEST_F(OsSocketTest, MovedSocketKeepsTheConnection) {
    Socket client, server;
    connectPair(client, server);
    // The connection passes through both the move constructor and the move assignment. The byte
    // sent at the end shows that neither emptied object closed it.
    Socket moved(std::move(client));
    EXPECT_FALSE(client.valid());
    Socket assigned;
    assigned = std::move(moved);
    ASSERT_TRUE(assigned.sendAll("m", 1));
    char c = 0;
    ASSERT_TRUE(server.recvAll(&c, 1));
    EXPECT_EQ(c, 'm');
}

TEST_F(OsSocketTest, WaitReadableTimesOutThenSeesDataAndEndOfStream) {
    Socket client, server;
    connectPair(client, server);
    EXPECT_FALSE(client.waitReadable(30)) << "nothing was sent";
    ASSERT_TRUE(server.sendAll("d", 1));
    EXPECT_TRUE(client.waitReadable(5000));
    char c = 0;
    // The byte is consumed first. Left unread, it would satisfy the next wait and hide whether end
    // of stream counts as readable.
    ASSERT_EQ(client.recvSome(&c, 1), 1);
    server.close();
    EXPECT_TRUE(client.waitReadable(5000)) << "end of stream is readable";
    EXPECT_EQ(client.recvSome(&c, 1), 0);

    // A listening socket is readable once a client waits to be accepted.
    EXPECT_FALSE(listener_.waitReadable(0));
    Socket second;
    ASSERT_TRUE(second.connectTcp("127.0.0.1", port_));
    EXPECT_TRUE(listener_.waitReadable(5000));
    EXPECT_TRUE(listener_.accept().valid());

    EXPECT_TRUE(second.setNoDelay());
    // A socket that was never opened fails each call at once, and still records an error code with
    // a text.
    Socket none;
    EXPECT_FALSE(none.waitReadable(0));
    EXPECT_FALSE(none.setNoDelay());
    EXPECT_NE(none.lastError(), 0);
    EXPECT_FALSE(none.lastErrorText().empty());
}

// A listener's no-delay holds for what it accepts; an accepted socket
// knows its peer's address.
TEST_F(OsSocketTest, AcceptedSocketsTakeNoDelayFromTheListenerAndKnowTheirPeer) {
    Socket plain, plainServer;
    connectPair(plain, plainServer);
    EXPECT_FALSE(plainServer.noDelay()) << "the listener's delay is still on";

    ASSERT_TRUE(listener_.setNoDelay());
    plat::os::SocketWaker waker;
    ASSERT_TRUE(waker.open());
    for (bool withWaker : {false, true}) {
        SCOPED_TRACE(withWaker ? "accept with a waker" : "plain accept");
        Socket client;
        ASSERT_TRUE(client.connectTcp("127.0.0.1", port_));
        Socket server = withWaker ? listener_.accept(waker) : listener_.accept();
        ASSERT_TRUE(server.valid());
        EXPECT_TRUE(server.noDelay());
        EXPECT_EQ(server.peerIPv4(), client.localIPv4());
        // Moved, it keeps both.
        Socket moved = std::move(server);
        EXPECT_TRUE(moved.noDelay());
        EXPECT_EQ(moved.peerIPv4(), client.localIPv4());
        moved.close();
        EXPECT_EQ(moved.peerIPv4(), 0u) << "a closed socket has no peer";
        EXPECT_FALSE(moved.noDelay());
    }
}

TEST_F(OsSocketTest, WakerEndsABlockedAcceptAndStaysWoken) {
    plat::os::SocketWaker waker;
    ASSERT_TRUE(waker.open());
    EXPECT_FALSE(waker.open()) << "already open";

    // A waiting client is accepted as usual.
    Socket client;
    ASSERT_TRUE(client.connectTcp("127.0.0.1", port_));
    Socket server = listener_.accept(waker);
    ASSERT_TRUE(server.valid());
    ASSERT_TRUE(client.sendAll("w", 1));
    char c = 0;
    ASSERT_TRUE(server.recvAll(&c, 1));

    // An accept that waits with nobody coming returns once woken.
    std::atomic<bool> returned{false};
    Socket got;
    std::thread acceptor([&] {
        got = listener_.accept(waker);
        returned = true;
    });
    plat::os::sleepMs(50);
    EXPECT_FALSE(returned.load());
    waker.wake();
    waker.wake(); // a second wake changes nothing
    acceptor.join();
    // An invalid socket together with error 0 is how a caller tells a wake from a failed accept.
    EXPECT_FALSE(got.valid());
    EXPECT_EQ(listener_.lastError(), 0);
    EXPECT_TRUE(waker.woken());

    // From then on accept returns at once, even with a client waiting.
    Socket late;
    ASSERT_TRUE(late.connectTcp("127.0.0.1", port_));
    EXPECT_FALSE(listener_.accept(waker).valid());
    // The plain accept still takes that client.
    EXPECT_TRUE(listener_.accept().valid());

    // Closed and opened again it waits anew.
    waker.close();
    EXPECT_FALSE(listener_.accept(waker).valid()) << "a closed waker cannot be waited on";
    ASSERT_TRUE(waker.open());
    EXPECT_FALSE(waker.woken());
    Socket third;
    ASSERT_TRUE(third.connectTcp("127.0.0.1", port_));
    EXPECT_TRUE(listener_.accept(waker).valid());
}

TEST_F(OsSocketTest, ListenTakesOnlyDottedAddresses) {
    Socket reference;
    ASSERT_FALSE(reference.listenTcp("not-an-address", 0));
    // The code for a bad address differs between platforms, so it is taken from an obvious case
    // and compared with the others below.
    const int badAddress = reference.lastError();
    // Classic address parsers accept some of these, such as 1.2.3 or 0x7f.0.0.1. Here only four
    // decimal parts from 0 to 255 pass, without leading zeros, signs, blanks or a trailing line
    // break.
    for (const char* text : {"256.0.0.1", "127.0.0.01", "127.0.0.1 ", " 127.0.0.1", "1.2.3", "1.2.3.4.5", "+1.2.3.4",
                             "1..2.3", "1.2.3.", "1.2.3.4444", "0x7f.0.0.1", "127.0.0.1\n"}) {
        Socket s;
        EXPECT_FALSE(s.listenTcp(text, 0)) << text;
        EXPECT_EQ(s.lastError(), badAddress) << text;
        EXPECT_FALSE(s.valid());
    }
    Socket any;
    ASSERT_TRUE(any.listenTcp("", 0)) << "every interface";
    Socket zero;
    ASSERT_TRUE(zero.listenTcp("0.0.0.0", 0));

    struct Case {
        const char* text;
        unsigned char bytes[4];
    } cases[] = {{"0.0.0.0", {0, 0, 0, 0}}, {"255.255.255.255", {255, 255, 255, 255}}, {"1.20.190.4", {1, 20, 190, 4}}};
    for (const Case& c : cases) {
        uint32_t addr = 1;
        ASSERT_TRUE(Socket::resolveIPv4(c.text, addr)) << c.text;
        EXPECT_EQ(std::memcmp(&addr, c.bytes, 4), 0) << c.text;
    }
}

} // namespace
