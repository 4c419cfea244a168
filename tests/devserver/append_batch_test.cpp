// Batch appends of the local server as the raw client sends them, checked
// in the database file: the rows land in order and the reply names the
// last one; a batch with a cut, malformed or miscounted row, an unknown
// key column, or a row breaking a unique order appends nothing, also
// inside a session's transaction, and so does a frame the connection
// loses in its middle; a table with a client-computed order
// takes its key values from the batch; a read-only area refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devserver/server.h"
#include "devserver/store.h"
#include "platform/os/file.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getU16;
using rawclient::refused;
using rawclient::getU32;

constexpr int16_t kArea = 3;
constexpr uint16_t kShared = 0x0400;
constexpr uint16_t kReadOnly = 0x0200;
constexpr uint16_t kRowNew = 0x0002;
constexpr uint16_t kRowDeleted = 0x0001;
// The sample's NR_KSEF of record 2 (RV06 is unique over it).
const std::string kHeldNumber = "1111111111-20261201-0A1B2C3D4E5F-01";

Bytes frame(uint16_t code, int16_t session, const Bytes& payload, uint32_t paramA = 0, uint32_t paramB = 0,
            int16_t paramC = 0, uint16_t flags = 0) {
    return rawclient::flaggedRequest(code, session, payload, paramA, paramB, paramC, kArea, flags);
}

// A row of character values in the short text form (nullopt: not sent).
Bytes row(const std::vector<std::optional<std::string>>& texts, uint16_t flags = kRowNew) {
    const size_t n = texts.size();
    Bytes r(12 + 2 * ((n + 3) / 4), 0);
    rawclient::putU16(r, 4, uint16_t(n));
    rawclient::putU16(r, 10, flags);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t word = getU16(r, 12 + 2 * (i / 4));
        rawclient::putU16(r, 12 + 2 * (i / 4), uint16_t(word | ((texts[i] ? 1 : 15) << ((i % 4) * 4))));
        if (!texts[i])
            continue;
        r.push_back(uint8_t(texts[i]->size()));
        r.insert(r.end(), texts[i]->begin(), texts[i]->end());
        if (r.size() % 2)
            r.push_back(0);
    }
    rawclient::putU32(r, 6, uint32_t(r.size()));
    return r;
}

// The payload of a batch: the key-column numbers, then the rows.
Bytes batch(const std::vector<Bytes>& rows, const std::vector<uint16_t>& keys = {}) {
    Bytes b(2 + 2 * keys.size(), 0);
    rawclient::putU16(b, 0, uint16_t(keys.size()));
    for (size_t k = 0; k < keys.size(); ++k)
        rawclient::putU16(b, 2 + 2 * k, keys[k]);
    for (const Bytes& r : rows)
        b.insert(b.end(), r.begin(), r.end());
    return b;
}

Bytes rvRow(const std::string& trans, const std::string& ksef, const std::string& zew, uint16_t flags = kRowNew) {
    return row({trans, ksef, zew}, flags);
}

bool answered(const Bytes& r) { return (getU16(r, 10) & zen::RSP_ANSWER) != 0 && !refused(r); }

// A row as the file holds it: the deleted mark and the texts.
struct Stored {
    bool deleted;
    std::vector<std::string> texts;
    bool operator==(const Stored&) const = default;
};
void PrintTo(const Stored& s, std::ostream* os) {
    *os << (s.deleted ? "deleted" : "live");
    for (const std::string& t : s.texts)
        *os << " [" << t << "]";
}

