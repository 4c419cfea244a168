// The scope and context-column functions byte for byte against the
// scripted server: the scope requests ZenSetScpe and ZenClrScpe send, the
// choice of the context column and its value, the context requests 91,
// 101, 102 and 103 in each of their forms with their failed, refused and
// short replies, the context use text a later open carries and the context
// value an append carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/driver/order_info.h"
#include "client/driver/record_codec.h"
#include "client/driver/scopes.h"
#include "client/driver/work_area.h"
#include "client/functions/library.h"
#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/functions/library_driver_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;

// The same number has to stand in the scripted replies and in the expected requests.
constexpr int16_t kSessionId = 7;

// NAME C10 (order BYNAME), QTY integer (order BYQTY), PAID logical, WHEN
// date, PRICE numeric.
Bytes openReply() {
    // The sequence of the columns matters to the tests. Context columns count from 0, so QTY is 1
    // and PRICE is 4, while the field functions count from 1, so QTY is field 2 there.
    Bytes p;
    drvtest::putColumnRecord(p, 0x0001, zen::kTypeCharacter, 10, 0, 0, "NAME");
    drvtest::putColumnRecord(p, 0x0001, zen::kTypeInteger, 4, 0, 0, "QTY");
    drvtest::putColumnRecord(p, 0, zen::kTypeLogical, 2, 0, 0, "PAID");
    drvtest::putColumnRecord(p, 0, zen::kTypeDate, 8, 0, 0, "WHEN");
    drvtest::putColumnRecord(p, 0, zen::kTypeNumeric, 8, 2, 0, "PRICE");
    // The 3 and 4 belong to the wire form. The tests pick an order by its place in this list,
    // where currentOrder 0 is BYNAME with a character key and 1 is BYQTY with an integer key.
    drvtest::putOrders(p, {{3, "BYNAME", "GOODS", "NAME"}, {4, "BYQTY", "GOODS", "QTY"}});
    return ScriptedServer::replyFrame(zen::REQ_OPEN + zen::kReplyCodeOffset, zen::RSP_OK, 5, 5, 5, p, kSessionId);
}

