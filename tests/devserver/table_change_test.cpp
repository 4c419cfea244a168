// Changes of a table's layout and name while sessions use it, against the
// local server: a change while another session has the table open or
// locked is refused with the file unchanged; a session's own work area
// refuses its reads and writes once the session changed the columns under
// it; a change inside a transaction is rolled back with it; a numeric
// resize is refused when a stored value would not fit. A record lock holds
// the table under every name it is known by, and a lock that would send
// back a number the row form cannot carry is refused.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "devserver/rowcodec.h"
#include "transaction_fixture.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;
using rawclient::i32;
using rawclient::operator+;
using rawclient::text;
using trxtest::frame;
using trxtest::kStatus;

constexpr uint16_t kCharacter = 1;
constexpr uint16_t kNumeric = 2048;
constexpr uint16_t kLockTable = 0x0004;

// The name block of a table: owner, table and the two tablespace names.
Bytes nameBlock(const std::string& table) { return text("") + text(table) + text("") + text(""); }

// One column record of a column request: type, length and decimals, the
// name at 12.
Bytes columnRecord(const std::string& name, uint16_t type, uint16_t length, uint16_t decimals) {
    Bytes r(24, 0);
    rawclient::putU16(r, 2, type);
    rawclient::putU16(r, 4, length);
    rawclient::putU16(r, 6, decimals);
    std::copy(name.begin(), name.end(), r.begin() + 12);
    return r;
}

Bytes addColumn(int16_t session, const std::string& name, uint16_t type, uint16_t length, uint16_t decimals) {
    return rawclient::request(zen::REQ_ADD_COLUMNS, session, columnRecord(name, type, length, decimals) + nameBlock("rv"),
                              1);
}
Bytes resizeColumn(int16_t session, const std::string& name, uint16_t length, uint16_t decimals) {
    return rawclient::request(zen::REQ_RESIZE_COLUMNS, session,
                              columnRecord(name, kNumeric, length, decimals) + nameBlock("rv"), 1);
}
Bytes dropColumn(int16_t session, const std::string& name) {
    return rawclient::request(zen::REQ_DROP_COLUMN, session, nameBlock("rv") + text(name));
}
Bytes renameTable(int16_t session, const std::string& to) {
    return rawclient::request(zen::REQ_RENAME_TABLE, session, nameBlock("rv") + text(to));
}
Bytes dropTable(int16_t session) { return rawclient::request(zen::REQ_DROP_TABLE, session, nameBlock("rv")); }

bool madeChange(const Bytes& reply) {
    return (getU16(reply, kStatus) & zen::RSP_OK) && getU32(reply, trxtest::kResultA) == 1;
}

class TableChange : public trxtest::TwoSessionTest {
protected:
    // The table "rv" as the file holds it: its columns and every row.
    std::string fileState() {
        devsrv::Store store;
        EXPECT_TRUE(store.open(dbPath()).isOk());
        devsrv::TableDef def;
        bool found = false;
        EXPECT_TRUE(store.findTable("rv", def, found).isOk());
        if (!found)
            return "<no table>";
        std::string state;
        for (const devsrv::ColumnDef& c : def.columns)
            state += c.name + " " + c.kind + std::to_string(c.length) + "," + std::to_string(c.decimals) + "; ";
        std::vector<devsrv::RowData> rows;
        EXPECT_TRUE(store.readRows("rv", rows).isOk());
        for (const devsrv::RowData& r : rows) {
            state += "\n" + std::to_string(r.recno) + ":";
            for (const devsrv::CellValue& v : r.values)
                state += " [" + v.text + "|" + std::to_string(v.number) + "]";
        }
        return state;
    }
    void login(rawclient::Client& c) {
        ASSERT_TRUE(c.connectAndHandshake(server_->port(), rawclient::handshakeOf(devtest::kSampleUser, "s3cret", "app")));
        auto reply = c.exchange(c.loginRequest(devtest::kSampleUser, "s3cret", "DS"));
        ASSERT_TRUE(reply.has_value());
    }
};

