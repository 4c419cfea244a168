// Server coordination functions against the scripted server: every request
// byte for byte, the answers read from the replies, and the failure roads
// (not connected, refused arguments, a session number that does not fit,
// counts that the reply does not carry, the compatibility limit).
#include <gtest/gtest.h>

#include "client/common/thread_state.h"
#include "client/driver/work_area.h"
#include "library_fixture.h"

namespace zen::libtest {
namespace {

class Coordination : public ScriptedLibrary {
protected:
    void TearDown() override {
        // The pointer to the fake area is taken out before the base class tears down the session,
        // which therefore does not meet an area that was never opened.
        session().workAreaTable[0] = nullptr;
        // This also holds for tests that never call fakeOpenArea, because savedHooks_ starts out
        // with the hooks in force when the fixture was made.
        setWorkAreaHooks(savedHooks_);
        zenSettings().qlnComp.store(0);
        zenSettings().lmgRecc.store(0);
        ScriptedLibrary::TearDown();
    }
    // Work area 1 looks open to the functions that only look it up.
    void fakeOpenArea() {
        // Static, because the session's table keeps its address after this function returns.
        static ZenWorkArea fake; // never opened: only its entry and released mark are read
        // The hooks must be saved before the next line replaces them with an empty set, or
        // TearDown would put the empty set back.
        savedHooks_ = workAreaHooks();
        setWorkAreaHooks(WorkAreaHooks{});
        // The table counts from zero: entry 0 is work area 1.
        session().workAreaTable[0] = &fake;
    }
    // The reply's code is the request's code plus a fixed offset. The arguments a and b become
    // resultA and resultB, the two places where the functions look for an answer or a count.
    static Bytes reply(uint16_t code, int32_t a, uint32_t b, const Bytes& payload = {}) {
        return ScriptedServer::replyFrame(uint16_t(code + kReplyCodeOffset), RSP_OK, a, b, 0, payload);
    }
    static Bytes areaFrame(uint16_t code, int16_t index, uint32_t paramA = 0, const Bytes& payload = {}) {
        Bytes b = requestFrame(code, paramA, 0, payload);
        // The area's index is a 16-bit field at offset 8 of the header and counts from zero, so
        // work area 1 is sent as 0.
        putU16(b, 8, uint16_t(index));
        return b;
    }
    WorkAreaHooks savedHooks_ = workAreaHooks();
};

const char* const kInvalid = "Invalid parameters ";

// The first argument is a copy that grows and is returned, so calls can be nested to string
// several parts together.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Coordination, WithoutASessionNothingIsSent) {
    for (const char* f : {"ZenSemLock", "ZenSemList", "ZenSeqEntr", "ZenSeqQuit", "ZenKillSes", "ZenGetSLst",
                          "ZenGetLLst", "ZenLckInfo", "ZenLastLck"}) {
        SCOPED_TRACE(f);
        // The same argument goes to all nine functions, though ZenGetLLst refuses a text once
        // connected. Error 1302 here shows that the connection is checked first.
        EXPECT_TRUE(call(f, {plat::Item::string("A")}).isNil());
        expectError("NET", 1302, "", "Not connected to Zentrel ");
    }
}

TEST_F(Coordination, SemaphoreAndSequenceRequestsAreSentAsTheArgumentsSay) {
    connect();
    const std::string longName(70, 'N');
    const auto I = [](int v) { return plat::Item::integer(v); };
    const auto S = [](const std::string& v) { return plat::Item::string(v); };
    // The first parameter of request 71 follows from the function and its arguments: ZenSemLock
    // sends 11 for a name alone, 21 with a second argument of 0, and 11 again when a third is
    // given. ZenSemFree without a name sends 15 and an empty text instead of 12. ZenSeqEntr sends
    // 1 when its number is missing or 0. A yes or no is read from the low 16 bits of resultB, so
    // 0x10000 means false, while ZenSemStat takes the value as signed: 0xFFFFFFFE is -2.
    const struct {
        const char* function;
        std::vector<plat::Item> args;
        Bytes request;
        uint32_t resultB;
        plat::Item expected;
    } cases[] = {
        {"ZenSemLock", {S("A")}, requestFrame(71, 11, 0, textBytes("A")), 1, plat::Item::logical(true)},
        {"ZenSemLock", {S("A"), I(0)}, requestFrame(71, 21, 0, textBytes("A")), 0, plat::Item::logical(false)},
        {"ZenSemLock", {S("A"), I(0), I(0)}, requestFrame(71, 11, 0, textBytes("A")), 0x10000,
         plat::Item::logical(false)},
        {"ZenSemLock", {S(longName)}, requestFrame(71, 11, 0, textBytes(longName.substr(0, 60))), 1,
         plat::Item::logical(true)},
        {"ZenSemTest", {S("A")}, requestFrame(71, 16, 0, textBytes("A")), 1, plat::Item::logical(true)},
        {"ZenSemFree", {S("A")}, requestFrame(71, 12, 0, textBytes("A")), 1, plat::Item::logical(true)},
        {"ZenSemFree", {}, requestFrame(71, 15, 0, textBytes("")), 1, plat::Item::logical(true)},
        {"ZenSemStat", {S("A")}, requestFrame(71, 13, 0, textBytes("A")), 0xFFFFFFFE, plat::Item::integer(-2)},
        {"ZenSeqEntr", {S("S")}, requestFrame(76, 1, 1, textBytes("S")), 1, plat::Item::logical(true)},
        {"ZenSeqEntr", {S("S"), I(0)}, requestFrame(76, 1, 1, textBytes("S")), 1, plat::Item::logical(true)},
        {"ZenSeqEntr", {S("S"), I(5)}, requestFrame(76, 1, 5, textBytes("S")), 0, plat::Item::logical(false)},
        {"ZenSeqEntr", {S(longName), I(2)}, requestFrame(76, 1, 2, textBytes(longName.substr(0, 60))), 1,
         plat::Item::logical(true)},
        {"ZenSeqQuit", {S("ignored")}, requestFrame(76, 2), 0, plat::Item()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.request.size()));
        const size_t before = sent().size();
        // The code is read back from bytes 4 and 5 of the expected frame, low byte first, so the
        // reply fits the request of the case: 71 is stored as 71, 0.
        server.reply(reply(uint16_t(c.request[4] | (c.request[5] << 8)), 0, c.resultB));
        const plat::Item got = call(c.function, c.args);
        EXPECT_TRUE(got.sameAs(c.expected)) << got.asInt();
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back(), c.request);
        EXPECT_TRUE(errors.seen.empty());
    }
    // Entry 3 is the lock with the 70-character name: 22 header bytes, 60 characters and the NUL
    // make 83.
    EXPECT_EQ(sent()[3].size(), 83u); // the first 60 characters kept
}

