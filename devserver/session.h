// One client connection of the local server, from the handshake to the
// end: the handshake with its login packet, the login checked against the
// configured user and password, logout, keep-alive frames (read and
// ignored), the link scrambling in both directions, the table requests
// (open, create, close, record count; session_tables.cpp) on the session's
// open tables, the row requests (controlling order, go top, go bottom,
// skip, go to, seek, record write, lock, unlock, deleted-records setting;
// session_rows.cpp), the memo transfers (session_memo.cpp), and a failure
// reply for every request this server does not serve yet.
//
// A connection goes through these states:
//   handshake  -> the first frame must be the handshake (shortFrame); a
//                 refused or malformed handshake is answered and the
//                 connection closed;
//   handshaken -> only the login is served; a refused login is answered
//                 and the connection closed;
//   logged in  -> every request is dispatched by its code; logout is
//                 answered and the connection closed.
// A frame that breaks the framing (announced length above the message
// limit, or between 5 and 21 bytes) closes the connection at once: the
// stream cannot be resynchronised. Until the login is accepted the limit
// is kPreLoginMessageLimit, and the connection has the server's login time
// to complete it; after it, a session that set a disconnect time-out
// (request 44) is ended when no frame arrives within it. A request whose
// handler throws is answered with a failure; the session goes on.
//
// With a Script in the configuration every frame is captured and a queued
// step can replace a reply or turn it into a fault (script.h). With a
// ConnectionCut the chosen request's connection is closed in place of its
// reply, after or without serving it (config.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/config.h"
#include "devserver/coordination.h"
#include "devserver/frame.h"
#include "devserver/scramble.h"
#include "devserver/script.h"
#include "devserver/session_limits.h"
#include "devserver/store.h"
#include "platform/os/socket.h"

