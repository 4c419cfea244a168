// Memo columns end to end: the real driver ZENCDX, logged in to the local
// server (in-process, on a free port, its tables in an SQLite file), puts
// memos of two and a half chunks into a text memo and a binary memo, writes
// the record back, and reads them again through a fresh open, in every
// column encoding. The bytes are compared with what the SQLite file holds,
// read here with SQLite's own interface. Linux only: the server is not
// built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/driver/driver.h"
#include "client/session/session.h"
#include "devserver/server.h"
#include "driver_client.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "platform/os/file.h"

namespace {

constexpr size_t kTwoAndAHalfChunks = 250000;

// A client text (code page 437, the active one) whose wire form in the
// encoding is exactly `bytes` long: letters, a newline, and é (0x82), ü
// (0x81) and ß (0xE1), which take two bytes in UTF-8.
std::string textOfWireSize(uint16_t encoding, size_t bytes) {
    const std::string pieces = "abc\x82xyz\n\x81QRS\xE1 ";
    std::string s;
    size_t size = 0;
    const size_t unit = encoding == 2 || encoding == 3 ? 2 : 1;
    for (size_t i = 0; size < bytes; ++i) {
        char ch = pieces[i % pieces.size()];
        size_t width = unit;
        if (encoding == 4 && static_cast<unsigned char>(ch) >= 0x80) width = 2;
        if (size + width > bytes) ch = '.', width = unit;
        s += ch;
        size += width;
    }
    return s;
}

// The UTF-8 form of such a text, as the server stores a text memo received
// in a Unicode encoding.
std::string utf8Of(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        const uint16_t u = ch == 0x82 ? 0xE9 : ch == 0x81 ? 0xFC : ch == 0xE1 ? 0xDF : ch;
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string binaryOf(size_t n, unsigned salt) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 31 + i / 256 + salt) & 0xFF);
    return b;
}

class MemoAgainstServer : public e2e::DriverClientTest {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("memo-e2e");
        ASSERT_FALSE(dir_.empty());
        dbPath_ = dir_ + "/tables.sqlite";
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = "memo";
        config.password = "proba";
        config.dbPath = dbPath_;
        server_ = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server_->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        devsrv::Store& store = server_->store();
        ASSERT_TRUE(store.createTable({"notes", {{"NAME", 'C', 8, 0}, {"NOTE", 'M', 0, 0}, {"DATA", 'B', 0, 0}}, {}})
                        .isOk());
        ASSERT_TRUE(store.appendRow("notes", {{"first", 0}, {"", 0}, {"", 0}}).isOk());
        port_ = portText(server_->port());

        setUpClient();
    }
    void TearDown() override {
        tearDownClient();
        zen::zenSettings().defColEnc.store(0);
        if (server_) server_->stop();
        plat::os::removeTree(dir_);
    }

    bool login() {
        zen::LibraryLockGuard lock;
        return zen::connectAndLogin("", "127.0.0.1", port_, "memo", "proba", "main", 0, 1) == zen::kLoginOk;
    }
    // Opens the table; the open stands on its first record.
    plat::WorkArea* open() {
        plat::OpenInfo info;
        info.table = "notes";
        info.shared = true;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        return n ? plat::areaByNumber(n) : nullptr;
    }
    // The stored bytes of one column of record 1, read from the file.
    std::string fileBytes(const char* column) const {
        sqlite3* db = nullptr;
        std::string out;
        if (sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // The server writes the file meanwhile (write-ahead log): wait for its locks.
            sqlite3_busy_timeout(db, 10000);
            const std::string sql = std::string("SELECT \"c_") + column + "\" FROM \"t_notes\" WHERE recno = 1;";
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
                const void* p = sqlite3_column_blob(st, 0);
                out.assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }
    std::string describeErrors() const {
        std::string s;
        for (const plat::ErrorPtr& e : errors_) s += e->description + " / " + e->operation + "\n";
        return s;
    }

    std::unique_ptr<devsrv::Server> server_;

private:
    std::string dir_;
    std::string dbPath_;
    std::string port_;
};

TEST_F(MemoAgainstServer, TwoAndAHalfChunksEachWayInEveryEncoding) {
    for (uint16_t enc : {1, 2, 3, 4}) {
        SCOPED_TRACE("encoding " + std::to_string(enc));
        zen::zenSettings().defColEnc.store(enc);
        ASSERT_TRUE(login()) << describeErrors();
        plat::WorkArea* a = open();
        ASSERT_NE(a, nullptr) << describeErrors();
        const std::string text = textOfWireSize(enc, kTwoAndAHalfChunks);
        const std::string data = binaryOf(kTwoAndAHalfChunks, enc);
        plat::FIELDPUT(2, plat::Item::string(text));
        plat::FIELDPUT(3, plat::Item::string(data));
        EXPECT_EQ(plat::callArea(a, &plat::OpTable::dbGoCold), 0) << describeErrors();
        EXPECT_TRUE(errors_.empty()) << describeErrors();

        // The file holds the text as UTF-8 (single bytes as given for
        // encoding 1) and the binary memo byte for byte.
        EXPECT_TRUE(fileBytes("NOTE") == (enc == 1 ? text : utf8Of(text)));
        EXPECT_TRUE(fileBytes("DATA") == data);

        // A fresh open reads both back from the server.
        plat::closeArea(a->areaNo);
        a = open();
        ASSERT_NE(a, nullptr) << describeErrors();
        EXPECT_TRUE(plat::FIELDGET(2).asString() == text);
        EXPECT_TRUE(plat::FIELDGET(3).asString() == data);
        EXPECT_EQ(plat::FIELDGET(1).asString(), "first   ");
        EXPECT_TRUE(errors_.empty()) << describeErrors();
        plat::closeArea(a->areaNo);
        zen::testing::resetClientForTests();
        errors_.clear();
    }
}

// A memo written by one session is read by another, and an emptied memo
// reads as empty.
TEST_F(MemoAgainstServer, AnEmptiedMemoReadsEmpty) {
    ASSERT_TRUE(login()) << describeErrors();
    plat::WorkArea* a = open();
    ASSERT_NE(a, nullptr);
    plat::FIELDPUT(2, plat::Item::string("a short note"));
    EXPECT_EQ(plat::callArea(a, &plat::OpTable::dbGoCold), 0) << describeErrors();
    EXPECT_EQ(fileBytes("NOTE"), "a short note");
    plat::FIELDPUT(2, plat::Item::string(""));
    EXPECT_EQ(plat::callArea(a, &plat::OpTable::dbGoCold), 0) << describeErrors();
    EXPECT_EQ(fileBytes("NOTE"), "");
    plat::closeArea(a->areaNo);
    a = open();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(plat::FIELDGET(2).asString(), "");
    EXPECT_TRUE(errors_.empty()) << describeErrors();
}

} // namespace

#endif