// A request of the work area: header fields and payload.
Bytes areaFrame(uint16_t code, int16_t areaIndex, uint16_t flags, uint32_t paramA, uint32_t paramB,
                const Bytes& payload = {}) {
    // The length counts the header itself, so a request without payload says 22.
    const uint32_t length = static_cast<uint32_t>(zen::kHeaderSize + payload.size());
    Bytes b;
    // The length goes out high byte first, whereas the code after it has its low byte first. This
    // loop therefore cannot be replaced by put32.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(length >> shift));
    drvtest::put16(b, code);
    drvtest::put16(b, static_cast<uint16_t>(kSessionId));
    drvtest::put16(b, static_cast<uint16_t>(areaIndex));
    drvtest::put16(b, flags);
    drvtest::put32(b, paramA);
    drvtest::put32(b, paramB);
    drvtest::put16(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes i32(int32_t v) {
    Bytes b;
    drvtest::put32(b, static_cast<uint32_t>(v));
    return b;
}
Bytes text(const std::string& s) {
    Bytes b;
    drvtest::putText(b, s);
    return b;
}
// The left side is taken by value and extended, so the operands stay as they were and parts such
// as the lock settings can be reused in several expected frames.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// This makes long integers, not floating-point numbers. The scope test relies on that when it
// checks that a 7 comes back as a floating-point value.
plat::Item num(int64_t v) { return plat::Item::longNum(v); }
plat::Item str(const char* s) { return plat::Item::string(s); }
plat::Item yes() { return plat::Item::logical(true); }
plat::Item no() { return plat::Item::logical(false); }

// ZenCntxUse is left out on purpose: it stores a text for later opens and works without a work
// area.
const char* const kAreaFunctions[] = {"ZenSetScpe", "ZenClrScpe", "ZenCntxCol", "ZenCntxVal", "ZenCntxFlt",
                                      "ZenCntxFl2", "ZenCntxLT",  "ZenCntxLI"};

// Logs in, opens the table and then looks at single requests. The base mark divides requests
// already looked at from new ones, so a test has to take each request it causes through
// onlyRequest, or move the mark itself, before the next check.
class ScopeContextTest : public drvtest::LibraryDriverTest {
protected:
    void TearDown() override {
        // These settings belong to the process and would otherwise reach the tests that run later
        // in it.
        zen::ZenSettings& s = zen::zenSettings();
        s.hasCntxUse = false;
        s.cntxUse.clear();
        s.lockTry.store(1);
        s.lockItv.store(100);
        LibraryDriverTest::TearDown();
    }

    // Logs in and opens goods in a new work area.
    zen::ZenWorkArea* open(bool shared = false) {
        scriptLogin();
        return openAgain(shared);
    }
    zen::ZenWorkArea* openAgain(bool shared = false) {
        plat::OpenInfo info;
        info.table = "goods";
        // The running number gives each open its own alias, so one test can hold the table open
        // several times.
        info.alias = "GOODS" + std::to_string(++opened);
        info.shared = shared;
        zen::ZenWorkArea* za = openCapturing(openReply(), info);
        // Requests carry the area's number counted from 0, so area 1 is expected as index 0. A
        // failed open leaves the old index.
        if (za) index = static_cast<int16_t>(za->areaNo - 1);
        return za;
    }

    // The one request sent since the last look; the next look starts after it.
    Bytes onlyRequest() {
        const std::vector<CapturedFrame> s = sent();
        // The mark moves before the count is checked, so a surplus request fails here once and
        // does not disturb the checks that follow.
        base = server.requests().size();
        EXPECT_EQ(s.size(), 1u);
        // An empty result makes a missing request show up as a mismatch in the caller instead of
        // an access past the end.
        return s.empty() ? Bytes{} : s[0].plain;
    }
    void expectNothingSent() {
        EXPECT_TRUE(sent().empty());
        base = server.requests().size();
    }

    void expectError(const char* subsystem, uint16_t code, const std::string& operation,
                     const std::string& description) {
        // Exactly one error is expected. If the count differs, only this helper returns: the
        // calling test goes on and the list is not emptied.
        ASSERT_EQ(errors.seen.size(), 1u) << operation;
        EXPECT_EQ(errors.seen[0]->subsystem, subsystem);
        EXPECT_EQ(errors.seen[0]->subCode, code);
        EXPECT_EQ(errors.seen[0]->operation, operation);
        EXPECT_EQ(errors.seen[0]->description, description);
        // Emptying the list lets the next call start clean, which the count above depends on.
        errors.seen.clear();
    }
    void expectBadArgument(const std::string& operation) {
        expectError("ZEN", 1251, operation, "Invalid parameters ");
    }

    static Bytes okFrom(uint16_t code, uint16_t status = zen::RSP_OK, int32_t a = 0, uint32_t b = 0,
                        const Bytes& payload = {}) {
        // The status can carry further bits besides success, such as the granted bit, and a and b
        // become the reply's first two results.
        return ScriptedServer::replyFrame(static_cast<uint16_t>(code + zen::kReplyCodeOffset), status, a, b, 0, payload,
                                          kSessionId);
    }

    int opened = 0;
    int16_t index = 0;
};

TEST_F(ScopeContextTest, EveryFunctionButTheUseTextNeedsARemoteWorkArea) {
    scriptLogin();
    base = server.requests().size();
    // Selects an area in which nothing was opened, so each function has to refuse before it looks
    // at its arguments or the order.
    plat::selectArea(200);
    for (const char* name : kAreaFunctions) {
        EXPECT_TRUE(call(name).isNil()) << name;
        expectError("ZEN", 1251, name, "Invalid parameters  (Workarea not initialized ) ");
    }
    call("ZenCntxUse", {str("ORG")});
    EXPECT_TRUE(errors.seen.empty());
    expectNothingSent();
}

TEST_F(ScopeContextTest, ScopesNeedACurrentOrderAndGoodArguments) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    za->currentOrder = zen::kNoOrder;
    call("ZenSetScpe");
    expectError("ZENCDX", 1201, "ZenSetScpe", "No active index ");
    call("ZenClrScpe");
    expectError("ZENCDX", 1201, "ZenClrScpe", "No active index ");

    za->currentOrder = 0;
    // In these rows the side is neither 0 nor 1, there are too many arguments, or the side is a
    // text or NIL. For ZenSetScpe 2 is no valid side, although ZenClrScpe takes it for both.
    const struct {
        const char* name;
        std::vector<plat::Item> args;
    } bad[] = {
        {"ZenSetScpe", {num(2)}},
        {"ZenSetScpe", {num(0), str("A"), num(1)}},
        {"ZenSetScpe", {str("0")}},
        {"ZenSetScpe", {plat::Item()}},
        {"ZenClrScpe", {str("0")}},
        {"ZenClrScpe", {num(0), num(1)}},
    };
    for (const auto& c : bad) {
        EXPECT_TRUE(call(c.name, c.args).isNil()) << c.name;
        expectBadArgument(c.name);
    }
    // A number on the character key.
    EXPECT_TRUE(call("ZenSetScpe", {num(0), num(5)}).isNil());
    // The arguments themselves are well formed here. The value is refused because its kind does
    // not suit the key, so the error comes from ZENCDX with 1020 and not from the general argument
    // check.
    expectError("ZENCDX", 1020, "ZenSetScpe", "Invalid datatype  (SCOPE expression) ");
    expectNothingSent();
    // None of the refused calls may leave a half-set scope behind.
    EXPECT_EQ(za->orders[0].flags & (zen::kOrdTopScope | zen::kOrdBottomScope), 0);
}

TEST_F(ScopeContextTest, SetScopeAnswersThePreviousValueAndSendsTheRequest) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    za->currentOrder = 0;
    // No arguments: the top value, nothing sent.
    EXPECT_TRUE(call("ZenSetScpe").isNil());
    expectNothingSent();

    server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
    EXPECT_TRUE(call("ZenSetScpe", {num(0), str("AP")}).isNil());
    // A scope value travels as its type, a 32-bit length and the bare characters without a NUL:
    // for AP that is 2 + 4 + 2 = 8 bytes.
    Bytes typed;
    drvtest::put16(typed, zen::kTypeCharacter);
    drvtest::put32(typed, 2);
    typed.push_back('A');
    typed.push_back('P');
    EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_SCOPE, index, 0, zen::kScopeSetTop, 0, typed));
    EXPECT_EQ(call("ZenSetScpe").asString(), "AP");
    // A side without a value only asks, so the scope stays and no request goes out. To clear a
    // side, NIL has to be given as the second argument.
    EXPECT_EQ(call("ZenSetScpe", {num(0)}).asString(), "AP");
    expectNothingSent();

    server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
    EXPECT_TRUE(call("ZenSetScpe", {num(1), str("KZ")}).isNil());
    (void)onlyRequest();
    // 1 and NIL: the bottom is cleared (paramA 3) and its value answered.
    server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
    EXPECT_EQ(call("ZenSetScpe", {num(1), plat::Item()}).asString(), "KZ");
    EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_SCOPE, index, 0, zen::kScopeClearBottom, 0));
    EXPECT_TRUE(call("ZenSetScpe", {num(1)}).isNil());
    // Clearing the bottom must not touch the other side, and a call without arguments asks for the
    // top.
    EXPECT_EQ(call("ZenSetScpe").asString(), "AP") << "the top stays";

    // A refused value: no answer, and the order keeps its previous scope.
    server.reply(ScriptedServer::failReply(zen::REQ_SCOPE, "no"));
    // When the server refuses, NIL is answered instead of the previous value. The question below
    // shows that the old scope AP is still in force.
    EXPECT_TRUE(call("ZenSetScpe", {num(0), str("BB")}).isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    errors.seen.clear();
    (void)onlyRequest();
    EXPECT_EQ(call("ZenSetScpe").asString(), "AP");

    // On the integer key a floating-point value is kept as one; a long
    // integer is kept as a floating-point number too.
    za->currentOrder = 1;
    server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
    call("ZenSetScpe", {num(0), num(7)});
    (void)onlyRequest();
    const plat::Item kept = call("ZenSetScpe");
    ASSERT_TRUE(kept.isNumber());
    // The 7 was given as a long integer, so this shows that it was converted when it was stored.
    EXPECT_EQ(kept.asNumber().kind, plat::NumberKind::Double);
    EXPECT_EQ(kept.asDouble(), 7.0);
    EXPECT_TRUE(errors.seen.empty());
}

