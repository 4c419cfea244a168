// The transaction requests of one session of the local server: begin,
// commit, rollback and the automatic mode.
//
// A transaction is a real SQLite transaction on a connection of the
// session's own (Store::openSessionConnection), begun with BEGIN IMMEDIATE
// so that it holds the file's write lock from its start: while it is open
// every request of the session runs on that connection (see dispatch) and
// sees the session's own changes; the other sessions, on the shared
// connection, read the rows as last committed and their writes are
// refused until it ends. A second session's begin is refused the same way.
// The begin's time-out is not used: nothing waits for the lock. A session
// that ends with its transaction open has it rolled back.
//
// A refused begin, commit or rollback is answered with RSP_OK, resultA 1
// and the reason at byte 22, as the client reads them. In the automatic
// mode (REQ_TRX_MODE with requestFlags 1) a new transaction begins as soon
// as the last one is committed or rolled back; when it cannot, the commit
// or rollback is answered the same way, its text saying that the end
// itself was done.
#include "devserver/session.h"

namespace devsrv {

namespace {
constexpr int32_t kTransactionRefused = 1;
constexpr uint16_t kModeOn = 0x0001;
} // namespace

Bytes SessionHandler::transactionReply(const Request& req, const std::string& failure) const {
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    if (!failure.empty()) {
        out.setI32(zen::kOffResultA, kTransactionRefused);
        out.appendText(failure, zen::kServerTextMax);
    }
    return out.finish();
}

std::string SessionHandler::beginTransaction() {
    if (!txnConnection_) {
        Status opened = ctx_.store().openSessionConnection(txnConnection_);
        if (!opened)
            return opened.message();
    }
    Status begun = ctx_.store().execOnSession(*txnConnection_, "BEGIN IMMEDIATE;");
    if (!begun)
        return begun.message();
    inTransaction_ = true;
    return std::string();
}

std::string SessionHandler::endTransaction(const char* sql) {
    Status ended = ctx_.store().execOnSession(*txnConnection_, sql);
    if (!ended)
        return ended.message();
    inTransaction_ = false;
    if (automaticTransactions_) {
        // The end stands; the client learns that no transaction follows
        // it from the refusal's text.
        const std::string failure = beginTransaction();
        if (!failure.empty()) {
            log("the automatic mode could not begin the next transaction: " + failure);
            return std::string(sql[0] == 'C' ? "committed" : "rolled back") +
                   ", but the automatic mode could not begin the next transaction: " + failure;
        }
    }
    return std::string();
}

Bytes SessionHandler::handleTrxBegin(const Request& req) {
    if (inTransaction_) {
        // The automatic mode keeps one open: the client's begin finds it.
        return transactionReply(req, automaticTransactions_ ? std::string() : "A transaction is open already");
    }
    const std::string failure = beginTransaction();
    log(failure.empty() ? "transaction begun" : "transaction refused: " + failure);
    return transactionReply(req, failure);
}

Bytes SessionHandler::handleTrxCommit(const Request& req) {
    if (!inTransaction_)
        return transactionReply(req, "No transaction is open");
    const std::string failure = endTransaction("COMMIT;");
    log(failure.empty() ? "transaction committed" : "commit refused: " + failure);
    return transactionReply(req, failure);
}

Bytes SessionHandler::handleTrxRollback(const Request& req) {
    if (!inTransaction_)
        return transactionReply(req, "No transaction is open");
    const std::string failure = endTransaction("ROLLBACK;");
    log(failure.empty() ? "transaction rolled back" : "rollback refused: " + failure);
    return transactionReply(req, failure);
}

Bytes SessionHandler::handleTrxMode(const Request& req) {
    automaticTransactions_ = (req.flags & kModeOn) != 0;
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

} // namespace devsrv