namespace devsrv {

struct WrittenRow; // rowcodec.h

// Server errors that this server puts in a refused login reply (resultB).
inline constexpr int32_t kErrLoginRefused = 1001;
inline constexpr int32_t kErrMalformedRequest = 1002;

// The longest frame taken before the login is accepted: the handshake is
// 202 bytes and the login a little over 100.
inline constexpr uint32_t kPreLoginMessageLimit = 1024;

// Request 44's disconnect time-out, in seconds: 0 (none) or 65535
// (never) leave a silent session alone; 20 to 10000 end it after so many
// seconds without a frame.
inline constexpr uint16_t kDiscTimeoutForever = 65535;

// The most rows that an open grants for the client's row cache; a request
// for fewer (at least 1) is granted as asked.
inline constexpr int16_t kMaxGrantedCacheRows = 256;

// Work areas are numbered 1 to 1023 on the client; requests carry the
// number - 1 as area index.
inline constexpr int16_t kMaxAreaIndex = 1022;

// Column record flags of an open reply.
inline constexpr uint16_t kColumnDefinesOrder = 0x0001;
inline constexpr uint16_t kColumnClientKey = 0x0002;      // a key column the client computes
inline constexpr uint16_t kColumnKeysEveryWrite = 0x0040; // ... at every write-back
inline constexpr uint16_t kColumnOrderUnique = 0x0010;
inline constexpr uint16_t kColumnOrderDescending = 0x0020;
inline constexpr uint16_t kColumnSingleByteMemo = 0x0200;
inline constexpr uint16_t kColumnWideMemo = 0x0400;
inline constexpr uint16_t kColumnMemoKindGiven = 0x1000;
inline constexpr size_t kColumnRecordSize = 24;
inline constexpr size_t kColumnRecordNameSize = 12;
// The longest key expression an order may have.
inline constexpr size_t kMaxKeyExpressionLength = 1024;

// Wire column types.
inline constexpr uint16_t kWireCharacter = 1;
inline constexpr uint16_t kWireInteger = 2;
inline constexpr uint16_t kWireLogical = 4;
inline constexpr uint16_t kWireDate = 8;
inline constexpr uint16_t kWireMemo = 64;
inline constexpr uint16_t kWireDouble = 2048;

// The number, logical or date of a typed key (a seek's, a scope's) for
// column c: an 8-byte double or an i32 for a numeric column, two bytes for
// a logical one, a packed date (as the stored YYYYMMDD text) for a date
// one; false when the type and length do not fit the column.
bool scalarKey(int16_t type, const Bytes& data, const ColumnDef& c, CellValue& key);

// Request flags of an open.
inline constexpr uint16_t kOpenReadOnly = 0x0200;
inline constexpr uint16_t kOpenShared = 0x0400;
// Options of an open (at 22): a context use text follows the names.
inline constexpr uint16_t kOpenContextUse = 0x0004;
inline constexpr size_t kMaxOpenContextUse = 65535;
// Request flags of a create: memos are text memos.
inline constexpr uint16_t kCreateWideMemo = 0x4000;

// Memo transfers: the continuation frame of a read and the acknowledgement
// of a chunk are 8 bytes (length, code, session id); a read answers in
// blocks of at most kMemoBlockSize bytes.
inline constexpr uint32_t kMemoShortFrameLength = 8;
inline constexpr uint32_t kMemoBlockSize = 60000;
// requestFlags of a memo write: the last changed memo of the record.
inline constexpr uint16_t kMemoSetLast = 0x0001;

// Texts in a text encoding (1 single bytes, 2 UTF-16 high byte first, 3
// UTF-16 low byte first, 4 UTF-8) and their stored form (UTF-8, or single
// bytes as given). encodedTextAt reads one with its terminator (two zero
// bytes in UTF-16) from off of a frame, next getting the offset behind
// it; false when no terminator is within reach. textToWire gives the
// bytes of a stored text, without a terminator.
bool encodedTextAt(const Bytes& frame, size_t off, uint16_t enc, std::string& out, size_t& next);
Bytes textToWire(const std::string& text, uint16_t enc);

// What every session of one server shares.
class ServerContext {
public:
    ServerContext(const ServerConfig& config, Store& store)
        : config_(config), store_(store), loginThrottle_(config.loginDelayMs, config.loginDelayMaxMs) {}
    const ServerConfig& config() const { return config_; }
    Store& store() { return store_; }
    // The next session id (1 to 32767, then from 1 again) and the next
    // session number.
    int16_t nextSessionId();
    int32_t nextSessionNumber();
    void log(const std::string& line) const;
    // The password logins are checked against: the configured one until a
    // session changes it (request 88); none when none is configured.
    std::optional<std::string> password() const;
    void setPassword(const std::string& password);
    // Sessions logged in right now.
    void sessionStarted() { activeSessions_.fetch_add(1); }
    void sessionEnded() { activeSessions_.fetch_sub(1); }
    int32_t activeSessions() const { return activeSessions_.load(); }
    // Counts one request for the configured connection cut; true when this
    // request is the one to cut (once per server).
    bool isCutRequest(uint16_t code);
    // The replies sent to clients so far, the handshake's among them (for
    // the benchmarks: the round trips a client run takes).
    uint64_t repliesSent() const { return repliesSent_.load(); }
    void countReply() { repliesSent_.fetch_add(1); }

    // Record locks, shared by every session: record recno of the table of
    // identity table (TableDef::id; recno 0: the whole table) held by owner
    // for its work area. A lock belongs to the table, not to the name it
    // was opened or locked under: it holds under every spelling of the
    // name and after a rename, as long as the table exists. One holder per
    // work area (two areas of one session locking one record hold it
    // twice, and each unlock releases its own). tryLock answers whether owner
    // holds the lock afterwards (a lock it already holds is granted
    // again); a record lock is refused while another owner holds the
    // table lock, a table lock while another owner holds any lock on the
    // table.
    bool tryLock(int64_t table, int64_t recno, const void* owner, int16_t area);
    // Whether another owner than owner holds record recno or the table.
    bool lockedByOther(int64_t table, int64_t recno, const void* owner) const;
    // Releases one lock of owner's work area, or every one (recno 0).
    void unlock(int64_t table, int64_t recno, const void* owner, int16_t area);
    // Releases every lock of owner.
    void releaseAll(const void* owner);
    // The locks held on table, in record order (0: the table lock).
    struct LockEntry {
        int64_t recno;
        const void* owner;
        int16_t area;
    };
    std::vector<LockEntry> locksOn(int64_t table) const;