// Order information on the scopes (39 top, 40 bottom, 109 both) answers
// the previous top or bottom value and success, also when the new value
// is refused for its kind (its own error raised) or by the server.
TEST_F(ScopeContextTest, ScopeOrderInformationAnswersThePreviousValue) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    za->currentOrder = 0;
    const auto info = [&](uint16_t code, const plat::Item& value, plat::Item& result) {
        plat::OrderInfo oi;
        // Order information counts orders from 1, so this is the same order as currentOrder 0.
        oi.order = num(1); // BYNAME
        oi.newValue = value;
        const uint16_t st = plat::callArea(za, &plat::OpTable::OrderInfo, code, &oi);
        result = oi.result;
        return st;
    };
    // Both replies are queued before the two calls and used in this sequence, one for the top and
    // one for the bottom.
    server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
    server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
    plat::Item r;
    ASSERT_EQ(info(zen::kOrdInfoTopScope, str("AA"), r), plat::kSuccess);
    ASSERT_EQ(info(zen::kOrdInfoBottomScope, str("ZZ"), r), plat::kSuccess);
    ASSERT_TRUE(errors.seen.empty());
    base = server.requests().size();

    // Setting both scopes has a single answer, and that is the previous top value AA, not the
    // bottom one.
    const struct {
        const char* name;
        uint16_t code;
        const char* previous;
    } cases[] = {
        {"top", zen::kOrdInfoTopScope, "AA"},
        {"bottom", zen::kOrdInfoBottomScope, "ZZ"},
        {"both", zen::kOrdInfoSetScopes, "AA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A number on the character key: refused for its kind, nothing sent.
        EXPECT_EQ(info(c.code, num(5), r), plat::kSuccess);
        EXPECT_EQ(r.asString(), c.previous);
        // The refusal carries the operation name ZenSetScpe although the call came through the
        // order information.
        expectError("ZENCDX", 1020, "ZenSetScpe", "Invalid datatype  (SCOPE expression) ");
        expectNothingSent();
        // Refused by the server: the old value stays.
        server.reply(ScriptedServer::failReply(zen::REQ_SCOPE, "no"));
        EXPECT_EQ(info(c.code, str("MM"), r), plat::kSuccess);
        EXPECT_EQ(r.asString(), c.previous);
        ASSERT_EQ(errors.seen.size(), 1u);
        errors.seen.clear();
        base = server.requests().size();
        // NIL only asks here and does not clear: the last row still expects AA after the first row
        // passed NIL for the top. It also shows that the refused MM was not kept.
        EXPECT_EQ(info(c.code, plat::Item(), r), plat::kSuccess);
        EXPECT_EQ(r.asString(), c.previous);
    }
}

TEST_F(ScopeContextTest, ClearScopeSendsWhichSideAsTheArgumentSays) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    za->currentOrder = 0;
    // The argument 0 clears the top and 2 both sides, as does a call without arguments. Both 1 and
    // 5 clear the bottom.
    const struct {
        std::vector<plat::Item> args;
        uint32_t paramA;
    } cases[] = {
        {{}, zen::kScopeClearBoth}, // even with no scope set
        {{num(0)}, zen::kScopeClearTop},
        {{num(2)}, zen::kScopeClearBoth},
        {{num(5)}, zen::kScopeClearBottom},
        {{num(1)}, zen::kScopeClearBottom},
    };
    for (const auto& c : cases) {
        // A request goes out even if there is nothing to clear, so each row needs its own reply.
        server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
        EXPECT_TRUE(call("ZenClrScpe", c.args).isNil());
        EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_SCOPE, index, 0, c.paramA, 0)) << c.paramA;
    }
    // The request's failure changes nothing of the clear.
    server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
    call("ZenSetScpe", {num(1), str("Q")});
    (void)onlyRequest();
    server.reply(ScriptedServer::failReply(zen::REQ_SCOPE, "no"));
    // In contrast to setting a scope, the client's own copy is dropped even though the server
    // refuses. The bottom value Q is gone afterwards, both in the answer and in the order.
    call("ZenClrScpe", {num(5)});
    errors.seen.clear();
    (void)onlyRequest();
    EXPECT_TRUE(call("ZenSetScpe", {num(1)}).isNil());
    EXPECT_EQ(za->orders[0].bottomScope, nullptr);
}