class DevserverAppendBatch : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("dvt-batch");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/batch.db";
    }
    void TearDown() override {
        if (server_)
            server_->stop();
        plat::os::removeTree(dir_);
    }
    void start() {
        devsrv::ServerConfig cfg;
        cfg.port = 0;
        cfg.user = devtest::kSampleUser;
        cfg.password = devtest::kSamplePassword;
        cfg.loadSample = true;
        cfg.dbPath = path_;
        server_ = std::make_unique<devsrv::Server>(std::move(cfg));
        devsrv::Status s = server_->start();
        ASSERT_TRUE(s.isOk()) << s.message();
    }
    void open(rawclient::Client& c, const std::string& table, uint16_t openFlags = kShared) {
        auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf(devtest::kSampleUser, "s3cret", "app"));
        ASSERT_TRUE(reply.has_value());
        reply = c.exchange(c.loginRequest(devtest::kSampleUser, "s3cret", "DS"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(getU32(*reply, 12), 0u);
        const Bytes r = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), devtest::openPayload("", table), 10, 0, 20,
                                          openFlags));
        ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
        ASSERT_FALSE(refused(r)) << rawclient::getText(r, 22);
    }
    Bytes exchange(rawclient::Client& c, Bytes request) {
        auto reply = c.exchange(std::move(request));
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(Bytes(22, 0));
    }
    Bytes sendBatch(rawclient::Client& c, const Bytes& payload, uint32_t rows) {
        return exchange(c, frame(zen::REQ_APPEND_BATCH, c.sessionId(), payload, rows, 0, int16_t(rows)));
    }
    // The rows of a table as a connection of its own reads them from the
    // database file, hidden key columns included.
    std::vector<Stored> fileRows(const std::string& table) {
        devsrv::Store file;
        EXPECT_TRUE(file.open(path_).isOk());
        devsrv::SqlOutcome out;
        EXPECT_TRUE(file.runSql("SELECT * FROM \"t_" + table + "\" ORDER BY recno;", {}, out).isOk());
        EXPECT_EQ(out.errorCode, 0) << out.errorText;
        std::vector<Stored> rows;
        for (size_t r = 0; r < out.rows.size(); ++r) {
            EXPECT_EQ(out.rows[r][0].integer, int64_t(r + 1)) << "record numbers without a gap";
            Stored s{out.rows[r][1].integer != 0, {}};
            for (size_t c = 2; c < out.rows[r].size(); ++c)
                s.texts.push_back(out.rows[r][c].text);
            rows.push_back(std::move(s));
        }
        return rows;
    }

    std::string dir_, path_;
    std::unique_ptr<devsrv::Server> server_;
};

TEST_F(DevserverAppendBatch, RowsLandInOrderAndTheReplyNamesTheLast) {
    start();
    rawclient::Client c;
    open(c, "rv");
    const std::vector<Stored> before = fileRows("rv");
    ASSERT_EQ(before.size(), 4u);
    Bytes r = sendBatch(c,
                        batch({rvRow("0000000101", "", "B/1"), rvRow("0000000102", "9999999999-X", "B/2", kRowNew | kRowDeleted),
                               rvRow("0000000103", "", "B/3")}),
                        3);
    ASSERT_TRUE(answered(r)) << rawclient::getText(r, 22);
    EXPECT_EQ(int32_t(getU32(r, 22)), 7) << "the last row's record number";
    std::vector<Stored> want = before;
    want.push_back({false, {"0000000101", "", "B/1"}});
    want.push_back({true, {"0000000102", "9999999999-X", "B/2"}});
    want.push_back({false, {"0000000103", "", "B/3"}});
    EXPECT_EQ(fileRows("rv"), want);

    // The area stands on the last row: a skip of 0 sends it.
    Bytes skip(6, 0);
    rawclient::putU16(skip, 4, 0xFFFF); // from the current record, not a cached row
    r = exchange(c, frame(zen::REQ_SKIP, c.sessionId(), skip, 0, 0, 1));
    ASSERT_FALSE(refused(r)) << rawclient::getText(r, 22);
    ASSERT_GE(getU16(r, 20), 1);
    EXPECT_EQ(int32_t(getU32(r, 22 + getU32(r, 16))), 7);

    // Columns not sent are stored blank.
    r = sendBatch(c, batch({row({"0000000104", std::nullopt, std::nullopt})}), 1);
    ASSERT_TRUE(answered(r)) << rawclient::getText(r, 22);
    EXPECT_EQ(int32_t(getU32(r, 22)), 8);
    EXPECT_EQ(fileRows("rv").back(), (Stored{false, {"0000000104", "", ""}}));
}