    // The tables the sessions' work areas have open, and the catalogue
    // changes being made (table_use.cpp). A change of a table's columns,
    // its name or the table itself is made only while no other session
    // has it open or holds a lock on it, and while it runs no other
    // session opens or locks it: no work area ever reads or writes rows of
    // a layout it did not open, and no table is renamed or dropped under
    // another session's lock.
    // Records that owner's work area has the table of identity table open
    // (0: none, as after its close or for a query); false, with nothing
    // changed, while another session changes that table.
    bool openArea(const void* owner, int16_t area, int64_t table);
    // Forgets every open work area of owner.
    void closeAreas(const void* owner);
    // A claim of one table (by its name, as the claiming session's
    // connection sees it) for a change, released when it ends; refusal()
    // is empty when granted, else the reason. A name no table has claims
    // nothing: the change itself finds no table.
    class TableChange {
    public:
        TableChange(ServerContext& context, const std::string& table, const void* owner);
        ~TableChange();
        TableChange(const TableChange&) = delete;
        TableChange& operator=(const TableChange&) = delete;
        const std::string& refusal() const { return refusal_; }

    private:
        ServerContext& context_;
        int64_t table_ = 0; // the identity claimed; 0: none
        std::string refusal_;
    };
    Coordination& coordination() { return coordination_; }
    LoginThrottle& loginThrottle() { return loginThrottle_; }

private:
    struct LockKey {
        int64_t table;
        int64_t recno;
        bool operator<(const LockKey& o) const { return table != o.table ? table < o.table : recno < o.recno; }
    };
    struct LockHolder {
        const void* owner;
        int16_t area;
    };
    Coordination coordination_;
    // Guards the locks, the open work areas and the changes.
    mutable std::mutex lockMutex_;
    std::multimap<LockKey, LockHolder> locks_; // one entry per holding work area
    // The table (its identity) of each open work area, by owner and area.
    std::map<std::pair<const void*, int16_t>, int64_t> openAreas_;
    // The tables being changed (their identities), by the owner changing them.
    std::map<int64_t, const void*> changing_;
    // True while another owner than owner changes table (under lockMutex_).
    bool changedByOtherLocked(int64_t table, const void* owner) const;
    const ServerConfig& config_;
    Store& store_;
    std::atomic<uint32_t> sessionIds_{0};
    std::atomic<int32_t> sessionNumbers_{0};
    mutable std::mutex passwordMutex_;
    std::optional<std::string> changedPassword_;
    std::atomic<int32_t> activeSessions_{0};
    // The requests counted for the connection cut, and whether it happened.
    std::mutex cutMutex_;
    uint32_t cutCounted_ = 0;
    bool cutDone_ = false;
    std::atomic<uint64_t> repliesSent_{0};
    LoginThrottle loginThrottle_;
};

// A request frame after unscrambling, with its header fields.
struct Request {
    const Bytes& frame;
    uint16_t code = 0;
    int16_t sessionId = 0;
    int16_t areaIndex = 0;
    uint16_t flags = 0;
    uint32_t paramA = 0;
    uint32_t paramB = 0;
    int16_t paramC = 0;
};

class SessionHandler {
public:
    // watch, when given, is armed for the login time already; the session
    // keeps it armed while it waits for a frame it must get in time.
    SessionHandler(ServerContext& context, plat::os::Socket& conn, SilenceWatch* watch = nullptr);
    // Serves the connection until it ends; the caller closes it. Nothing
    // thrown inside leaves it.
    void run();

private:
    enum class State { Handshake, Handshaken, LoggedIn, Ended };
    // A handler of one request code; the reply it answers is sent as it is.
    using Handler = Bytes (SessionHandler::*)(const Request&);
    struct HandlerEntry {
        uint16_t code;
        Handler handler;
    };
    static const HandlerEntry kHandlers[];