TEST_F(Coordination, RefusedArgumentsSendNothing) {
    connect();
    const auto I = [](double v) { return plat::Item::dbl(v); };
    const auto S = [](const std::string& v) { return plat::Item::string(v); };
    const auto L = [](bool v) { return plat::Item::logical(v); };
    const struct {
        const char* function;
        std::vector<plat::Item> args;
        const char* operation;
    } cases[] = {
        {"ZenSemLock", {}, "ZenSemLock"},
        {"ZenSemLock", {S("A"), L(true)}, "ZenSemLock"},
        {"ZenSemLock", {I(1)}, "ZenSemLock"},
        {"ZenSemTest", {}, "ZenSemLock"},
        {"ZenSemFree", {S("A"), S("B")}, "ZenSemFree"},
        {"ZenSemFree", {I(1)}, "ZenSemFree"},
        {"ZenSemStat", {S("A"), S("B")}, "ZenSemStat"},
        {"ZenSeqEntr", {S("S"), L(false)}, "ZenSeqEntr"},
        {"ZenSeqEntr", {S("S"), I(-1)}, "ZenSeqEntr"},
        {"ZenSeqEntr", {S("S"), I(4294967296.0)}, "ZenSeqEntr"},
        // A session number outside the 16-bit field is refused, not cut to
        // another session's number.
        {"ZenKillSes", {I(65536), S("u"), S("p"), L(true)}, "ZenKillSes"},
        {"ZenKillSes", {I(65537), S("u"), S("p"), L(true)}, "ZenKillSes"},
        {"ZenKillSes", {I(-1), S("u"), S("p"), L(true)}, "ZenKillSes"},
        {"ZenKillSes", {I(5), S("u"), S("p")}, "ZenKillSes"},
        {"ZenKillS2", {I(70000), S("a"), S("b"), S("c")}, "ZenKillS2"},
        {"ZenKillS2", {I(5), S("a"), S("b"), L(true)}, "ZenKillS2"},
        {"ZenGetSNum", {S("a"), S("b"), S("c"), S("d"), S("e")}, "ZenGetSNum"},
        {"ZenGetLLst", {S("1")}, "ZenGetLLst"},
        {"ZenGetLLst", {I(1), I(2)}, "ZenGetLLst"},
        {"ZenRLckInfo", {S("1")}, "ZenRLckInfo"},
        {"ZenRLckInfo", {I(4294967296.0)}, "ZenRLckInfo"},
        {"ZenLMRecc", {I(1)}, "ZenLMRecc"},
        {"ZenLMGRecc", {}, "ZenLMGRecc"},
        // Texts travel NUL-terminated: one holding a NUL would put the
        // bytes after it into the next field.
        {"ZenKillSes", {I(5), S(std::string("bob\0x", 5)), S("p"), L(true)}, "ZenKillSes"},
        {"ZenKillSes", {I(5), S("u"), S(std::string("p\0", 2)), L(true)}, "ZenKillSes"},
        {"ZenKillS2", {I(5), S("a"), S("b"), S(std::string("\0c", 2))}, "ZenKillS2"},
        {"ZenGetSNum", {S("a"), S(std::string("b\0b", 3)), L(true), S("d"), S("e")}, "ZenGetSNum"},
        {"ZenGetSNum", {S("a"), S("b"), L(true), S("d"), S(std::string("e\0", 2))}, "ZenGetSNum"},
        {"ZenSemLock", {S(std::string("A\0B", 3))}, "ZenSemLock"},
        {"ZenSemTest", {S(std::string("A\0B", 3))}, "ZenSemLock"},
        {"ZenSemFree", {S(std::string("A\0B", 3))}, "ZenSemFree"},
        {"ZenSemStat", {S(std::string("A\0B", 3))}, "ZenSemStat"},
        {"ZenSeqEntr", {S(std::string("S\0T", 3)), I(2)}, "ZenSeqEntr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_TRUE(call(c.function, c.args).isNil());
        expectError("ZEN", 1251, c.operation, kInvalid);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Coordination, SessionRequestsCarryTheirTextsAndNumbers) {
    connect();
    const auto S = [](const std::string& v) { return plat::Item::string(v); };
    server.reply(reply(256, 3, 0));
    // 65535.7 is cut to 65535, the highest number the 16-bit field takes, and is accepted. The
    // logical true becomes 1 in the second parameter; the call with false further down sends 0.
    EXPECT_EQ(call("ZenKillSes", {plat::Item::dbl(65535.7), S("user"), S("pw"), plat::Item::logical(true)}).asInt(),
              3);
    EXPECT_EQ(sent().back(), requestFrame(256, 65535, 1, cat(textBytes("user"), textBytes("pw"))));

    server.reply(reply(259, 0, 0));
    EXPECT_EQ(call("ZenKillS2", {plat::Item::integer(12), S("a"), S(""), S("ccc")}).asInt(), 0);
    // An empty text is not left out; its NUL keeps the third text in its place.
    EXPECT_EQ(sent().back(), requestFrame(259, 12, 0, cat(cat(textBytes("a"), textBytes("")), textBytes("ccc"))));

    // Here the answer is in resultB, and resultA says whether it counts: 0 means found. The next
    // reply has the same 4242 with resultA 1 and must give nil.
    server.reply(reply(257, 0, 4242));
    EXPECT_EQ(call("ZenGetSNum", {S("u"), S("n"), plat::Item::logical(false), S("p"), S("q")}).asInt(), 4242);
    EXPECT_EQ(sent().back(),
              requestFrame(257, 0, 0, cat(cat(textBytes("u"), textBytes("n")), cat(textBytes("p"), textBytes("q")))));
    // Not found: nothing.
    server.reply(reply(257, 1, 4242));
    EXPECT_TRUE(call("ZenGetSNum", {S("u"), S("n"), plat::Item::logical(true), S("p"), S("q")}).isNil());

    // Texts longer than the request buffer: the buffers grow first.
    const std::string big(20000, 'x');
    server.reply(reply(256, 0, 0));
    EXPECT_EQ(call("ZenKillSes", {plat::Item::integer(1), S(big), S(big), plat::Item::logical(false)}).asInt(), 0);
    // The two texts take 2 * 20001 = 40002 bytes, and the whole frame is compared, so a loss while
    // the buffers grow would be seen.
    EXPECT_EQ(sent().back(), requestFrame(256, 1, 0, cat(textBytes(big), textBytes(big))));
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(Coordination, ListsAreReadFromTheReplyAndTheirCountsChecked) {
    connect();
    // Room for two names in slots of 64 bytes. The first ends at its NUL, the second fills its
    // slot.
    Bytes names(128, 0);
    std::memcpy(names.data(), "FIRST", 5);
    std::memset(names.data() + 64, 'Z', 64); // a slot without its NUL is kept at its 64 bytes
    server.reply(reply(71, 0, 2, names));
    // The argument 9 is ignored: the expected request has no payload and nothing but the 14 set.
    plat::Item list = call("ZenSemList", {plat::Item::integer(9)});
    EXPECT_EQ(sent().back(), requestFrame(71, 14));
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.asArray()->size(), 2u);
    EXPECT_EQ((*list.asArray())[0].asString(), "FIRST");
    EXPECT_EQ((*list.asArray())[1].asString(), std::string(64, 'Z'));

    server.reply(reply(71, 0, 0));
    list = call("ZenSemList");
    ASSERT_TRUE(list.isArray());
    // A count of zero gives an empty array, which a caller can tell from the nil of a failure.
    EXPECT_TRUE(list.asArray()->empty());

    // This list has its count in resultA, while the semaphore list has it in resultB. The numbers
    // are signed 32-bit values, so -6 comes back as it was sent.
    server.reply(reply(258, 3, 0, cat(cat(i32Bytes(5), i32Bytes(-6)), i32Bytes(70000))));
    list = call("ZenGetSLst");
    EXPECT_EQ(sent().back(), requestFrame(258));
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.asArray()->size(), 3u);
    EXPECT_EQ((*list.asArray())[1].asInt(), -6);
    EXPECT_EQ((*list.asArray())[2].asInt(), 70000);
    EXPECT_TRUE(errors.seen.empty());

    // Counts the reply does not carry are refused before any list is made.
    const struct {
        uint16_t code;
        const char* function;
        int32_t a;
        uint32_t b;
        Bytes payload;
    } shortReplies[] = {
        {258, "ZenGetSLst", 3, 0, i32Bytes(1)},
        {258, "ZenGetSLst", -1, 0, {}},
        {258, "ZenGetSLst", 0x7FFFFFFF, 0, {}},
        {71, "ZenSemList", 0, 2, Bytes(100, 'a')},
        {71, "ZenSemList", 0, 0xFFFFFFFF, {}},
    };
    // Three numbers need 12 bytes and 4 arrive; two names need 128 and 100 arrive. The very large
    // counts need more bytes than 32 bits can express, so the size must be worked out without
    // overflow, and -1 must not pass as a count.
    for (const auto& c : shortReplies) {
        SCOPED_TRACE(c.function);
        server.reply(reply(c.code, c.a, c.b, c.payload));
        EXPECT_TRUE(call(c.function).isNil());
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subCode, 1255);
        // Cleared in each round, because the check above expects exactly one error.
        errors.seen.clear();
    }
}