TEST_F(ScopeContextTest, ContextColumnIsChosenByNameAmongUsableColumns) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    // Without a context column the value and request functions refuse.
    for (const char* name : {"ZenCntxVal", "ZenCntxFlt", "ZenCntxFl2", "ZenCntxLI"}) {
        EXPECT_TRUE(call(name).isNil()) << name;
        expectError("ZEN", 1251, name, "Invalid parameters  (No context column in this workarea) ");
    }
    // Checked apart from the loop because this function answers the number 0 and not NIL when it
    // refuses.
    EXPECT_EQ(call("ZenCntxLT").asInt(), 0);
    expectError("ZEN", 1251, "ZenCntxLT", "Invalid parameters  (No context column in this workarea) ");

    EXPECT_EQ(call("ZenCntxCol", {str("")}).asString(), "");
    EXPECT_EQ(za->flags2 & zen::kArea2ContextColumn, 0);
    // PAID is a logical and WHEN a date, so they exist but cannot serve as context columns. They
    // get the same message as a name that is not in the table.
    for (const char* name : {"paid", "WHEN", "nothing"}) {
        EXPECT_TRUE(call("ZenCntxCol", {str(name)}).isNil()) << name;
        expectError("ZEN", 1251, "ZenCntxCol", "Invalid parameters  (No such field) ");
    }
    call("ZenCntxCol", {num(1)});
    expectBadArgument("ZenCntxCol");
    EXPECT_EQ(za->flags2 & zen::kArea2ContextColumn, 0);

    // The name is matched without regard to case, and the answer is the column chosen before, in
    // its stored spelling. The first choice therefore answers an empty text.
    EXPECT_EQ(call("ZenCntxCol", {str("qty")}).asString(), "");
    EXPECT_NE(za->flags2 & zen::kArea2ContextColumn, 0);
    EXPECT_EQ(za->contextColumn, 1);
    EXPECT_EQ(call("ZenCntxCol").asString(), "QTY");
    EXPECT_EQ(call("ZenCntxCol", {str("Price")}).asString(), "QTY");
    EXPECT_EQ(za->contextColumn, 4);
    EXPECT_EQ(call("ZenCntxCol", {str("name")}).asString(), "PRICE");
    EXPECT_EQ(za->contextColumn, 0);
    // A name that is not found keeps the column.
    call("ZenCntxCol", {str("PAID")});
    errors.seen.clear();
    EXPECT_EQ(call("ZenCntxCol").asString(), "NAME");
    // An empty name removes the column and still answers the one it had, so NAME is seen here and
    // an empty text in the next call.
    EXPECT_EQ(call("ZenCntxCol", {str("")}).asString(), "NAME");
    EXPECT_EQ(call("ZenCntxCol").asString(), "");
    EXPECT_TRUE(errors.seen.empty());
    expectNothingSent();
}

TEST_F(ScopeContextTest, ContextValueIsTheTextWhenHeldElseTheNumber) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    call("ZenCntxCol", {str("NAME")});
    EXPECT_EQ(call("ZenCntxVal").asInt(), 0);
    EXPECT_EQ(call("ZenCntxVal", {str("AB")}).asInt(), 0);
    // The answer is the value before the call, AB. The 5 is stored beneath the text and shows only
    // once the text is gone.
    EXPECT_EQ(call("ZenCntxVal", {num(5)}).asString(), "AB");
    EXPECT_EQ(call("ZenCntxVal").asString(), "AB") << "a held text stays the value";
    // Choosing a column again releases the text and keeps the number.
    call("ZenCntxCol", {str("QTY")});
    EXPECT_EQ(za->contextText, nullptr);
    const plat::Item now = call("ZenCntxVal");
    ASSERT_TRUE(now.isNumber());
    EXPECT_EQ(now.asInt(), 5);

    // The rows are a logical, a date, a number beyond 32 bits, a text with a NUL inside and a text
    // of 70000 characters. None of them may replace the 5 already held.
    const plat::Item bad[] = {yes(), plat::Item::date(plat::Date::fromYmd(2026, 1, 2)), num(int64_t{1} << 40),
                              plat::Item::string(std::string("A\0B", 3)),
                              plat::Item::string(std::string(70000, 'x'))};
    for (const plat::Item& v : bad) {
        EXPECT_TRUE(call("ZenCntxVal", {v}).isNil());
        expectBadArgument("ZenCntxVal");
    }
    EXPECT_EQ(call("ZenCntxVal").asInt(), 5);
    // The empty text clears the column, the number and the text.
    call("ZenCntxVal", {str("K")});
    call("ZenCntxCol", {str("")});
    call("ZenCntxCol", {str("QTY")});
    // The 5 is gone as well. Choosing another column by name keeps the number, whereas the empty
    // name puts it back to 0.
    EXPECT_EQ(call("ZenCntxVal").asInt(), 0);
    expectNothingSent();
}