// A change while another session has the table open, or open and locked:
// refused, and the file as it was.
TEST_F(TableChange, AChangeWhileAnotherSessionHasTheTableOpenOrLockedIsRefused) {
    struct Case {
        const char* name;
        uint16_t lockFlags; // 0xFFFF: no lock, else the lock request's flags
        std::function<Bytes(int16_t)> change;
    };
    const Case cases[] = {
        {"a resize changing the wire form", 0xFFFF, [](int16_t s) { return resizeColumn(s, "AMOUNT", 9, 0); }},
        {"a column dropped", 0xFFFF, [](int16_t s) { return dropColumn(s, "AMOUNT"); }},
        {"a column added", 0xFFFF, [](int16_t s) { return addColumn(s, "EXTRA", kCharacter, 5, 0); }},
        {"a rename under a record lock", 0, [](int16_t s) { return renameTable(s, "rv2"); }},
        {"a drop under a record lock", 0, [](int16_t s) { return dropTable(s); }},
        {"a drop under a table lock", kLockTable, [](int16_t s) { return dropTable(s); }},
        {"a resize under a table lock", kLockTable, [](int16_t s) { return resizeColumn(s, "AMOUNT", 9, 0); }},
    };
    rawclient::Client setup;
    login(setup);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(madeChange(exchange(setup, addColumn(setup.sessionId(), "AMOUNT", kNumeric, 6, 1))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rawclient::Client changer, user;
        login(changer);
        openRv(user);
        ASSERT_FALSE(HasFatalFailure());
        if (c.lockFlags != 0xFFFF) {
            const Bytes lock = exchange(user, frame(zen::REQ_LOCK, user.sessionId(), i32(2), 1, 0, c.lockFlags));
            ASSERT_EQ(getU16(lock, kStatus) & zen::RSP_GRANTED, zen::RSP_GRANTED);
        }
        const std::string before = fileState();
        const Bytes reply = exchange(changer, c.change(changer.sessionId()));
        EXPECT_TRUE(rawclient::refused(reply));
        EXPECT_NE(getText(reply, 22).find("another session"), std::string::npos) << getText(reply, 22);
        EXPECT_EQ(fileState(), before);
        EXPECT_EQ(zew(user, 2), zewInFile(2)) << "the other session's area reads on";
    }
}

// A record lock belongs to the table, whatever name its holder opened it
// by: a second session that opens the table under another spelling, or
// under the name a rename not yet committed gives it, neither gets the
// record nor misses the holder in the lock list.
TEST_F(TableChange, ALockHoldsTheTableUnderEveryNameItIsKnownBy) {
    const auto openAs = [&](rawclient::Client& c, const std::string& name) {
        const Bytes r = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), devtest::openPayload("", name), 10, 20,
                                          trxtest::kShared));
        EXPECT_EQ(getU16(r, kStatus) & (zen::RSP_OK | zen::RSP_REFUSED), zen::RSP_OK) << name;
    };
    const auto lockTwo = [&](rawclient::Client& c) {
        const Bytes r = exchange(c, frame(zen::REQ_LOCK, c.sessionId(), i32(2), 1, 0, 0));
        return (getU16(r, kStatus) & zen::RSP_GRANTED) != 0;
    };
    // The locks every session holds on the area's table: record, session id.
    const auto allLocks = [&](rawclient::Client& c) {
        std::vector<std::pair<int32_t, uint16_t>> out;
        const Bytes r = exchange(c, frame(zen::REQ_LOCK_LIST_ALL, c.sessionId()));
        const uint32_t n = getU32(r, trxtest::kResultA);
        for (uint32_t i = 0; i < n && r.size() >= 30 + 8 * i; ++i)
            out.emplace_back(int32_t(getU32(r, 22 + 8 * i)), getU16(r, 26 + 8 * i));
        return out;
    };
    using Held = std::vector<std::pair<int32_t, uint16_t>>;
    {
        SCOPED_TRACE("another spelling of the name");
        rawclient::Client a, b;
        login(a);
        login(b);
        ASSERT_FALSE(HasFatalFailure());
        openAs(a, "RV");
        openAs(b, "rV");
        ASSERT_TRUE(lockTwo(a));
        EXPECT_FALSE(lockTwo(b));
        EXPECT_EQ(allLocks(b), (Held{{2, uint16_t(a.sessionId())}}));
    }
    {
        SCOPED_TRACE("a rename inside a transaction not yet committed");
        rawclient::Client renamer, other;
        login(renamer);
        login(other);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(trx(renamer, zen::REQ_TRX_BEGIN), 0);
        ASSERT_FALSE(rawclient::refused(exchange(renamer, renameTable(renamer.sessionId(), "rv2"))));
        openAs(other, "rv"); // the other session still sees the name as committed
        ASSERT_TRUE(lockTwo(other));
        openAs(renamer, "RV2");
        EXPECT_FALSE(lockTwo(renamer)) << "one record, one holder, under both names";
        EXPECT_EQ(allLocks(renamer), (Held{{2, uint16_t(other.sessionId())}})) << "listed under the new name";
        ASSERT_EQ(trx(renamer, zen::REQ_TRX_ROLLBACK), 0);
        EXPECT_EQ(allLocks(other), (Held{{2, uint16_t(other.sessionId())}}));
    }
}