TEST_F(Coordination, CompatibilityModeLimitsTheSessionList) {
    connect();
    zenSettings().qlnComp.store(1);
    Bytes numbers;
    // 4096 numbers are exactly the limit and must still be accepted.
    for (int i = 0; i < 4096; ++i) numbers = cat(numbers, i32Bytes(i + 1));
    server.reply(reply(258, 4096, 0, numbers));
    plat::Item list = call("ZenGetSLst");
    ASSERT_TRUE(list.isArray());
    EXPECT_EQ(list.asArray()->size(), 4096u);
    // The reply does carry its 4097 numbers, so the refusal comes from the limit and not from the
    // check of the count against the payload.
    server.reply(reply(258, 4097, 0, cat(numbers, i32Bytes(1))));
    EXPECT_TRUE(call("ZenGetSLst").isNil());
    expectError("ZEN", 1253, "ZenGetSLst", "Internal limit exceeded  (Number of sessions [max 4096]) ");
    zenSettings().qlnComp.store(0);
    // The same reply again: with the mode switched off the limit no longer applies.
    server.reply(reply(258, 4097, 0, cat(numbers, i32Bytes(1))));
    list = call("ZenGetSLst");
    ASSERT_TRUE(list.isArray());
    EXPECT_EQ(list.asArray()->size(), 4097u);
}

