// The transaction requests of one session of the local server: begin,
// commit, rollback and the automatic mode.
//
// A transaction is a real SQLite transaction on the session's own
// connection (Store::openSessionConnection), begun with BEGIN IMMEDIATE so
// that it holds the file's write lock from its start: every request of the
// session runs on that connection (see dispatch) and sees the session's own
// changes; the other sessions read the rows as last committed and their
// writes are refused, after the connection's bounded busy wait, until it
// ends. A second session's begin is refused the same way. The begin's
// time-out is not used. A session that ends with its transaction open has
// it rolled back.
//
// A commit that SQLite cannot complete ends the transaction too: it is
// rolled back, and the answer says so. The client takes any refused commit
// as the end of its transaction, so nothing of it may stay open here,
// holding the file's lock, or take the session's later writes.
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
    if (!connection_) {
        Status opened = ctx_.store().openSessionConnection(connection_);
        if (!opened)
            return opened.message();
    }
    Status begun = ctx_.store().execOnSession(*connection_, "BEGIN IMMEDIATE;");
    if (!begun)
        return begun.message();
    inTransaction_ = true;
    return std::string();
}

std::string SessionHandler::endTransaction(const char* sql) {
    Status ended = ctx_.store().execOnSession(*connection_, sql);
    std::string failure;
    if (!ended) {
        // Whatever SQLite left open is rolled back: the client holds the
        // transaction for ended, and so does the server.
        failure = ended.message();
        // (Should even that fail, dispatch closes the connection, which
        // rolls back, after this request.)
        if (connection_->inTransaction())
            ctx_.store().execOnSession(*connection_, "ROLLBACK;");
        failure += "; the transaction was rolled back";
    }
    inTransaction_ = false;
    if (automaticTransactions_) {
        // The end stands; the client learns that no transaction follows
        // it from the answer's text.
        const std::string next = beginTransaction();
        if (!next.empty()) {
            log("the automatic mode could not begin the next transaction: " + next);
            const std::string ended =
                failure.empty() ? std::string(sql[0] == 'C' ? "committed" : "rolled back") : failure;
            return ended + ", but the automatic mode could not begin the next transaction: " + next;
        }
    }
    return failure;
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