// A work area whose table was dropped and made again under its name (by a
// transaction committed after the area opened the old one) refuses its
// reads, writes and locks: its layout and locks were the old table's.
TEST_F(TableChange, AnAreaOfATableMadeAgainUnderItsNameRefusesItsRows) {
    ASSERT_TRUE(server_->store().createTable({"tw", {{"NAME", 'C', 4, 0}}, {}}).isOk());
    ASSERT_TRUE(server_->store().createTable({"zz", {{"NAME", 'C', 4, 0}}, {}}).isOk());
    ASSERT_TRUE(server_->store().appendRow("tw", {{"old", 0}}).isOk());
    rawclient::Client maker, user;
    login(maker);
    login(user);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(trx(maker, zen::REQ_TRX_BEGIN), 0);
    Bytes r = exchange(maker, rawclient::request(zen::REQ_DROP_TABLE, maker.sessionId(), nameBlock("tw")));
    ASSERT_EQ(getU32(r, trxtest::kResultA), 1u) << "dropped inside the transaction";
    Bytes create(52, 0);
    create = create + columnRecord("NAME", kCharacter, 4, 0) + nameBlock("tw");
    r = exchange(maker, rawclient::request(zen::REQ_CREATE, maker.sessionId(), create, 24 + 52, 1, 30, 5));
    ASSERT_FALSE(rawclient::refused(r)) << getText(r, 22);
    exchange(maker, rawclient::request(zen::REQ_CLOSE, maker.sessionId(), {}, 0, 0, 0, 5));
    // The other session opens the table as last committed: the old one.
    r = exchange(user, frame(zen::REQ_OPEN, user.sessionId(), devtest::openPayload("", "tw"), 10, 20, trxtest::kShared));
    ASSERT_EQ(getU16(r, kStatus) & (zen::RSP_OK | zen::RSP_REFUSED), zen::RSP_OK);
    ASSERT_EQ(trx(maker, zen::REQ_TRX_COMMIT), 0);
    Bytes p;
    rawclient::putU32(p, 0, 1);
    r = exchange(user, frame(zen::REQ_GO_TO, user.sessionId(), p, 0, 1));
    EXPECT_TRUE(rawclient::refused(r));
    EXPECT_NE(getText(r, 22).find("open the table again"), std::string::npos) << getText(r, 22);
    r = exchange(user, frame(zen::REQ_LOCK, user.sessionId(), i32(1), 1, 0, 0x0004));
    EXPECT_TRUE(rawclient::refused(r)) << "nor is the new table locked by the old one's area";
}

// The session's own work area after the session changed the columns under
// it: its writes and reads are refused until it opens the table again.
TEST_F(TableChange, AnAreaRefusesRowsOfColumnsItDidNotOpen) {
    struct Case {
        const char* name;
        std::vector<std::function<Bytes(int16_t)>> changes;
    };
    const Case cases[] = {
        {"a resize changing the wire form", {[](int16_t s) { return resizeColumn(s, "AMOUNT", 9, 0); }}},
        {"a drop and an add keeping the count",
         {[](int16_t s) { return dropColumn(s, "AMOUNT"); },
          [](int16_t s) { return addColumn(s, "EXTRA", kNumeric, 6, 1); }}},
    };
    int fileNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dbName_ = "own" + std::to_string(++fileNumber) + ".db";
        start(dbPath());
        rawclient::Client a;
        login(a);
        ASSERT_FALSE(HasFatalFailure());
        exchange(a, addColumn(a.sessionId(), "AMOUNT", kNumeric, 6, 1));
        Bytes r = exchange(a, frame(zen::REQ_OPEN, a.sessionId(), devtest::openPayload("", "rv"), 10, 20, 0x0400));
        ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK);
        for (const auto& change : c.changes)
            ASSERT_TRUE(madeChange(exchange(a, change(a.sessionId()))));
        const std::string before = fileState();
        r = exchange(a, frame(zen::REQ_WRITE_RECORD, a.sessionId(), trxtest::writeZew(2, "STALE"), 1));
        EXPECT_TRUE(rawclient::refused(r));
        EXPECT_NE(getText(r, 22).find("open the table again"), std::string::npos) << getText(r, 22);
        EXPECT_EQ(fileState(), before);
        EXPECT_EQ(zew(a, 2), "<no row>") << "nor is a row read by the old columns";
        r = exchange(a, frame(zen::REQ_LOCK, a.sessionId(), i32(2), 1, 0, 0x0001));
        EXPECT_TRUE(rawclient::refused(r)) << "nor locked with its row";
    }
}