TEST_F(ScopeContextTest, ContextFilterRequestInEachForm) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    call("ZenCntxCol", {str("QTY")});
    call("ZenCntxVal", {num(-2)});
    call("ZenCntxFlt", {str("on")});
    expectBadArgument("ZenCntxFlt");
    expectNothingSent();

    server.reply(okFrom(zen::REQ_CONTEXT_FILTER));
    // The answer is the state before the call, so switching on answers false and the question
    // afterwards true.
    EXPECT_FALSE(call("ZenCntxFlt", {yes()}).asLogical());
    // Flag 0x1 switches the filter on, the first parameter is the column (1 for QTY) and the
    // payload is the context number.
    EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_CONTEXT_FILTER, index, 0x1, 1, 0, i32(-2)));
    EXPECT_TRUE(call("ZenCntxFlt").asLogical());
    expectNothingSent();

    server.reply(okFrom(zen::REQ_CONTEXT_FILTER));
    EXPECT_TRUE(call("ZenCntxFlt", {no()}).asLogical());
    // Switching off still names the column but carries no value.
    EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_CONTEXT_FILTER, index, 0, 1, 0));
    EXPECT_FALSE(call("ZenCntxFlt").asLogical());

    call("ZenCntxCol", {str("NAME")});
    call("ZenCntxVal", {str("AB")});
    server.reply(okFrom(zen::REQ_CONTEXT_FILTER));
    call("ZenCntxFlt", {yes()});
    // Flag 0x2 is added to the 0x1 when the payload is a text instead of a number. The column is 0
    // for NAME.
    EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_CONTEXT_FILTER, index, 0x3, 0, 0, text("AB")));

    // A refused request leaves the bit as it was.
    server.reply(ScriptedServer::failReply(zen::REQ_CONTEXT_FILTER, "no context here"));
    EXPECT_TRUE(call("ZenCntxFlt", {no()}).asLogical());
    ASSERT_EQ(errors.seen.size(), 1u);
    errors.seen.clear();
    (void)onlyRequest();
    EXPECT_TRUE(call("ZenCntxFlt").asLogical());
}

// Rows of the table in the wire form, NAME given and the rest empty; the
// area stands on the one at index `current`.
void standOn(zen::ZenWorkArea* za, const std::vector<std::pair<int32_t, std::string>>& rows, uint16_t current) {
    // The rows and the record in view are changed directly here, so the library lock is held until
    // the decoding is done.
    zen::LibraryLockGuard lock;
    for (size_t i = 0; i < rows.size(); ++i) {
        // NAME a short text, PAID false, the rest empty.
        const Bytes b = drvtest::wireRow(rows[i].first, {1, 0, 2, 0, 0}, drvtest::shortText(rows[i].second));
        // A row in wire form can be shorter than its slot, so the slot is cleared first and keeps
        // nothing of an earlier row.
        std::memset(za->rowPointers[i], 0, static_cast<size_t>(za->rowSize));
        std::memcpy(za->rowPointers[i], b.data(), b.size());
    }
    za->rowsCached = static_cast<uint16_t>(rows.size());
    za->curIndex = static_cast<int16_t>(current);
    za->currentRow = za->rowPointers[current];
    // The status bytes of the last reply are set to success before the decoding, which comes last,
    // once the current row and its index are in place.
    za->lastReplyHead[10] = zen::RSP_OK;
    za->lastReplyHead[11] = 0;
    zen::DecodeRecord(za);
}

// A context filter set or cleared on the server makes the rows cached and
// the key position and count stale: both go, and the record in view keeps
// its own values.
TEST_F(ScopeContextTest, ContextFilterChangeDropsTheKeyCachesAndTheCachedRows) {
    struct Case {
        const char* function;
        std::vector<plat::Item> args;
        uint16_t code;
        uint16_t status;
    };
    // Each filter is switched on and then off. Only the second form needs the granted bit in its
    // reply when switching on, because it also asks for a lock.
    const Case cases[] = {
        {"ZenCntxFlt", {yes()}, zen::REQ_CONTEXT_FILTER, zen::RSP_OK},
        {"ZenCntxFlt", {no()}, zen::REQ_CONTEXT_FILTER, zen::RSP_OK},
        {"ZenCntxFl2", {yes(), num(2)}, zen::REQ_CONTEXT_FILTER2, zen::RSP_OK | zen::RSP_GRANTED},
        {"ZenCntxFl2", {no()}, zen::REQ_CONTEXT_FILTER2, zen::RSP_OK},
    };
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    call("ZenCntxCol", {str("QTY")});
    call("ZenCntxVal", {num(5)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        standOn(za, {{1, "ann"}, {2, "bob"}}, 1);
        // The cache bits are set by hand, so no requests for a key position or count are needed to
        // show that they get cleared.
        za->flags2 |= zen::kArea2KeyPosCached | zen::kArea2KeyCountCached;
        server.reply(okFrom(c.code, c.status));
        call(c.function, c.args);
        // Byte 4 of a request is the low byte of its code, right after the four length bytes.
        EXPECT_EQ(onlyRequest()[4], c.code);
        EXPECT_EQ(za->flags2 & (zen::kArea2KeyPosCached | zen::kArea2KeyCountCached), 0);
        EXPECT_EQ(za->rowsCached, 0);
        // The rows are gone from the cache, yet the area still stands on record 2 and shows its
        // name, padded to the column's ten characters.
        EXPECT_EQ(plat::RECNO(), 2u);
        EXPECT_EQ(plat::FIELDGET(1).asString(), "bob       ");
    }
    for (const plat::ErrorPtr& e : errors.seen) ADD_FAILURE() << e->subCode << " " << e->operation << " " << e->description;
}

// The scope functions write the record's unsent changes back before their
// own request.
TEST_F(ScopeContextTest, ScopeFunctionsWriteTheRecordBackFirst) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    za->currentOrder = 0;
    const struct {
        const char* function;
        std::vector<plat::Item> args;
    } cases[] = {{"ZenSetScpe", {num(0), str("AP")}}, {"ZenClrScpe", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        standOn(za, {{4, "dan"}}, 0);
        // Field 2 is QTY. The change is only held in the client at this point, which is what
        // forces the write before the scope request.
        plat::FIELDPUT(2, num(7));
        Bytes recNo;
        drvtest::put32(recNo, 4);
        // The replies are used in the sequence they are queued, so the one for the write, with
        // record number 4, has to come before the one for the scope.
        server.reply(okFrom(zen::REQ_WRITE_RECORD, zen::RSP_OK | zen::RSP_HAS_RECNO, 0, 0, recNo));
        server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
        call(c.function, c.args);
        const std::vector<CapturedFrame> s = sent();
        base = server.requests().size();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].code(), zen::REQ_WRITE_RECORD);
        EXPECT_EQ(s[1].code(), zen::REQ_SCOPE);
        // The cleared bit shows that the write was completed and the record no longer counts as
        // changed.
        EXPECT_EQ(za->flags1 & zen::kAreaHot, 0);
    }
    for (const plat::ErrorPtr& e : errors.seen) ADD_FAILURE() << e->subCode << " " << e->operation << " " << e->description;
}

