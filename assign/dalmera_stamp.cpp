// The main procedure DALMERA_STAMP and the module table: see dalmera_stamp.h.
//
// Release order, on every road after the open: the record lock (when
// held), then the table, then the report (FINISH), after which the
// procedure returns at once. Before the open succeeded nothing is held.
#include "assign/dalmera_stamp.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "assign/guarded_step.h"
#include "assign/stamp_log.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/item.h"
#include "platform/strfuncs.h"

namespace stamp {

namespace {

constexpr int kArgumentCount = 2;
constexpr int64_t kTransKeyLength = 10;
constexpr int64_t kKsefNumberLength = 35;
constexpr std::string_view kBlank = " ";

constexpr std::string_view kDriver = "ZENCDX";
constexpr std::string_view kTable = "rv";
constexpr std::string_view kAlias = "ZENKSEF";
constexpr std::string_view kFieldTransRv = "TRANS_RV";
constexpr std::string_view kFieldNrKsef = "NR_KSEF";
constexpr std::string_view kFieldNrZew = "NR_ZEW";
constexpr std::string_view kOrderByKey = "RV04";
constexpr std::string_view kOrderByNumber = "RV06";

// Row layout of DBSTRUCT: {name, type, len, dec}; the length is element 3.
constexpr size_t kStructLenIndex = 2;

constexpr int kExitOk = 0;
constexpr int kExitArgumentCount = 10;
constexpr int kExitTransKey = 11;
constexpr int kExitKsefNumber = 12;
constexpr int kExitTable = 20;
constexpr int kExitStructure = 21;
constexpr int kExitTargetNotFound = 30;
constexpr int kExitTargetKeyMismatch = 31;
constexpr int kExitTargetDeleted = 32;
constexpr int kExitDifferentNumber = 33;
constexpr int kExitOrderRv04 = 40;
constexpr int kExitOrderRv06 = 41;
constexpr int kExitDuplicate = 42;
constexpr int kExitLock = 50;
constexpr int kExitRecheck = 51;
constexpr int kExitWrite = 60;
constexpr int kExitVerify = 61;

// A carriage return or a line feed: refused in the key and the number, so
// that neither reaches the table or splits a line of the log or console.
bool holdsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// One run of the procedure: the working values and the release steps.
class StampRun {
public:
    void run(const plat::Frame& frame);

private:
    void log(std::string_view line) const { logLine(file_, line); }
    // FINISH with "OK" for code 0, "ERROR" otherwise.
    void finishWith(int code, std::string_view status) const {
        finish(file_, code, code == kExitOk ? "OK" : "ERROR", status, transKey_, ksefNumber_);
    }
    void close() const { plat::DBCLOSEAREA(); }
    void closeAndFinish(int code, std::string_view status) const {
        close();
        finishWith(code, status);
    }
    void unlockCloseAndFinish(int code, std::string_view status) const {
        plat::DBUNLOCK();
        closeAndFinish(code, status);
    }

    std::string keyPadded() const { return plat::PADR(transKey_, kTransKeyLength); }
    std::string numberPadded() const { return plat::PADR(ksefNumber_, nrKsefLen_); }
    // The current row is the target and holds the key and this very number
    // (exact comparisons, in this order, stopping at the first false).
    bool rowConfirmed() const {
        return plat::RECNO() == target_ && plat::ALLTRIM(fieldTextAt(transRvPos_)) == transKey_ &&
               plat::ALLTRIM(fieldTextAt(nrKsefPos_)) == ksefNumber_;
    }
    // The trimmed TRANS_RV is not exactly the key. Exact, not the platform's
    // non-exact comparison: in a TRANS_RV field wider than the key, a row
    // whose key only begins with ours belongs to another transaction and
    // must never be locked or written.
    bool transRvDiffers() const { return plat::ALLTRIM(fieldTextAt(transRvPos_)) != transKey_; }
    // The row found through RV06 (the other holder of the number).
    std::string otherRowItems() const {
        return "|RECNO=" + integerText(plat::RECNO()) + "|TRANS_RV=[" + lineSafeText(fieldTextAt(transRvPos_)) + "]";
    }

    bool checkArguments(const plat::Frame& frame);
    bool openTable();
    bool findTarget();
    void confirmAlreadySet();
    bool checksBeforeLock();
    bool lockAndRecheck();
    bool write();
    void verify();