TEST_F(Coordination, WorkAreaRequestsNameTheirArea) {
    connect();
    // An area given by number and the current area fail with different details: 7 is refused as a
    // number, while the calls without an argument find their area not initialized.
    EXPECT_TRUE(call("ZenGetLLst", {plat::Item::integer(7)}).isNil());
    expectError("ZEN", 1251, "ZenGetLLst", "Invalid parameters  (Workarea number) ");
    EXPECT_TRUE(call("ZenLckInfo").isNil());
    expectError("ZEN", 1251, "ZenLckInfo", "Invalid parameters  (Workarea not initialized ) ");
    EXPECT_TRUE(call("ZenLMTGlob").isNil());
    expectError("ZEN", 1251, "ZenLMTGlob", "Invalid parameters  (Workarea not initialized ) ");
    EXPECT_TRUE(sent().empty());

    // This must come after the refusals above, since from here on work area 1 looks open.
    fakeOpenArea();
    server.reply(reply(43, 2, 0, cat(i32Bytes(4), i32Bytes(9))));
    plat::Item list = call("ZenGetLLst");
    EXPECT_EQ(sent().back(), areaFrame(43, 0));
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.asArray()->size(), 2u);
    EXPECT_EQ((*list.asArray())[1].asInt(), 9);

    // One entry is 8 bytes: a signed 32-bit number and two unsigned 16-bit ones, low byte first.
    // FF FF must therefore read as 65535, not -1.
    Bytes entry = i32Bytes(-3);
    entry.insert(entry.end(), {0xFF, 0xFF, 0x02, 0x00});
    server.reply(reply(255, 1, 0, entry));
    list = call("ZenGetLAll", {plat::Item::integer(1)});
    // Area 1 given as an argument is sent as index 0, the same as the current area in the call
    // before.
    EXPECT_EQ(sent().back(), areaFrame(255, 0));
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.asArray()->size(), 1u);
    const auto& e = *(*list.asArray())[0].asArray();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].asInt(), -3);
    EXPECT_EQ(e[1].asInt(), 65535);
    EXPECT_EQ(e[2].asInt(), 2);

    server.reply(reply(255, 2, 0, entry)); // one entry short
    EXPECT_TRUE(call("ZenGetLAll").isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, 1255);
    errors.seen.clear();

    // The first byte is 0 and the second is 1, so an answer taken from the first byte alone would
    // wrongly be false.
    server.reply(reply(74, 0, 0, Bytes{0, 1}));
    EXPECT_TRUE(call("ZenLMTGlob").asLogical());
    EXPECT_EQ(sent().back(), areaFrame(74, 0));

    // Set to 0 first, so that the 1 checked below can come from the call alone.
    zenSettings().lmgRecc.store(0);
    call("ZenLMGRecc", {plat::Item::logical(true)});
    EXPECT_EQ(zenSettings().lmgRecc.load(), 1);
    EXPECT_TRUE(errors.seen.empty());
}