// A connection lost at the request of a scope or context function (the
// link closed by the server) releases every remote work area inside the
// function: it reports the loss and touches nothing of the freed area
// afterwards (the sanitizer build sees any such touch).
TEST_F(ScopeContextTest, AConnectionLostAtTheRequestLeavesTheFreedAreaAlone) {
    const struct {
        const char* function;
        std::vector<plat::Item> args;
        bool context;
    } cases[] = {
        {"ZenSetScpe", {num(0), str("AP")}, false},
        {"ZenClrScpe", {}, false},
        {"ZenCntxFlt", {yes()}, true},
        {"ZenCntxFl2", {yes(), num(0)}, true},
        {"ZenCntxLT", {}, true},
        {"ZenCntxLI", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // Each round logs in and opens anew, because the round before lost its connection and all
        // its work areas.
        zen::ZenWorkArea* za = open();
        ASSERT_NE(za, nullptr);
        za->currentOrder = 0;
        if (c.context) call("ZenCntxCol", {str("QTY")});
        errors.seen.clear();
        // From the call below on, za points to a freed area, so the checks ask the session and the
        // area table and never the pointer.
        server.closeConnection();
        call(c.function, c.args);
        EXPECT_FALSE(errors.seen.empty());
        EXPECT_FALSE(zen::session().connected);
        EXPECT_EQ(plat::areaByNumber(1), nullptr);
        errors.seen.clear();
    }
}

TEST_F(ScopeContextTest, SecondContextFilterFormSendsModeOptionsAndLockSettings) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    call("ZenCntxCol", {str("QTY")});
    call("ZenCntxVal", {num(9)});
    zen::zenSettings().lockTry.store(3);
    zen::zenSettings().lockItv.store(250);

    // No argument: nothing sent, true, the net-error flag cleared.
    plat::NETERR(true);
    EXPECT_TRUE(call("ZenCntxFl2").asLogical());
    EXPECT_FALSE(plat::NETERR());
    expectNothingSent();

    // The first argument has to be a logical, the second a number, the third and fourth logicals.
    // Each row breaks one of these places.
    const struct {
        std::vector<plat::Item> args;
    } bad[] = {{{num(1)}}, {{yes(), yes()}}, {{yes(), num(2), num(1)}}, {{yes(), num(2), no(), str("x")}}};
    for (const auto& c : bad) {
        EXPECT_TRUE(call("ZenCntxFl2", c.args).isNil());
        expectBadArgument("ZenCntxFl2");
    }
    expectNothingSent();

    // The number of tries and the interval come from the settings and stand ahead of the context
    // value in the payload.
    Bytes lockBytes;
    drvtest::put16(lockBytes, 3);
    drvtest::put16(lockBytes, 250);
    // The modes 2 and 4 are sent as given, and anything else, such as 3 or no argument, becomes 1.
    // In the flags 0x2 stands for switching on, 0x1 for the third argument and 0x8 for the fourth,
    // so the row with both gives 0xB.
    const struct {
        std::vector<plat::Item> args;
        uint16_t flags;
        uint32_t mode;
    } cases[] = {
        {{yes(), num(3)}, 0x2, 1},
        {{yes()}, 0x2, 1},
        {{yes(), num(2), yes()}, 0x3, 2},
        {{yes(), num(4), yes(), yes()}, 0xB, 4},
        {{yes(), num(4), no(), yes(), plat::Item()}, 0x2, 4}, // the fourth counts only as the last of four
    };
    for (const auto& c : cases) {
        server.reply(okFrom(zen::REQ_CONTEXT_FILTER2, zen::RSP_OK | zen::RSP_GRANTED));
        EXPECT_TRUE(call("ZenCntxFl2", c.args).asLogical());
        EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_CONTEXT_FILTER2, index, c.flags, 1, c.mode, lockBytes + i32(9)))
            << c.flags;
    }
    // Off: the header alone.
    server.reply(okFrom(zen::REQ_CONTEXT_FILTER2, zen::RSP_OK | zen::RSP_GRANTED));
    EXPECT_TRUE(call("ZenCntxFl2", {no()}).asLogical());
    EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_CONTEXT_FILTER2, index, 0, 1, 0));

    // With a context text; not granted: false and the net-error flag set.
    call("ZenCntxVal", {str("AB")});
    server.reply(okFrom(zen::REQ_CONTEXT_FILTER2));
    // The same arguments gave 0xB with a number, and the text adds 0x4, which makes 0xF. The reply
    // succeeds but lacks the granted bit, so the answer is false and no error is raised.
    EXPECT_FALSE(call("ZenCntxFl2", {yes(), num(4), yes(), yes()}).asLogical());
    EXPECT_EQ(onlyRequest(),
              areaFrame(zen::REQ_CONTEXT_FILTER2, index, 0xF, 1, 4, lockBytes + text("AB")));
    EXPECT_TRUE(plat::NETERR());

    // A failed request: no result.
    server.reply(ScriptedServer::failReply(zen::REQ_CONTEXT_FILTER2, "no"));
    // NIL tells a failed request from one that was merely not granted, which answers false.
    EXPECT_TRUE(call("ZenCntxFl2", {yes()}).isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    errors.seen.clear();
}