    // The login packet of a handshake: the unscrambled texts, or why the
    // packet cannot be one.
    struct LoginPacket {
        std::string user;
        std::string passwordPart;
        std::string extraPart;
        std::string malformed; // empty when the packet reads well
    };

    void serveHandshake();
    // Reads the login packet of a handshake frame; shown receives the frame
    // with its packet unscrambled (for the capture).
    static LoginPacket readLoginPacket(const Bytes& frame, Bytes& shown);
    Bytes handshakeReply(const Request& req, int32_t status, const std::string& text) const;
    void serveRequests();
    Bytes dispatch(const Request& req);
    Bytes handleLogin(const Request& req);
    Bytes handleLogout(const Request& req);
    Bytes handleOpen(const Request& req);
    Bytes handleClose(const Request& req);
    Bytes handleCreate(const Request& req);
    Bytes handleRecCount(const Request& req);
    Bytes handleLibrary(const Request& req);
    Bytes handleSetOrder(const Request& req);
    Bytes handleGoTop(const Request& req);
    Bytes handleGoBottom(const Request& req);
    Bytes handleSkip(const Request& req);
    Bytes handleGoTo(const Request& req);
    Bytes handleSeek(const Request& req);
    Bytes handleWriteRecord(const Request& req);
    Bytes handleLock(const Request& req);
    Bytes handleUnlock(const Request& req);
    Bytes handleSetDeleted(const Request& req);
    Bytes handleMemoGet(const Request& req);
    Bytes handleMemoSet(const Request& req);
    // Transactions (session_transactions.cpp).
    Bytes handleTrxBegin(const Request& req);
    Bytes handleTrxCommit(const Request& req);
    Bytes handleTrxRollback(const Request& req);
    Bytes handleTrxMode(const Request& req);
    // Begins a transaction on the session's own connection (opened on first
    // use); the text of the failure when it cannot.
    std::string beginTransaction();
    // Ends the open transaction with COMMIT or ROLLBACK; the text of the
    // failure when it cannot. In the automatic mode the next one begins.
    std::string endTransaction(const char* sql);
    // A transaction reply: resultA 0, or 1 with the text at byte 22.
    Bytes transactionReply(const Request& req, const std::string& failure) const;
    // The SQL requests (session_sql.cpp).
    Bytes handleExecSql(const Request& req);
    Bytes handleSelectValue(const Request& req);
    Bytes handlePrepare(const Request& req);
    Bytes handleStatement(const Request& req);
    Bytes handleOpenEx(const Request& req);
    // SQLite's error as the server's SQL error: RSP_SQL_ERROR without
    // RSP_OK (and with extraStatus), resultA the number, the text at 22.
    Bytes sqlErrorReply(const Request& req, int32_t number, const std::string& text,
                        uint16_t extraStatus = 0) const;
    // The session's SQL text encoding: the one it set, else the login's.
    uint16_t sqlEncoding() const;
    // The text and parameters of a statement request; empty or why not.
    std::string readStatement(const Request& req, std::string& sql, std::vector<SqlValue>& bound,
                              std::vector<uint16_t>* list) const;
    // How a client statement of this session runs: its rows kept as said,
    // within the server's time and memory bounds of a statement.
    SqlRun clientRun(SqlRun::Keep keep) const;
    // The answer to a statement that failed: the SQL error, and when the
    // failure ended the session's transaction, the transaction-ended
    // reply (the session's transaction state follows it).
    Bytes sqlFailure(const Request& req, const SqlOutcome& run);
    Bytes valueReply(const Request& req, const SqlOutcome& run, int32_t precision, uint16_t enc,
                     uint16_t resultC) const;
    Bytes rowsAffectedReply(const Request& req, const SqlOutcome& run) const;
    Bytes handleKeyPosition(const Request& req);
    Bytes handleKeyCount(const Request& req);
    Bytes handleGoKeyPosition(const Request& req);
    Bytes handleDeleteNow(const Request& req);
    // Session and server information (session_info.cpp).
    Bytes handleDiscTimeout(const Request& req);
    Bytes handleServerDate(const Request& req);
    Bytes handleServerTime(const Request& req);
    Bytes handleServerStatus(const Request& req);
    Bytes handleChangePassword(const Request& req);
    Bytes handleServerText(const Request& req);
    // Performance and diagnostics (session_diagnostics.cpp).
    Bytes handlePerfMode(const Request& req);
    Bytes handleLogValue(const Request& req);
    Bytes handleKeepWrite(const Request& req);
    Bytes handleSetInfo(const Request& req);
    Bytes handleGetInfo(const Request& req);
    // SQL, DBMS and partition options (session_options.cpp).
    Bytes handleDbmsOption(const Request& req);
    Bytes handleSetOption(const Request& req);
    Bytes handlePartition(const Request& req);
    Bytes handleCreateOrder(const Request& req);
    Bytes handleFillKeyColumn(const Request& req);
    // Semaphores, sequences, sessions and the lock lists (session_coordination.cpp).
    Bytes handleSemaphore(const Request& req);
    Bytes handleSequence(const Request& req);
    Bytes handleEndSession(const Request& req);
    Bytes handleSessionNumber(const Request& req);
    Bytes handleSessionList(const Request& req);
    Bytes handleLockList(const Request& req);
    Bytes handleLockInfo(const Request& req);
    Bytes handleLockManagerGlobal(const Request& req);
    Bytes handleSetDescend(const Request& req);
    Bytes handleKeyValue(const Request& req);
    Bytes handleDropTable(const Request& req);
    Bytes handleTableExists(const Request& req);
    Bytes handleRenameTable(const Request& req);
    Bytes handleListTables(const Request& req);
    Bytes handleIndexInfo(const Request& req);
    Bytes handleClearTableCache(const Request& req);
    Bytes handleIsTablespace(const Request& req);
    Bytes handleDefaultTablespace(const Request& req);
    Bytes handleListFiles(const Request& req);
    Bytes handleDbmsTableOp(const Request& req);
    Bytes handleIndexOption(const Request& req);
    Bytes handleDropOrder(const Request& req);
    Bytes handleColumnChange(const Request& req);
    Bytes handleDropColumn(const Request& req);
    Bytes handleSetFields(const Request& req);
    // Filters and scopes (session_filters.cpp).
    Bytes handleSetFilter(const Request& req);
    Bytes handleScope(const Request& req);
    // Appends and the context requests (session_context.cpp).
    Bytes handleAppend(const Request& req);
    Bytes handleContextFilter(const Request& req);
    Bytes handleContextFilter2(const Request& req);
    Bytes handleContextQuery(const Request& req);
    struct OpenTable;
    // The reply of an accepted append, single or batch: RSP_ANSWER and the
    // (last) new record's number at 22, the area standing on it; a number
    // past 32 bits is refused.
    Bytes appendedReply(const Request& req, OpenTable& area, int64_t recno);
    // Batch appends (session_append_batch.cpp).
    Bytes handleAppendBatch(const Request& req);
    // A request other than the next step of a memo transfer ends the
    // transfer (the client gave it up).
    void settleMemoTransfers(const Request& req);
    // The shortest frame the next request may be: 8 bytes while a memo is
    // being read, else the header.
    uint32_t minRequestLength() const;

