// The reply check on replies placed in the reply buffer, and the exchange
// while no session is connected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "session_fixture.h"

namespace zen {
namespace {

using sessiontest::CapturingHandler;

// Counts calls to the clear hook. SetUp and the transaction test's loop set it back to 0, so a
// test reads the number of clears made by one reply.
int gHotCleared = 0;
void countHotClear(ZenWorkArea*) { ++gHotCleared; }

// Runs ChkRspErr with no server at the other end: the fixture marks the session connected by hand,
// writes the bytes of a reply straight into the reply buffer, and then looks at the return value,
// the captured errors and the session fields. The socket stays closed throughout, which the
// wrapper tests below rely on.
class ReplyCheck : public ::testing::Test {
protected:
    void SetUp() override {
        initLibraryLock();
        zen::testing::resetClientForTests();
        ASSERT_EQ(allocCommBuffers(), 0);
        session().connected = true;
        WorkAreaHooks hooks;
        // The table entries are not real work areas, so the hook that would clear a hot flag is
        // replaced by one that counts and never follows the pointer.
        hooks.clearHotFlag = &countHotClear;
        setWorkAreaHooks(hooks);
        // Slots 0 and 4 are not neighbours, so an expected count of 2 also shows that the walk
        // over the table goes past the slots between them.
        session().workAreaTable[0] = fakeArea(); // only its hot flag is touched
        session().workAreaTable[4] = fakeArea();
        gHotCleared = 0;
    }
    void TearDown() override {
        // The fake areas leave the table before the default hooks return and the client is reset,
        // so neither step can meet a pointer that is no real work area.
        session().workAreaTable[0] = nullptr;
        session().workAreaTable[4] = nullptr;
        setWorkAreaHooks(WorkAreaHooks{});
        // Tests change these settings. A failed ASSERT leaves a test body early, but TearDown
        // still runs, so the values cannot leak into the next test.
        zenSettings().setSQLE.store(0);
        zenSettings().trMode.store(0);
        zen::testing::resetClientForTests();
    }
    // Returns the same address on each call, so both slots hold equal pointers. Two clears are
    // told apart by the count, not by the pointer. The storage is static and needs no release.
    static ZenWorkArea* fakeArea() {
        static int storage[2];
        return reinterpret_cast<ZenWorkArea*>(&storage[0]);
    }

    // Places a reply (header with the status word, then the payload) and
    // sets the received length to exactly its size.
    void placeReply(uint16_t status, const std::vector<uint8_t>& payload = {}) {
        CommBuffers& b = commBuffers();
        // Fills the whole buffer with a nonzero byte, so a read past the received length shows up
        // as extra 'Z' characters instead of stopping at a zero by luck.
        std::memset(b.reply.get(), 0x5A, b.size); // whatever the last reply left
        // The length counts the 22-byte header itself: the text "bye" with its NUL gives 22 + 4 =
        // 26.
        const uint32_t length = 22 + static_cast<uint32_t>(payload.size());
        std::memset(b.reply.get(), 0, 22);
        std::memcpy(b.reply.get(), &length, 4);
        // The status word sits at offset 10, low byte first.
        b.reply[10] = static_cast<uint8_t>(status & 0xFF);
        b.reply[11] = static_cast<uint8_t>(status >> 8);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!payload.empty()) {
            std::memcpy(b.reply.get() + 22, payload.data(), payload.size());
        }
        b.replyLength = length;
    }
    // Turns a string into a payload that ends in NUL. The test of unterminated text passes its
    // bytes directly instead.
    static std::vector<uint8_t> text(const std::string& s) {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return v;
    }

