// An in-memory table driver for tests (never shipped).
//
// It registers with the platform through the real road (a
// "<NAME>_GETFUNCTABLE" native function found by RDDREGISTER), under any
// name a test chooses, so the stamp program's tests can register it as
// "ZENCDX" and run the whole program in-process. Tables live in the one
// process-wide MemDriver (memDriver()); tests fill them before the run and
// read them (and the journal of operations) afterwards.
//
// Usage, unit test (no Runtime::run):
//   auto& d = zentest::memDriver();
//   d.reset();                                   // tables, rules, hooks, journal
//   plat::resetWorkAreas();
//   zentest::MemTable& t = d.addTable("rv", {{"TRANS_RV", 'C', 10, 0}, {"NR_KSEF", 'C', 35, 0}});
//   t.orders = {{"RV04", "RV", "TRANS_RV"}, {"RV06", "RV", "NR_KSEF"}}; // bag "RV" = structural
//   t.addRow({plat::Item::string("1234567890"), plat::Item::string("")});
//   d.registerAs("ZENCDX");                      // registerSymbol + RDDREGISTER now
//   plat::DBUSEAREA(true, "ZENCDX", "rv", "ZENKSEF", true, false);
//
// Usage, whole run: pass zentest::memDriverModule("ZENCDX") among the
// modules of Runtime::run (after the program's own module); its start-up
// procedure registers the driver under that name.
//
// Behaviour:
// - Fields C (blank-padded to their length on put), N, D, L. Record numbers
//   are 1 upward (row index + 1); rows carry a deleted mark. At end of file
//   the record number is LASTREC()+1 and the values are empty values (a
//   FoundAtEof seek that hit a row keeps that row's values).
// - Orders: tag, bag and key field. The bag named like the table is the
//   structural bag: its orders enter the active list at open when
//   plat::settings().autoOpen (in the order of MemTable::orders). After open
//   no order is controlling (natural order); OrdListAdd adds another bag.
//   ORDSETFOCUS by tag ignores case and searches only the active list; an
//   unknown tag changes nothing and raises nothing; a number focuses that
//   position (0 natural order). ORDNAME/INDEXKEY/INDEXORD answer the tag,
//   the key field name and the position.
// - Seeks: the key is compared with the order's key field; a text key
//   matches a value that begins with it. A miss without soft seek leaves
//   EOF true and RECNO() = LASTREC()+1; with soft seek it stands on the
//   next greater key (or EOF). Rows of equal keys follow record order.
// - plat::settings().deleted hides deleted rows from go top, skip and seek.
// - The platform's filter (WorkArea::filter) hides the rows it rejects from
//   go top, go bottom and skip (dbSkipRaw ignores it); it is evaluated
//   standing on each row tried, with related children following.
// - Scopes (order information 39 to 42) bound the keys of an order.
// - After every move (go top/bottom, go to, skip, seek) related children
//   follow through the platform's dbSyncChildren.
// - OrdCreate adds (or replaces, by tag) an order of the key text, a field
//   name or a key expression evaluated over the stored row; it becomes
//   active and controlling and the area goes to its first record. A key
//   text that does not compile raises 1254.
// - PutValue keeps the value pending on the current record; DBCOMMIT
//   (dbFlush), moving the record and closing write it into the table.
//   FIELDGET sees pending values.
// - Record locks have an owner: MemTable::locks maps a record number to its
//   owner; an area's owner is areaOwner(areaNo) ("AREA<n>"). A record held
//   by another owner is refused; DBUNLOCK releases the area's locks.
// - Every operation the driver implements is journalled (slot name, area,
//   record number, argument text, status), except the reads of the deleted
//   mark and the record number (dbDeleted, dbRecNo, dbRecId), the set-up of
//   an area (dbStructSize, dbNewArea, dbRelease), and dbGoCold when nothing
//   is pending.
// - A silent refusal (MemFault::RefuseNetErr) sets the net-error flag by
//   calling "NETERR" by name, as the table client does (directly when no
//   run registered it).
//
// Fault rules and hooks select operations by slot name ("dbSeek",
// "OrdListFocus", "dbOpenArea", "PutValue", "dbFlush", "dbLock",
// "dbUnlock", "dbCloseArea", "dbGoTop", "GetValue", "dbRecCount",
// "OrderInfo", ...), optionally by the
// argument text (see MemJournalEntry::arg; compared ignoring ASCII case and
// trailing blanks) and by the call number among the calls that match
// (1 = the first; 0 = every matching call). Call counters are kept per rule.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/item.h"
#include "platform/runtime.h"
#include "platform/workarea.h"

