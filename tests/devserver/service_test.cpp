// The local server as a network service: one client cannot stop the
// others (failed accepts, a thread that cannot start, the connection cap,
// stalled logins, silent sessions, a fault inside one request), values
// in its file that cannot be right fail only their table, and logins are
// hardened (empty password refused, failed logins slowed, a warning when
// listening beyond loopback). Everything runs against the real server:
// in-process on a free port, or the built program in a child process.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devserver/config.h"
#include "devserver/scramble.h"
#include "devserver/server.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "platform/os/process.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;
using rawclient::operator+;
using rawclient::text;

constexpr const char* kUser = devtest::kSampleUser;
constexpr const char* kPart = "s3cret";
constexpr const char* kExtra = "app";

// Every fail-safe wait of these tests: far beyond what any step takes.
constexpr uint64_t kFailSafeMs = 20000;

// The server's log lines, collected from its threads.
class Log {
public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    size_t count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const std::string& l : lines_)
            n += l.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> with(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const std::string& l : lines_)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
    // Waits (fail-safe) until n lines hold part.
    bool waitFor(const std::string& part, size_t n = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kFailSafeMs), [&] {
            size_t k = 0;
            for (const std::string& l : lines_)
                k += l.find(part) != std::string::npos;
            return k >= n;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

devsrv::ServerConfig baseConfig(Log& log) {
    devsrv::ServerConfig cfg;
    cfg.port = 0;
    cfg.user = kUser;
    cfg.password = devtest::kSamplePassword;
    cfg.loadSample = true;
    cfg.log = log.sink();
    return cfg;
}

std::unique_ptr<devsrv::Server> started(devsrv::ServerConfig cfg) {
    auto server = std::make_unique<devsrv::Server>(std::move(cfg));
    devsrv::Status s = server->start();
    EXPECT_TRUE(s.isOk()) << s.message();
    return s.isOk() ? std::move(server) : nullptr;
}

// Handshake and login; false when either is not accepted.
bool login(rawclient::Client& c, uint16_t port, const std::string& part = kPart) {
    auto reply = c.connectAndHandshake(port, rawclient::handshakeOf(kUser, part, kExtra));
    if (!reply || getU32(*reply, 12) != 0)
        return false;
    reply = c.exchange(c.loginRequest(kUser, part, "DS"));
    return reply && getU32(*reply, 12) == 0;
}

// Whether a logged-in client is still served: the server's date.
bool served(rawclient::Client& c) {
    auto reply = c.exchange(rawclient::request(zen::REQ_SERVER_DATE, c.sessionId()));
    return reply && (getU16(*reply, 10) & zen::RSP_OK) && getText(*reply, 22).size() == 8;
}

// Waits (fail-safe) until the server closes the client's connection.
bool closedWithin(rawclient::Client& c, uint64_t ms = kFailSafeMs) {
    uint8_t byte = 0;
    return c.readableWithin(int(ms)) && c.recvExactly(&byte, 1) == false;
}

// Waits (fail-safe) until the server holds n connections, ended ones reaped.
bool connectionsBecome(devsrv::Server& server, size_t n) {
    const uint64_t until = plat::os::tickMs() + kFailSafeMs;
    while (server.connectionCount() != n) {
        if (plat::os::tickMs() > until)
            return false;
        plat::os::sleepMs(10);
    }
    return true;
}

Bytes openRequest(rawclient::Client& c, const std::string& table, int16_t area) {
    return rawclient::request(zen::REQ_OPEN, c.sessionId(), devtest::openPayload("", table), 10, 0, 20, area);
}

// ---- one client cannot stop the others ----

#ifndef ZEN_DEVSERVER_EXE
#error "ZEN_DEVSERVER_EXE must name the built zentrel-devserver"
#endif

// The program in a child process with a lowered limit on open files, its
// log on the captured output.
struct LimitedProgram {
    plat::os::ChildProcess process;
    ~LimitedProgram() {
        if (process.kill())
            process.wait();
    }
    // Reads output lines until one holds part: within waitMs for each line.
    bool waitForLine(const std::string& part, uint32_t waitMs = uint32_t(kFailSafeMs)) {
        while (std::optional<std::string> line = process.readOutputLine(waitMs)) {
            seen += *line + "\n";
            if (line->find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    std::string seen; // every line read, for the failure messages
};

TEST(DevserverService, KeepsAcceptingAfterRunningOutOfFileDescriptors) {
    LimitedProgram child;
    plat::os::ChildSetup setup;
    setup.environment = {"ZENTREL_DEVSERVER_PASSWORD=pw"};
    setup.captureOutput = true;
    ASSERT_TRUE(child.process.startWith(
        "/bin/sh", {"-c", "ulimit -n 40 && exec \"$0\" \"$@\" 2>&1", ZEN_DEVSERVER_EXE, "--port", "0", "--user",
                    "carol"},
        setup));
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_TRUE(child.waitForLine(prefix)) << child.seen;
    const size_t at = child.seen.rfind(prefix) + prefix.size();
    const uint16_t port = uint16_t(std::stoi(child.seen.substr(at)));
    ASSERT_NE(port, 0) << "the program did not start";

    // Idle connections until the server runs out of descriptors: it says
    // so once and goes on trying.
    std::vector<plat::os::Socket> idle;
    bool exhausted = false;
    for (int i = 0; i < 48 && !exhausted; ++i) {
        idle.emplace_back();
        ASSERT_TRUE(idle.back().connectTcp("127.0.0.1", port));
        exhausted = child.waitForLine("cannot accept a connection", 200);
    }
    ASSERT_TRUE(exhausted) << "the limit of open files was never reached; the program said:\n" << child.seen;

    // Once the idle ones leave, a client is served again.
    idle.clear();
    EXPECT_TRUE(child.waitForLine("accepting connections again")) << child.seen;
    // (A few tries: the server may still be giving back the descriptors of
    // the connections that waited in its queue.)
    rawclient::Client c;
    std::optional<Bytes> reply;
    for (int attempt = 0; attempt < 4 && !reply; ++attempt) {
        c = rawclient::Client();
        reply = c.connectAndHandshake(port, rawclient::handshakeOf("carol", "pw"));
    }
    ASSERT_TRUE(reply.has_value()) << "no handshake reply after the descriptors came back";
    reply = c.exchange(c.loginRequest("carol", "pw"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getU32(*reply, 12), 0u);

    ASSERT_TRUE(child.process.requestStop(plat::os::StopRequest::Terminate));
    std::optional<int> code = child.process.waitFor(10000);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

// A connection that cannot get its thread, or that comes beyond the cap,
// is closed alone: the sessions before and after it are served.
TEST(DevserverService, AConnectionThatCannotBeServedIsClosedAlone) {
    struct Case {
        const char* name;
        bool threadFails; // no thread can start for the second connection
        uint32_t maxSessions;
        const char* logged;
    };
    const Case cases[] = {
        {"thread start fails", true, devsrv::kDefaultMaxSessions, "cannot start its session"},
        {"beyond the cap", false, 2, "connections are served already"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Log log;
        devsrv::ServerConfig cfg = baseConfig(log);
        cfg.maxSessions = k.maxSessions;
        // From after the start until the refused connection is closed, no
        // thread can start: the idle worker that took the acceptor's place
        // cannot be replaced, so the next connection finds none.
        auto failing = std::make_shared<std::atomic<bool>>(false);
        if (k.threadFails)
            cfg.threadStartFault = [failing] { return failing->load(); };
        auto server = started(std::move(cfg));
        ASSERT_TRUE(server);
        *failing = k.threadFails;

        rawclient::Client first, stalled, refused, later;
        ASSERT_TRUE(login(first, server->port()));
        if (!k.threadFails) // the cap: a second connection, not logged in, fills it
            ASSERT_TRUE(stalled.connect(server->port()));
        else
            ASSERT_TRUE(connectionsBecome(*server, 1));
        ASSERT_TRUE(refused.connect(server->port()));
        EXPECT_TRUE(closedWithin(refused)) << "closed without a reply";
        EXPECT_TRUE(log.waitFor(k.logged));
        EXPECT_TRUE(served(first));
        *failing = false;

        stalled = rawclient::Client(); // leaves room under the cap
        ASSERT_TRUE(connectionsBecome(*server, 1));
        EXPECT_TRUE(login(later, server->port()));
        EXPECT_TRUE(served(later));
        EXPECT_TRUE(served(first));
    }
}

// Connections that never log in are cut: at the end of the login time, or
// at once when a frame before the login announces more than a login needs.
// Their threads and memory go with them; a logged-in session stays.
TEST(DevserverService, StalledConnectionsBeforeTheLoginAreCut) {
    enum class Stall { Nothing, HalfHandshake, NoLogin, LongLoginFrame, LongHandshake };
    struct Case {
        const char* name;
        Stall stall;
        uint32_t loginTimeoutMs; // a minute: the cut cannot come from the time-out
        const char* logged;
    };
    const Case cases[] = {
        {"nothing sent", Stall::Nothing, 300, "no frame within its login time"},
        {"half a handshake", Stall::HalfHandshake, 300, "no frame within its login time"},
        {"handshake without a login", Stall::NoLogin, 300, "no frame within its login time"},
        {"login frame announcing 500000 bytes", Stall::LongLoginFrame, 60000, "above the message limit"},
        {"handshake announcing 60000 bytes", Stall::LongHandshake, 60000, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Log log;
        devsrv::ServerConfig cfg = baseConfig(log);
        cfg.loginTimeoutMs = k.loginTimeoutMs;
        auto server = started(std::move(cfg));
        ASSERT_TRUE(server);
        rawclient::Client member;
        ASSERT_TRUE(login(member, server->port()));

        std::vector<rawclient::Client> stalled(5);
        for (rawclient::Client& c : stalled) {
            ASSERT_TRUE(c.connect(server->port()));
            switch (k.stall) {
            case Stall::Nothing:
                break;
            case Stall::HalfHandshake: {
                Bytes h = rawclient::handshakeRequest(rawclient::handshakeOf(kUser, kPart, kExtra));
                h.resize(h.size() / 2);
                ASSERT_TRUE(c.sendRaw(h));
                break;
            }
            case Stall::NoLogin:
                ASSERT_TRUE(c.handshake(rawclient::handshakeOf(kUser, kPart, kExtra)).has_value());
                break;
            case Stall::LongLoginFrame:
                ASSERT_TRUE(c.handshake(rawclient::handshakeOf(kUser, kPart, kExtra)).has_value());
                ASSERT_TRUE(c.sendRaw(Bytes{0x00, 0x07, 0xA1, 0x20})); // 500000, then no body
                break;
            case Stall::LongHandshake:
                ASSERT_TRUE(c.sendRaw(Bytes{0xEA, 0x60})); // 60000, then no body
                break;
            }
        }
        for (rawclient::Client& c : stalled)
            EXPECT_TRUE(closedWithin(c));
        if (*k.logged) {
            EXPECT_TRUE(log.waitFor(k.logged, stalled.size()));
        }
        EXPECT_TRUE(connectionsBecome(*server, 1)) << "the stalled connections' sessions are gone";
        EXPECT_TRUE(served(member)) << "the logged-in session is not cut";
    }
}

// A session silent past the disconnect time-out it set is ended like a
// closed connection: the semaphore it held goes to the session waiting for
// it. A keep-alive counts as a frame; 0 and 65535 set no time-out.
TEST(DevserverService, ASessionSilentPastItsTimeOutIsEnded) {
    Log log;
    devsrv::ServerConfig cfg = baseConfig(log);
    cfg.disconnectTimeoutUnitMs = 100; // a time-out of 20 is two seconds
    auto server = started(std::move(cfg));
    ASSERT_TRUE(server);
    auto setTimeout = [](rawclient::Client& c, uint32_t value) {
        auto r = c.exchange(rawclient::request(zen::REQ_DISC_TIMEOUT, c.sessionId(), {}, value));
        return r && (getU16(*r, 10) & zen::RSP_OK);
    };
    struct Member {
        const char* name;
        uint32_t timeout;
        bool keepsAlive;
        bool ended;
    };
    const Member members[] = {
        {"no time-out (0)", 0, false, false},
        {"no time-out (65535)", 65535, false, false},
        {"time-out, keep-alives", 20, true, false},
    };
    std::vector<rawclient::Client> clients(std::size(members));
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(login(clients[i], server->port())) << members[i].name;
        ASSERT_TRUE(setTimeout(clients[i], members[i].timeout)) << members[i].name;
    }
    rawclient::Client silent, waiter;
    ASSERT_TRUE(login(silent, server->port()));
    ASSERT_TRUE(login(waiter, server->port()));
    ASSERT_TRUE(setTimeout(silent, 20));
    auto held = silent.exchange(rawclient::request(zen::REQ_SEMAPHORE, silent.sessionId(), text("PRINTER"), 11));
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(getU32(*held, 16), 1u);
    // The waiter waits for the semaphore inside its request.
    ASSERT_TRUE(waiter.send(rawclient::request(zen::REQ_SEMAPHORE, waiter.sessionId(), text("PRINTER"), 11)));

    // Keep-alives while the silent one waits out its time-out.
    const Bytes keepAlive(zen::kKeepAliveFrame, zen::kKeepAliveFrame + 4);
    const uint64_t until = plat::os::tickMs() + kFailSafeMs;
    while (!silent.readableWithin(100) && plat::os::tickMs() < until) {
        for (size_t i = 0; i < clients.size(); ++i)
            if (members[i].keepsAlive) {
                ASSERT_TRUE(clients[i].sendRaw(keepAlive));
            }
    }
    EXPECT_TRUE(closedWithin(silent)) << "the silent session is ended";
    EXPECT_TRUE(log.waitFor("no frame within its disconnect time-out"));
    ASSERT_TRUE(waiter.readableWithin(int(kFailSafeMs)));
    auto granted = waiter.receive();
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(getU32(*granted, 16), 1u) << "the waiting session gets the semaphore";
    for (size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(served(clients[i]), !members[i].ended) << members[i].name;
}

// A fault inside one request answers that request with a failure; the
// session and the others go on.
TEST(DevserverService, AFaultInsideARequestFailsOnlyThatRequest) {
    struct Case {
        const char* name;
        uint16_t code;
        std::function<void()> fault;
    };
    const std::vector<Case> cases = {
        {"length_error", zen::REQ_SERVER_DATE, [] { throw std::length_error("basic_string::_M_replace_aux"); }},
        {"bad_alloc", zen::REQ_SERVER_DATE, [] { throw std::bad_alloc(); }},
        {"runtime_error", zen::REQ_SERVER_DATE, [] { throw std::runtime_error("broken"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Log log;
        devsrv::ServerConfig cfg = baseConfig(log);
        auto armed = std::make_shared<std::atomic<bool>>(false);
        cfg.requestFault = [armed, k](uint16_t code) {
            if (code == k.code && armed->exchange(false))
                k.fault();
        };
        auto server = started(std::move(cfg));
        ASSERT_TRUE(server);
        rawclient::Client a, b;
        ASSERT_TRUE(login(a, server->port()));
        ASSERT_TRUE(login(b, server->port()));
        armed->store(true);
        auto reply = a.exchange(rawclient::request(k.code, a.sessionId()));
        ASSERT_TRUE(reply.has_value()) << "the failing request is answered";
        EXPECT_EQ(getU16(*reply, 10) & (zen::RSP_OK | zen::RSP_HAS_TEXT), zen::RSP_HAS_TEXT);
        EXPECT_NE(getText(*reply, 22).find("failed inside the server"), std::string::npos) << getText(*reply, 22);
        EXPECT_TRUE(served(a)) << "the session goes on";
        EXPECT_TRUE(served(b));
    }
}

// ---- values in the file that cannot be right ----

class DevserverDamagedFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("devsrv-damage");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        server_.reset();
        plat::os::removeTree(dir_);
    }
    // A database with the sample table rv and a table other of one row.
    std::string build(const std::string& name) {
        const std::string path = dir_ + "/" + name + ".db";
        devsrv::ServerConfig cfg = baseConfig(log_);
        cfg.dbPath = path;
        auto server = started(std::move(cfg));
        EXPECT_TRUE(server);
        if (!server)
            return path;
        devsrv::TableDef other;
        other.name = "other";
        devsrv::ColumnDef c;
        c.name = "NAME";
        c.length = 5;
        other.columns.push_back(c);
        EXPECT_TRUE(server->store().createTable(other).isOk());
        EXPECT_TRUE(server->store().appendRow("other", {devsrv::CellValue{"abc", 0}}, false).isOk());
        server->stop();
        return path;
    }
    // Runs SQL on the file through a connection of its own.
    static void damage(const std::string& path, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, int(kFailSafeMs));
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    void serve(const std::string& path) {
        devsrv::ServerConfig cfg = baseConfig(log_);
        cfg.dbPath = path;
        cfg.loadSample = false;
        server_ = started(std::move(cfg));
    }
    // The status word and text of a request on work area area.
    std::pair<uint16_t, std::string> ask(rawclient::Client& c, uint16_t code, int16_t area, const Bytes& payload = {},
                                         int16_t rows = 10) {
        auto r = c.exchange(rawclient::request(code, c.sessionId(), payload, 0, 0, rows, area));
        EXPECT_TRUE(r.has_value());
        if (!r)
            return {0, "<no reply>"};
        return {getU16(*r, 10), (getU16(*r, 10) & zen::RSP_HAS_TEXT) ? getText(*r, 22) : std::string()};
    }
    // The other table opens and reads; another session is served.
    void expectOthersUnharmed(rawclient::Client& c) {
        auto opened = c.exchange(openRequest(c, "other", 1));
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(getU16(*opened, 10) & (zen::RSP_OK | zen::RSP_REFUSED), zen::RSP_OK);
        EXPECT_EQ(ask(c, zen::REQ_GO_TOP, 1).first & zen::RSP_OK, zen::RSP_OK);
        rawclient::Client other;
        ASSERT_TRUE(login(other, server_->port()));
        EXPECT_TRUE(served(other));
    }

    Log log_;
    std::string dir_;
    std::unique_ptr<devsrv::Server> server_;
};

bool failedWith(const std::pair<uint16_t, std::string>& reply, const std::string& part) {
    return (reply.first & zen::RSP_OK) == 0 && reply.second.find(part) != std::string::npos;
}

TEST_F(DevserverDamagedFile, ADamagedRowFailsOnlyItsTable) {
    struct Case {
        const char* name;
        const char* sql;
        bool opens;        // the catalogue is sound: the table opens, its rows fail
        const char* error; // part of the failure text
    };
    const Case cases[] = {
        {"negative length", "UPDATE zen_columns SET length = -1 WHERE tbl = 'rv' AND name = 'NR_KSEF';", false,
         "damaged catalogue row"},
        {"length past 32 bits", "UPDATE zen_columns SET length = 4294967306 WHERE tbl = 'rv' AND name = 'NR_KSEF';",
         false, "damaged catalogue row"},
        {"absurd length", "UPDATE zen_columns SET length = 100000 WHERE tbl = 'rv' AND name = 'NR_KSEF';", false,
         "damaged catalogue row"},
        {"unknown kind", "UPDATE zen_columns SET kind = 'Q' WHERE tbl = 'rv' AND name = 'NR_KSEF';", false,
         "damaged catalogue row"},
        {"negative decimals", "UPDATE zen_columns SET decimals = -3 WHERE tbl = 'rv' AND name = 'NR_KSEF';", false,
         "damaged catalogue row"},
        {"record number past 32 bits", "UPDATE t_rv SET recno = 4294967298 WHERE recno = 2;", true,
         "record number 4294967298"},
        {"largest record number", "UPDATE t_rv SET recno = 9223372036854775807 WHERE recno = 4;", true,
         "record number 9223372036854775807"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = build("case" + std::to_string(n++));
        damage(path, k.sql);
        serve(path);
        ASSERT_TRUE(server_);
        rawclient::Client c;
        ASSERT_TRUE(login(c, server_->port()));
        auto opened = c.exchange(openRequest(c, "rv", 0));
        ASSERT_TRUE(opened.has_value());
        const uint16_t status = getU16(*opened, 10);
        if (!k.opens) {
            EXPECT_EQ(status & zen::RSP_OK, 0) << "the damaged table does not open";
            EXPECT_NE(getText(*opened, 22).find(k.error), std::string::npos) << getText(*opened, 22);
        } else {
            ASSERT_EQ(status & zen::RSP_OK, zen::RSP_OK);
            EXPECT_TRUE(failedWith(ask(c, zen::REQ_REC_COUNT, 0), k.error));
            EXPECT_TRUE(failedWith(ask(c, zen::REQ_GO_TOP, 0), k.error));
            EXPECT_TRUE(failedWith(ask(c, zen::REQ_GO_BOTTOM, 0), k.error));
            // Record 2 is asked for by number: it is not there, and no
            // other row answers for it.
            auto two = ask(c, zen::REQ_GO_TO, 0, rawclient::i32(2), 1);
            if (std::string(k.name) == "record number past 32 bits") {
                EXPECT_TRUE((two.first & zen::RSP_AT_END) || failedWith(two, k.error)) << two.second;
            }
        }
        expectOthersUnharmed(c);
        server_.reset();
    }
}

// A catalogue row damaged while the server runs is read by a session's
// transaction, which reads the catalogue itself: the request fails, the
// server stays.
TEST_F(DevserverDamagedFile, DamageWhileServingFailsTheRequestNotTheServer) {
    const std::string path = build("live");
    serve(path);
    ASSERT_TRUE(server_);
    rawclient::Client c;
    ASSERT_TRUE(login(c, server_->port()));
    auto opened = c.exchange(openRequest(c, "rv", 0));
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(getU16(*opened, 10) & zen::RSP_OK, zen::RSP_OK);
    damage(path, "UPDATE zen_columns SET length = -1 WHERE tbl = 'rv' AND name = 'NR_KSEF';");
    Bytes begin;
    rawclient::putU32(begin, 0, 0);
    auto begun = c.exchange(rawclient::request(zen::REQ_TRX_BEGIN, c.sessionId(), begin));
    ASSERT_TRUE(begun.has_value());
    ASSERT_EQ(getU32(*begun, 12), 0u) << getText(*begun, 22);
    EXPECT_TRUE(failedWith(ask(c, zen::REQ_GO_TOP, 0), "damaged catalogue row"));
    auto rolled = c.exchange(rawclient::request(zen::REQ_TRX_ROLLBACK, c.sessionId()));
    ASSERT_TRUE(rolled.has_value());
    expectOthersUnharmed(c);
}

// ---- logins ----

TEST(DevserverLogin, AnEmptyPasswordIsRefusedAtStart) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> env;
    };
    const Case cases[] = {
        {"from the environment", {"--user", "carol"}, std::string()},
        {"on the command line", {"--user", "carol", "--password", ""}, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        devsrv::ParsedCommandLine parsed = devsrv::parseCommandLine(
            k.args, [&](const char*) { return k.env; });
        EXPECT_EQ(parsed.error, "the password must not be empty");
    }
    // The server itself, as an embedding program configures it.
    Log log;
    devsrv::ServerConfig cfg = baseConfig(log);
    cfg.password = "";
    devsrv::Server server(std::move(cfg));
    devsrv::Status s = server.start();
    EXPECT_FALSE(s.isOk());
    EXPECT_EQ(s.message(), "the password must not be empty");

    // The program exits with its usage.
    plat::os::ChildProcess child;
    plat::os::ChildSetup setup;
    setup.environment = {"ZENTREL_DEVSERVER_PASSWORD="};
    ASSERT_TRUE(child.startWith(ZEN_DEVSERVER_EXE, {"--port", "0", "--user", "carol"}, setup));
    std::optional<int> code = child.waitFor(10000);
    if (!code && child.kill())
        child.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 2);
}

// Failed logins of one source are spaced by a delay that doubles up to its
// bound; the server reports each one. A success clears the source, and a
// logged-in session is served while failed logins wait.
TEST(DevserverLogin, FailedLoginsAreSlowed) {
    Log log;
    devsrv::ServerConfig cfg = baseConfig(log);
    cfg.loginDelayMs = 40;
    cfg.loginDelayMaxMs = 320;
    auto server = started(std::move(cfg));
    ASSERT_TRUE(server);
    rawclient::Client member;
    ASSERT_TRUE(login(member, server->port()));

    const std::vector<uint32_t> expected = {40, 80, 160, 320, 320};
    for (size_t i = 0; i < expected.size(); ++i) {
        rawclient::Client c;
        EXPECT_FALSE(login(c, server->port(), "wrong"));
        EXPECT_TRUE(served(member)) << "attempt " << i;
    }
    std::vector<std::string> refusals = log.with("the next login from 127.0.0.1 waits ");
    ASSERT_EQ(refusals.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(refusals[i].find("waits " + std::to_string(expected[i]) + " ms"), std::string::npos)
            << refusals[i];
    // The answer of a failure waits the first delay itself; from the third
    // attempt on the source's turns are further apart than that.
    const size_t waitedInTurn = log.count("login checked after a wait of");
    EXPECT_GE(waitedInTurn, expected.size() - 3);
    EXPECT_LE(waitedInTurn, expected.size() - 2);

    // Parallel attempts of one source each wait for a turn of their own.
    std::vector<std::thread> attempts;
    for (int i = 0; i < 3; ++i)
        attempts.emplace_back([&] {
            rawclient::Client c;
            EXPECT_FALSE(login(c, server->port(), "wrong"));
        });
    EXPECT_TRUE(served(member)) << "a logged-in session is served meanwhile";
    for (std::thread& t : attempts)
        t.join();
    EXPECT_EQ(log.count("login checked after a wait of"), waitedInTurn + 3);

    rawclient::Client good;
    EXPECT_TRUE(login(good, server->port()));
    rawclient::Client again;
    EXPECT_FALSE(login(again, server->port(), "wrong"));
    refusals = log.with("the next login from 127.0.0.1 waits ");
    ASSERT_FALSE(refusals.empty());
    EXPECT_NE(refusals.back().find("waits 40 ms"), std::string::npos) << "a success cleared the source";
}

// A login whose turn would come after its login time is refused without a
// check, and takes no turn from the logins after it.
TEST(DevserverLogin, ALoginWhoseTurnIsTooFarIsRefusedUnchecked) {
    Log log;
    devsrv::ServerConfig cfg = baseConfig(log);
    cfg.loginDelayMs = 100;
    cfg.loginDelayMaxMs = 60000;
    cfg.loginTimeoutMs = 2000;
    auto server = started(std::move(cfg));
    ASSERT_TRUE(server);
    // Failures until the next turn is further away than half the login
    // time: the fifth waits about 700 ms for its turn, the next one would
    // wait about 1500.
    for (int i = 0; i < 5; ++i) {
        rawclient::Client c;
        EXPECT_FALSE(login(c, server->port(), "wrong"));
    }
    rawclient::Client right;
    auto reply = right.connectAndHandshake(server->port(), rawclient::handshakeOf(kUser, kPart, kExtra));
    ASSERT_TRUE(reply.has_value());
    reply = right.exchange(right.loginRequest(kUser, kPart, "DS"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(getU32(*reply, 12), uint32_t(zen::kLoginRefusedWithText20));
    EXPECT_NE(getText(*reply, 22).find("too many failed logins"), std::string::npos) << getText(*reply, 22);
    EXPECT_EQ(log.count("login refused unchecked"), 1u);
    EXPECT_EQ(log.count("Login refused: wrong user name or password"), 5u) << "the refused one was not checked";
}

TEST(DevserverLogin, TheCompareIgnoresWhereAndWhetherLengthsDiffer) {
    const std::string longer(100, 'x');
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"secret", "secret", true}, {"", "", true},         {"secret", "secreT", false},
        {"secret", "secre", false}, {"", "x", false},       {"secret", std::string("secret\0", 7), false},
        {longer, longer, true},     {longer, longer + "y", false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(devsrv::equalConstantTime(k.a, k.b), k.equal) << k.a.size() << " " << k.b.size();
        EXPECT_EQ(devsrv::equalConstantTime(k.b, k.a), k.equal);
    }
}

TEST(DevserverLogin, ListeningBeyondLoopbackIsWarnedAbout) {
    struct Case {
        const char* address;
        bool warned;
    };
    for (const Case& k : {Case{"127.0.0.1", false}, Case{"0.0.0.0", true}}) {
        SCOPED_TRACE(k.address);
        Log log;
        devsrv::ServerConfig cfg = baseConfig(log);
        cfg.listenAddress = k.address;
        auto server = started(std::move(cfg));
        ASSERT_TRUE(server);
        EXPECT_EQ(log.count("beyond loopback"), k.warned ? 1u : 0u);
    }
    const std::string usage = devsrv::usageText();
    EXPECT_NE(usage.find("visible to every user of this machine"), std::string::npos);
    EXPECT_NE(usage.find("--max-sessions N"), std::string::npos);
}

} // namespace
