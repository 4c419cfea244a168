// Session and server information functions against the scripted server:
// the values of the handshake and the login, and the six requests byte for
// byte with their failure roads (not connected, refused arguments, a
// failed reply, a reply too short for what it must carry).
#include <gtest/gtest.h>

#include "client/session/scramble.h"
#include "library_fixture.h"
#if !defined(_WIN32) && defined(ZEN_DEVSERVER_EXE)
#include "devserver/scramble.h"
#endif

namespace zen::libtest {
namespace {

using Info = ScriptedLibrary;

const char* const kNotConnected = "Not connected to Zentrel ";
const char* const kInvalid = "Invalid parameters ";

plat::Date ymd(int y, int m, int d) { return plat::Date::fromYmd(y, m, d); }

TEST_F(Info, BeforeAnyLoginTheSessionValuesAnswerNoSession) {
    EXPECT_FALSE(call("ZenIsConnected").asLogical());
    // The session number answers 0 without a session, while the server and client ids answer -1.
    EXPECT_EQ(call("ZenSessId").asInt(), 0);
    EXPECT_EQ(call("ZenSrvId").asInt(), -1);
    EXPECT_EQ(call("ZenClntId").asInt(), -1);
    EXPECT_EQ(call("ZenSrvKind").asInt(), 0);
    EXPECT_EQ(call("ZenSrvInfo1").asString(), "");
    EXPECT_EQ(call("ZenFltOnSrv").asInt(), 0);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(Info, AnArgumentIsRefusedWithTheFunctionsNameAndMinusOne) {
    // The operation stands apart from the function because the error of ZenSrvId names ZenSessId.
    const struct {
        const char* function;
        const char* operation;
    } cases[] = {{"ZenSessId", "ZenSessId"},   {"ZenSrvId", "ZenSessId"},   {"ZenClntId", "ZenClntId"},
                 {"ZenRddUser", "ZenRddUser"}, {"ZenDbsUser", "ZenDbsUser"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // -1 comes back even where the function otherwise answers a text, as ZenRddUser and
        // ZenDbsUser do.
        EXPECT_EQ(call(c.function, {plat::Item::integer(1)}).asInt(), -1);
        expectError("ZEN", 1251, c.operation, kInvalid);
    }
}

TEST_F(Info, TheHandshakeAndLoginValuesAreAnswered) {
    // Neighbouring fields get different values, so a function that reads the wrong one is noticed.
    ScriptedServer::Handshake h = handshake();
    h.serverOs = 6;
    h.build[0] = 3;
    h.build[1] = 9;
    h.version[0] = 5;
    h.version[1] = 2;
    h.version[2] = 0;
    h.version[3] = 4;
    h.value1 = -3;
    h.value2 = 200;
    h.value3 = 17;
    h.serverId = 33;
    // 0x0022 is 0x20 + 0x02: bit 5 is set and bit 4 clear, which ZenSrvFlg5 and ZenSrvFlg4 must
    // answer, and the 2 gives the second letter, whose code 98 ZenSrvVPth answers.
    h.serverFlags = 0x0022; // patch letter b, bit 5
    server.reply(ScriptedServer::handshakeReply(h));
    ScriptedServer::Login l;
    l.sessionNumber = 4242;
    l.serverKind = 2;
    l.dbUser = "SCOTT";
    l.text1 = "first text";
    l.text2 = "second text";
    server.reply(ScriptedServer::loginReply(l));
    ASSERT_EQ(login("kasia", "tiger", "ORCL"), kLoginOk);
    // From here on sent() must leave out the frames of the handshake and the login, or the check
    // that reading sends nothing would fail.
    loginFrames_ = server.requests().size();

    EXPECT_TRUE(call("ZenIsConnected").asLogical());
    EXPECT_EQ(call("ZenSessId").asInt(), 4242);
    EXPECT_EQ(call("ZenSrvId").asInt(), 33);
    EXPECT_EQ(call("ZenClntId").asInt(), 7);
    // ZenRddUser answers the name given to the login, ZenDbsUser the one the server sent back.
    EXPECT_EQ(call("ZenRddUser").asString(), "kasia");
    EXPECT_EQ(call("ZenDbsUser").asString(), "SCOTT");
    EXPECT_EQ(call("ZenGetCS").asString(), "ORCL");
    EXPECT_EQ(call("ZenGetNode").asString(), "127.0.0.1");
    EXPECT_EQ(call("ZenGetSock").asString(), server.portText());
    EXPECT_EQ(call("ZenSrvOS").asInt(), 6);
    EXPECT_EQ(call("ZenSrvBld1").asInt(), 3);
    EXPECT_EQ(call("ZenSrvBld2").asInt(), 9);
    EXPECT_EQ(call("ZenSrvVMaj").asInt(), 5);
    EXPECT_EQ(call("ZenSrvVMin").asInt(), 2);
    EXPECT_EQ(call("ZenSrvVSub").asInt(), 0);
    EXPECT_EQ(call("ZenSrvVBfx").asInt(), 4);
    EXPECT_EQ(call("ZenSrvVPth").asInt(), 98);
    EXPECT_FALSE(call("ZenSrvFlg4").asLogical());
    EXPECT_TRUE(call("ZenSrvFlg5").asLogical());
    EXPECT_EQ(call("ZenSrvVal1").asInt(), -3);
    EXPECT_EQ(call("ZenSrvVal2").asInt(), 200);
    EXPECT_EQ(call("ZenSrvVal3").asInt(), 17);
    EXPECT_EQ(call("ZenSrvKind").asInt(), 2);
    EXPECT_EQ(call("ZenSrvInfo1").asString(), "first text");
    EXPECT_EQ(call("ZenSrvInfo2").asString(), "second text");
    EXPECT_EQ(call("ZenCltOS").asInt(), clientOsCode());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(sent().empty()) << "reading the session sends nothing";

    // After the session is dropped the handshake's values stay; the
    // session's own answer no session.
    call("ZenSesReset");
    EXPECT_FALSE(call("ZenIsConnected").asLogical());
    EXPECT_EQ(call("ZenSrvVMaj").asInt(), 5);
    EXPECT_EQ(call("ZenSrvOS").asInt(), 6);
    EXPECT_EQ(call("ZenSrvId").asInt(), -1);
    EXPECT_EQ(call("ZenSessId").asInt(), 0);
    EXPECT_EQ(call("ZenSrvInfo1").asString(), "");
}

TEST_F(Info, PatchLetterBlankWithoutPatch) {
    connect();
    EXPECT_EQ(call("ZenSrvVPth").asInt(), 32);
}

TEST_F(Info, NotConnectedRaisesAndSendsNothing) {
    // Before the first login there are no buffers either.
    for (const char* f : {"ZenSrvDate", "ZenSrvDay", "ZenSrvTime", "ZenSrvOpt1", "ZenSrvOpt2", "ZenSrvOpt3"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(call(f).isNil());
        expectError("NET", 1302, "", kNotConnected);
    }
    EXPECT_TRUE(call("ZenDiscTm", {plat::Item::integer(20)}).isNil());
    expectError("NET", 1302, "", kNotConnected);
    // The two that do not test the connection fail in the exchange silently.
    EXPECT_EQ(call("ZenChgPwd", {plat::Item::string("a"), plat::Item::string("b")}).asInt(), 0);
    // ZenChgPwd answers 0 and this one NIL, though both fail in the same way.
    EXPECT_TRUE(call("ZenSrvStat").isNil());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(commBuffers().request, nullptr) << "no function creates the buffers";
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Info, ServerDateAndTimeRequests) {
    connect();
    // The date is eight digits without a NUL; the false leaves the terminator out.
    server.reply(ScriptedServer::okReply(REQ_SERVER_DATE, 0, textBytes("20261219", false)));
    EXPECT_EQ(call("ZenSrvDate").asDate().julian, ymd(2026, 12, 19).julian);

    // The time reply holds a 4-byte value and then the eight date digits, 12 bytes, and ZenSrvDay,
    // ZenSrvTime and ZenDateTm each take their part from it.
    Bytes timeReply = i32Bytes(45296);
    const Bytes day = textBytes("20250301", false);
    timeReply.insert(timeReply.end(), day.begin(), day.end());
    server.reply(ScriptedServer::okReply(REQ_SERVER_TIME, 0, timeReply));
    EXPECT_EQ(call("ZenSrvDay").asDate().julian, ymd(2025, 3, 1).julian);
    // Nothing is kept from the call before: each function sends its own request, so the same reply
    // is queued again.
    server.reply(ScriptedServer::okReply(REQ_SERVER_TIME, 0, timeReply));
    EXPECT_EQ(call("ZenSrvTime").asInt(), 45296);

    server.reply(ScriptedServer::okReply(REQ_SERVER_TIME, 0, timeReply));
    plat::Item date, time;
    plat::Frame f;
    f.addRef(&date);
    f.addRef(&time);
    ASSERT_TRUE(plat::callFunction("ZenDateTm", f));
    EXPECT_EQ(date.asDate().julian, ymd(2025, 3, 1).julian);
    EXPECT_EQ(time.asInt(), 45296);

    const std::vector<Bytes> frames = sent();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], requestFrame(REQ_SERVER_DATE));
    // ZenSrvDay sends the time request too, not the date request ZenSrvDate uses.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(frames[i], requestFrame(REQ_SERVER_TIME));
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(Info, ShortAndFailedDateRepliesGiveNothing) {
    connect();
    // Only four of the eight date characters.
    server.reply(ScriptedServer::okReply(REQ_SERVER_DATE, 0, textBytes("2026", false)));
    EXPECT_TRUE(call("ZenSrvDate").isNil());
    expectError("ZEN", 1255, "", "Internal error ");
    // The time value without its date.
    server.reply(ScriptedServer::okReply(REQ_SERVER_TIME, 0, i32Bytes(5)));
    // -9 is in neither reply, so it shows that the variables were not written, not even the time,
    // although its 4 bytes did arrive.
    plat::Item date = plat::Item::integer(-9), time = plat::Item::integer(-9);
    plat::Frame f;
    f.addRef(&date);
    f.addRef(&time);
    plat::callFunction("ZenDateTm", f);
    EXPECT_EQ(date.asInt(), -9) << "a failed exchange fills no by-reference argument";
    EXPECT_EQ(time.asInt(), -9);
    expectError("ZEN", 1255, "ZenDateTm", "Internal error ");
    // A refusal by the server.
    server.reply(ScriptedServer::failReply(REQ_SERVER_TIME, "no clock"));
    EXPECT_TRUE(call("ZenSrvTime").isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    // A refusal by the server comes under SRV, unlike the ZEN errors the client raises itself.
    EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
    errors.seen.clear();
    // Not by reference: refused before anything is sent.
    const size_t before = sent().size();
    EXPECT_TRUE(call("ZenDateTm", {plat::Item::integer(1), plat::Item::integer(2)}).isNil());
    expectError("ZEN", 1251, "ZenDateTm", kInvalid);
    EXPECT_EQ(sent().size(), before);
}

TEST_F(Info, DisconnectTimeoutValues) {
    connect();
    // The rows sit on both sides of each limit: 19 and 10001 are refused, 20 and 10000 accepted.
    // 65535 is allowed on its own, so 65534 is refused, and -1 is accepted as its 16-bit form,
    // FFFF. For refused rows the third column is not used.
    const struct {
        double value;
        bool accepted;
        uint32_t sent;
    } cases[] = {{0, true, 0},          {20, true, 20},        {10000, true, 10000}, {65535, true, 65535},
                 {-1, true, 65535},     {19, false, 0},        {10001, false, 0},    {65534, false, 0}};
    std::vector<Bytes> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // No reply is queued for an accepted value, and the call is still expected to raise
        // nothing.
        call("ZenDiscTm", {plat::Item::dbl(c.value)});
        if (c.accepted) {
            EXPECT_TRUE(errors.seen.empty());
            expected.push_back(requestFrame(REQ_DISC_TIMEOUT, c.sent));
        } else {
            expectError("ZEN", 1251, "ZenDiscTm", "Invalid parameters  (Valid 0, 65535, 20-10000) ");
        }
    }
    // Comparing the whole list also proves that the refused values sent nothing and that the
    // accepted ones went out in order.
    EXPECT_EQ(sent(), expected);
    call("ZenDiscTm", {plat::Item::string("20")});
    expectError("ZEN", 1251, "ZenDiscTm", kInvalid);
    call("ZenDiscTm");
    expectError("ZEN", 1251, "ZenDiscTm", kInvalid);
    EXPECT_EQ(sent().size(), expected.size());
}

TEST_F(Info, LoginFlagsTakeNoLockAndAnswerThePreviousValue) {
    // No connection is made in this test; the function works on the client's setting alone.
    EXPECT_EQ(call("ZenLgFlags", {plat::Item::integer(0x1234)}).asInt(), 0);
    EXPECT_EQ(call("ZenLgFlags", {plat::Item::integer(0x10005)}).asInt(), 0x1234);
    // 0x10005 loses its upper part: the low 16 bits are 0005.
    EXPECT_EQ(zenSettings().lgFlags.load(), 5) << "kept in 16 bits";
    // A call without an argument answers the current value and still raises the error for invalid
    // parameters; the value stays as it is.
    EXPECT_EQ(call("ZenLgFlags").asInt(), 5);
    expectError("ZEN", 1251, "ZenLgFlags", kInvalid);
    EXPECT_EQ(zenSettings().lgFlags.load(), 5);
}

TEST_F(Info, ChangePasswordSendsTwoEncodedFields) {
    connect();
    server.reply(ScriptedServer::okReply(REQ_CHANGE_PASSWORD, 1));
    // The 1 is the result value of the queued reply. The second password has exactly 30
    // characters, the longest that fits; 31 are refused below.
    EXPECT_EQ(call("ZenChgPwd", {plat::Item::string("tiger"), plat::Item::string("lion-30-chars-long-password-xx")})
                  .asInt(),
              1);
    const std::vector<Bytes> frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 82u);
    // Encoding a field of 30 writes 31 bytes, the last one a NUL. The second field therefore
    // reaches index 60, which needs a 61st byte, cut off again before the comparison. The first
    // field has to be encoded first, or its NUL would overwrite the start of the second.
    Bytes payload(61, 0);
    encodePasswordField("tiger", payload.data(), 30); // its NUL lands on byte 30, overwritten below
    encodePasswordField("lion-30-chars-long-password-xx", payload.data() + 30, 30);
    payload.resize(60);
    EXPECT_EQ(frames[0], requestFrame(REQ_CHANGE_PASSWORD, 0, 0, payload));
#if !defined(_WIN32) && defined(ZEN_DEVSERVER_EXE)
    // The server's own reader finds both texts again.
    EXPECT_EQ(devsrv::decodePasswordField(frames[0].data() + 22, 30).value_or("?"), "tiger");
    // The second field starts at 22 + 30 = 52.
    EXPECT_EQ(devsrv::decodePasswordField(frames[0].data() + 52, 30).value_or("?"),
              "lion-30-chars-long-password-xx");
#endif
    // Refusals: nothing sent.
    EXPECT_TRUE(call("ZenChgPwd", {plat::Item::string(std::string(31, 'a')), plat::Item::string("b")}).isNil());
    expectError("ZEN", 1251, "ZenChgPwd", "Invalid parameters  (Password too long) ");
    EXPECT_TRUE(call("ZenChgPwd", {plat::Item::string("a")}).isNil());
    expectError("ZEN", 1251, "ZenChgPwd", kInvalid);
    EXPECT_EQ(sent().size(), 1u);
    // A failed exchange answers 0.
    server.reply(ScriptedServer::failReply(REQ_CHANGE_PASSWORD, "refused"));
    EXPECT_EQ(call("ZenChgPwd", {plat::Item::string("a"), plat::Item::string("b")}).asInt(), 0);
}

TEST_F(Info, ServerStatusAndServerTexts) {
    connect();
    server.reply(ScriptedServer::okReply(REQ_CODE_83, 77));
    EXPECT_EQ(call("ZenSrvStat").asInt(), 77);
    server.reply(ScriptedServer::okReply(REQ_CODE_90));
    EXPECT_TRUE(call("ZenSrvOpt1").isNil());
    server.reply(ScriptedServer::okReply(REQ_CODE_90, 0, textBytes("answer two")));
    EXPECT_EQ(call("ZenSrvOpt2", {plat::Item::string("question")}).asString(), "answer two");
    server.reply(ScriptedServer::okReply(REQ_CODE_90, 0, textBytes("")));
    EXPECT_EQ(call("ZenSrvOpt3").asString(), "");
    // A text without its terminator is refused.
    server.reply(ScriptedServer::okReply(REQ_CODE_90, 0, textBytes("cut", false)));
    EXPECT_TRUE(call("ZenSrvOpt2").isNil());
    expectError("ZEN", 1255, "", "Internal error ");
    // A failed status request gives nothing.
    server.reply(ScriptedServer::failReply(REQ_CODE_83, "busy"));
    EXPECT_TRUE(call("ZenSrvStat").isNil());
    errors.seen.clear();

    const std::vector<Bytes> frames = sent();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0], requestFrame(REQ_CODE_83));
    EXPECT_EQ(frames[1], requestFrame(REQ_CODE_90, 1));
    EXPECT_EQ(frames[2], requestFrame(REQ_CODE_90, 2, 0, textBytes("question")));
    EXPECT_EQ(frames[3], requestFrame(REQ_CODE_90, 3, 0, textBytes(""))) << "no argument: an empty text, 23 bytes";
    EXPECT_EQ(frames[3].size(), 23u);
    EXPECT_EQ(frames[4], requestFrame(REQ_CODE_90, 2, 0, textBytes("")));
    // The question travels NUL-terminated: one holding a NUL is refused and
    // nothing is sent.
    EXPECT_TRUE(call("ZenSrvOpt3", {plat::Item::string(std::string("a\0b", 3))}).isNil());
    expectError("ZEN", 1251, "", "Invalid parameters ");
    EXPECT_EQ(sent().size(), 6u);
}

TEST_F(Info, ALongServerTextGrowsTheBuffersFirst) {
    connect();
    const std::string longText(20000, 'q');
    server.reply(ScriptedServer::okReply(REQ_CODE_90, 0, textBytes("ok")));
    EXPECT_EQ(call("ZenSrvOpt3", {plat::Item::string(longText)}).asString(), "ok");
    const std::vector<Bytes> frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], requestFrame(REQ_CODE_90, 3, 0, textBytes(longText)));
    // The request takes 22 + 20000 + 1 = 20023 bytes, so the shared buffers must hold at least
    // that many afterwards.
    EXPECT_GE(commBuffers().size, 22u + longText.size() + 1);
}

TEST_F(Info, ALostConnectionDuringARequestDropsTheSession) {
    connect();
    server.closeConnection();
    EXPECT_TRUE(call("ZenSrvDate").isNil());
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen[0]->subsystem, "NET");
    // 1301 is the loss during an exchange; without a connection at the start it is 1302.
    EXPECT_EQ(errors.seen[0]->subCode, 1301);
    // The failed request alone has ended the session; no further call is needed.
    EXPECT_FALSE(call("ZenIsConnected").asLogical());
}

} // namespace
} // namespace zen::libtest