namespace zentest {

struct MemField {
    std::string name; // stored upper case
    char type = 'C';  // C, N, D, L
    uint16_t len = 0;
    uint16_t dec = 0;
};

struct MemOrder {
    std::string tag;      // e.g. "RV04"
    std::string bag;      // the bag named like the table is the structural one
    std::string keyField; // the field whose value is the key (also INDEXKEY's text)
};

struct MemRow {
    std::vector<plat::Item> values; // one per field, in field order
    bool deleted = false;
};

struct MemTable {
    std::string name; // upper case; DBUSEAREA's table is matched ignoring case and path
    std::vector<MemField> fields;
    std::vector<MemOrder> orders;
    std::vector<MemRow> rows;                 // record number = index + 1
    std::map<uint32_t, std::string> locks;    // record number -> owner

    // Appends a row (missing values become empty values of their field);
    // answers its record number.
    uint32_t addRow(std::vector<plat::Item> values, bool deleted = false);
    int fieldIndex(std::string_view name) const; // -1 when absent (ignores case)
    plat::Item& value(uint32_t recNo, std::string_view field);
    // A C field's stored text (with its padding); "" for other types.
    std::string text(uint32_t recNo, std::string_view field) const;
    // Sets a value as a put would store it (C padded or cut to its length).
    void set(uint32_t recNo, std::string_view field, const plat::Item& value);
};

enum class MemFault {
    RaiseArea,    // raise through the area's dbError (subsystem = the driver's name); the operation fails
    RaiseNet,     // launch a "NET" 1301 error without a work area (plat::launch); the operation fails
    RefuseNetErr, // fail silently and set NETERR() (an open the server refuses)
    LockRefused,  // dbLock: the lock is not granted (status success, result false)
    CommitFails,  // dbFlush: raise through dbError, drop the pending values (table unchanged), fail
    StaleOrder,   // dbSeek: search the keys as they stood when the area was opened;
                  // for this fault the rule's arg names the controlling order's tag
    FoundAtEof,   // dbSeek: search as usual, then answer found and end of file both
                  // (a contradictory reply): on a hit the area keeps that row's record
                  // number and values, on a miss it stands at LASTREC()+1
    LostSilently, // PutValue, dbFlush: answer success and store nothing (the put's
                  // value, or the commit's pending values, are dropped)
};

struct MemFaultRule {
    std::string op;            // slot name
    int call = 1;              // 1-based among matching calls; 0 = every matching call
    std::string arg;           // "" = any argument
    MemFault fault = MemFault::RaiseArea;
    uint16_t subCode = 1000;   // for RaiseArea/CommitFails (RaiseNet always uses 1301)
    std::string description = "Simulated failure";
    int seen = 0;              // matching calls so far (kept by the driver)
};

enum class MemWhen { Before, After };

struct MemHook {
    std::string op;
    int call = 1;     // as in MemFaultRule
    std::string arg;
    MemWhen when = MemWhen::After;
    std::function<void()> fn; // may change tables through memDriver()
    int seen = 0;
};

struct MemJournalEntry {
    std::string op;      // slot name
    uint16_t area = 0;
    uint32_t recNo = 0;  // the area's record number when the operation returned
    // Argument text: dbOpenArea the table; dbSeek the key (numbers and dates
    // as STR/DTOS give them); OrdListFocus the tag or number ("" for none);
    // PutValue "FIELD=value"; GetValue the field name; dbLock the record
    // number; dbGoTo the record number; dbSkip the count; OrderInfo the
    // information code; others "".
    std::string arg;
    uint16_t status = 0;
};

class MemDriver {
public:
    // Forgets tables, rules, hooks, the journal and the init/exit counters.
    void reset();

    MemTable& addTable(std::string name, std::vector<MemField> fields);
    MemTable* table(std::string_view name); // null when unknown (ignores case)

    void addFault(MemFaultRule rule);
    void addHook(MemHook hook);

    const std::vector<MemJournalEntry>& journal() const { return journal_; }
    void clearJournal() { journal_.clear(); }
    // The slot names of the journal, in order.
    std::vector<std::string> ops() const;
    // How many journal entries have this slot name.
    int count(std::string_view op) const;

    int initCalls() const { return initCalls_; }
    int exitCalls() const { return exitCalls_; }

    // Registers "<NAME>_GETFUNCTABLE" (registerSymbol) and calls
    // plat::rddRegister(name, 1) now; answers its result.
    uint16_t registerAs(std::string_view name);

    // Internal (used by the driver's operations).
    std::vector<MemJournalEntry> journal_;
    std::vector<MemFaultRule> rules_;
    std::vector<MemHook> hooks_;
    std::vector<std::shared_ptr<MemTable>> tables_;
    int initCalls_ = 0;
    int exitCalls_ = 0;
};

MemDriver& memDriver();

// The lock owner of a work area of this process: "AREA<n>".
std::string areaOwner(uint16_t areaNo);

// A module for Runtime::run: the symbol "<NAME>_GETFUNCTABLE" and a start-up
// procedure that registers the driver under NAME (RDDREGISTER(NAME, 1)).
const plat::Module* memDriverModule(std::string_view name);

// The driver's table function (the same for every name it is registered
// under), for tests that register the symbol themselves.
void memGetFuncTable(plat::Frame& frame);

} // namespace zentest