TEST_F(ScopeContextTest, ContextCountAndInformation) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    call("ZenCntxCol", {str("QTY")});
    call("ZenCntxVal", {num(12)});
    // Both context requests below have four zero bytes ahead of the value.
    const Bytes gap = {0, 0, 0, 0};

    server.reply(okFrom(zen::REQ_CONTEXT_LIST, zen::RSP_OK, 42));
    EXPECT_EQ(call("ZenCntxLT").asInt(), 42);
    EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_CONTEXT_LIST, index, 0, 1, 0, gap + i32(12)));
    server.reply(ScriptedServer::failReply(zen::REQ_CONTEXT_LIST, "no"));
    const plat::Item failed = call("ZenCntxLT");
    EXPECT_TRUE(failed.isNumber()) << "a failed request answers the number 0, not NIL";
    EXPECT_EQ(failed.asInt(), 0);
    errors.seen.clear();
    (void)onlyRequest();

    call("ZenCntxVal", {str("XY")});
    // resultA 0: false, the by-reference values untouched.
    server.reply(okFrom(zen::REQ_CONTEXT_INFO, zen::RSP_OK, 0));
    std::vector<plat::Item> refs(6, plat::Item::string("untouched"));
    // The six values are passed by reference, which the fixture's plain call does not do here, so
    // the frame is built by hand. The lambda refers to refs and sees each later refill of it.
    auto callInfo = [&] {
        plat::Frame frame;
        for (plat::Item& r : refs) frame.addRef(&r);
        EXPECT_TRUE(plat::callFunction("ZenCntxLI", frame));
        return frame.result();
    };
    EXPECT_FALSE(callInfo().asLogical());
    // Here a text is marked with 0x4, as in the second filter form, and not with the 0x2 of the
    // first one.
    EXPECT_EQ(onlyRequest(), areaFrame(zen::REQ_CONTEXT_INFO, index, 0x4, 1, 0, gap + text("XY")));
    for (const plat::Item& r : refs) EXPECT_EQ(r.asString(), "untouched");

    // The information: i16 at 22, 24 and 26, resultB, the date at 28 and
    // the text at 37.
    Bytes info;
    // The offsets count from the start of the frame: the payload begins at 22, the three numbers
    // take 6 bytes, the date runs from 28 to 35, one byte follows, and the text begins at 37.
    drvtest::put16(info, 11);
    drvtest::put16(info, 22);
    drvtest::put16(info, static_cast<uint16_t>(-3));
    for (char c : std::string("20261219")) info.push_back(static_cast<uint8_t>(c));
    info.push_back(0); // byte 36
    drvtest::putText(info, "owner");
    server.reply(okFrom(zen::REQ_CONTEXT_INFO, zen::RSP_OK, 1, 77, info));
    EXPECT_TRUE(callInfo().asLogical());
    (void)onlyRequest();
    EXPECT_EQ(refs[0].asInt(), 11);
    EXPECT_EQ(refs[1].asInt(), 22);
    // The third value comes from the reply's second result and not from the payload, so the
    // payload's last number -3 lands in the fourth.
    EXPECT_EQ(refs[2].asInt(), 77);
    EXPECT_EQ(refs[3].asInt(), -3);
    int y = 0, m = 0, d = 0;
    refs[4].asDate().toYmd(y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20261219);
    EXPECT_EQ(refs[5].asString(), "owner");

    // The text without its terminator, and a reply cut before the date: an
    // internal error, no result, nothing stored.
    for (size_t keep : {info.size() - 1, size_t{8}}) {
        refs.assign(6, plat::Item::string("untouched"));
        server.reply(okFrom(zen::REQ_CONTEXT_INFO, zen::RSP_OK, 1, 77, Bytes(info.begin(), info.begin() + long(keep))));
        EXPECT_TRUE(callInfo().isNil()) << keep;
        expectError("ZEN", 1255, "ZenCntxLI", "Internal error ");
        (void)onlyRequest();
        // The numbers were complete in both replies and still must not arrive: the reply is
        // checked as a whole before anything is stored.
        for (const plat::Item& r : refs) EXPECT_EQ(r.asString(), "untouched");
    }

    // A failed request: no result.
    server.reply(ScriptedServer::failReply(zen::REQ_CONTEXT_INFO, "no"));
    EXPECT_TRUE(callInfo().isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    errors.seen.clear();
}