// Every refusal leaves the table as it was, including the rows of the
// batch that came before the bad one.
TEST_F(DevserverAppendBatch, ABadRowRefusesTheWholeBatch) {
    start();
    rawclient::Client c;
    open(c, "rv");
    const std::vector<Stored> before = fileRows("rv");
    const Bytes good1 = rvRow("0000000201", "5555555555-A", "G/1");
    const Bytes good3 = rvRow("0000000203", "", "G/3");
    Bytes cut = rvRow("0000000202", "", "CUT/SHORT/ROW");
    cut.resize(cut.size() - 6); // its length says more than comes
    Bytes tooLong = rvRow("0000000202", "", "G/2");
    tooLong[12] = uint8_t((tooLong[12] & 0xF0) | 2); // TRANS_RV in the long form: its u16 length runs past the row
    struct Case {
        const char* what;
        Bytes payload;
        uint32_t rows;
        int16_t paramC;
    };
    const std::vector<Case> cases = {
        {"the second row cut short", batch({good1, cut}), 2, 2},
        {"the second row cut short, a third behind", batch({good1, cut, good3}), 3, 3},
        {"the second row's value runs past it", batch({good1, tooLong, good3}), 3, 3},
        {"the second row breaks the unique order", batch({good1, rvRow("0000000202", kHeldNumber, "G/2"), good3}), 3, 3},
        {"two rows of the batch share a unique key",
         batch({good1, good3, rvRow("0000000204", "5555555555-A", "G/4")}), 3, 3},
        {"the second row has a column too many", batch({good1, row({"0000000202", "", std::nullopt, std::nullopt})}), 2, 2},
        {"the second row has a column too few", batch({good1, row({"0000000202", ""})}), 2, 2},
        {"a text longer than its column", batch({good1, rvRow("0000000202", "", std::string(21, 'Z'))}), 2, 2},
        {"fewer rows than counted", batch({good1, good3}), 3, 3},
        {"more rows than counted", batch({good1, good3}), 1, 1},
        {"the counts disagree", batch({good1, good3}), 2, 3},
        {"no rows", batch({}), 0, 0},
        {"an unknown key column", batch({good1, good3}, {77}), 2, 2},
        {"the key-column list cut short", Bytes{1, 0}, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes r = exchange(c, frame(zen::REQ_APPEND_BATCH, c.sessionId(), k.payload, k.rows, 0, k.paramC));
        EXPECT_TRUE(refused(r));
        EXPECT_FALSE(getU16(r, 10) & zen::RSP_ANSWER);
        EXPECT_EQ(fileRows("rv"), before);
    }
    // The session goes on: a good batch after them lands.
    Bytes r = sendBatch(c, batch({good1, good3}), 2);
    ASSERT_TRUE(answered(r)) << rawclient::getText(r, 22);
    EXPECT_EQ(int32_t(getU32(r, 22)), 6);
    EXPECT_EQ(fileRows("rv").size(), 6u);
}

TEST_F(DevserverAppendBatch, AReadOnlyAreaRefuses) {
    start();
    rawclient::Client c;
    open(c, "rv", kShared | kReadOnly);
    Bytes r = sendBatch(c, batch({rvRow("0000000301", "", "R/1")}), 1);
    EXPECT_TRUE(refused(r));
    EXPECT_NE(rawclient::getText(r, 22).find("read-only"), std::string::npos) << rawclient::getText(r, 22);
    EXPECT_EQ(fileRows("rv").size(), 4u);
}

// The connection ends in the middle of a batch's frame: the server
// serves nothing of it.
TEST_F(DevserverAppendBatch, AConnectionLostInTheMiddleOfTheFrameAppendsNothing) {
    start();
    const std::vector<Stored> before = fileRows("rv");
    {
        rawclient::Client c;
        open(c, "rv");
        const Bytes first = rvRow("0000000501", "", "L/1");
        Bytes f = frame(zen::REQ_APPEND_BATCH, c.sessionId(),
                        batch({first, rvRow("0000000502", "", "L/2"), rvRow("0000000503", "", "L/3")}), 3, 0, 3);
        f.resize(22 + 2 + first.size() + 6); // the header, the key count, the first row and a part of the second
        ASSERT_TRUE(c.send(f));
    } // the connection closes
    server_->stop(); // waits for the session to end
    EXPECT_EQ(fileRows("rv"), before);
}

// Inside the session's transaction a refused batch undoes only itself; a
// good one is the transaction's until it commits or rolls back.
TEST_F(DevserverAppendBatch, InsideATransaction) {
    start();
    rawclient::Client c;
    open(c, "rv");
    auto trx = [&](uint16_t code) {
        Bytes payload;
        if (code == zen::REQ_TRX_BEGIN)
            rawclient::putU32(payload, 0, 0);
        Bytes r = exchange(c, frame(code, c.sessionId(), payload));
        ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
        ASSERT_FALSE(refused(r)) << rawclient::getText(r, 22);
    };
    trx(zen::REQ_TRX_BEGIN);
    Bytes r = sendBatch(c, batch({rvRow("0000000401", "", "T/1"), rvRow("0000000402", "", "T/2")}), 2);
    ASSERT_TRUE(answered(r)) << rawclient::getText(r, 22);
    EXPECT_EQ(int32_t(getU32(r, 22)), 6);
    r = sendBatch(c, batch({rvRow("0000000403", "", "T/3"), rvRow("0000000404", kHeldNumber, "T/4")}), 2);
    EXPECT_TRUE(refused(r));
    EXPECT_EQ(fileRows("rv").size(), 4u) << "nothing of the transaction is in the file before it commits";
    trx(zen::REQ_TRX_COMMIT);
    std::vector<Stored> rows = fileRows("rv");
    ASSERT_EQ(rows.size(), 6u) << "the good batch committed, the refused one not";
    EXPECT_EQ(rows[5], (Stored{false, {"0000000402", "", "T/2"}}));

    trx(zen::REQ_TRX_BEGIN);
    r = sendBatch(c, batch({rvRow("0000000405", "", "T/5")}), 1);
    ASSERT_TRUE(answered(r)) << rawclient::getText(r, 22);
    trx(zen::REQ_TRX_ROLLBACK);
    EXPECT_EQ(fileRows("rv").size(), 6u) << "a rolled back batch leaves nothing";
}

// A table with an order whose key the client computes: the batch names the
// key column and every row carries its key, stored in the hidden column;
// a batch without it, or repeating a unique key, appends nothing.
TEST_F(DevserverAppendBatch, KeyColumnsOfAClientComputedOrder) {
    int32_t id = 0;
    {
        devsrv::Store file;
        ASSERT_TRUE(file.open(path_).isOk());
        devsrv::TableDef t;
        t.name = "pets";
        t.columns = {{"NAME", 'C', 8, 0}, {"KIND", 'C', 4, 0}};
        ASSERT_TRUE(file.createTable(t).isOk());
        ASSERT_TRUE(file.appendRow("pets", {{"rex", 0}, {"dog", 0}}).isOk());
        devsrv::OrderDef o;
        o.tag = "KN";
        o.bag = "PETS";
        o.expression = "UPPER(KIND)+NAME";
        o.unique = true;
        devsrv::KeyColumnDef k;
        k.wireType = 1;
        k.keyLength = 8;
        ASSERT_TRUE(file.addClientKeyOrder("pets", o, k, &id).isOk());
        devsrv::TableDef def;
        bool found = false;
        ASSERT_TRUE(file.findTable("pets", def, found).isOk());
        std::vector<std::optional<devsrv::CellValue>> values(3);
        values[size_t(devsrv::keyColumnIndex(def, id))] = devsrv::CellValue{"DOGREX", 0};
        ASSERT_TRUE(file.updateRow("pets", 1, values, std::nullopt).isOk());
        ASSERT_TRUE(file.fillKeyColumn("pets", id).isOk());
    }
    start();
    rawclient::Client c;
    open(c, "pets");
    const std::vector<Stored> before = fileRows("pets");
    ASSERT_EQ(before, (std::vector<Stored>{{false, {"rex", "dog", "DOGREX"}}}));

    const uint16_t key = uint16_t(id);
    Bytes r = sendBatch(c, batch({row({"tom", "cat", "CATTOM"}), row({"ann", "dog", "DOGANN"})}, {key}), 2);
    ASSERT_TRUE(answered(r)) << rawclient::getText(r, 22);
    EXPECT_EQ(int32_t(getU32(r, 22)), 3);
    std::vector<Stored> want = before;
    want.push_back({false, {"tom", "cat", "CATTOM"}});
    want.push_back({false, {"ann", "dog", "DOGANN"}});
    EXPECT_EQ(fileRows("pets"), want);

    struct Case {
        const char* what;
        Bytes payload;
    };
    const std::vector<Case> cases = {
        {"no key column named", batch({row({"bob", "cat"}), row({"joe", "cat"})})},
        {"the key column named twice",
         batch({row({"bob", "cat", "CATBOB", "CATBOB"}), row({"joe", "cat", "CATJOE", "CATJOE"})}, {key, key})},
        {"the second row's key held by a row", batch({row({"bob", "cat", "CATBOB"}), row({"rex", "dog", "DOGREX"})}, {key})},
        {"the second row without its key column", batch({row({"bob", "cat", "CATBOB"}), row({"joe", "cat"})}, {key})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        r = sendBatch(c, k.payload, 2);
        EXPECT_TRUE(refused(r));
        EXPECT_EQ(fileRows("pets"), want);
    }
}

} // namespace

// The holder of a table lock is the table's only writer: another session's
// append in each of its forms (the append request, a batch, a new row with
// a record write) is refused and the file keeps its rows; the holder
// appends, and after its unlock so does the other.
TEST_F(DevserverAppendBatch, AnotherSessionsTableLockRefusesEveryAppend) {
    start();
    rawclient::Client a, b;
    open(a, "rv");
    open(b, "rv");
    Bytes r = exchange(a, frame(zen::REQ_LOCK, a.sessionId(), Bytes(4, 0), 1, 0, 0, 0x4));
    ASSERT_EQ(getU16(r, 10) & zen::RSP_GRANTED, zen::RSP_GRANTED);
    const std::vector<Stored> before = fileRows("rv");

    Bytes append(6, 0);
    rawclient::putU16(append, 4, 1);
    const Bytes attempts[] = {
        frame(zen::REQ_APPEND, b.sessionId(), append),
        frame(zen::REQ_APPEND_BATCH, b.sessionId(), batch({rvRow("0000000201", "", "L/1")}), 1, 0, 1),
        frame(zen::REQ_WRITE_RECORD, b.sessionId(), batch({rvRow("0000000202", "", "L/2")}), 1, 0),
    };
    for (const Bytes& attempt : attempts) {
        SCOPED_TRACE(getU16(attempt, 4));
        r = exchange(b, attempt);
        EXPECT_TRUE(refused(r));
        EXPECT_NE(rawclient::getText(r, 22).find("locked by another session"), std::string::npos)
            << rawclient::getText(r, 22);
    }
    EXPECT_EQ(fileRows("rv"), before);

    EXPECT_TRUE(answered(sendBatch(a, batch({rvRow("0000000203", "", "L/3")}), 1))) << "the holder appends";
    exchange(a, frame(zen::REQ_UNLOCK, a.sessionId(), Bytes(4, 0)));
    r = exchange(b, frame(zen::REQ_APPEND, b.sessionId(), append));
    EXPECT_TRUE(answered(r)) << rawclient::getText(r, 22);
    EXPECT_EQ(fileRows("rv").size(), before.size() + 2);
}