// The lock information of a request 94 reply: i16, i16 at 22, the date at
// 26, the text at 35, the third value in resultB.
Bytes lockPayload(int16_t first, int16_t second, const std::string& ymd, const std::string& text) {
    // The offsets named above count from the start of the frame: the 22-byte header, 4 bytes for
    // the two numbers, then 8 digits and a NUL for the date, which puts the text at 35.
    Bytes p(4, 0);
    p[0] = uint8_t(first);
    // The cast to unsigned comes before the shift, so a negative number gives its plain two bytes:
    // -2 is FE, FF.
    p[1] = uint8_t(uint16_t(first) >> 8);
    p[2] = uint8_t(second);
    p[3] = uint8_t(uint16_t(second) >> 8);
    return cat(cat(p, textBytes(ymd)), textBytes(text));
}

TEST_F(Coordination, LockInformationFillsOnlyTheArgumentsByReference) {
    connect();
    fakeOpenArea();
    // Texts, while the values filled in are numbers, so an argument that was left alone is easy to
    // tell.
    plat::Item v1 = plat::Item::string("kept"), v2 = plat::Item::string("kept"), v3 = plat::Item::string("kept");
    plat::Item v4, v5;
    {
        server.reply(reply(94, 0, 0));
        // The frame is built by hand because the functions write to arguments passed by reference,
        // and call() is given a list of values.
        plat::Frame f;
        f.addRef(&v1);
        f.addRef(&v2);
        ASSERT_TRUE(plat::callFunction("ZenLckInfo", f));
        // resultA 0 means there is no lock information: the answer is false and the references
        // keep their values.
        EXPECT_FALSE(f.result().asLogical());
        EXPECT_EQ(sent().back(), areaFrame(94, 0, 0));
        EXPECT_EQ(v1.asString(), "kept");
    }
    {
        server.reply(reply(94, 1, 0xFFFFFFF0, lockPayload(-2, 3, "20261219", "held by kasia")));
        plat::Frame f;
        // ZenRLckInfo takes a record number before the arguments to fill. It goes out as a 4-byte
        // payload with the first parameter 1, where ZenLckInfo sends 0 and no payload.
        f.addArg(plat::Item::integer(10));
        f.addRef(&v1);
        f.addArg(v2); // by value: left alone
        // The argument passed by value still takes its place, so this one gets the third value:
        // resultB 0xFFFFFFF0 read as signed, -16.
        f.addRef(&v3);
        ASSERT_TRUE(plat::callFunction("ZenRLckInfo", f));
        EXPECT_TRUE(f.result().asLogical());
        EXPECT_EQ(sent().back(), areaFrame(94, 0, 1, i32Bytes(10)));
        EXPECT_EQ(v1.asInt(), -2);
        EXPECT_EQ(v2.asString(), "kept");
        EXPECT_EQ(v3.asInt(), -16);
    }
    {
        server.reply(reply(94, 1, 7, lockPayload(1, 2, "20261219", "text")));
        plat::Frame f;
        f.addRef(&v1);
        f.addRef(&v2);
        f.addRef(&v3);
        f.addRef(&v4);
        f.addRef(&v5);
        ASSERT_TRUE(plat::callFunction("ZenLckInfo", f));
        EXPECT_TRUE(f.result().asLogical());
        EXPECT_EQ(v2.asInt(), 2);
        EXPECT_EQ(v3.asInt(), 7);
        EXPECT_TRUE(v4.asDate().julian == plat::Date::fromYmd(2026, 12, 19).julian);
        EXPECT_EQ(v5.asString(), "text");
    }
    {
        // A lock text without its terminator inside the reply: refused, and
        // no argument is filled.
        Bytes p = lockPayload(5, 5, "20261219", "x");
        // The NUL is replaced by a letter, so the length stays the same and the missing terminator
        // is the one thing wrong with the reply.
        p.pop_back();
        p.push_back('y');
        server.reply(reply(94, 1, 7, p));
        plat::Frame f;
        f.addRef(&v1);
        ASSERT_TRUE(plat::callFunction("ZenLckInfo", f));
        EXPECT_TRUE(f.result().isNil());
        // Still the 1 from the block before, although the reply offered 5: the text is checked
        // before the first argument is written.
        EXPECT_EQ(v1.asInt(), 1);
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subCode, 1255);
        errors.seen.clear();
    }
}