// A column change inside a session's transaction is a part of it: a
// rollback takes it back, for the file and for the server's sessions.
TEST_F(TableChange, AColumnChangeInsideATransactionIsRolledBackWithIt) {
    rawclient::Client a, b;
    login(a);
    login(b);
    ASSERT_FALSE(HasFatalFailure());
    const std::string before = fileState();
    ASSERT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0);
    ASSERT_TRUE(madeChange(exchange(a, addColumn(a.sessionId(), "INSIDE", kCharacter, 4, 0))));
    EXPECT_FALSE(madeChange(exchange(a, addColumn(a.sessionId(), "INSIDE", kCharacter, 4, 0))))
        << "the session sees its own change";
    ASSERT_EQ(trx(a, zen::REQ_TRX_ROLLBACK), 0);
    EXPECT_EQ(fileState(), before);
    EXPECT_TRUE(madeChange(exchange(b, addColumn(b.sessionId(), "INSIDE", kCharacter, 4, 0))))
        << "no session sees the rolled-back column";
}

// Dropping a table the session itself has open is refused; the table stays.
TEST_F(TableChange, DroppingATableTheSessionHasOpenIsRefused) {
    rawclient::Client a;
    openRv(a);
    ASSERT_FALSE(HasFatalFailure());
    Bytes r = exchange(a, dropTable(a.sessionId()));
    EXPECT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK);
    EXPECT_EQ(getU32(r, trxtest::kResultA), 0u) << "not dropped";
    EXPECT_NE(fileState(), "<no table>");
    exchange(a, frame(zen::REQ_CLOSE, a.sessionId()));
    r = exchange(a, dropTable(a.sessionId()));
    EXPECT_EQ(getU32(r, trxtest::kResultA), 1u) << "closed, it can be dropped";
    EXPECT_EQ(fileState(), "<no table>");
}

// A lock that would send back a row holding a number the row form cannot
// carry (another program stored it) is refused, and nothing is held.
TEST_F(TableChange, ALockOfARowTheWireCannotCarryIsRefusedAndHoldsNothing) {
    rawclient::Client setup, a, b;
    login(setup);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(madeChange(exchange(setup, addColumn(setup.sessionId(), "AMOUNT", kNumeric, 6, 1))));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE t_rv SET c_AMOUNT = 123456.5 WHERE recno = 2;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    openRv(a);
    openRv(b);
    ASSERT_FALSE(HasFatalFailure());
    constexpr uint16_t kLockCurrent = 0x0001;
    Bytes r = exchange(a, frame(zen::REQ_LOCK, a.sessionId(), i32(2), 1, 0, kLockCurrent));
    EXPECT_TRUE(rawclient::refused(r));
    EXPECT_NE(getText(r, 22).find("does not fit"), std::string::npos) << getText(r, 22);
    r = exchange(b, frame(zen::REQ_LOCK, b.sessionId(), i32(2), 1, 0, 0));
    EXPECT_EQ(getU16(r, kStatus) & zen::RSP_GRANTED, zen::RSP_GRANTED) << "the refused lock holds nothing";
    EXPECT_EQ(zew(a, 2), "<no row>") << "nor is the row read";
    EXPECT_EQ(zew(a, 3), zewInFile(3)) << "the next record reads on";
}