    // The key-column road of an order creation (session_order_create.cpp).
    Bytes createKeyColumnOrder(const Request& req, OpenTable& area, const TableDef& def, const std::string& tag,
                               const std::string& bag, const std::string& key, int16_t keyLength);
    // The filter an area's navigation reads through: its filter and its
    // context filter, either, both or none.
    std::shared_ptr<const RowFilter> areaFilter(const OpenTable& area) const;
    // Takes the context column (paramA) and the value at valueAt of a
    // context request into the area; false with failure set when they do
    // not fit its table.
    bool takeContext(const Request& req, OpenTable& area, size_t valueAt, bool isText, TableDef& def,
                     Bytes& failure);
    // The order an area's rows are seen in (its controlling order, or the
    // record numbers; without the deleted rows when this session hides
    // them); def receives the table's description. A failure text, or
    // empty.
    std::string rowOrderOf(const OpenTable& area, TableDef& def, RowOrder& order) const;
    // The same with the description as the store shares it (no copy).
    std::string rowOrderOf(const OpenTable& area, std::shared_ptr<const TableDef>& def, RowOrder& order) const;
    // The rows, one row and the record count of a work area: its table's in
    // the store, or a query's result (session_rows.cpp).
    Status areaReadOrdered(const OpenTable& area, const RowOrder& order, const std::optional<RowPlace>& from,
                           bool inclusive, Direction dir, int64_t skip, int64_t limit,
                           std::vector<RowData>& out, int64_t* recordCount = nullptr,
                           bool* rowBefore = nullptr) const;
    // The rows of a batch of want rows (areaReadOrdered's arguments), one
    // more when there are, with what the same read tells beyond them: the
    // record count, and whether the first row is the edge of the order
    // behind it (nothing lies before it in direction dir), when known.
    struct BatchRead {
        std::vector<RowData> rows;
        std::optional<int64_t> count;
        std::optional<bool> firstIsEdge;
    };
    Status readBatch(const OpenTable& area, const RowOrder& order, const std::optional<RowPlace>& from,
                     bool inclusive, Direction dir, int64_t skip, int64_t want, BatchRead& out) const;
    Status areaReadRow(const OpenTable& area, int64_t recno, RowData& out, bool& found) const;
    Status areaRecordCount(const OpenTable& area, int64_t& count) const;
    // A row batch reply from the rows read from place from in direction dir
    // (Store::readOrdered); the area stands on the first one (end of file
    // when none).
    Bytes batchFrom(const Request& req, OpenTable& area, const TableDef& def, const RowOrder& order,
                    const std::optional<RowPlace>& from, bool inclusive, Direction dir, int64_t skip,
                    uint16_t extraStatus);
    // A row batch reply of at most paramC of the rows fetched, read from
    // the target on in direction dir (one more than the batch holds, when
    // there are).
    // count and firstIsEdge: as readBatch found them; asked of the store
    // when not known. anyRow, for a reply without rows: whether the order
    // has a row at all, when the caller's read told; asked of the store
    // when not known.
    Bytes batchReply(const Request& req, OpenTable& area, const TableDef& def, const RowOrder& order,
                     const std::vector<RowData>& fetched, Direction dir, uint16_t extraStatus,
                     std::optional<int64_t> count = std::nullopt, std::optional<bool> firstIsEdge = std::nullopt,
                     std::optional<bool> anyRow = std::nullopt);
    // Applies the write body behind the parameters (paramA 1, body at 22 +
    // paramB) to the record the row names; false with failure set when it
    // cannot be written. recno receives the written record's number.
    bool applyWriteBody(const Request& req, OpenTable& area, Bytes& failure, int64_t& recno);
    // The key columns a write body's rows carry behind the table's: the
    // column of each and its index among the stored row's values.
    struct WriteKeys {
        std::vector<const ColumnDef*> columns;
        std::vector<size_t> at;
    };
    // Reads the i16 count and the key-column numbers at off, each one of
    // the table's and every one of them; off moves past them. False with
    // failure set otherwise.
    bool readWriteKeys(const Request& req, const FrameReader& in, size_t& off, const OpenTable& area,
                       const TableDef& def, WriteKeys& keys, Bytes& failure);
    // Decodes the row at off; row.values come in the stored row's order
    // (the table's columns, then the hidden key columns). False with
    // failure set when it is malformed.
    bool decodeWrittenRow(const Request& req, const FrameReader& in, size_t off, const OpenTable& area,
                          const TableDef& def, const WriteKeys& keys, WrittenRow& row, Bytes& failure);
    OpenTable* areaOf(const Request& req, Bytes& failure);
    // areaOf for a change: an area open read-only (a query's among them)
    // is refused.
    OpenTable* writableAreaOf(const Request& req, Bytes& failure);
    // The rows of an area's table in the order the client names by its
    // order index (raw: without the area's filter); empty text when they
    // could be read.
    std::string keyOrderRows(const OpenTable& area, uint32_t orderIndex, bool raw, TableDef& def,
                             std::vector<RowData>& rows) const;
    // The open reply for a table found in the store.
    // orderIds receives the ids of the orders announced, in reply order: the
    // client names an order on the wire by its position in that list.
    // keyColumns, when given, receives the order ids of the key columns
    // announced, in reply order (the client's key-column order).
    Bytes openReply(const Request& req, const TableDef& table, int16_t columnEncoding,
                    std::vector<int32_t>& orderIds, std::vector<int32_t>* keyColumns = nullptr) const;
    // A table request on a work area that is out of range or not open
    // gets a failure reply; nullptr then.
    const std::string* openTableOf(const Request& req, Bytes& failure) const;