TEST_F(Coordination, TheLastRefusedOpensLockIsReadFromTheThreadsRecord) {
    connect();
    ZenThreadState* state = ZenThreadGetLocalStorage();
    ASSERT_NE(state, nullptr);
    // The record belongs to the thread and not to the session, so one left from earlier must go
    // before the answer without a record can be tested.
    state->lastLockInfo.reset();
    EXPECT_FALSE(call("ZenLastLck").asLogical());

    state->lastLockInfo = std::make_unique<std::array<uint8_t, kLastLockInfoSize>>();
    auto& r = *state->lastLockInfo;
    r.fill('T'); // a text without its NUL up to the record's end
    // The numbers are stored in another order than they are handed out: bytes 2 and 3 give the
    // first value, 4 and 5 the second, 0 and 1 the third. The third is unsigned here, F0 FF being
    // 65520, while the second is signed, FE FF being -2.
    r[0] = 0xF0;
    r[1] = 0xFF;
    r[2] = 4;
    r[3] = 0;
    r[4] = 0xFE;
    r[5] = 0xFF;
    // Nine bytes, so the date's NUL is copied too and separates it from the text that follows.
    std::memcpy(r.data() + 6, "20260102", 9);
    plat::Item v[5];
    plat::Frame f;
    for (auto& item : v) f.addRef(&item);
    ASSERT_TRUE(plat::callFunction("ZenLastLck", f));
    EXPECT_TRUE(f.result().asLogical());
    EXPECT_EQ(v[0].asInt(), 4);
    EXPECT_EQ(v[1].asInt(), -2);
    EXPECT_EQ(v[2].asInt(), 65520);
    EXPECT_TRUE(v[3].asDate().julian == plat::Date::fromYmd(2026, 1, 2).julian);
    // The text starts at 6 + 9 = 15, and the 13 letters up to the record's end must be returned
    // without reading beyond it.
    EXPECT_EQ(v[4].asString(), std::string(13, 'T'));
    // The answer comes from the thread's record alone; the server is not asked.
    EXPECT_TRUE(sent().empty());
    // Removed again, because the record would outlive the test on this thread.
    state->lastLockInfo.reset();
}

} // namespace
} // namespace zen::libtest