// A numeric resize that a stored value would not fit, or would read
// otherwise, is refused and changes nothing; one it fits is made.
TEST(NumericResize, IsRefusedWhenAStoredValueWouldNotFit) {
    const std::string dir = plat::os::makeTempDirectory("dvt-resize");
    ASSERT_FALSE(dir.empty());
    {
        devsrv::Store store;
        ASSERT_TRUE(store.open(dir + "/n.db").isOk());
        ASSERT_TRUE(store.createTable({"nums", {{"BIG", 'N', 12, 0}, {"PART", 'N', 10, 2}, {"NEG", 'N', 6, 1}}, {}})
                        .isOk());
        ASSERT_TRUE(store.appendRow("nums", {{"", 5000000000.0}, {"", 12.75}, {"", -123.5}}).isOk());
        const struct {
            const char* column;
            int length, decimals;
            bool made;
        } cases[] = {
            {"BIG", 9, 0, false},  {"BIG", 10, 0, true},   {"PART", 8, 0, false}, {"PART", 8, 1, false},
            {"PART", 5, 2, true},  {"PART", 4, 2, false},  {"NEG", 5, 1, false},  {"NEG", 4, 0, false},
            {"NEG", 6, 2, false},  {"NEG", 7, 2, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.length) + "," + std::to_string(c.decimals));
            devsrv::TableDef before;
            bool found = false;
            ASSERT_TRUE(store.findTable("nums", before, found).isOk());
            const devsrv::Status done = store.resizeColumns("nums", {{c.column, 'N', c.length, c.decimals}});
            EXPECT_EQ(done.isOk(), c.made) << done.message();
            devsrv::TableDef after;
            ASSERT_TRUE(store.findTable("nums", after, found).isOk());
            if (!c.made) {
                for (size_t i = 0; i < before.columns.size(); ++i)
                    EXPECT_EQ(after.columns[i].length, before.columns[i].length) << "the column stays";
            }
        }
        std::vector<devsrv::RowData> rows;
        ASSERT_TRUE(store.readRows("nums", rows).isOk());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].values[0].number, 5000000000.0);
        EXPECT_EQ(rows[0].values[1].number, 12.75);
        EXPECT_EQ(rows[0].values[2].number, -123.5);

        // A column an order whose key the client computes reads keeps its size.
        devsrv::OrderDef o;
        o.tag = "BYPART";
        o.bag = "NUMS";
        o.expression = "STR(part, 10, 2)";
        devsrv::KeyColumnDef k;
        k.wireType = 1;
        k.keyLength = 10;
        ASSERT_TRUE(store.addClientKeyOrder("nums", o, k).isOk());
        EXPECT_FALSE(store.resizeColumns("nums", {{"PART", 'N', 12, 2}}).isOk());
        EXPECT_FALSE(store.dropColumn("nums", "PART").isOk());
        EXPECT_TRUE(store.resizeColumns("nums", {{"BIG", 'N', 14, 0}}).isOk()) << "another column changes";
    }
    plat::os::removeTree(dir);
}

// An integer column's value that does not fit 32 bits (SQL may store one)
// travels held at the nearest end, never wrapped into another number.
TEST(NumericResize, TheRowCoderNeverWrapsAnInteger) {
    const devsrv::TableDef def{"nums", {{"QTY", 'N', 9, 0}}, {}};
    const struct {
        double stored;
        int32_t sent;
    } cases[] = {{5000000000.0, INT32_MAX}, {-5000000000.0, INT32_MIN}, {123456.0, 123456}, {-70000.0, -70000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        devsrv::RowData row;
        row.recno = 1;
        row.values = {devsrv::CellValue{"", c.stored}};
        const Bytes wire = devsrv::encodeRow(def, row, 0, 1, {});
        ASSERT_EQ(getU16(wire, devsrv::kRowHeadSize) & 0xF, devsrv::kCodeLong);
        EXPECT_EQ(int32_t(getU32(wire, devsrv::kRowHeadSize + 2)), c.sent);
    }
}

// Which stored numbers the row form carries as they are: a value longer
// than its column, or not whole in a column that travels as an integer, is
// not; more decimals than a floating column's travel as they are.
TEST(NumericResize, TheRowCoderTellsTheNumbersItCannotCarry) {
    const devsrv::TableDef def{"nums", {{"QTY", 'N', 9, 0}, {"AMOUNT", 'N', 8, 2}, {"NAME", 'C', 4, 0}}, {}};
    const struct {
        size_t column;
        double stored;
        bool carried;
    } cases[] = {
        {0, 123.0, true},          {0, -99999999.0, true},       {0, 999999999.0, true},
        {0, 1000000000.0, false},  {0, 5000000000.0, false},     {0, 12.75, false},
        {1, 12345.67, true},       {1, 12.755, true},            {1, -1234.5, true},
        {1, 123456.7, false},      {1, -12345.5, false},         {1, HUGE_VAL, false},
        {2, 5000000000.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + " " + std::to_string(c.stored));
        devsrv::RowData row;
        row.recno = 4;
        row.values.resize(3);
        row.values[c.column].number = c.stored;
        const std::string unfit = devsrv::unfitValue(def, row);
        EXPECT_EQ(unfit.empty(), c.carried) << unfit;
        if (!c.carried) {
            EXPECT_NE(unfit.find("record 4 of table nums: column " + def.columns[c.column].name), std::string::npos)
                << unfit;
        }
        if (c.column != 2) {
            EXPECT_TRUE(devsrv::unfitValue(def, row, {2}).empty()) << "a column the row does not carry";
        }
    }
}

} // namespace