    // A reply frame with the header filled for req: reply code, this
    // session's id, the request's area index.
    FrameWriter replyFor(const Request& req) const;
    Bytes failureReply(const Request& req, const std::string& text) const;
    // A refused login reply; the session ends. checked: the password was
    // checked, and the failure counts for the login throttle.
    Bytes loginRefusal(const Request& req, int32_t error, const std::string& text, bool checked = true);
    // Sends a reply: applies the script's step when there is one, writes
    // the length prefix, scrambles when asked and the session has a link
    // seed, and captures it. False when the connection is to end.
    bool deliver(Bytes reply, const Request& req, const std::optional<ScriptStep>& step, bool scramble);
    // Takes over the session values of a canned reply that replaced the
    // server's own, so that the session goes on as the client sees it.
    void adoptCannedHandshake(const Bytes& reply);
    void adoptCannedReply(const Request& req, const Bytes& reply);
    void capture(FrameKind kind, const Bytes& wire, const Bytes& plain) const;
    std::optional<ScriptStep> takeStep(uint16_t code) const;
    void log(const std::string& line) const;

    // Arms the watch for the wait for the next frame: the login time
    // before the login (armed already), the disconnect time-out after it.
    void armWatchForNextFrame();
    void disarmWatch();

    ServerContext& ctx_;
    plat::os::Socket& conn_;
    FrameInput input_{conn_}; // the frames of conn_, read ahead as far as they came
    SilenceWatch* watch_;
    State state_ = State::Handshake;
    int16_t sessionId_ = zen::kNoSessionId;
    uint32_t linkSeed_ = 0;
    SessionKey key_{};
    std::array<uint8_t, zen::kPasswordKeySize> passwordKey_{};
    // The login packet of the handshake, unscrambled.
    std::string handshakeUser_;
    std::string handshakePasswordPart_;
    std::string handshakeExtraPart_;
    std::string user_; // after a successful login
    // The rows of a query opened as a work area (REQ_OPEN_EX).
    struct QueryResult {
        TableDef def;
        std::vector<RowData> rows;
    };
    // The scope bounds of one order.
    struct OrderScope {
        std::optional<CellValue> top;
        std::optional<CellValue> bottom;
    };
    // The tables this session has open, by the requests' area index.
    struct OpenTable {
        std::shared_ptr<QueryResult> query; // a query's result in place of a table
        std::string name; // as the store knows it
        int64_t tableId = 0; // the table's identity (TableDef::id); 0 for a query
        bool shared = false;
        bool readOnly = false;
        uint16_t encoding = 1; // the text encoding of the open reply
        int32_t orderId = 0;   // controlling order; 0: natural order
        std::vector<int32_t> orderIds; // the orders of the open reply, by the client's order index
        bool descending = false;
        int64_t current = 0; // the record the area stands on; 0: end of file
        std::vector<int64_t> lastBatch; // record numbers of the last batch sent, in batch order
        int lastBatchStep = 1;          // +1: that batch ran forward in the order, -1 backward
        std::shared_ptr<const RowFilter> filter; // a granted filter; null: none
        std::map<int32_t, OrderScope> scopes;    // by order id
        // The key columns the client computes for this area, by the order
        // ids that number them, in the client's order; every write of the
        // area carries exactly these.
        std::vector<int32_t> keyColumns;
        int32_t unfilledKeyOrder = 0; // an order created here whose keys are being filled; 0 none
        // The context column (session_context.cpp): the open's context use
        // text, the column (index among the table's columns, -1 none) and
        // value the client sent last, and the context filter while it is on.
        std::string contextUse;
        int contextColumn = -1;
        CellValue contextValue;
        std::shared_ptr<const RowFilter> contextFilter;
        // The columns its rows carry (REQ_SET_FIELDS): indexes into the
        // table's columns in field order, each once; empty: every column.
        std::vector<size_t> columns;
        // The table's columns as the area opened them: the client reads
        // and writes rows by this layout, so no row goes either way once
        // the table's columns differ (staleLayout).
        std::vector<ColumnDef> layout;
    };
    // The refusal of a read or write of area when its table (def, as the
    // store now describes the area's name) is no longer the one it opened
    // or its columns are no longer those it opened; empty when they are.
    std::string staleLayout(const OpenTable& area, const TableDef& def) const;
    // Orders this session created whose key columns it has not reported
    // filled (table, order id): dropped when the session ends.
    std::vector<std::pair<std::string, int32_t>> unfilledKeyOrders_;
    void dropUnfilledKeyOrders();
    // Prepared statements by handle: the text, its placeholder list (the
    // values each placeholder takes when a run sends none), precision and
    // encoding of a value.
    struct PreparedStatement {
        std::string sql;
        std::vector<uint16_t> placeholders;
        int32_t precision = 0;
        uint16_t encoding = 0;
    };
    std::map<int32_t, PreparedStatement> prepared_;
    int32_t nextStatement_ = 1;
    bool hideDeleted_ = false;
    // What the session's option requests set (session_options.cpp,
    // session_info.cpp). The server keeps them for the session only.
    struct SessionOptions {
        uint16_t disconnectTimeout = 0; // request 44; 0: none
        uint16_t dbmsType = 0;          // request 85
        int32_t dbmsMaxRows = 0;
        uint32_t sqlParamTrim = 0;      // request 98 option 1
        uint32_t ruleHint = 0;          // option 2
        uint32_t compatibility = 0;     // option 3
        uint16_t sqlEncoding = 0;       // option 4; 0: the login's
        uint32_t sqlParamTrimN = 0;     // option 6
        std::string tablePartition;     // request 80, for the next table creation
        std::string indexPartition;     // request 81, for the next index creation
        uint16_t keepWrite = 1;         // request 82
        // The information values of request 95, read back by request 96.
        struct Info {
            std::array<int32_t, 3> numbers = {0, 0, 0};
            std::array<std::string, 3> texts;
            bool kept = false; // set by a request 95
        };
        Info info;
    };
    SessionOptions options_;
    std::map<int16_t, OpenTable> openTables_;
    // A memo being read: the content still to send.
    struct MemoRead {
        Bytes wire;
        size_t sent = 0;
    };
    std::optional<MemoRead> memoRead_;
    // A memo being written: where it goes and what has arrived.
    struct MemoWrite {
        int16_t areaIndex = 0;
        int64_t recno = 0;
        uint32_t column = 0;
        uint32_t total = 0;
        Bytes wire;
    };
    std::optional<MemoWrite> memoWrite_;
    // The session's own connection to the database file, opened by its
    // first request after the login: every request of the session runs on
    // it (dispatch), so that its statements and its waits for the file's
    // locks hold up no other session, and inside a transaction its changes
    // are its own until the commit. None for an in-memory database.
    std::unique_ptr<SessionConnection> connection_;
    bool inTransaction_ = false;
    bool automaticTransactions_ = false; // REQ_TRX_MODE on
};

} // namespace devsrv
