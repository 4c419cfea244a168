// The seed corpus of the library_reply target (see library_reply_seeds.h):
// for every call a reply as the server gives it, laid out as the
// function reads it, and the server's refusal where the call has one.
#include "tests/fuzz/library_reply_seeds.h"

#include <cstring>

#include "client/session/wire_constants.h"

namespace zenfuzz {
namespace {

// Stands in the frames built by reply(); failReply is not given it.
constexpr int16_t kSessionId = 7;

using zen::testing::put16;
using zen::testing::put32;
using zen::testing::putText;
// Exactly the characters, no NUL.
void putChars(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Builds a whole frame, length included. The reply code is the request's code plus a fixed offset;
// a, b and c are the header's resultA, resultB and resultC, and the payload starts at offset 22 of
// the frame, right behind the header.
Bytes reply(uint16_t requestCode, uint16_t status, int32_t a = 0, uint32_t b = 0, uint16_t c = 0,
            const Bytes& payload = {}) {
    return ScriptedServer::replyFrame(static_cast<uint16_t>(requestCode + zen::kReplyCodeOffset), status, a, b, c,
                                      payload, kSessionId);
}
// A plain success with resultC at 0. A seed that needs another status or a resultC calls reply()
// directly.
Bytes ok(uint16_t requestCode, int32_t a = 0, uint32_t b = 0, const Bytes& payload = {}) {
    return reply(requestCode, zen::RSP_OK, a, b, 0, payload);
}
// The text is the same for every call, so refusals of one request code are identical frames and
// differ only in the selector put before them.
Bytes refused(uint16_t requestCode) { return ScriptedServer::failReply(requestCode, "refused by the server"); }

// Each text ends in its own NUL and nothing else parts them: "RV" and "RV04" take 3 + 5 = 8 bytes.
// How many there are must come from the header.
Bytes texts(std::initializer_list<std::string> list) {
    Bytes b;
    for (const std::string& s : list) putText(b, s);
    return b;
}
Bytes i32s(std::initializer_list<int32_t> list) {
    Bytes b;
    // The cast keeps the bit pattern, so -17 goes out as 0xFFFFFFEF and reads back as -17 when
    // taken as signed.
    for (const int32_t v : list) put32(b, static_cast<uint32_t>(v));
    return b;
}

// Two i16 values, the date digits with a NUL, then the text: the lock
// information of a lock-information reply.
Bytes lockInfo() {
    // In the frame the two numbers stand at 22 and 24, the date at 26 and, after its 8 digits and
    // the NUL, the text at 35.
    Bytes b;
    put16(b, 3);
    put16(b, 17);
    putText(b, "20261219");
    putText(b, "WORKSTATION 4");
    return b;
}

// Three i16 values around resultB (at 22, 24, 26), the date at 28 with a
// NUL, then the text at 37: the context information.
Bytes contextInfo() {
    Bytes b;
    put16(b, 11);
    put16(b, 22);
    // A negative value, sent as 65533, shows whether the reader takes the field as signed.
    put16(b, static_cast<uint16_t>(-3));
    putText(b, "20261219");
    putText(b, "CONTEXT TEXT");
    return b;
}

// The time value, then the day's digits.
Bytes serverTime() {
    // Twelve bytes in all. The digits have no NUL, so a reader must stop after eight of them or at
    // the end of the frame.
    Bytes b;
    put32(b, 45296);
    putChars(b, "20261219");
    return b;
}

Bytes doubleBytes(double d) {
    Bytes b(8);
    // Copies the host's own representation, so the seed has the byte order of the machine that
    // builds it; the buffer of 8 relies on an 8-byte double.
    std::memcpy(b.data(), &d, sizeof d);
    return b;
}

} // namespace

// Builds the corpus in memory, one entry per add. A call may have several seeds (an answer, an
// empty answer, a refusal), told apart by name; the selector byte ties each one to its call.
std::vector<LibrarySeed> libraryReplySeeds() {
    using namespace zen;
    std::vector<LibrarySeed> s;
    // Turns a frame into an input: the selector, then the frame without its 4-byte length. The
    // selector is the enum value itself, so the seeds of kLibGetTabs start with 0 and those of
    // kLibGetFileNames with 1; a value inserted in the middle of the enum changes the bytes of all
    // that follow.
    auto add = [&s](LibraryCase c, const std::string& name, const Bytes& frame) {
        Bytes in{static_cast<uint8_t>(c)};
        const Bytes rest = inputOf(frame);
        in.insert(in.end(), rest.begin(), rest.end());
        s.push_back({name, std::move(in)});
    };

    // Catalogue.
    add(kLibGetTabs, "tables", ok(REQ_LIST_TABLES, 3, 0, texts({"RV", "CUSTOMERS", "ORDERS"})));
    // An empty list is a success with count 0 and no payload, which is a different road from the
    // refusal below.
    add(kLibGetTabs, "tables_none", ok(REQ_LIST_TABLES, 0));
    add(kLibGetTabs, "tables_refused", refused(REQ_LIST_TABLES));
    add(kLibGetFileNames, "file_names", ok(REQ_LIST_FILES, 2, 0, texts({"RV.DBF", "OLD.DBF"})));
    // Here resultA counts pairs, not texts: 2 stands for four texts, a table and an order in turn.
    add(kLibGetFilePairs, "file_pairs", ok(REQ_LIST_FILES, 2, 0, texts({"RV", "RV04", "RV", "AMT"})));
    add(kLibGetFilePairs, "file_pairs_refused", refused(REQ_LIST_FILES));
    add(kLibDefTbSp, "tablespace", ok(REQ_DEFAULT_TABLESPACE, 0, 0, texts({"USERS"})));
    add(kLibDefTbSp, "tablespace_refused", refused(REQ_DEFAULT_TABLESPACE));
    add(kLibIdxKey, "index_key", ok(REQ_INDEX_INFO, 1, 0, texts({"TRANS_RV"})));
    // Nothing found is still RSP_OK; resultA 0 says that no key text follows.
    add(kLibIdxKey, "index_key_missing", ok(REQ_INDEX_INFO, 0));
    add(kLibIsIdx, "is_index", ok(REQ_INDEX_INFO, 1));
    add(kLibIsBag, "is_bag", ok(REQ_INDEX_INFO, 1));
    add(kLibClrTbCa, "cache_cleared", ok(REQ_CLEAR_TABLE_CACHE, 1));
    add(kLibRcnDbms, "dbms_done", ok(REQ_DBMS_TABLE_OP, 1));
    add(kLibRcnDbms, "dbms_refused", refused(REQ_DBMS_TABLE_OP));
    add(kLibIdxOpt, "index_option_set", ok(REQ_INDEX_OPTION, 1));
    add(kLibDropTab, "dropped", ok(REQ_DROP_TABLE, 1));
    add(kLibColDel, "column_dropped", ok(REQ_DROP_COLUMN, 1));
    add(kLibColDel, "column_refused", refused(REQ_DROP_COLUMN));

    // Coordination.
    add(kLibSemLock, "semaphore_locked", ok(REQ_SEMAPHORE, 0, 1));
    add(kLibSemStat, "semaphore_status", ok(REQ_SEMAPHORE, 0, 2));
    {
        // Two slots of 64 bytes each. The names are copied without a NUL; the zero fill ends them.
        // resultB gives the number of slots, so 2 goes with 128 bytes.
        Bytes slots(2 * 64, 0);
        std::memcpy(slots.data(), "FIRST", 5);
        std::memcpy(slots.data() + 64, "SECOND", 6);
        add(kLibSemList, "semaphores", ok(REQ_SEMAPHORE, 0, 2, slots));
        add(kLibSemList, "semaphores_none", ok(REQ_SEMAPHORE, 0, 0));
    }
    add(kLibSeqEntr, "sequence_entered", ok(REQ_SEQUENCE, 0, 1));
    add(kLibKillSes, "session_killed", ok(REQ_KILL_SESSION, 1));
    add(kLibGetSNum, "session_number", ok(REQ_SESSION_NUMBER, 0, 12));
    // The sense is reversed here: resultA 0 comes with a number in resultB, 1 means there is none.
    add(kLibGetSNum, "session_number_missing", ok(REQ_SESSION_NUMBER, 1));
    add(kLibGetSLst, "sessions", ok(REQ_SESSION_LIST, 3, 0, i32s({7, 8, 12})));
    add(kLibGetLLst, "locks", ok(REQ_LOCK_LIST, 2, 0, i32s({1, 5})));
    add(kLibGetLLst, "locks_refused", refused(REQ_LOCK_LIST));
    {
        // Two entries of 8 bytes, each a 32-bit number and two 16-bit ones: (1, 7, 2) and (5, 8,
        // 1). resultA counts entries, not bytes.
        Bytes entries;
        put32(entries, 1);
        put16(entries, 7);
        put16(entries, 2);
        put32(entries, 5);
        put16(entries, 8);
        put16(entries, 1);
        add(kLibGetLAll, "all_locks", ok(REQ_LOCK_LIST_ALL, 2, 0, entries));
    }
    add(kLibLckInfo, "table_lock_info", ok(REQ_LOCK_INFO, 1, 9, lockInfo()));
    add(kLibLckInfo, "table_not_locked", ok(REQ_LOCK_INFO, 0));
    add(kLibRLckInfo, "record_lock_info", ok(REQ_LOCK_INFO, 1, 9, lockInfo()));
    // The refused open keeps resultB and the lock information after the
    // header; ZenLastLck reads them back.
    add(kLibLastLck, "open_refused_by_lock", reply(REQ_OPEN, RSP_OK | RSP_REFUSED, 1, 0xFFF0, 0, lockInfo()));
    // resultA tells the causes apart: 1 is a lock and brings the lock information, 2 is another
    // cause and brings no payload.
    add(kLibLastLck, "open_refused_other", reply(REQ_OPEN, RSP_OK | RSP_REFUSED, 2));
    add(kLibLmtGlob, "lock_manager_global", ok(REQ_LM_TABLE_GLOBAL, 0, 0, Bytes{1, 0}));

    // Libraries, performance, information.
    add(kLibLibLoad, "library_loaded", ok(REQ_LIB_LOAD, 0, 3));
    // resultB 0 instead of a handle means the load failed, and a 32-bit error number follows in
    // the payload.
    add(kLibLibLoad, "library_not_loaded", ok(REQ_LIB_LOAD, 0, 0, i32s({126})));
    add(kLibLibFree, "library_freed", ok(REQ_LIB_FREE, 1));
    // The free reports in resultA, unlike the load, but a failure carries its number in the same
    // place.
    add(kLibLibFree, "library_not_freed", ok(REQ_LIB_FREE, 0, 0, i32s({6})));
    // resultA is the length of the output, 5 for HELLO; the bytes have no NUL.
    add(kLibLibExec, "library_output", ok(REQ_LIB_EXEC, 5, 0, Bytes{'H', 'E', 'L', 'L', 'O'}));
    add(kLibLibExe2, "library_output_by_reference", ok(REQ_LIB_EXEC, 3, 0, Bytes{'a', 'b', 'c'}));
    add(kLibLibExe2, "library_refused", refused(REQ_LIB_EXEC));
    add(kLibPerfMod, "performance_mode", ok(REQ_PERF_MODE, 1));
    // The count travels in the payload, not in resultA; the record_count seed has the same form.
    add(kLibPerfRc, "performance_count", ok(REQ_PERF_RECCOUNT, 0, 0, i32s({41})));
    {
        // Three 32-bit numbers take 12 bytes, so the first text starts at offset 34 of the frame.
        // The texts differ in length, so each start depends on the NUL before it.
        Bytes info = i32s({1, -2, 300});
        const Bytes t = texts({"one", "two", "a longer third text"});
        info.insert(info.end(), t.begin(), t.end());
        add(kLibGetInfo, "information", ok(REQ_GET_INFO, 1, 0, info));
        add(kLibGetInfo, "information_missing", ok(REQ_GET_INFO, 0));
    }

    // Context of a work area.
    add(kLibCntxLt, "context_list", ok(REQ_CONTEXT_LIST, 42));
    add(kLibCntxLt, "context_list_refused", refused(REQ_CONTEXT_LIST));
    add(kLibCntxLi, "context_info", ok(REQ_CONTEXT_INFO, 1, 33, contextInfo()));
    add(kLibCntxLi, "context_info_missing", ok(REQ_CONTEXT_INFO, 0));

    // Session information.
    {
        Bytes day;
        // Only the eight digits, without a NUL and without the time value that the server_time
        // replies put first.
        putChars(day, "20261219");
        add(kLibSrvDate, "server_date", ok(REQ_SERVER_DATE, 0, 0, day));
    }
    add(kLibSrvDay, "server_day", ok(REQ_SERVER_TIME, 0, 0, serverTime()));
    add(kLibDateTm, "server_date_time", ok(REQ_SERVER_TIME, 0, 0, serverTime()));
    add(kLibSrvOpt2, "server_option", ok(REQ_CODE_90, 0, 0, texts({"OPTION TEXT"})));
    add(kLibSrvStat, "server_state", ok(REQ_CODE_83, 2));
    // For this call 0 is the success, where most catalogue calls answer 1.
    add(kLibChgPwd, "password_changed", ok(REQ_CHANGE_PASSWORD, 0));
    add(kLibChgPwd, "password_refused", refused(REQ_CHANGE_PASSWORD));

    // Options.
    add(kLibSqlOpt5, "option_answered", ok(REQ_SET_OPTION, 1, 1));
    add(kLibRfsRecc, "record_count", ok(REQ_REFRESH_COUNT, 0, 0, i32s({1234})));

    // SQL: the value's type in resultA (1 text, 2 integer, 4 logical, 8
    // date, 2048 double with resultB decimals), the value at 22.
    add(kLibExecSql, "rows_affected", ok(REQ_EXEC_SQL, 0, 0, i32s({3})));
    add(kLibExecSql, "statement_refused", refused(REQ_EXEC_SQL));
    // No NUL and no length field: the text is as long as what the frame holds after the header,
    // here 3 bytes.
    add(kLibSelVal, "value_text", ok(REQ_SELECT_VALUE, 1, 0, Bytes{'A', 'B', 'C'}));
    add(kLibSelVal, "value_integer", ok(REQ_SELECT_VALUE, 2, 0, i32s({-17})));
    add(kLibSelVal, "value_logical", ok(REQ_SELECT_VALUE, 4, 0, Bytes{1, 0}));
    // The date is packed into four bytes: century and year with the bias added, month and day as
    // they are, so 20, 26, 12, 19 is 19 December 2026.
    add(kLibSelVal, "value_date",
        ok(REQ_SELECT_VALUE, 8, 0, Bytes{static_cast<uint8_t>(20 + kPackedDateBias),
                                         static_cast<uint8_t>(26 + kPackedDateBias), 12, 19}));
    add(kLibSelVal, "value_double", ok(REQ_SELECT_VALUE, 2048, 2, doubleBytes(1234.5678)));
    // A success without a value: resultA names no type and there is no payload, so nothing may be
    // read at 22.
    add(kLibSelVal, "value_none", reply(REQ_SELECT_VALUE, RSP_OK | RSP_ANSWER));
    add(kLibSelVal, "value_refused", refused(REQ_SELECT_VALUE));
    add(kLibSelStrVal, "string_value", ok(REQ_SELECT_VALUE, 1, 0, Bytes{'x', 'y'}));
    // Three characters in six bytes, low byte first; the UTF-8 seed below holds the same text in
    // four, as its middle character takes two bytes.
    add(kLibSelValUtf16, "value_text_utf16", ok(REQ_SELECT_VALUE, 1, 0, Bytes{'A', 0, 0xE9, 0, 'B', 0}));
    add(kLibSelValUtf8, "value_text_utf8", ok(REQ_SELECT_VALUE, 1, 0, Bytes{'A', 0xC3, 0xA9, 'B'}));
    add(kLibPrepStmt, "prepared", ok(REQ_PREPARE, 4));
    add(kLibExecStmt, "executed_rows", ok(REQ_STATEMENT, 0, 0, i32s({2})));
    // resultC 1 marks an answer that is a value and not a row count; resultA and resultB then give
    // type and decimals as for a selected value, here a double with 3 decimals.
    add(kLibExecStmt, "executed_value", reply(REQ_STATEMENT, RSP_OK, 2048, 3, 1, doubleBytes(-0.125)));

    // Transactions.
    add(kLibTrBegin, "begun", ok(REQ_TRX_BEGIN, 0));
    // The database's refusal comes as RSP_OK with a resultA other than 0 and the message as
    // payload, not as a failed reply; commit_refused has the same form.
    add(kLibTrBegin, "begin_refused", ok(REQ_TRX_BEGIN, 1, 0, texts({"too many transactions"})));
    add(kLibTrComm, "committed", ok(REQ_TRX_COMMIT, 0));
    add(kLibTrComm, "commit_refused", ok(REQ_TRX_COMMIT, 1, 0, texts({"deadlock"})));
    add(kLibTrRoll, "rolled_back", ok(REQ_TRX_ROLLBACK, 0));

    // Catalogue and columns.
    add(kLibIsTable, "table_exists", ok(REQ_TABLE_EXISTS, 1));
    add(kLibIsTable, "table_missing", ok(REQ_TABLE_EXISTS, 0));
    add(kLibIsTbSp, "tablespace_exists", ok(REQ_IS_TABLESPACE, 1));
    add(kLibRenTab, "renamed", ok(REQ_RENAME_TABLE, 1));
    add(kLibDropIdx, "order_dropped", ok(REQ_DROP_ORDER, 1));
    add(kLibIdxDbms, "index_dbms_done", ok(REQ_DBMS_TABLE_OP, 1));
    add(kLibColAdd, "columns_added", ok(REQ_ADD_COLUMNS, 1));
    add(kLibColRes, "columns_resized", ok(REQ_RESIZE_COLUMNS, 1));
    add(kLibSetFld, "fields_set", ok(REQ_SET_FIELDS, 1));
    add(kLibTabPart, "table_partition", ok(REQ_TABLE_PARTITION, 0));
    add(kLibIdxPart, "index_partition", ok(REQ_INDEX_PARTITION, 0));
    // Coordination.
    add(kLibSemTest, "semaphore_free", ok(REQ_SEMAPHORE, 0, 1));
    add(kLibSemFree, "semaphore_freed", ok(REQ_SEMAPHORE, 0, 1));
    add(kLibSeqQuit, "sequence_left", ok(REQ_SEQUENCE, 0, 1));
    add(kLibKillS2, "session_killed_by_name", ok(REQ_KILL_SESSION2, 1));
    // Scopes and the context filter.
    add(kLibSetScpe, "scope_set", ok(REQ_SCOPE, 0));
    add(kLibClrScpe, "scope_cleared", ok(REQ_SCOPE, 0));
    add(kLibCntxFlt, "context_filter_set", ok(REQ_CONTEXT_FILTER, 1));
    add(kLibCntxFl2, "context_filter2_set", ok(REQ_CONTEXT_FILTER2, 1));
    // Session, options, diagnostics.
    add(kLibSrvTime, "server_time", ok(REQ_SERVER_TIME, 0, 0, serverTime()));
    add(kLibSrvOpt1, "server_option1", ok(REQ_CODE_90, 0, 0, texts({"OPTION ONE"})));
    add(kLibSrvOpt3, "server_option3", ok(REQ_CODE_90, 0, 0, texts({"OPTION THREE"})));
    add(kLibDiscTm, "disconnect_time_set", ok(REQ_DISC_TIMEOUT, 0));
    add(kLibSetKwt, "keep_write_set", ok(REQ_KEEP_WRITE, 0));
    add(kLibLogTVal, "log_value_set", ok(REQ_LOG_VALUE, 0));
    add(kLibSetInfo, "information_set", ok(REQ_SET_INFO, 1));
    // SQL and transactions.
    add(kLibFreeStmt, "statement_freed", ok(REQ_STATEMENT, 0));
    // Both directions of the mode get the same reply; only the selector, and with it the call that
    // is made, differs.
    add(kLibTrMode, "automatic_on", ok(REQ_TRX_MODE, 0));
    add(kLibTrModeOff, "automatic_off", ok(REQ_TRX_MODE, 0));
    // Answers the write of the changed record, the request that the reset causes.
    add(kLibSesReset, "reset_write_back", ok(REQ_WRITE_RECORD, 0));
    add(kLibSesReset, "reset_write_back_refused", refused(REQ_WRITE_RECORD));

    // The server's refusal (a failed reply with its text) of the other
    // calls that read a list, a text or a value.
    struct Refusal {
        LibraryCase call;
        uint16_t code;
        const char* name;
    };
    // Calls whose refusal was added next to their valid reply above are not repeated here. Several
    // rows share a request code, as with REQ_SEMAPHORE, because different functions send the same
    // request and each has its own way of handling the failure.
    const Refusal refusals[] = {
        {kLibGetFileNames, REQ_LIST_FILES, "file_names_refused"},
        {kLibIdxKey, REQ_INDEX_INFO, "index_key_refused"},
        {kLibSemList, REQ_SEMAPHORE, "semaphores_refused"},
        {kLibGetSLst, REQ_SESSION_LIST, "sessions_refused"},
        {kLibGetLAll, REQ_LOCK_LIST_ALL, "all_locks_refused"},
        {kLibLckInfo, REQ_LOCK_INFO, "table_lock_info_refused"},
        {kLibLibLoad, REQ_LIB_LOAD, "library_load_refused"},
        {kLibPerfRc, REQ_PERF_RECCOUNT, "performance_count_refused"},
        {kLibGetInfo, REQ_GET_INFO, "information_refused"},
        {kLibCntxLi, REQ_CONTEXT_INFO, "context_info_refused"},
        {kLibSrvDate, REQ_SERVER_DATE, "server_date_refused"},
        {kLibDateTm, REQ_SERVER_TIME, "server_date_time_refused"},
        {kLibSrvOpt2, REQ_CODE_90, "server_option_refused"},
        {kLibSqlOpt5, REQ_SET_OPTION, "option_refused"},
        {kLibRfsRecc, REQ_REFRESH_COUNT, "record_count_refused"},
        {kLibExecStmt, REQ_STATEMENT, "execute_refused"},
        {kLibIsTable, REQ_TABLE_EXISTS, "table_exists_refused"},
        {kLibIsTbSp, REQ_IS_TABLESPACE, "tablespace_exists_refused"},
        {kLibRenTab, REQ_RENAME_TABLE, "rename_refused"},
        {kLibDropIdx, REQ_DROP_ORDER, "order_drop_refused"},
        {kLibIdxDbms, REQ_DBMS_TABLE_OP, "index_dbms_refused"},
        {kLibColAdd, REQ_ADD_COLUMNS, "columns_add_refused"},
        {kLibColRes, REQ_RESIZE_COLUMNS, "columns_resize_refused"},
        {kLibSetFld, REQ_SET_FIELDS, "fields_refused"},
        {kLibTabPart, REQ_TABLE_PARTITION, "table_partition_refused"},
        {kLibSemTest, REQ_SEMAPHORE, "semaphore_test_refused"},
        {kLibSeqQuit, REQ_SEQUENCE, "sequence_quit_refused"},
        {kLibKillS2, REQ_KILL_SESSION2, "kill_by_name_refused"},
        {kLibSetScpe, REQ_SCOPE, "scope_refused"},
        {kLibClrScpe, REQ_SCOPE, "scope_clear_refused"},
        {kLibCntxFlt, REQ_CONTEXT_FILTER, "context_filter_refused"},
        {kLibCntxFl2, REQ_CONTEXT_FILTER2, "context_filter2_refused"},
        {kLibSrvTime, REQ_SERVER_TIME, "server_time_refused"},
        {kLibSrvOpt1, REQ_CODE_90, "server_option1_refused"},
        {kLibDiscTm, REQ_DISC_TIMEOUT, "disconnect_time_refused"},
        {kLibSetKwt, REQ_KEEP_WRITE, "keep_write_refused"},
        {kLibSetInfo, REQ_SET_INFO, "information_set_refused"},
        {kLibFreeStmt, REQ_STATEMENT, "statement_free_refused"},
        {kLibTrMode, REQ_TRX_MODE, "automatic_refused"},
        {kLibTrModeOff, REQ_TRX_MODE, "automatic_off_refused"},
    };
    // Goes through add like the valid replies, so a refusal has the same input form: selector
    // first, length removed.
    for (const Refusal& r : refusals) add(r.call, r.name, refused(r.code));
    return s;
}

} // namespace zenfuzz
