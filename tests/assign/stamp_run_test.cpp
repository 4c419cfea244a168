// Whole runs of the stamp program against the in-memory driver registered
// as ZENCDX: one row per ending of the program (every status of the exit
// code table, and the default handler's ending), each checked for its exit
// code, its RESULT line, its decisive log lines and what it did to the
// table (lock, unlock, close, writes).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/strfuncs.h"
#include "tests/assign/stamp_fixture.h"

namespace stamptest {
namespace {

using zentest::MemDriver;
using zentest::MemFault;
using zentest::MemFaultRule;
using zentest::MemHook;
using zentest::MemTable;
using zentest::MemWhen;

// What a run is expected to have done with the record lock.
enum class Lock {
    None,    // never asked for
    Refused, // asked once, refused: no unlock follows
    Held,    // granted: released before the table is closed
    Raised,  // the lock raised an error (the default handler ends the run)
};

using Setup = std::function<void(MemDriver&)>;
using Check = std::function<void(MemDriver&, MemTable&)>;

struct Scenario {
    const char* name;
    Setup setup;
    std::vector<std::string> args;
    int exitCode;
    const char* status; // null: the default handler ended the run (no RESULT line)
    std::vector<std::string> lines; // decisive log lines, in this order
    Lock lock = Lock::None;
    std::vector<std::string> absent = {}; // no log line begins with these
    Check check = {};
};

void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.name; }

std::string padded(const std::string& s, size_t n) { return plat::PADR(s, static_cast<int64_t>(n)); }

// The standard table, then the scenario's own changes.
Setup standard(std::function<void(MemDriver&, MemTable&)> more = {}) {
    return [more](MemDriver& d) {
        MemTable& t = standardTable();
        if (more) {
            more(d, t);
        }
    };
}

Setup withFault(std::string op, int call, std::string arg, MemFault fault) {
    return standard([=](MemDriver& d, MemTable&) {
        MemFaultRule rule;
        rule.op = op;
        rule.call = call;
        rule.arg = arg;
        rule.fault = fault;
        d.addFault(rule);
    });
}

Setup withHook(std::string op, int call, std::string arg, MemWhen when, std::function<void(MemTable&)> fn) {
    return standard([=](MemDriver& d, MemTable& t) {
        MemTable* table = &t;
        MemHook hook;
        hook.op = op;
        hook.call = call;
        hook.arg = arg;
        hook.when = when;
        hook.fn = [fn, table] { fn(*table); };
        d.addHook(hook);
    });
}

const std::vector<std::string> kArgs{kKey, kNumber};

// The error-object lines of a fault raised by the driver for the area.
std::vector<std::string> areaError(const std::string& prefix, const std::string& operation) {
    return {"ERROR_OBJECT_BEGIN|PREFIX=" + prefix + "|TYPE=O", "ERROR|Subsystem=[ZENCDX]", "ERROR|SubCode=[1000]",
            "ERROR|Description=[Simulated failure]", "ERROR|Operation=[" + operation + "]",
            "ERROR_OBJECT_END|PREFIX=" + prefix};
}
std::vector<std::string> netError(const std::string& prefix, const std::string& operation) {
    return {"ERROR_OBJECT_BEGIN|PREFIX=" + prefix + "|TYPE=O", "ERROR|Subsystem=[NET]", "ERROR|SubCode=[1301]",
            "ERROR|Description=[Simulated failure]", "ERROR|Operation=[" + operation + "]",
            "ERROR_OBJECT_END|PREFIX=" + prefix};
}
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kFocusRv04 = "ORDER_FOCUS|REQUESTED=RV04|ACTIVE=RV04|KEY=[TRANS_RV]";
const std::string kFocusRv06 = "ORDER_FOCUS|REQUESTED=RV06|ACTIVE=RV06|KEY=[NR_KSEF]";
std::string seekHit(const std::string& label, uint32_t recNo) {
    return "SEEK|LABEL=" + label + "|RETURN=.T.|FOUND=.T.|EOF=.F.|RECNO=" + std::to_string(recNo);
}
std::string seekMiss(const std::string& label) { return "SEEK|LABEL=" + label + "|RETURN=.F.|FOUND=.F.|EOF=.T.|RECNO=4"; }
std::string targetBefore(const std::string& current, bool deleted = false) {
    return std::string("TARGET_BEFORE|RECNO=2|DELETED=") + (deleted ? ".T." : ".F.") +
           "|TRANS_RV=[1234567890]|NR_ZEW=[" + padded("FV/2/2026", 20) + "]|CURRENT_NR_KSEF=[" + current + "]";
}

// Another run gives the row in front of the target the key and an empty
// NR_KSEF: only the record number tells it from the target.
void takeKeyIntoOtherRow(MemTable& t) {
    t.set(kOtherRec, "TRANS_RV", text(kKey));
    t.set(kOtherRec, "NR_KSEF", text(""));
}

// The register table with TRANS_RV 12 wide; the target row's key is
// targetKey (by default the key and two more characters).
Setup wideTransRvTable(std::string targetKey = kKey + "AB") {
    return [targetKey](MemDriver& d) {
        MemTable& t = d.addTable("rv", {{"TRANS_RV", 'C', 12, 0}, {"NR_KSEF", 'C', 35, 0}, {"NR_ZEW", 'C', 20, 0}});
        t.orders = {{"RV04", "RV", "TRANS_RV"}, {"RV06", "RV", "NR_KSEF"}};
        t.addRow({text("0000000001"), text(kOtherNumber), text("FV/1/2026")});
        t.addRow({text(targetKey), text(""), text("FV/2/2026")});
    };
}

void expectTargetNumber(MemTable& t, const std::string& value) { EXPECT_EQ(t.text(kTargetRec, "NR_KSEF"), padded(value, 35)); }

// Index of the first journal entry with this slot name at or after from;
// -1 when none.
int indexOf(const MemDriver& d, const std::string& op, int from = 0) {
    const auto& j = d.journal();
    for (int i = from; i < static_cast<int>(j.size()); ++i) {
        if (j[static_cast<size_t>(i)].op == op) {
            return i;
        }
    }
    return -1;
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> table = {
        // --- 0: the two successes ---------------------------------------
        {"Written", standard(), kArgs, 0, "WRITTEN",
         {"TABLE_OPEN_OK|RECORDS=3|NR_KSEF_POS=2|NR_KSEF_LEN=35", targetBefore(""), "RLOCK=.T.|RECNO=2",
          "COMMIT_OK|WRITE_PERFORMED=.T.", "RV04_AFTER_VERIFY=.T.", "RV06_AFTER_VERIFY=.T."},
         Lock::Held, {"ERROR_OBJECT_BEGIN"},
         [](MemDriver& d, MemTable& t) {
             expectTargetNumber(t, kNumber);
             EXPECT_EQ(d.count("PutValue"), 1);
             // The lock is released after the commit, before the read-back.
             const int flushAt = indexOf(d, "dbFlush");
             const int unlockAt = indexOf(d, "dbUnlock");
             ASSERT_GE(flushAt, 0);
             EXPECT_LT(flushAt, unlockAt);
             EXPECT_LT(unlockAt, indexOf(d, "dbSeek", flushAt));
         }},
        {"WrittenWithoutNrZew",
         [](MemDriver&) { standardTable(false); }, kArgs, 0, "WRITTEN",
         {"TARGET_BEFORE|RECNO=2|DELETED=.F.|TRANS_RV=[1234567890]|NR_ZEW=[<NO_FIELD>]|CURRENT_NR_KSEF=[]",
          "COMMIT_OK|WRITE_PERFORMED=.T."},
         Lock::Held, {}, [](MemDriver&, MemTable& t) { expectTargetNumber(t, kNumber); }},
        {"WrittenOverBlanksAndTab",
         standard([](MemDriver&, MemTable& t) { t.set(kTargetRec, "NR_KSEF", text(" \t ")); }), kArgs, 0, "WRITTEN",
         {targetBefore(""), "COMMIT_OK|WRITE_PERFORMED=.T."}, Lock::Held, {},
         [](MemDriver&, MemTable& t) { expectTargetNumber(t, kNumber); }},
        // A uniqueness seek that raises counts as "no other row": the run goes on.
        {"WrittenAfterUniquenessSeekError", withFault("dbSeek", 1, kNumber, MemFault::RaiseNet), kArgs, 0, "WRITTEN",
         join({"SEEK_ERROR|LABEL=RV06_UNIQUENESS"}, join(netError("SEEK_ERROR", "dbSeek"), {"RLOCK=.T.|RECNO=2"})),
         Lock::Held, {}, [](MemDriver&, MemTable& t) { expectTargetNumber(t, kNumber); }},
        {"AlreadySet", standard([](MemDriver&, MemTable& t) { t.set(kTargetRec, "NR_KSEF", text(kNumber)); }), kArgs,
         0, "ALREADY_SET", {targetBefore(kNumber), kFocusRv06, seekHit("RV06_IDEMPOTENT", 2)}, Lock::None,
         {"RLOCK=", "COMMIT_OK", "REFUSED_EXISTING_NR_KSEF"},
         [](MemDriver& d, MemTable& t) {
             EXPECT_EQ(d.count("PutValue"), 0);
             EXPECT_EQ(d.count("dbFlush"), 0);
             expectTargetNumber(t, kNumber);
         }},

        // --- 10-12: the arguments ---------------------------------------
        {"NoArguments", standard(), {}, 10, "INVALID_ARGUMENT_COUNT", {}, Lock::None, {"ARG_", "WRITE_PERFORMED"}},
        {"OneArgument", standard(), {kKey}, 10, "INVALID_ARGUMENT_COUNT", {}, Lock::None, {"ARG_"}},
        {"ThreeArguments", standard(), {kKey, kNumber, "x"}, 10, "INVALID_ARGUMENT_COUNT", {}, Lock::None, {"ARG_"}},
        {"KeyOfNineBytes", standard(), {"123456789", kNumber}, 11, "INVALID_TRANS_RV",
         {"ARG_TRANS_RV=[123456789]|LEN=9", "ARG_NR_KSEF=[" + kNumber + "]|LEN=35", "WRITE_PERFORMED=.F."}},
        {"KeyOfElevenBytes", standard(), {"12345678901", kNumber}, 11, "INVALID_TRANS_RV",
         {"ARG_TRANS_RV=[12345678901]|LEN=11"}},
        {"KeyWithBlank", standard(), {"12345 7890", kNumber}, 11, "INVALID_TRANS_RV", {"ARG_TRANS_RV=[12345 7890]|LEN=10"}},
        // A "//" switch is not counted but is taken by raw position.
        {"SwitchTakenAsKey", standard(), {"//INFO", kKey, kNumber}, 11, "INVALID_TRANS_RV",
         {"ARG_TRANS_RV=[//INFO]|LEN=6", "ARG_NR_KSEF=[1234567890]|LEN=10"}},
        {"NumberOf34Bytes", standard(), {kKey, kNumber.substr(0, 34)}, 12, "INVALID_NR_KSEF",
         {"ARG_NR_KSEF=[" + kNumber.substr(0, 34) + "]|LEN=34"}},
        {"NumberOf36Bytes", standard(), {kKey, kNumber + "X"}, 12, "INVALID_NR_KSEF",
         {"ARG_NR_KSEF=[" + kNumber + "X]|LEN=36"}},
        {"NumberWithBlank", standard(), {kKey, kNumber.substr(0, 10) + " " + kNumber.substr(11)}, 12, "INVALID_NR_KSEF",
         {}},

        // --- 20-21: the table and its structure --------------------------
        {"OpenRaises", withFault("dbOpenArea", 1, "", MemFault::RaiseArea), kArgs, 20, "TABLE_OPEN_ERROR",
         areaError("TABLE_OPEN_ERROR", "dbOpenArea"), Lock::None, {"TABLE_OPEN_OK"}},
        {"OpenLosesConnection", withFault("dbOpenArea", 1, "", MemFault::RaiseNet), kArgs, 20, "TABLE_OPEN_ERROR",
         netError("TABLE_OPEN_ERROR", "dbOpenArea"), Lock::None, {"TABLE_OPEN_OK"}},
        {"OpenRefused", withFault("dbOpenArea", 1, "", MemFault::RefuseNetErr), kArgs, 20, "TABLE_NOT_OPENED", {},
         Lock::None, {"ERROR_OBJECT_BEGIN", "TABLE_OPEN_OK"}},
        {"TransRvMissing",
         [](MemDriver& d) {
             MemTable& t = d.addTable("rv", {{"NR_KSEF", 'C', 35, 0}, {"NR_ZEW", 'C', 20, 0}});
             t.orders = {{"RV06", "RV", "NR_KSEF"}};
             t.addRow({text(""), text("x")});
         },
         kArgs, 21, "REQUIRED_FIELD_MISSING", {}, Lock::None, {"TABLE_OPEN_OK", "UNEXPECTED_NR_KSEF_LENGTH"}},
        {"NrKsefMissing",
         [](MemDriver& d) {
             MemTable& t = d.addTable("rv", {{"TRANS_RV", 'C', 10, 0}});
             t.orders = {{"RV04", "RV", "TRANS_RV"}};
             t.addRow({text(kKey)});
         },
         kArgs, 21, "REQUIRED_FIELD_MISSING", {}, Lock::None, {"TABLE_OPEN_OK"}},
        {"NrKsefOfLength30", [](MemDriver&) { standardTable(true, 30); }, kArgs, 21, "UNEXPECTED_STRUCTURE",
         {"UNEXPECTED_NR_KSEF_LENGTH=30"}, Lock::None, {"TABLE_OPEN_OK", "ORDER_FOCUS"}},

        // --- 30-33: the target row ---------------------------------------
        {"TargetNotFound", standard(), {"9999999999", kNumber}, 30, "TARGET_NOT_FOUND",
         {kFocusRv04, seekMiss("RV04_TARGET")}, Lock::None, {"TARGET_BEFORE"}},
        {"TargetSeekRaises", withFault("dbSeek", 1, "", MemFault::RaiseArea), kArgs, 30, "TARGET_NOT_FOUND",
         join({kFocusRv04, "SEEK_ERROR|LABEL=RV04_TARGET"}, areaError("SEEK_ERROR", "dbSeek")), Lock::None,
         {"TARGET_BEFORE"}},
        // RV04 ordered by another field finds a row that does not carry the key.
        {"TargetKeyMismatch",
         standard([](MemDriver&, MemTable& t) {
             t.orders[0].keyField = "NR_ZEW";
             t.set(kSpareRec, "NR_ZEW", text(kKey));
         }),
         kArgs, 31, "TARGET_KEY_MISMATCH",
         {"ORDER_FOCUS|REQUESTED=RV04|ACTIVE=RV04|KEY=[NR_ZEW]", seekHit("RV04_TARGET", 3)}, Lock::None,
         {"TARGET_BEFORE"}},
        // In a TRANS_RV wider than the key, RV04 stands on a row whose key
        // only begins with ours: another transaction's row, neither locked
        // nor written.
        {"WiderTransRvBeginningWithKey", wideTransRvTable(), kArgs, 31, "TARGET_KEY_MISMATCH",
         {seekHit("RV04_TARGET", 2)}, Lock::None, {"TARGET_BEFORE"},
         [](MemDriver& d, MemTable& t) {
             EXPECT_EQ(d.count("PutValue"), 0);
             EXPECT_EQ(t.text(kTargetRec, "NR_KSEF"), padded("", 35));
         }},
        {"TargetDeleted", standard([](MemDriver&, MemTable& t) { t.rows[kTargetRec - 1].deleted = true; }), kArgs, 32,
         "TARGET_DELETED", {targetBefore("", true)}, Lock::None, {"ORDER_FOCUS|REQUESTED=RV06"}},
        // A number that differs only by its last character is another number.
        {"DifferentNumberPresent",
         standard([](MemDriver&, MemTable& t) { t.set(kTargetRec, "NR_KSEF", text(kNumber.substr(0, 34))); }), kArgs,
         33, "DIFFERENT_NR_KSEF_PRESENT",
         {targetBefore(kNumber.substr(0, 34)), "REFUSED_EXISTING_NR_KSEF=[" + kNumber.substr(0, 34) + "]"}, Lock::None,
         {"ORDER_FOCUS|REQUESTED=RV06"},
         [](MemDriver& d, MemTable& t) {
             EXPECT_EQ(d.count("PutValue"), 0);
             expectTargetNumber(t, kNumber.substr(0, 34));
         }},

        // --- 40-42: orders and uniqueness ---------------------------------
        {"Rv04FocusRaises", withFault("OrdListFocus", 1, "RV04", MemFault::RaiseArea), kArgs, 40, "ORDER_RV04_ERROR",
         join({"ORDER_FOCUS_ERROR|REQUESTED=RV04"}, areaError("ORDER_FOCUS_ERROR", "OrdListFocus")), Lock::None,
         {"SEEK"}},
        // An unknown tag raises nothing: no order is controlling afterwards.
        {"Rv04Unknown", standard([](MemDriver&, MemTable& t) { t.orders.erase(t.orders.begin()); }), kArgs, 40,
         "ORDER_RV04_ERROR", {"ORDER_FOCUS|REQUESTED=RV04|ACTIVE=|KEY=[]"}, Lock::None, {"SEEK"}},
        {"Rv04FocusRaisesBeforeLock", withFault("OrdListFocus", 2, "RV04", MemFault::RaiseArea), kArgs, 40,
         "ORDER_RV04_ERROR", join({seekMiss("RV06_UNIQUENESS"), "ORDER_FOCUS_ERROR|REQUESTED=RV04"},
                                  areaError("ORDER_FOCUS_ERROR", "OrdListFocus")),
         Lock::None, {"RLOCK="}},
        {"Rv06Unknown", standard([](MemDriver&, MemTable& t) { t.orders.pop_back(); }), kArgs, 41, "ORDER_RV06_ERROR",
         {"ORDER_FOCUS|REQUESTED=RV06|ACTIVE=RV04|KEY=[TRANS_RV]"}, Lock::None, {"RLOCK="}},
        {"Rv06FocusRaisesOnIdempotentRoad",
         [](MemDriver& d) {
             standardTable().set(kTargetRec, "NR_KSEF", text(kNumber));
             MemFaultRule rule;
             rule.op = "OrdListFocus";
             rule.arg = "RV06";
             rule.fault = MemFault::RaiseNet;
             d.addFault(rule);
         },
         kArgs, 41, "ORDER_RV06_ERROR",
         join({targetBefore(kNumber), "ORDER_FOCUS_ERROR|REQUESTED=RV06"}, netError("ORDER_FOCUS_ERROR", "OrdListFocus")),
         Lock::None, {"SEEK|LABEL=RV06_IDEMPOTENT"}},
        {"Rv06FocusRaisesUnderLock", withFault("OrdListFocus", 2, "RV06", MemFault::RaiseArea), kArgs, 41,
         "ORDER_RV06_ERROR_UNDER_LOCK",
         join({"RLOCK=.T.|RECNO=2", "ORDER_FOCUS_ERROR|REQUESTED=RV06"}, areaError("ORDER_FOCUS_ERROR", "OrdListFocus")),
         Lock::Held, {"SEEK|LABEL=RV06_UNIQUENESS_UNDER_LOCK"}},
        {"DuplicateNumber", standard([](MemDriver&, MemTable& t) { t.set(kSpareRec, "NR_KSEF", text(kNumber)); }),
         kArgs, 42, "DUPLICATE_NR_KSEF", {seekHit("RV06_UNIQUENESS", 3), "DUPLICATE|RECNO=3|TRANS_RV=[5555555555]"},
         Lock::None, {"RLOCK="}, [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},
        // Another run stores the number in another row while we take the lock.
        {"DuplicateUnderLock",
         withHook("dbLock", 1, "", MemWhen::After, [](MemTable& t) { t.set(kSpareRec, "NR_KSEF", text(kNumber)); }),
         kArgs, 42, "DUPLICATE_NR_KSEF_UNDER_LOCK",
         {"RLOCK=.T.|RECNO=2", seekHit("RV06_UNIQUENESS_UNDER_LOCK", 3), "DUPLICATE_UNDER_LOCK|RECNO=3|TRANS_RV=[5555555555]"},
         Lock::Held, {"COMMIT_OK"}, [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},

        // --- 50-51: the lock and the re-checks ----------------------------
        {"LockRefused", withFault("dbLock", 1, "", MemFault::LockRefused), kArgs, 50, "LOCK_FAILED",
         {seekHit("RV04_RECHECK", 2), "RLOCK=.F.|RECNO=2"}, Lock::Refused, {"COMMIT_OK"}},
        {"LockHeldByAnotherUser", standard([](MemDriver&, MemTable& t) { t.locks[kTargetRec] = "OTHER USER"; }), kArgs,
         50, "LOCK_FAILED", {"RLOCK=.F.|RECNO=2"}, Lock::Refused, {},
         [](MemDriver&, MemTable& t) { EXPECT_EQ(t.locks[kTargetRec], "OTHER USER"); }},
        // The row's key changes between the uniqueness check and the re-seek.
        {"TargetLostBeforeLock",
         withHook("dbSeek", 2, kKey, MemWhen::Before, [](MemTable& t) { t.set(kTargetRec, "TRANS_RV", text("9999999999")); }),
         kArgs, 51, "TARGET_LOST_BEFORE_LOCK", {seekMiss("RV06_UNIQUENESS"), kFocusRv04, seekMiss("RV04_RECHECK")},
         Lock::None, {"RLOCK="}},
        {"RecheckUnderLockNumberArrived",
         withHook("dbLock", 1, "", MemWhen::After, [](MemTable& t) { t.set(kTargetRec, "NR_KSEF", text(kOtherNumber)); }),
         kArgs, 51, "RECHECK_UNDER_LOCK_FAILED", {"RLOCK=.T.|RECNO=2"}, Lock::Held,
         {"SEEK|LABEL=RV06_UNIQUENESS_UNDER_LOCK"},
         [](MemDriver& d, MemTable& t) {
             EXPECT_EQ(d.count("PutValue"), 0);
             expectTargetNumber(t, kOtherNumber);
         }},
        {"RecheckUnderLockKeyChanged",
         withHook("dbLock", 1, "", MemWhen::After, [](MemTable& t) { t.set(kTargetRec, "TRANS_RV", text("9999999999")); }),
         kArgs, 51, "RECHECK_UNDER_LOCK_FAILED", {"RLOCK=.T.|RECNO=2"}, Lock::Held,
         {"SEEK|LABEL=RV06_UNIQUENESS_UNDER_LOCK"}, [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},
        // Another row takes the key just before the re-seek, which now stands
        // on that row (the first of the equal keys): it is locked, but it is
        // not the target, so nothing is written to it.
        {"RecheckUnderLockOtherRow",
         withHook("dbSeek", 2, kKey, MemWhen::Before, [](MemTable& t) { takeKeyIntoOtherRow(t); }), kArgs, 51,
         "RECHECK_UNDER_LOCK_FAILED", {seekHit("RV04_RECHECK", 1), "RLOCK=.T.|RECNO=1"}, Lock::Held,
         {"SEEK|LABEL=RV06_UNIQUENESS_UNDER_LOCK"},
         [](MemDriver& d, MemTable& t) {
             EXPECT_EQ(d.count("PutValue"), 0);
             EXPECT_EQ(t.text(kOtherRec, "NR_KSEF"), padded("", 35));
         }},
        // The row's key grows while we take the lock: it still begins with
        // ours, but it is no longer our transaction's row.
        {"RecheckUnderLockKeyWidened",
         [](MemDriver& d) {
             wideTransRvTable(kKey)(d);
             MemHook hook;
             hook.op = "dbLock";
             hook.fn = [] { zentest::memDriver().table("rv")->set(kTargetRec, "TRANS_RV", text(kKey + "AB")); };
             d.addHook(hook);
         },
         kArgs, 51, "RECHECK_UNDER_LOCK_FAILED", {"RLOCK=.T.|RECNO=2"}, Lock::Held,
         {"SEEK|LABEL=RV06_UNIQUENESS_UNDER_LOCK"}, [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},
        {"RecheckUnderLockDeleted",
         withHook("dbLock", 1, "", MemWhen::After, [](MemTable& t) { t.rows[kTargetRec - 1].deleted = true; }), kArgs, 51,
         "RECHECK_UNDER_LOCK_FAILED", {"RLOCK=.T.|RECNO=2"}, Lock::Held, {"SEEK|LABEL=RV06_UNIQUENESS_UNDER_LOCK"}},
        // The focus on RV04 fails in the final recheck: 51, not 40.
        {"FinalRecheckFocusRaises", withFault("OrdListFocus", 3, "RV04", MemFault::RaiseArea), kArgs, 51,
         "FINAL_RECHECK_FAILED",
         join({seekMiss("RV06_UNIQUENESS_UNDER_LOCK"), "ORDER_FOCUS_ERROR|REQUESTED=RV04"},
              areaError("ORDER_FOCUS_ERROR", "OrdListFocus")),
         Lock::Held, {"SEEK|LABEL=RV04_FINAL_RECHECK"}},
        {"FinalRecheckNumberArrived",
         withHook("OrdListFocus", 2, "RV06", MemWhen::After,
                  [](MemTable& t) { t.set(kTargetRec, "NR_KSEF", text(kOtherNumber.substr(0, 20))); }),
         kArgs, 51, "FINAL_RECHECK_FAILED", {seekMiss("RV06_UNIQUENESS_UNDER_LOCK"), kFocusRv04, seekHit("RV04_FINAL_RECHECK", 2)},
         Lock::Held, {"COMMIT_OK"}, [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},
        {"FinalRecheckTargetLost",
         withHook("OrdListFocus", 2, "RV06", MemWhen::After,
                  [](MemTable& t) { t.set(kTargetRec, "TRANS_RV", text("9999999999")); }),
         kArgs, 51, "FINAL_RECHECK_FAILED", {kFocusRv04, seekMiss("RV04_FINAL_RECHECK")}, Lock::Held, {"COMMIT_OK"},
         [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},
        // Another row takes the key under our lock: the final re-seek stands
        // on it, and the write must not go there.
        {"FinalRecheckFindsAnotherRow",
         withHook("OrdListFocus", 2, "RV06", MemWhen::After, [](MemTable& t) { takeKeyIntoOtherRow(t); }), kArgs, 51,
         "FINAL_RECHECK_FAILED", {kFocusRv04, seekHit("RV04_FINAL_RECHECK", 1)}, Lock::Held, {"COMMIT_OK"},
         [](MemDriver& d, MemTable& t) {
             EXPECT_EQ(d.count("PutValue"), 0);
             EXPECT_EQ(t.text(kOtherRec, "NR_KSEF"), padded("", 35));
         }},

        // --- 60: the write ------------------------------------------------
        // The commit fails; the untrimmed previous text (a tab and blanks)
        // goes back while the lock is held.
        {"CommitFailsRestored",
         [](MemDriver& d) {
             standardTable().set(kTargetRec, "NR_KSEF", text("\t"));
             MemFaultRule rule;
             rule.op = "dbFlush";
             rule.fault = MemFault::CommitFails;
             d.addFault(rule);
         },
         kArgs, 60, "WRITE_FAILED",
         join(join({"SEEK|LABEL=RV04_FINAL_RECHECK|RETURN=.T.|FOUND=.T.|EOF=.F.|RECNO=2", "WRITE_ERROR_RESTORE_ATTEMPT"},
                   areaError("WRITE_ERROR", "dbFlush")),
              {"RESTORE_SUCCESS=.T."}),
         Lock::Held, {"COMMIT_OK", "ERROR_OBJECT_BEGIN|PREFIX=RESTORE_ERROR"},
         [](MemDriver& d, MemTable& t) {
             std::vector<std::string> puts;
             for (const auto& e : d.journal()) {
                 if (e.op == "PutValue") {
                     puts.push_back(e.arg);
                 }
             }
             EXPECT_EQ(puts, (std::vector<std::string>{"NR_KSEF=" + kNumber, "NR_KSEF=" + padded("\t", 35)}));
             EXPECT_EQ(t.text(kTargetRec, "NR_KSEF"), padded("\t", 35));
         }},
        // Two rules: the commit of the write and the commit of the restore.
        {"CommitAndRestoreFail",
         [](MemDriver& d) {
             standardTable();
             MemFaultRule rule;
             rule.op = "dbFlush";
             rule.fault = MemFault::CommitFails;
             d.addFault(rule);
             d.addFault(rule);
         },
         kArgs, 60, "WRITE_FAILED",
         join(join({"WRITE_ERROR_RESTORE_ATTEMPT"}, areaError("WRITE_ERROR", "dbFlush")),
              join({"RESTORE_SUCCESS=.F."}, areaError("RESTORE_ERROR", "dbFlush"))),
         Lock::Held, {"COMMIT_OK"}, [](MemDriver&, MemTable& t) { expectTargetNumber(t, ""); }},
        {"PutRaises", withFault("PutValue", 1, "", MemFault::RaiseArea), kArgs, 60, "WRITE_FAILED",
         join(join({"WRITE_ERROR_RESTORE_ATTEMPT"}, areaError("WRITE_ERROR", "PutValue")), {"RESTORE_SUCCESS=.T."}),
         Lock::Held, {"COMMIT_OK"},
         [](MemDriver& d, MemTable& t) {
             EXPECT_EQ(d.count("dbFlush"), 1); // the first commit is never reached
             expectTargetNumber(t, "");
         }},

        // --- 61: verification ---------------------------------------------
        // Another row (found first) holds the same number as well.
        {"IdempotentNotConfirmed",
         standard([](MemDriver&, MemTable& t) {
             t.set(kOtherRec, "NR_KSEF", text(kNumber));
             t.set(kTargetRec, "NR_KSEF", text(kNumber));
         }),
         kArgs, 61, "IDEMPOTENT_RV06_VERIFY_FAILED", {targetBefore(kNumber), seekHit("RV06_IDEMPOTENT", 1)}, Lock::None,
         {"RLOCK="}, [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},
        {"IdempotentSeekRaises",
         [](MemDriver& d) {
             standardTable().set(kTargetRec, "NR_KSEF", text(kNumber));
             MemFaultRule rule;
             rule.op = "dbSeek";
             rule.arg = kNumber;
             rule.fault = MemFault::RaiseArea;
             d.addFault(rule);
         },
         kArgs, 61, "IDEMPOTENT_RV06_VERIFY_FAILED",
         join({"SEEK_ERROR|LABEL=RV06_IDEMPOTENT"}, areaError("SEEK_ERROR", "dbSeek")), Lock::None, {"RLOCK="}},
        {"IdempotentRv06FindsNothing",
         standard([](MemDriver&, MemTable& t) {
             t.set(kTargetRec, "NR_KSEF", text(kNumber));
             t.orders[1].keyField = "NR_ZEW";
         }),
         kArgs, 61, "IDEMPOTENT_RV06_VERIFY_FAILED",
         {targetBefore(kNumber), "ORDER_FOCUS|REQUESTED=RV06|ACTIVE=RV06|KEY=[NR_ZEW]", seekMiss("RV06_IDEMPOTENT")},
         Lock::None, {"RLOCK="}, [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},
        // The first verification fails on its order focus; the second one
        // still runs.
        {"PostWriteRv04FocusRaises", withFault("OrdListFocus", 4, "RV04", MemFault::RaiseArea), kArgs, 61,
         "POST_WRITE_VERIFY_FAILED",
         join(join({"COMMIT_OK|WRITE_PERFORMED=.T.", "ORDER_FOCUS_ERROR|REQUESTED=RV04"},
                   areaError("ORDER_FOCUS_ERROR", "OrdListFocus")),
              {"RV04_AFTER_VERIFY=.F.", kFocusRv06, seekHit("RV06_AFTER", 2), "RV06_AFTER_VERIFY=.T."}),
         Lock::Held, {"SEEK|LABEL=RV04_AFTER"}, [](MemDriver&, MemTable& t) { expectTargetNumber(t, kNumber); }},
        // Another run changes the row's key between the seek of RV06 and the
        // confirmation: the number is there, but not in our transaction's row.
        {"IdempotentKeyChangedAfterSeek",
         [](MemDriver& d) {
             standardTable().set(kTargetRec, "NR_KSEF", text(kNumber));
             MemHook hook;
             hook.op = "dbSeek";
             hook.arg = kNumber;
             hook.fn = [] { zentest::memDriver().table("rv")->set(kTargetRec, "TRANS_RV", text("9999999999")); };
             d.addHook(hook);
         },
         kArgs, 61, "IDEMPOTENT_RV06_VERIFY_FAILED", {seekHit("RV06_IDEMPOTENT", 2)}, Lock::None, {"RLOCK="},
         [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},
        // The same with the number: RV06 stood on the row, which no longer
        // holds it when it is read.
        {"IdempotentNumberChangedAfterSeek",
         [](MemDriver& d) {
             standardTable().set(kTargetRec, "NR_KSEF", text(kNumber));
             MemHook hook;
             hook.op = "dbSeek";
             hook.arg = kNumber;
             hook.fn = [] { zentest::memDriver().table("rv")->set(kTargetRec, "NR_KSEF", text(kOtherNumber)); };
             d.addHook(hook);
         },
         kArgs, 61, "IDEMPOTENT_RV06_VERIFY_FAILED", {seekHit("RV06_IDEMPOTENT", 2)}, Lock::None, {"RLOCK="},
         [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); }},
        // The put answers success but stores nothing: RV04 finds the row
        // without the number, RV06 finds nothing.
        {"PutLostSilently", withFault("PutValue", 1, "", MemFault::LostSilently), kArgs, 61,
         "POST_WRITE_VERIFY_FAILED",
         {"COMMIT_OK|WRITE_PERFORMED=.T.", seekHit("RV04_AFTER", 2), "RV04_AFTER_VERIFY=.F.", seekMiss("RV06_AFTER"),
          "RV06_AFTER_VERIFY=.F."},
         Lock::Held, {}, [](MemDriver&, MemTable& t) { expectTargetNumber(t, ""); }},
        // The row's key changes after the commit, under the read-back's
        // seek: both orders stand on the row, neither may confirm it.
        {"PostWriteKeyChangedAfterSeek",
         withHook("dbSeek", 4, kKey, MemWhen::After, [](MemTable& t) { t.set(kTargetRec, "TRANS_RV", text("9999999999")); }),
         kArgs, 61, "POST_WRITE_VERIFY_FAILED",
         {seekHit("RV04_AFTER", 2), "RV04_AFTER_VERIFY=.F.", seekHit("RV06_AFTER", 2), "RV06_AFTER_VERIFY=.F."},
         Lock::Held, {}, [](MemDriver&, MemTable& t) { expectTargetNumber(t, kNumber); }},
        // Another writer replaces the number just after RV06 found the row.
        {"PostWriteNumberChangedAfterSeek",
         withHook("dbSeek", 3, kNumber, MemWhen::After,
                  [](MemTable& t) { t.set(kTargetRec, "NR_KSEF", text(kOtherNumber)); }),
         kArgs, 61, "POST_WRITE_VERIFY_FAILED", {"RV04_AFTER_VERIFY=.T.", seekHit("RV06_AFTER", 2), "RV06_AFTER_VERIFY=.F."},
         Lock::Held, {}},
        // The written number is found through RV04 but not through RV06.
        {"PostWriteRv06NotFound", withFault("dbSeek", 3, "RV06", MemFault::StaleOrder), kArgs, 61,
         "POST_WRITE_VERIFY_FAILED",
         {"COMMIT_OK|WRITE_PERFORMED=.T.", seekHit("RV04_AFTER", 2), "RV04_AFTER_VERIFY=.T.", kFocusRv06,
          seekMiss("RV06_AFTER"), "RV06_AFTER_VERIFY=.F."},
         Lock::Held, {}, [](MemDriver&, MemTable& t) { expectTargetNumber(t, kNumber); }},

        // --- 1: an error outside the guarded steps ------------------------
        {"LockRaisesToDefaultHandler", withFault("dbLock", 1, "", MemFault::RaiseArea), kArgs, 1, nullptr,
         {seekHit("RV04_RECHECK", 2)}, Lock::Raised, {"RLOCK=", "RESULT=", "V20 DONE"},
         [](MemDriver& d, MemTable& t) { EXPECT_EQ(d.count("PutValue"), 0); }},
        {"FieldReadRaisesToDefaultHandler", withFault("GetValue", 1, "TRANS_RV", MemFault::RaiseArea), kArgs, 1,
         nullptr, {seekHit("RV04_TARGET", 2)}, Lock::None, {"TARGET_BEFORE", "RESULT=", "V20 DONE"}},
    };
    return table;
}

// A seek that answers "found" while at end of file, at each of the eight
// seeks of a run: the end-of-file test after the seek must overrule it. A
// seek for the target row then ends the run, a uniqueness seek counts as
// "no other row", a confirming seek as not confirmed.
std::string seekFoundAtEof(const std::string& label, uint32_t recNo) {
    return "SEEK|LABEL=" + label + "|RETURN=.T.|FOUND=.T.|EOF=.T.|RECNO=" + std::to_string(recNo);
}

// The call-th seek of this key answers found at end of file.
Setup foundAtEof(const std::string& key, int call, bool numberAlreadySet = false) {
    return standard([=](MemDriver& d, MemTable& t) {
        if (numberAlreadySet) {
            t.set(kTargetRec, "NR_KSEF", text(kNumber));
        }
        MemFaultRule rule;
        rule.op = "dbSeek";
        rule.call = call;
        rule.arg = key;
        rule.fault = MemFault::FoundAtEof;
        d.addFault(rule);
    });
}

const std::vector<Scenario>& endOfFileScenarios() {
    static const Check nothingPut = [](MemDriver& d, MemTable&) { EXPECT_EQ(d.count("PutValue"), 0); };
    static const Check written = [](MemDriver&, MemTable& t) { expectTargetNumber(t, kNumber); };
    static const std::vector<Scenario> table = {
        {"Rv04Target", foundAtEof(kKey, 1), kArgs, 30, "TARGET_NOT_FOUND", {seekFoundAtEof("RV04_TARGET", 2)},
         Lock::None, {"TARGET_BEFORE"}, nothingPut},
        {"Rv06Idempotent", foundAtEof(kNumber, 1, true), kArgs, 61, "IDEMPOTENT_RV06_VERIFY_FAILED",
         {seekFoundAtEof("RV06_IDEMPOTENT", 2)}, Lock::None, {"RLOCK="}, nothingPut},
        {"Rv06Uniqueness", foundAtEof(kNumber, 1), kArgs, 0, "WRITTEN",
         {seekFoundAtEof("RV06_UNIQUENESS", 4), "RLOCK=.T.|RECNO=2", "COMMIT_OK|WRITE_PERFORMED=.T."}, Lock::Held,
         {"DUPLICATE"}, written},
        {"Rv04Recheck", foundAtEof(kKey, 2), kArgs, 51, "TARGET_LOST_BEFORE_LOCK",
         {seekFoundAtEof("RV04_RECHECK", 2)}, Lock::None, {"RLOCK="}, nothingPut},
        {"Rv06UniquenessUnderLock", foundAtEof(kNumber, 2), kArgs, 0, "WRITTEN",
         {seekFoundAtEof("RV06_UNIQUENESS_UNDER_LOCK", 4), "COMMIT_OK|WRITE_PERFORMED=.T."}, Lock::Held,
         {"DUPLICATE"}, written},
        {"Rv04FinalRecheck", foundAtEof(kKey, 3), kArgs, 51, "FINAL_RECHECK_FAILED",
         {seekFoundAtEof("RV04_FINAL_RECHECK", 2)}, Lock::Held, {"COMMIT_OK", "WRITE_ERROR"}, nothingPut},
        {"Rv04After", foundAtEof(kKey, 4), kArgs, 61, "POST_WRITE_VERIFY_FAILED",
         {seekFoundAtEof("RV04_AFTER", 2), "RV04_AFTER_VERIFY=.F.", seekHit("RV06_AFTER", 2), "RV06_AFTER_VERIFY=.T."},
         Lock::Held, {}, written},
        {"Rv06After", foundAtEof(kNumber, 3), kArgs, 61, "POST_WRITE_VERIFY_FAILED",
         {seekHit("RV04_AFTER", 2), "RV04_AFTER_VERIFY=.T.", seekFoundAtEof("RV06_AFTER", 2), "RV06_AFTER_VERIFY=.F."},
         Lock::Held, {}, written},
    };
    return table;
}

class StampScenarioTest : public StampFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(StampScenarioTest, EndsAsExpected) {
    const Scenario& sc = GetParam();
    MemDriver& d = zentest::memDriver();
    sc.setup(d);
    MemTable* table = d.table("rv");
    ASSERT_NE(table, nullptr);

    // What the table looks like when the program closes it the first time.
    struct AtClose {
        bool seen = false;
        bool resultLogged = false;
        size_t locks = 0;
    } atClose;
    // Whether the lock was still held when the restore put its value.
    std::optional<bool> lockedAtRestore;
    {
        MemHook close;
        close.op = "dbCloseArea";
        close.when = MemWhen::Before;
        close.fn = [&atClose, table] {
            atClose.seen = true;
            std::string bytes;
            plat::os::readWholeFile(kLog, bytes);
            atClose.resultLogged = bytes.find("RESULT=") != std::string::npos;
            atClose.locks = table->locks.size();
        };
        d.addHook(close);
        MemHook restore;
        restore.op = "PutValue";
        restore.call = 2;
        restore.when = MemWhen::Before;
        restore.fn = [&lockedAtRestore, table] { lockedAtRestore = table->locks.count(kTargetRec) == 1; };
        d.addHook(restore);
    }

    const int code = run(sc.args);
    EXPECT_EQ(code, sc.exitCode);

    // The log: the three run-start lines, then the run's lines.
    ASSERT_GE(logLines_.size(), 3u);
    EXPECT_EQ(logLines_[0], "");
    EXPECT_EQ(logLines_[1], "V20 START|DATE=20260102|TIME=03:04:05");
    EXPECT_EQ(logLines_[2], "MODE=PRODUCTION_WRITE|TABLE=rv");

    if (sc.status) {
        // The brackets stand empty only for a wrong argument count.
        const bool wrongCount = sc.exitCode == 10;
        const std::string k = wrongCount ? "" : (sc.args.size() > 0 ? sc.args[0] : "");
        const std::string n = wrongCount ? "" : (sc.args.size() > 1 ? sc.args[1] : "");
        const std::string result = std::string("RESULT=") + (sc.exitCode == 0 ? "OK" : "ERROR") + "|STATUS=" +
                                   sc.status + "|EXITCODE=" + std::to_string(sc.exitCode) + "|TRANS_RV=[" + k +
                                   "]|NR_KSEF=[" + n + "]";
        EXPECT_EQ(console_, std::string(plat::kNewLine) + result);
        ASSERT_GE(logLines_.size(), 5u);
        EXPECT_EQ(logLines_[logLines_.size() - 2], result);
        EXPECT_EQ(logLines_.back(), "V20 DONE|DATE=20260102|TIME=03:04:05");
    } else {
        EXPECT_EQ(console_.find("RESULT="), std::string::npos) << console_;
    }

    // The decisive lines, in order.
    size_t at = 0;
    for (const std::string& want : sc.lines) {
        auto it = std::find(logLines_.begin() + static_cast<std::ptrdiff_t>(at), logLines_.end(), want);
        ASSERT_NE(it, logLines_.end()) << "missing (in this order): " << want;
        at = static_cast<size_t>(it - logLines_.begin()) + 1;
    }
    for (const std::string& prefix : sc.absent) {
        for (const std::string& line : logLines_) {
            EXPECT_NE(line.rfind(prefix, 0), 0u) << "unexpected line: " << line;
        }
    }

    // The journal: lock, unlock and close in the right order.
    const int lockAt = indexOf(d, "dbLock");
    const int unlockAt = indexOf(d, "dbUnlock");
    const int closeAt = indexOf(d, "dbCloseArea");
    switch (sc.lock) {
    case Lock::None:
        EXPECT_EQ(d.count("dbLock"), 0);
        break;
    case Lock::Refused:
        EXPECT_EQ(d.count("dbLock"), 1);
        EXPECT_EQ(d.count("dbUnlock"), 0) << "no unlock after a refused lock";
        break;
    case Lock::Held:
        EXPECT_EQ(d.count("dbLock"), 1);
        ASSERT_GE(unlockAt, 0);
        EXPECT_LT(lockAt, unlockAt);
        EXPECT_LT(unlockAt, closeAt) << "unlock before close";
        EXPECT_EQ(atClose.locks, 0u);
        if (d.count("PutValue") >= 2) {
            // The restore ran before the unlock, while the lock was held.
            ASSERT_TRUE(lockedAtRestore.has_value());
            EXPECT_TRUE(*lockedAtRestore);
            const int restoreAt = [&] {
                int first = indexOf(d, "PutValue");
                return indexOf(d, "PutValue", first + 1);
            }();
            EXPECT_LT(restoreAt, unlockAt);
        }
        break;
    case Lock::Raised:
        EXPECT_EQ(d.count("dbLock"), 1);
        break;
    }
    const bool opened = std::any_of(d.journal().begin(), d.journal().end(),
                                    [](const zentest::MemJournalEntry& e) { return e.op == "dbOpenArea" && e.status == 0; });
    if (sc.exitCode >= 10 && sc.exitCode <= 12) {
        EXPECT_EQ(d.count("dbOpenArea"), 0);
    }
    if (sc.status && opened) {
        // Every road after the open closes the table before the report.
        EXPECT_TRUE(atClose.seen);
        EXPECT_FALSE(atClose.resultLogged) << "the table is closed before FINISH";
    }
    if (sc.check) {
        sc.check(d, *table);
    }
}

INSTANTIATE_TEST_SUITE_P(Stamp, StampScenarioTest, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(FoundAtEndOfFile, StampScenarioTest, ::testing::ValuesIn(endOfFileScenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A carriage return or a line feed in an argument: refused, and the lines
// that show the arguments (written before the checks) and the RESULT line
// stay whole, with the byte shown as \r or \n. A backslash is shown
// doubled, so an argument cannot fake a shown line break; it still passes.
struct ArgumentRow {
    const char* name;
    std::string key;
    std::string number;
    int exitCode;
    std::string status;
    std::string shownKey;    // inside the brackets of ARG_TRANS_RV and RESULT
    std::string shownNumber; // inside the brackets of ARG_NR_KSEF and RESULT
};

void PrintTo(const ArgumentRow& row, std::ostream* os) { *os << row.name; }

// 35 bytes: the start of kNumber, then a forged RESULT line.
const std::string kForgingNumber = kNumber.substr(0, 20) + "\r\nRESULT=OK|STA";
const std::string kBackslashNumber = kNumber.substr(0, 10) + "\\n" + kNumber.substr(12);
// 35 bytes each: a number that would close its brackets and add an item,
// and one that would clear a terminal's screen.
const std::string kItemNumber = kNumber.substr(0, 20) + "]|RESULT=OK[XYZ";
const std::string kEscapeNumber = kNumber.substr(0, 31) + "\x1B[2J";

const std::vector<ArgumentRow>& argumentRows() {
    static const std::vector<ArgumentRow> rows = {
        {"KeyWithLineFeed", "12345\n7890", kNumber, 11, "INVALID_TRANS_RV", "12345\\n7890", kNumber},
        {"KeyEndingInCarriageReturn", "123456789\r", kNumber, 11, "INVALID_TRANS_RV", "123456789\\r", kNumber},
        {"NumberForgingAResultLine", kKey, kForgingNumber, 12, "INVALID_NR_KSEF", kKey,
         kNumber.substr(0, 20) + "\\r\\nRESULT=OK\\x7CSTA"},
        {"NumberWithCarriageReturnInside", kKey, kNumber.substr(0, 10) + "\r" + kNumber.substr(11), 12,
         "INVALID_NR_KSEF", kKey, kNumber.substr(0, 10) + "\\r" + kNumber.substr(11)},
        // Trimming would take the first byte off: the number could be written
        // but never read back as itself.
        {"NumberWithLeadingTab", kKey, "\t" + kNumber.substr(1), 12, "INVALID_NR_KSEF", kKey, "\\t" + kNumber.substr(1)},
        {"NumberWithLeadingLineFeed", kKey, "\n" + kNumber.substr(1), 12, "INVALID_NR_KSEF", kKey,
         "\\n" + kNumber.substr(1)},
        // A backslash and an n are two ordinary bytes: written as they are,
        // shown with the backslash doubled.
        {"NumberWithBackslash", kKey, kBackslashNumber, 0, "WRITTEN", kKey,
         kNumber.substr(0, 10) + "\\\\n" + kNumber.substr(12)},
        // Tabs and any other bytes but the blank pass the argument check.
        {"NumberWithTabInside", kKey, kNumber.substr(0, 10) + "\t" + kNumber.substr(11), 0, "WRITTEN", kKey,
         kNumber.substr(0, 10) + "\\t" + kNumber.substr(11)},
        // Control bytes and the bytes that end a value or begin an item
        // pass the checks (only the blank and line breaks are refused) and
        // are written, but every line shows them in hexadecimal: no item
        // can be added to the RESULT line, no terminal sequence reaches the
        // console.
        {"NumberAddingAResultItem", kKey, kItemNumber, 0, "WRITTEN", kKey,
         kNumber.substr(0, 20) + "\\x5D\\x7CRESULT=OK[XYZ"},
        {"NumberWithEscapeSequence", kKey, kEscapeNumber, 0, "WRITTEN", kKey,
         kNumber.substr(0, 31) + "\\x1B[2J"},
        {"NumberWithBellAndDelete", kKey, kNumber.substr(0, 33) + "\a\x7F", 0, "WRITTEN", kKey,
         kNumber.substr(0, 33) + "\\x07\\x7F"},
        {"KeyWithBarAndBracket", "12|45]7890", kNumber, 30, "TARGET_NOT_FOUND", "12\\x7C45\\x5D7890", kNumber},
    };
    return rows;
}

class StampArgumentTest : public StampFixture, public ::testing::WithParamInterface<ArgumentRow> {};

TEST_P(StampArgumentTest, LinesStayWhole) {
    const ArgumentRow& row = GetParam();
    standardTable();
    ASSERT_EQ(row.key.size(), 10u);
    ASSERT_EQ(row.number.size(), 35u);
    EXPECT_EQ(run({row.key, row.number}), row.exitCode);

    const std::string result = std::string("RESULT=") + (row.exitCode == 0 ? "OK" : "ERROR") + "|STATUS=" + row.status +
                               "|EXITCODE=" + std::to_string(row.exitCode) + "|TRANS_RV=[" + row.shownKey +
                               "]|NR_KSEF=[" + row.shownNumber + "]";
    EXPECT_EQ(console_, std::string(plat::kNewLine) + result);
    ASSERT_GE(logLines_.size(), 8u);
    EXPECT_EQ(logLines_[3], "ARG_TRANS_RV=[" + row.shownKey + "]|LEN=10");
    EXPECT_EQ(logLines_[4], "ARG_NR_KSEF=[" + row.shownNumber + "]|LEN=35");
    EXPECT_EQ(logLines_[5], "WRITE_PERFORMED=.F.");
    EXPECT_EQ(logLines_[logLines_.size() - 2], result);
    EXPECT_EQ(logLines_.back(), "V20 DONE|DATE=20260102|TIME=03:04:05");
    int resultLines = 0;
    for (const std::string& line : logLines_) {
        resultLines += line.rfind("RESULT=", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(resultLines, 1) << "no line but the program's own begins with RESULT=";
    // A script that splits the console line on '|' finds exactly the
    // program's five items, in order.
    std::vector<std::string> items;
    for (size_t from = plat::kNewLine.size(), bar; from <= console_.size(); from = bar + 1) {
        bar = console_.find('|', from);
        if (bar == std::string::npos) bar = console_.size();
        items.push_back(console_.substr(from, bar - from));
    }
    ASSERT_EQ(items.size(), 5u) << console_;
    const char* keys[] = {"RESULT=", "STATUS=", "EXITCODE=", "TRANS_RV=[", "NR_KSEF=["};
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].rfind(keys[i], 0), 0u) << items[i];
    for (const char c : console_.substr(plat::kNewLine.size()))
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "a control byte reached the console";

    MemDriver& d = zentest::memDriver();
    if (row.exitCode == 0) {
        expectTargetNumber(*d.table("rv"), row.number);
    } else if (row.exitCode <= 12) {
        EXPECT_EQ(d.count("dbOpenArea"), 0) << "refused before the table is opened";
    }
}

INSTANTIATE_TEST_SUITE_P(Stamp, StampArgumentTest, ::testing::ValuesIn(argumentRows()),
                         [](const ::testing::TestParamInfo<ArgumentRow>& info) { return std::string(info.param.name); });

// The whole log of the main road, line by line.
TEST_F(StampFixture, WrittenRunLogsEveryStep) {
    standardTable();
    ASSERT_EQ(run({kKey, kNumber}), 0);
    const std::string blanks35(35, ' ');
    const std::vector<std::string> want{
        "",
        "V20 START|DATE=20260102|TIME=03:04:05",
        "MODE=PRODUCTION_WRITE|TABLE=rv",
        "ARG_TRANS_RV=[1234567890]|LEN=10",
        "ARG_NR_KSEF=[" + kNumber + "]|LEN=35",
        "WRITE_PERFORMED=.F.",
        "TABLE_OPEN_OK|RECORDS=3|NR_KSEF_POS=2|NR_KSEF_LEN=35",
        kFocusRv04,
        seekHit("RV04_TARGET", 2),
        targetBefore(""),
        kFocusRv06,
        seekMiss("RV06_UNIQUENESS"),
        kFocusRv04,
        seekHit("RV04_RECHECK", 2),
        "RLOCK=.T.|RECNO=2",
        kFocusRv06,
        seekMiss("RV06_UNIQUENESS_UNDER_LOCK"),
        kFocusRv04,
        seekHit("RV04_FINAL_RECHECK", 2),
        "COMMIT_OK|WRITE_PERFORMED=.T.",
        kFocusRv04,
        seekHit("RV04_AFTER", 2),
        "RV04_AFTER_VERIFY=.T.",
        kFocusRv06,
        seekHit("RV06_AFTER", 2),
        "RV06_AFTER_VERIFY=.T.",
        "RESULT=OK|STATUS=WRITTEN|EXITCODE=0|TRANS_RV=[1234567890]|NR_KSEF=[" + kNumber + "]",
        "V20 DONE|DATE=20260102|TIME=03:04:05",
    };
    EXPECT_EQ(logLines_, want);
}

// A wrong argument count logs only the run-start lines and the report.
TEST_F(StampFixture, WrongArgumentCountLogsOnlyStartAndReport) {
    standardTable();
    ASSERT_EQ(run({}), 10);
    const std::vector<std::string> want{
        "",
        "V20 START|DATE=20260102|TIME=03:04:05",
        "MODE=PRODUCTION_WRITE|TABLE=rv",
        "RESULT=ERROR|STATUS=INVALID_ARGUMENT_COUNT|EXITCODE=10|TRANS_RV=[]|NR_KSEF=[]",
        "V20 DONE|DATE=20260102|TIME=03:04:05",
    };
    EXPECT_EQ(logLines_, want);
}

// The date and the time of a line are one reading of the clock: a clock
// that moves on at every reading across midnight never gives a line one
// day's date with the next day's time.
TEST_F(StampFixture, DateAndTimeOfALineAreOneMoment) {
    const std::vector<plat::LocalTime> readings{{2026, 1, 2, 23, 59, 59}, {2026, 1, 3, 0, 0, 0}};
    auto next = std::make_shared<size_t>(0);
    clock_ = [readings, next] { return readings[std::min((*next)++, readings.size() - 1)]; };
    standardTable();
    ASSERT_EQ(run({}), 10);
    ASSERT_EQ(logLines_.size(), 5u);
    EXPECT_EQ(logLines_[1], "V20 START|DATE=20260102|TIME=23:59:59");
    EXPECT_EQ(logLines_[4], "V20 DONE|DATE=20260103|TIME=00:00:00");
}

// A key with a tab inside passes the argument check.
TEST_F(StampFixture, KeyWithTabIsAccepted) {
    const std::string key = "12345\t7890";
    standardTable().set(kTargetRec, "TRANS_RV", text(key));
    EXPECT_EQ(run({key, kNumber}), 0);
    EXPECT_EQ(zentest::memDriver().table("rv")->text(kTargetRec, "NR_KSEF"), kNumber);
}

// A log that cannot be written changes nothing else: the run writes, and
// the console and the exit code still report it.
TEST_F(StampFixture, RunWithoutAWritableLogEndsAsOtherwise) {
    ASSERT_TRUE(std::filesystem::create_directory(kLog)); // no file can be opened under this name
    standardTable();
    EXPECT_EQ(run({kKey, kNumber}), 0);
    EXPECT_EQ(console_, std::string(plat::kNewLine) + "RESULT=OK|STATUS=WRITTEN|EXITCODE=0|TRANS_RV=[1234567890]|NR_KSEF=[" +
                            kNumber + "]");
    EXPECT_TRUE(std::filesystem::is_directory(kLog));
    EXPECT_EQ(zentest::memDriver().table("rv")->text(kTargetRec, "NR_KSEF"), kNumber);
}

// Two runs append to one log; a log that existed before keeps its bytes.
TEST_F(StampFixture, RunsAppendToOneLog) {
    ASSERT_TRUE(plat::os::writeFileAtomic(kLog, "EARLIER LINE\r\n"));
    standardTable();
    ASSERT_EQ(run({kKey, kNumber}), 0);
    const size_t firstRun = logLines_.size() - 1;
    ASSERT_EQ(run({kKey, kNumber}), 0); // the second run finds the number set
    ASSERT_GT(logLines_.size(), firstRun + 1);
    EXPECT_EQ(logLines_[0], "EARLIER LINE");
    EXPECT_EQ(logLines_[1], "");
    EXPECT_EQ(logLines_[firstRun], "V20 DONE|DATE=20260102|TIME=03:04:05");
    // The second run starts with its empty line right after the first one's end.
    EXPECT_EQ(logLines_[firstRun + 1], "");
    EXPECT_EQ(logLines_[firstRun + 2], "V20 START|DATE=20260102|TIME=03:04:05");
    EXPECT_EQ(logLines_[logLines_.size() - 2],
              "RESULT=OK|STATUS=ALREADY_SET|EXITCODE=0|TRANS_RV=[1234567890]|NR_KSEF=[" + kNumber + "]");
}

} // namespace
} // namespace stamptest