TEST_F(ScopeContextTest, ALostConnectionEndsTheRequestWithoutAResult) {
    zen::ZenWorkArea* za = open();
    ASSERT_NE(za, nullptr);
    call("ZenCntxCol", {str("QTY")});
    server.closeConnection();
    EXPECT_TRUE(call("ZenCntxFlt", {yes()}).asLogical() == false);
    ASSERT_FALSE(errors.seen.empty());
    // Only the first error is looked at, because losing the connection may raise more than one.
    EXPECT_EQ(errors.seen[0]->subsystem, "NET");
    errors.seen.clear();
    // The session went with the connection: the work area is no remote one now.
    EXPECT_EQ(call("ZenCntxLT").asInt(), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    errors.seen.clear();
}

TEST_F(ScopeContextTest, LaterOpensCarryTheContextUseText) {
    // The login stands apart from the open here, because the use text has to be set before the
    // table is opened.
    scriptLogin();
    call("ZenCntxUse", {num(1)});
    expectBadArgument("ZenCntxUse");
    call("ZenCntxUse", {plat::Item::string(std::string("A\0B", 3))});
    expectBadArgument("ZenCntxUse");
    // The refused calls must not mark a use text as present, or later opens would carry it.
    EXPECT_FALSE(zen::zenSettings().hasCntxUse);
    call("ZenCntxUse", {str("ORG7")});
    ASSERT_NE(openAgain(), nullptr);
    // The first 16 bits of the open's payload hold its options, and 0x0004 announces the use text
    // at the end.
    EXPECT_NE(lastOpen.u16(zen::kOffPayload) & 0x0004, 0);
    const Bytes tail = text("ORG7");
    // Guards the next line, which steps back from the end of the frame.
    ASSERT_GE(lastOpen.plain.size(), tail.size());
    EXPECT_EQ(Bytes(lastOpen.plain.end() - long(tail.size()), lastOpen.plain.end()), tail);
    // The open takes 41 bytes without the text, and ORG7 with its NUL adds 5, which makes 46.
    EXPECT_EQ(lastOpen.plain.size(), 22u + 10u + 1u + 6u + 1u + 1u + tail.size());

    // An empty text counts as none: the option bit is off and the frame is back to 41 bytes.
    call("ZenCntxUse", {str("")});
    ASSERT_NE(openAgain(), nullptr);
    EXPECT_EQ(lastOpen.u16(zen::kOffPayload) & 0x0004, 0);
    EXPECT_EQ(lastOpen.plain.size(), 22u + 10u + 1u + 6u + 1u + 1u);
    call("ZenCntxUse", {str("X")});
    call("ZenCntxUse");
    EXPECT_FALSE(zen::zenSettings().hasCntxUse);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(ScopeContextTest, AnAppendOfASharedTableCarriesTheContextValue) {
    zen::ZenWorkArea* za = open(true);
    ASSERT_NE(za, nullptr);
    call("ZenCntxCol", {str("NAME")});
    call("ZenCntxVal", {str("AB")});
    // The reply's payload is the number of the new record, which the area stands on after the
    // append.
    server.reply(okFrom(zen::REQ_APPEND_CONTEXT, zen::RSP_OK | zen::RSP_ANSWER, 0, 0, i32(6)));
    plat::DBAPPEND();
    const Bytes req = onlyRequest();
    // The append timeout, the append argument (1 for an append of the
    // platform's), the context column, the text's length, the text and its
    // NUL.
    Bytes params = i32(0);
    drvtest::put16(params, 1);
    drvtest::put16(params, 0);
    drvtest::put16(params, 2);
    params = params + text("AB");
    // For AB the payload is 4 + 2 + 2 + 2 + 3 = 13 bytes. The column is 0 for NAME and the length
    // 2 leaves out the NUL.
    EXPECT_EQ(req, areaFrame(zen::REQ_APPEND_CONTEXT, index, 0x1, 0, 0, params));
    EXPECT_EQ(plat::RECNO(), 6);

    // With the number: the i32 after the column.
    call("ZenCntxCol", {str("QTY")});
    call("ZenCntxVal", {num(300)});
    server.reply(okFrom(zen::REQ_APPEND_CONTEXT, zen::RSP_OK | zen::RSP_ANSWER, 0, 0, i32(7)));
    plat::DBAPPEND();
    // The number of requests is left open here, and the append is taken as the last one sent.
    const std::vector<CapturedFrame> s = sent();
    ASSERT_FALSE(s.empty());
    params = i32(0);
    drvtest::put16(params, 1);
    drvtest::put16(params, 1);
    // A number has no length in front of it, so this payload begins with 4 + 2 + 2 + 4 = 12 bytes.
    // Only this beginning is compared.
    params = params + i32(300);
    const Bytes& second = s.back().plain;
    ASSERT_GE(second.size(), 22u + params.size());
    EXPECT_EQ(second[4] | (second[5] << 8), zen::REQ_APPEND_CONTEXT);
    EXPECT_EQ(Bytes(second.begin() + 22, second.begin() + 22 + long(params.size())), params);
}

} // namespace