    // Being a fixture member, the handler exists before SetUp and outlives TearDown. Tests that
    // place several replies clear its list in between, because the size checks expect exactly one
    // error.
    CapturingHandler errors;
};

TEST_F(ReplyCheck, SuccessRaisesNothing) {
    placeReply(RSP_OK | RSP_FOUND);
    EXPECT_EQ(ChkRspErr(nullptr, 0), 0);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(session().connected);
}

TEST_F(ReplyCheck, ServerFailuresAndTheirTexts) {
    struct Case {
        uint16_t status;
        std::string text;
        const char* subsystem;
        uint16_t subcode;
        const char* description;
    };
    // A text sent by the server fills the parentheses of the 1401 message, and without one the
    // word is "Unknown". For a lost link the text is optional: status RSP_LINK_LOST alone gives
    // the bare sentence, and with "bye" the parentheses are appended. The status 0 row shows that
    // a reply lacking RSP_OK is an error even when no failure bit is set.
    const Case cases[] = {
        {RSP_HAS_TEXT, "table busy", "SRV", 1401, "Server Error (table busy) "},
        {0, "", "SRV", 1401, "Server Error (Unknown) "},
        {RSP_SQL_ERROR | RSP_HAS_TEXT, "ORA-1", "SRV", 1401, "Server Error (ORA-1) "},
        {RSP_LINK_LOST, "", "NET", 1301, "Network connection lost "},
        {RSP_LINK_LOST | RSP_HAS_TEXT, "bye", "NET", 1301, "Network connection lost  (bye) "},
    };
    for (const Case& c : cases) {
        errors.seen.clear();
        // The lost-link rows drop the session, so the flag is set again or the following row would
        // start out disconnected.
        session().connected = true;
        placeReply(c.status, c.text.empty() ? std::vector<uint8_t>{} : text(c.text));
        EXPECT_NE(ChkRspErr(nullptr, 0), 0) << c.description;
        ASSERT_EQ(errors.seen.size(), 1u) << c.description;
        EXPECT_EQ(errors.seen[0]->subsystem, c.subsystem);
        EXPECT_EQ(errors.seen[0]->subCode, c.subcode);
        EXPECT_EQ(errors.seen[0]->description, c.description);
        EXPECT_EQ(errors.seen[0]->operation, "ChkRspErr");
        EXPECT_FALSE(errors.seen[0]->canRetry);
        if (!c.text.empty()) {
            EXPECT_EQ(dynamicMessage(), c.text);
        }
        EXPECT_EQ(session().connected, c.subcode != 1301) << "a lost link drops the session";
    }
}

TEST_F(ReplyCheck, QuietDatabaseErrorsOnlyWhenTheSettingIsOn) {
    // With the setting on, a database error is answered like a success: 0 and no error raised. The
    // same status with the setting off raises 1401.
    zenSettings().setSQLE.store(1);
    placeReply(RSP_SQL_ERROR);
    EXPECT_EQ(ChkRspErr(nullptr, 0), 0);
    EXPECT_TRUE(errors.seen.empty());
    zenSettings().setSQLE.store(0);
    placeReply(RSP_SQL_ERROR);
    EXPECT_NE(ChkRspErr(nullptr, 0), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, 1401);
}

TEST_F(ReplyCheck, ALostLinkIsNeverQuietAndOutranksATransactionEvent) {
    zenSettings().setSQLE.store(1);
    placeReply(RSP_SQL_ERROR | RSP_LINK_LOST);
    EXPECT_NE(ChkRspErr(nullptr, 0), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "NET");
    EXPECT_FALSE(session().connected);

    errors.seen.clear();
    session().connected = true;
    // Without an open transaction the rollback bit would be ignored anyway. Setting the flag makes
    // the two bits compete, and the single NET error shows which one wins.
    session().inTransaction = true;
    placeReply(RSP_TRX_ENDED_ROLLBACK | RSP_LINK_LOST);
    EXPECT_NE(ChkRspErr(nullptr, 0), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "NET");
}

TEST_F(ReplyCheck, TransactionEndedByTheServer) {
    // The first two fields are input, the status word and the value for trMode. The other three
    // are what must hold after the check: transactionState, inTransaction, and whether an error
    // was raised.
    struct Case {
        uint16_t status;
        bool automatic;
        uint16_t state;
        bool stillIn;
        bool raised;
    };
    // The "other" ending gives state 2 and the rollback ending gives state 3. With trMode at 1 the
    // session stays in a transaction after the server ended one. The last row lacks RSP_OK, so it
    // raises 1400, the transaction error, rather than the general 1401.
    const Case cases[] = {
        {RSP_OK | RSP_TRX_ENDED_OTHER, false, 2, false, false},
        {RSP_OK | RSP_TRX_ENDED_ROLLBACK, false, 3, false, false},
        {RSP_OK | RSP_TRX_ENDED_OTHER, true, 2, true, false},
        {RSP_TRX_ENDED_ROLLBACK, false, 3, false, true},
    };
    for (const Case& c : cases) {
        errors.seen.clear();
        gHotCleared = 0;
        session().inTransaction = true;
        // No row expects 9, so a matching state proves that the check wrote it.
        session().transactionState = 9;
        zenSettings().trMode.store(c.automatic ? 1 : 0);
        placeReply(c.status);
        const uint16_t answer = ChkRspErr(nullptr, 0);
        EXPECT_EQ(answer != 0, c.raised);
        EXPECT_EQ(session().transactionState, c.state);
        EXPECT_EQ(session().inTransaction, c.stillIn);
        EXPECT_EQ(gHotCleared, 2) << "both open work areas lose their unsent changes";
        if (c.raised) {
            ASSERT_EQ(errors.seen.size(), 1u);
            EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
            EXPECT_EQ(errors.seen[0]->subCode, 1400);
        } else {
            EXPECT_TRUE(errors.seen.empty());
        }
    }
    // A successful reply that ends the transaction while an area still held
    // unsent changes raises the transaction error: the changes are gone.
    WorkAreaHooks hooks = workAreaHooks();
    // The hooks in force are copied first, so the counting clear hook stays installed while this
    // one is added.
    hooks.isHot = [](ZenWorkArea* area) { return area == session().workAreaTable[4]; };
    setWorkAreaHooks(hooks);
    zenSettings().trMode.store(0);
    for (uint16_t status : {uint16_t(RSP_OK | RSP_TRX_ENDED_OTHER), uint16_t(RSP_OK | RSP_TRX_ENDED_ROLLBACK)}) {
        errors.seen.clear();
        // Each reply in this loop ends the transaction, so it has to be opened again for the next
        // status.
        session().inTransaction = true;
        placeReply(status);
        EXPECT_NE(ChkRspErr(nullptr, 0), 0) << status;
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
        EXPECT_EQ(errors.seen[0]->subCode, 1400);
        EXPECT_FALSE(session().inTransaction);
    }
    // Outside a transaction the bit means nothing.
    errors.seen.clear();
    // inTransaction is false from the last pass and isHot still answers true, so an empty error
    // list shows that the bit was ignored, not that there was nothing to lose.
    placeReply(RSP_OK | RSP_TRX_ENDED_OTHER);
    EXPECT_EQ(ChkRspErr(nullptr, 0), 0);
    EXPECT_TRUE(errors.seen.empty());

    // Inside a transaction, a reply without the bit sets the state to 0.
    session().inTransaction = true;
    session().transactionState = 9;
    placeReply(RSP_OK);
    EXPECT_EQ(ChkRspErr(nullptr, 0), 0);
    EXPECT_EQ(session().transactionState, 0);
}

TEST_F(ReplyCheck, AServerTextIsBoundedByTheReceivedLength) {
    // A text without its NUL at the very end of the reply: the bytes after
    // the received length (0x5A) must not be taken.
    placeReply(RSP_HAS_TEXT, {'a', 'b', 'c'});
    // The received length is 25, so the text must end after offset 24 although no NUL follows
    // there.
    ChkRspErr(nullptr, 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(dynamicMessage(), "abc");
    // At most 250 characters.
    errors.seen.clear();
    // The payload is 301 bytes with its NUL, well inside the received length, so the cut to 250
    // comes from the text limit and not from the end of the reply.
    placeReply(RSP_HAS_TEXT, text(std::string(300, 'x')));
    ChkRspErr(nullptr, 0);
    EXPECT_EQ(dynamicMessage(), std::string(250, 'x'));
}

TEST_F(ReplyCheck, ExchangeWithoutASessionSendsNothingAndRaisesNothing) {
    session().connected = false;
    // A complete header is prepared first, so the refusal can come from nothing but the missing
    // session. Logout gets the same answer as an ordinary request.
    RequestWriter header(msg::kNone);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(ExecCmd(REQ_REC_COUNT, 0, 22, 0), kExecNotConnected);
    EXPECT_EQ(ExecCmd(REQ_LOGOUT, -1, 22, 0), kExecNotConnected);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(ReplyCheck, TheWrappersRefuseSizesAboveTheLimitWithoutTouchingTheSocket) {
    struct Case {
        bool compat;
        bool send;
        uint32_t size;
        const char* operation; // null: accepted (the closed socket then fails)
        const char* detail;
    };
    // The limit depends on qlnComp: 64000 bytes when it is on, 512000 when it is off. The refused
    // rows are one byte above their limit, and 64000 itself passes.
    const Case cases[] = {
        {false, true, 512001, "ZenSecSendMsg", "Network message too large (send)"},
        {true, true, 64001, "ZenSecSendMsg", "Network message too large for Quenlet (send)"},
        {false, false, 512001, "ZenSecRecvMsg", "Network message too large (receive)"},
        {true, false, 64001, "ZenSecRecvMsg", "Network message too large for Quenlet (receive)"},
        {true, true, 64000, nullptr, nullptr},
        {true, false, 64000, nullptr, nullptr},
    };
    // As large as the biggest size in the table, so the size handed to the send never exceeds the
    // memory behind it.
    std::vector<uint8_t> frame(512001, 0);
    for (const Case& c : cases) {
        errors.seen.clear();
        zenSettings().qlnComp.store(c.compat ? 1 : 0);
        // A nonzero length is planted so that the 0 expected after a receive must have been
        // written by the wrapper, also when it refuses the size.
        commBuffers().replyLength = 22;
        const long result = c.send ? ZenSecSendMsg(frame.data(), c.size) : ZenSecRecvMsg(c.size);
        if (!c.send) {
            EXPECT_EQ(commBuffers().replyLength, 0u) << "no earlier reply stays readable";
        }
        if (c.operation == nullptr) {
            EXPECT_EQ(result, -1) << "within the limit it goes to the socket, which is closed";
            EXPECT_TRUE(errors.seen.empty());
            continue;
        }
        // The refusals differ by direction: a send answers -2, a receive answers 0. sendErrorMap
        // turns -2 into a limit error, while recvErrorMap reads 0 as a lost connection.
        EXPECT_EQ(result, c.send ? -2 : 0) << c.detail;
        ASSERT_EQ(errors.seen.size(), 1u) << c.detail;
        EXPECT_EQ(errors.seen[0]->subsystem, "ZEN");
        EXPECT_EQ(errors.seen[0]->subCode, 1253);
        EXPECT_EQ(errors.seen[0]->operation, c.operation);
        EXPECT_EQ(errors.seen[0]->description, std::string("Internal limit exceeded  (") + c.detail + ") ");
    }
    zenSettings().qlnComp.store(0);
}

TEST_F(ReplyCheck, SendAndReceiveResultsMapToTheirErrors) {
    struct Case {
        bool send;
        long result;
        const char* subsystem; // null: no error, answer 0
        const char* description;
    };
    // For a send, -1 and -2 are errors, while -3 passes like a byte count. For a receive, 0
    // already means that the connection is gone, and both -2 and -3 are limit errors with
    // different texts.
    const Case cases[] = {
        {true, -1, "NET", "Network connection lost  (Send) "},
        {true, -2, "ZEN", "Internal limit exceeded  (Attempt to send too large message for Quenlet) "},
        {true, -3, nullptr, nullptr},
        {true, 22, nullptr, nullptr},
        {false, 0, "NET", "Network connection lost  (Receive) "},
        {false, -1, "NET", "Network connection lost  (Receive) "},
        {false, -2, "ZEN", "Internal limit exceeded  (Attempt to receive too large message for Quenlet) "},
        {false, -3, "ZEN", "Internal limit exceeded  (Too large message received for Quenlet) "},
        {false, 22, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        errors.seen.clear();
        const uint16_t answer = c.send ? sendErrorMap(c.result, msg::kOpMyExecuteCmd)
                                       : recvErrorMap(c.result, msg::kOpMyExecuteCmd);
        if (c.subsystem == nullptr) {
            EXPECT_EQ(answer, 0) << c.result;
            EXPECT_TRUE(errors.seen.empty()) << c.result;
            continue;
        }
        ASSERT_EQ(errors.seen.size(), 1u) << c.result;
        EXPECT_EQ(errors.seen[0]->subsystem, c.subsystem);
        EXPECT_EQ(errors.seen[0]->description, c.description);
        EXPECT_EQ(errors.seen[0]->operation, "myExecuteCmd");
        EXPECT_FALSE(errors.seen[0]->canRetry);
    }
}

TEST(RequestCodes, NamesAndNavigationCodes) {
    EXPECT_STREQ(requestCodeName(REQ_LOGIN), "REQ_LOGIN");
    EXPECT_STREQ(requestCodeName(REQ_HANDSHAKE), "REQ_HANDSHAKE");
    EXPECT_STREQ(requestCodeName(259), "REQ_KILL_SESSION2");
    // Codes without a name give a null pointer, so a caller has to test the result before printing
    // it. 1007 has the form of a reply code, a request code plus 1000, and those have no names
    // here.
    EXPECT_EQ(requestCodeName(30), nullptr);
    EXPECT_EQ(requestCodeName(1007), nullptr);
    for (uint16_t code : {7, 8, 10, 14, 20, 86, 87}) {
        EXPECT_TRUE(isNavigationCode(code)) << code;
    }
    for (uint16_t code : {1, 2, 3, 9, 11, 13, 999}) {
        EXPECT_FALSE(isNavigationCode(code)) << code;
    }
}

} // namespace
} // namespace zen