    const std::string file_{kLogFileName};
    std::string transKey_;
    std::string ksefNumber_;
    // Field positions, looked up once the table is open: the structure of
    // an open area does not change, and every field read uses them.
    uint16_t nrKsefPos_ = 0;
    uint16_t transRvPos_ = 0;
    uint16_t nrZewPos_ = 0;
    int64_t nrKsefLen_ = 0;
    uint32_t target_ = 0;
    std::string currentNumber_; // NR_KSEF as read before the lock, trimmed
    std::string rawValue_;      // the same, untrimmed: what a failed write puts back
};

void StampRun::run(const plat::Frame& frame) {
    log("");
    log("V20 START" + dateTimeItems());
    log("MODE=PRODUCTION_WRITE|TABLE=" + std::string(kTable));

    if (!checkArguments(frame) || !openTable() || !findTarget()) {
        return;
    }
    if (currentNumber_ == ksefNumber_) {
        confirmAlreadySet();
        return;
    }
    if (!checksBeforeLock() || !lockAndRecheck() || !write()) {
        return;
    }
    verify();
}

bool StampRun::checkArguments(const plat::Frame& frame) {
    if (frame.count() != kArgumentCount) {
        finishWith(kExitArgumentCount, "INVALID_ARGUMENT_COUNT");
        return false;
    }
    // By raw position: a "//" switch in front is taken as an argument here.
    transKey_ = plat::commandArg(1);
    ksefNumber_ = plat::commandArg(2);
    // Logged before the checks, in their line-safe form (see stamp_log.h).
    log("ARG_TRANS_RV=[" + lineSafeText(transKey_) + "]|LEN=" + integerText(plat::LEN(transKey_)));
    log("ARG_NR_KSEF=[" + lineSafeText(ksefNumber_) + "]|LEN=" + integerText(plat::LEN(ksefNumber_)));
    log("WRITE_PERFORMED=.F.");

    if (plat::LEN(transKey_) != kTransKeyLength || plat::AT(kBlank, transKey_) > 0 || holdsLineBreak(transKey_)) {
        finishWith(kExitTransKey, "INVALID_TRANS_RV");
        return false;
    }
    // A number that trimming would change (a leading tab, for one) could be
    // written but never read back as itself: every later run would find it
    // different and refuse, so it is refused before anything is written.
    if (plat::LEN(ksefNumber_) != kKsefNumberLength || plat::AT(kBlank, ksefNumber_) > 0 ||
        holdsLineBreak(ksefNumber_) || plat::ALLTRIM(ksefNumber_) != ksefNumber_) {
        finishWith(kExitKsefNumber, "INVALID_NR_KSEF");
        return false;
    }
    return true;
}

bool StampRun::openTable() {
    plat::Item error;
    if (guardedStep([] { plat::DBUSEAREA(true, kDriver, kTable, kAlias, true, false); }, error)) {
        logErrorObject(file_, "TABLE_OPEN_ERROR", error);
        finishWith(kExitTable, "TABLE_OPEN_ERROR");
        return false;
    }
    // A refused open (or one without a session) raises nothing and leaves
    // no area under the alias.
    if (plat::SELECT(kAlias) == 0) {
        finishWith(kExitTable, "TABLE_NOT_OPENED");
        return false;
    }
    plat::DBSELECTAREA(kAlias);
    const plat::Item structure = plat::DBSTRUCT();
    nrKsefPos_ = plat::FIELDPOS(kFieldNrKsef);
    transRvPos_ = nrKsefPos_ != 0 ? plat::FIELDPOS(kFieldTransRv) : 0;
    if (nrKsefPos_ == 0 || transRvPos_ == 0) {
        closeAndFinish(kExitStructure, "REQUIRED_FIELD_MISSING");
        return false;
    }
    nrZewPos_ = plat::FIELDPOS(kFieldNrZew); // 0 when the table has none
    nrKsefLen_ = 0;
    if (const auto rows = structure.asArray(); rows && nrKsefPos_ <= rows->size()) {
        if (const auto row = (*rows)[nrKsefPos_ - 1].asArray(); row && kStructLenIndex < row->size()) {
            nrKsefLen_ = (*row)[kStructLenIndex].asInt();
        }
    }
    if (nrKsefLen_ != kKsefNumberLength) {
        log("UNEXPECTED_NR_KSEF_LENGTH=" + integerText(nrKsefLen_));
        closeAndFinish(kExitStructure, "UNEXPECTED_STRUCTURE");
        return false;
    }
    log("TABLE_OPEN_OK|RECORDS=" + integerText(plat::LASTREC()) + "|NR_KSEF_POS=" + integerText(nrKsefPos_) +
        "|NR_KSEF_LEN=" + integerText(nrKsefLen_));
    return true;
}

bool StampRun::findTarget() {
    if (!focusOrder(file_, kOrderByKey)) {
        closeAndFinish(kExitOrderRv04, "ORDER_RV04_ERROR");
        return false;
    }
    if (!safeSeek(file_, keyPadded(), "RV04_TARGET") || plat::EOF_()) {
        closeAndFinish(kExitTargetNotFound, "TARGET_NOT_FOUND");
        return false;
    }
    if (transRvDiffers()) {
        closeAndFinish(kExitTargetKeyMismatch, "TARGET_KEY_MISMATCH");
        return false;
    }
    target_ = plat::RECNO();
    rawValue_ = fieldTextAt(nrKsefPos_);
    currentNumber_ = plat::ALLTRIM(rawValue_);
    log("TARGET_BEFORE|RECNO=" + integerText(plat::RECNO()) + "|DELETED=" + logical(plat::DELETED()) +
        "|TRANS_RV=[" + lineSafeText(fieldTextAt(transRvPos_)) + "]|NR_ZEW=[" + lineSafeText(fieldTextAt(nrZewPos_)) +
        "]|CURRENT_NR_KSEF=[" + lineSafeText(currentNumber_) + "]");
    if (plat::DELETED()) {
        closeAndFinish(kExitTargetDeleted, "TARGET_DELETED");
        return false;
    }
    return true;
}

void StampRun::confirmAlreadySet() {
    // The row already holds this number: confirm it through RV06 and end
    // without a lock and without writing anything.
    if (!focusOrder(file_, kOrderByNumber)) {
        closeAndFinish(kExitOrderRv06, "ORDER_RV06_ERROR");
        return;
    }
    bool confirmed = safeSeek(file_, numberPadded(), "RV06_IDEMPOTENT") && !plat::EOF_();
    if (confirmed) {
        confirmed = rowConfirmed();
    }
    if (confirmed) {
        closeAndFinish(kExitOk, "ALREADY_SET");
    } else {
        closeAndFinish(kExitVerify, "IDEMPOTENT_RV06_VERIFY_FAILED");
    }
}

bool StampRun::checksBeforeLock() {
    if (!plat::EMPTY(currentNumber_)) {
        log("REFUSED_EXISTING_NR_KSEF=[" + lineSafeText(currentNumber_) + "]");
        closeAndFinish(kExitDifferentNumber, "DIFFERENT_NR_KSEF_PRESENT");
        return false;
    }
    if (!focusOrder(file_, kOrderByNumber)) {
        closeAndFinish(kExitOrderRv06, "ORDER_RV06_ERROR");
        return false;
    }
    if (safeSeek(file_, numberPadded(), "RV06_UNIQUENESS") && !plat::EOF_()) {
        log("DUPLICATE" + otherRowItems());
        closeAndFinish(kExitDuplicate, "DUPLICATE_NR_KSEF");
        return false;
    }
    if (!focusOrder(file_, kOrderByKey)) {
        closeAndFinish(kExitOrderRv04, "ORDER_RV04_ERROR");
        return false;
    }
    if (!safeSeek(file_, keyPadded(), "RV04_RECHECK") || plat::EOF_()) {
        closeAndFinish(kExitRecheck, "TARGET_LOST_BEFORE_LOCK");
        return false;
    }
    return true;
}

bool StampRun::lockAndRecheck() {
    // One attempt, not guarded: an error of the lock itself reaches the
    // default handler.
    const bool locked = plat::RLOCK();
    log("RLOCK=" + logical(locked) + "|RECNO=" + integerText(plat::RECNO()));
    if (!locked) {
        closeAndFinish(kExitLock, "LOCK_FAILED");
        return false;
    }
    // Everything tested before the lock is tested again under it.
    if (plat::RECNO() != target_ || transRvDiffers() || !plat::EMPTY(plat::ALLTRIM(fieldTextAt(nrKsefPos_))) ||
        plat::DELETED()) {
        unlockCloseAndFinish(kExitRecheck, "RECHECK_UNDER_LOCK_FAILED");
        return false;
    }
    if (!focusOrder(file_, kOrderByNumber)) {
        unlockCloseAndFinish(kExitOrderRv06, "ORDER_RV06_ERROR_UNDER_LOCK");
        return false;
    }
    if (safeSeek(file_, numberPadded(), "RV06_UNIQUENESS_UNDER_LOCK") && !plat::EOF_()) {
        log("DUPLICATE_UNDER_LOCK" + otherRowItems());
        unlockCloseAndFinish(kExitDuplicate, "DUPLICATE_NR_KSEF_UNDER_LOCK");
        return false;
    }
    const bool finalOk = focusOrder(file_, kOrderByKey) && safeSeek(file_, keyPadded(), "RV04_FINAL_RECHECK") &&
                         !plat::EOF_() && plat::RECNO() == target_ &&
                         plat::EMPTY(plat::ALLTRIM(fieldTextAt(nrKsefPos_)));
    if (!finalOk) {
        unlockCloseAndFinish(kExitRecheck, "FINAL_RECHECK_FAILED");
        return false;
    }
    return true;
}

bool StampRun::write() {
    const plat::Item newValue = plat::Item::string(numberPadded());
    plat::Item writeError;
    const bool writeFailed = guardedStep(
        [&] {
            plat::FIELDPUT(nrKsefPos_, newValue);
            plat::DBCOMMIT();
        },
        writeError);
    if (writeFailed) {
        // Put the value read before the lock back, while the lock is held.
        log("WRITE_ERROR_RESTORE_ATTEMPT");
        logErrorObject(file_, "WRITE_ERROR", writeError);
        const plat::Item previous = plat::Item::string(rawValue_);
        plat::Item restoreError;
        bool restorePut = false;
        const bool restoreFailed = guardedStep(
            [&] {
                restorePut = !plat::FIELDPUT(nrKsefPos_, previous).isNil();
                plat::DBCOMMIT();
            },
            restoreError);
        // Success only when the restore reached the server: after a lost
        // connection the client has released the work area, so the put
        // finds no record and the commit nothing to send, and neither
        // raises an error.
        const bool restored = !restoreFailed && restorePut && plat::SELECT(kAlias) != 0;
        log("RESTORE_SUCCESS=" + logical(restored));
        if (!restored) {
            logErrorObject(file_, "RESTORE_ERROR", restoreError);
        }
        // A restore the server refused leaves the change unsent; the unlock
        // and the close would send it again and their error would end the
        // run without its report. It is dropped: the row keeps what the
        // server holds.
        plat::DBDROPCHANGES();
        unlockCloseAndFinish(kExitWrite, "WRITE_FAILED");
        return false;
    }
    // The lock is released before the read-back.
    plat::DBUNLOCK();
    log("COMMIT_OK|WRITE_PERFORMED=.T.");
    return true;
}

void StampRun::verify() {
    bool rv04 = focusOrder(file_, kOrderByKey) && safeSeek(file_, keyPadded(), "RV04_AFTER") && !plat::EOF_();
    if (rv04) {
        rv04 = rowConfirmed();
    }
    log("RV04_AFTER_VERIFY=" + logical(rv04));
    bool rv06 =
        focusOrder(file_, kOrderByNumber) && safeSeek(file_, numberPadded(), "RV06_AFTER") && !plat::EOF_();
    if (rv06) {
        rv06 = rowConfirmed();
    }
    log("RV06_AFTER_VERIFY=" + logical(rv06));
    if (rv04 && rv06) {
        closeAndFinish(kExitOk, "WRITTEN");
    } else {
        closeAndFinish(kExitVerify, "POST_WRITE_VERIFY_FAILED");
    }
}

// --- The module's other procedures, called by position ------------------

std::string textArg(const plat::Frame& frame, int position) { return frame.arg(position).asString(); }

void procFocusOrder(plat::Frame& frame) {
    frame.ret(plat::Item::logical(focusOrder(textArg(frame, 1), textArg(frame, 2))));
}

void procSafeSeek(plat::Frame& frame) {
    frame.ret(plat::Item::logical(safeSeek(textArg(frame, 1), textArg(frame, 2), textArg(frame, 3))));
}

void procLogLine(plat::Frame& frame) { logLine(textArg(frame, 1), textArg(frame, 2)); }

void procFieldText(plat::Frame& frame) { frame.ret(plat::Item::string(fieldText(textArg(frame, 1)))); }

void procLogErrorObject(plat::Frame& frame) { logErrorObject(textArg(frame, 1), textArg(frame, 2), frame.arg(3)); }

void procFinish(plat::Frame& frame) {
    finish(textArg(frame, 1), static_cast<int>(frame.arg(2).asInt()), textArg(frame, 3), textArg(frame, 4),
           textArg(frame, 5), textArg(frame, 6));
}

} // namespace

void DALMERA_STAMP(plat::Frame& frame) {
    StampRun run;
    run.run(frame);
}

} // namespace stamp

const plat::Module& dalmeraStampModule() {
    static const plat::Module module{
        "DALMERA_STAMP",
        {
            {"DALMERA_STAMP", &stamp::DALMERA_STAMP, plat::kSymPublic | plat::kSymFirst},
            {"FOCUSORDER", &stamp::procFocusOrder, 0},
            {"SAFESEEK", &stamp::procSafeSeek, 0},
            {"LOGLINE", &stamp::procLogLine, 0},
            {"FIELDTEXT", &stamp::procFieldText, 0},
            {"LOGERROROBJECT", &stamp::procLogErrorObject, 0},
            {"FINISH", &stamp::procFinish, 0},
        },
    };
    return module;
}
