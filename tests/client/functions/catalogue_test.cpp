// The catalogue functions against the scripted server: each request byte
// for byte, the results the replies give, the argument refusals that send
// nothing, and the hostile replies (a list announcing more names than it
// holds, a text without its terminator) refused without filling anything.
#include <gtest/gtest.h>

#include "library_fixture.h"

namespace zen::libtest {
namespace {

using Catalogue = ScriptedLibrary;

// Each description ends in a space that belongs to the text. The work-area refusals below append "
// (Workarea number) " to this one, which is why they hold two spaces after "parameters".
const char* const kInvalid = "Invalid parameters ";

plat::Item n(double v) { return plat::Item::dbl(v); }
plat::Item l(bool v) { return plat::Item::logical(v); }
plat::Item t(const std::string& s) { return plat::Item::string(s); }
// The slots start as nil, so a test can tell a slot that was filled from one left alone. The tests
// pass an array to call() and then read the results through their own Item, so they rely on both
// sharing the same elements.
plat::Item arrayOf(size_t count) { return plat::Item::array(plat::ItemArray(count)); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The block of a path without directories: empty owner, the table, two
// empty tablespace names.
Bytes block(const std::string& table, const std::string& owner = "") {
    // The arguments come table first, but the owner goes first on the wire: block("RV", "data") is
    // data, RV and two empty texts, each with its terminator. With both names empty it is four
    // zero bytes.
    return cat({textBytes(owner), textBytes(table), textBytes(""), textBytes("")});
}
// The texts stand one after another with no count in front; only their terminators separate them.
// An empty name still takes its one byte, so names({"RV04", ""}) is six bytes long.
Bytes names(std::initializer_list<std::string> list) {
    Bytes out;
    for (const std::string& s : list) out = cat({out, textBytes(s)});
    return out;
}
// The reply code is the request code plus 1000. The yes or no travels in the RSP_ANSWER flag and
// resultA is set apart from it, so a test can make the two disagree and show which one the
// function reads.
Bytes answer(uint16_t code, bool yes, int32_t resultA = 0) {
    return ScriptedServer::replyFrame(uint16_t(code + 1000), uint16_t(zen::RSP_OK | (yes ? zen::RSP_ANSWER : 0)),
                                      resultA, 0, 0, {}, kScriptedSessionId);
}

// Several of these functions need more than one argument, yet all get just one. ZenRenTab with one
// argument is an invalid-parameter refusal once connected, so the NET error here also shows that
// the session is checked before the arguments.
TEST_F(Catalogue, NothingIsSentWithoutASession) {
    for (const char* f : {"ZenDropTab", "ZenIsTable", "OraIsTbSp", "OraDefTbSp", "ZenIsIdx", "ZenIsBag", "ZenIdxKey",
                          "ZenGetFile", "ZenRenTab", "ZenDropIdx", "ZenClrTbCa", "ZenRcnDBMS", "ZenIdxDBMS",
                          "ZenIdxOpt"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(call(f, {t("rv")}).isNil());
        expectError("NET", 1302, "", "Not connected to Zentrel ");
    }
    // This one stands outside the loop because it reports a failure as the number 0, where the
    // others give nil.
    EXPECT_EQ(call("ZenGetTabs").asInt(), 0);
    expectError("NET", 1302, "", "Not connected to Zentrel ");
    EXPECT_TRUE(server.requests().empty());
}

// One reply is scripted before each call, and the requests are compared at the end by position. A
// call added in the middle shifts every frame index after it.
TEST_F(Catalogue, TableRequestsAndTheirResults) {
    connect();
    server.reply(ScriptedServer::okReply(REQ_DROP_TABLE, 1));
    // The last directory of the path becomes the owner and the extension is dropped, while the
    // case is kept: data\RV.DBF is sent as owner "data", table "RV".
    EXPECT_TRUE(call("ZenDropTab", {t("data\\RV.DBF")}).asLogical());
    server.reply(ScriptedServer::okReply(REQ_DROP_TABLE, 2));
    EXPECT_FALSE(call("ZenDropTab", {t("rv")}).asLogical()) << "only resultA 1 means dropped";
    // The flag says yes while resultA is 0, and the next reply says no while resultA is 1, so a
    // function that read resultA would fail both checks.
    server.reply(answer(REQ_TABLE_EXISTS, true, 0));
    EXPECT_TRUE(call("ZenIsTable", {t("rv")}).asLogical());
    server.reply(answer(REQ_TABLE_EXISTS, false, 1));
    EXPECT_FALSE(call("ZenIsTable", {t("rv")}).asLogical()) << "resultA is not read";
    server.reply(answer(REQ_IS_TABLESPACE, true));
    EXPECT_TRUE(call("OraIsTbSp", {t("USERS")}).asLogical());
    server.reply(ScriptedServer::okReply(REQ_RENAME_TABLE));
    EXPECT_TRUE(call("ZenRenTab", {t("rv"), t("c:\\x\\NEWNAME.dbf")}).isNil());
    server.reply(ScriptedServer::okReply(REQ_CLEAR_TABLE_CACHE, 1));
    EXPECT_TRUE(call("ZenClrTbCa", {t("rv")}).asLogical());
    // Without a table the request has no block; the second parameter is 1 instead.
    server.reply(ScriptedServer::okReply(REQ_CLEAR_TABLE_CACHE, 1));
    EXPECT_TRUE(call("ZenClrTbCa").asLogical());
    // 0x10000 is not zero as a whole, but its low 16 bits are, so the result is false. The 3 in
    // the next reply shows that a low half other than 1 also counts as true.
    server.reply(ScriptedServer::okReply(REQ_DBMS_TABLE_OP, 0x10000));
    EXPECT_FALSE(call("ZenRcnDBMS", {t("rv"), l(true)}).asLogical()) << "only the low 16 bits count";
    server.reply(ScriptedServer::okReply(REQ_DBMS_TABLE_OP, 3));
    EXPECT_TRUE(call("ZenIdxDBMS", {t("rv"), l(false)}).asLogical());
    EXPECT_TRUE(errors.seen.empty());

    const std::vector<Bytes> frames = sent();
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames[0], requestFrame(REQ_DROP_TABLE, 0, 0, block("RV", "data")));
    EXPECT_EQ(frames[1], requestFrame(REQ_DROP_TABLE, 0, 0, block("rv")));
    EXPECT_EQ(frames[2], requestFrame(REQ_TABLE_EXISTS, 0, 0, block("rv")));
    EXPECT_EQ(frames[4], requestFrame(REQ_IS_TABLESPACE, 0, 0, textBytes("USERS")));
    // The new name follows the block as a single text, without directory or extension:
    // c:\x\NEWNAME.dbf leaves just NEWNAME.
    EXPECT_EQ(frames[5], requestFrame(REQ_RENAME_TABLE, 0, 0, cat({block("rv"), textBytes("NEWNAME")})));
    EXPECT_EQ(frames[6], requestFrame(REQ_CLEAR_TABLE_CACHE, 0, 0, block("rv")));
    EXPECT_EQ(frames[7], requestFrame(REQ_CLEAR_TABLE_CACHE, 0, 1));
    // 22 bytes is the size of a request without a body, so nothing follows the header here.
    EXPECT_EQ(frames[7].size(), 22u);
    // Both DBMS functions share one request code. The first parameter tells them apart, 1 for
    // ZenRcnDBMS and 2 for ZenIdxDBMS, and the second carries the logical argument as 1 or 0.
    EXPECT_EQ(frames[8], requestFrame(REQ_DBMS_TABLE_OP, 1, 1, block("rv")));
    EXPECT_EQ(frames[9], requestFrame(REQ_DBMS_TABLE_OP, 2, 0, block("rv")));
}

TEST_F(Catalogue, FailedExchangesGiveTheirRowsResult) {
    connect();
    const struct {
        const char* function;
        std::vector<plat::Item> args;
        uint16_t code;
        // The value a caller gets when the server refuses differs by function: false, an empty
        // string, 0 or nil. ZenRcnDBMS gives nil here, which keeps a failed exchange apart from
        // the false of a zero result.
        plat::Item expected;
    } cases[] = {
        {"ZenDropTab", {t("rv")}, REQ_DROP_TABLE, l(false)},
        {"ZenIsTable", {t("rv")}, REQ_TABLE_EXISTS, l(false)},
        {"OraDefTbSp", {}, REQ_DEFAULT_TABLESPACE, t("")},
        {"ZenIdxKey", {t("rv"), t("RV04")}, REQ_INDEX_INFO, t("")},
        {"ZenGetTabs", {}, REQ_LIST_TABLES, plat::Item::integer(0)},
        {"ZenGetFile", {t("rv"), n(0)}, REQ_LIST_FILES, plat::Item()},
        {"ZenClrTbCa", {}, REQ_CLEAR_TABLE_CACHE, l(false)},
        {"ZenRcnDBMS", {t("rv"), l(true)}, REQ_DBMS_TABLE_OP, plat::Item()},
        {"ZenIdxOpt", {t("rv"), t("RV04"), plat::Item(), n(1), n(2)}, REQ_INDEX_OPTION, l(false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        server.reply(ScriptedServer::failReply(c.code, "refused"));
        const plat::Item got = call(c.function, c.args);
        // The type is asserted first because the branches below read the value by that type. An
        // expected nil has no branch: the type check covers it.
        ASSERT_EQ(got.type(), c.expected.type());
        if (got.isLogical()) {
            EXPECT_EQ(got.asLogical(), c.expected.asLogical());
        } else if (got.isString()) {
            EXPECT_EQ(got.asString(), c.expected.asString());
        } else if (got.isNumber()) {
            EXPECT_EQ(got.asInt(), c.expected.asInt());
        }
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
        // Each row expects exactly one error, so the list must be emptied before the next one.
        errors.seen.clear();
    }
}

TEST_F(Catalogue, ArgumentRefusalsSendNothing) {
    connect();
    // One character over the longest name OraDefTbSp accepts; the end of the test sends 30.
    const std::string long31(31, 'A');
    const struct {
        const char* function;
        // Strings holding a NUL are built with an explicit length, since a bare literal would end
        // at the first NUL. "RV\x00" "04" is split in two because the hex escape would otherwise
        // take the digits 04 as part of itself. 4294967296 is one past the largest unsigned 32-bit
        // value and -2147483649 one below the smallest signed one.
        std::vector<plat::Item> args;
        // A number where a function takes a work area gets the longer text when no such area is
        // open. Where a function takes only a table name, as ZenIdxKey does, a number gets the
        // plain text.
        const char* description;
    } cases[] = {
        {"ZenDropTab", {}, kInvalid},
        {"ZenDropTab", {n(1)}, kInvalid},
        {"ZenIsTable", {t("a"), t("b")}, kInvalid},
        {"OraDefTbSp", {t(long31)}, kInvalid},
        {"OraDefTbSp", {t("a"), t("b")}, kInvalid},
        {"ZenIsIdx", {t("rv")}, kInvalid},
        {"ZenIsIdx", {l(true), t("x")}, kInvalid},
        {"ZenIsIdx", {n(5), t("x")}, "Invalid parameters  (Workarea number) "},
        {"ZenIsIdx", {n(0), t("x")}, "Invalid parameters  (Workarea number) "},
        {"ZenIsBag", {n(2000), t("x")}, "Invalid parameters  (Workarea number) "},
        {"ZenIsBag", {t("rv"), t("x"), t("y")}, kInvalid},
        {"ZenIdxKey", {n(1), t("x")}, kInvalid},
        {"ZenGetTabs", {arrayOf(1), t("x"), t("y")}, kInvalid},
        {"ZenGetFile", {t("rv")}, kInvalid},
        {"ZenGetFile", {t("rv"), n(1), t("not an array")}, kInvalid},
        {"ZenGetFile", {t("rv"), n(4294967296.0)}, kInvalid},
        {"ZenRenTab", {t("rv")}, kInvalid},
        {"ZenDropIdx", {n(3), t("RV04")}, "Invalid parameters  (Workarea number) "},
        {"ZenDropIdx", {t("rv"), t("RV04")}, kInvalid},
        {"ZenClrTbCa", {n(1)}, kInvalid},
        {"ZenRcnDBMS", {t("rv"), n(1)}, kInvalid},
        {"ZenIdxOpt", {t("rv"), t("o"), n(1), n(1), n(2)}, kInvalid},
        {"ZenIdxOpt", {t("rv"), t("o"), t(""), n(1), n(-2147483649.0)}, kInvalid},
        {"ZenGetIdxs", {}, kInvalid},
        {"ZenGetIdxs", {n(9)}, "Invalid parameters  (Workarea number) "},
        // Names travel NUL-terminated: one holding a NUL is refused.
        {"ZenDropTab", {t(std::string("rv\0x", 4))}, kInvalid},
        {"ZenIsTable", {t(std::string("rv\0", 3))}, kInvalid},
        {"OraIsTbSp", {t(std::string("US\0ERS", 6))}, kInvalid},
        {"OraDefTbSp", {t(std::string("US\0ERS", 6))}, kInvalid},
        {"ZenRenTab", {t("rv"), t(std::string("new\0", 4))}, kInvalid},
        {"ZenIsIdx", {t("rv"), t("RV04"), t(std::string("RV\0", 3))}, kInvalid},
        {"ZenIdxKey", {t("rv"), t(std::string("RV\x00" "04", 5))}, kInvalid},
        {"ZenIdxOpt", {t("rv"), t("o"), t(std::string("b\0", 2)), n(1), n(2)}, kInvalid},
    };
    for (const auto& c : cases) {
        // Function names repeat in the table, so the row's index is added to find the failing one.
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(&c - cases));
        call(c.function, c.args);
        expectError("ZEN", 1251, c.function, c.description);
    }
    EXPECT_TRUE(sent().empty());
    // Thirty characters are sent.
    server.reply(ScriptedServer::okReply(REQ_DEFAULT_TABLESPACE, 0, textBytes("USERS")));
    EXPECT_EQ(call("OraDefTbSp", {t(std::string(30, 'A'))}).asString(), "USERS");
    server.reply(ScriptedServer::okReply(REQ_DEFAULT_TABLESPACE, 0, textBytes("USERS")));
    // A missing argument is sent as an empty text, one terminator byte, not as a request without a
    // body.
    EXPECT_EQ(call("OraDefTbSp").asString(), "USERS");
    const std::vector<Bytes> frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], requestFrame(REQ_DEFAULT_TABLESPACE, 0, 0, textBytes(std::string(30, 'A'))));
    EXPECT_EQ(frames[1], requestFrame(REQ_DEFAULT_TABLESPACE, 0, 0, textBytes("")));
}

TEST_F(Catalogue, IndexNamesOfRequests48And104) {
    connect();
    server.reply(ScriptedServer::okReply(REQ_INDEX_INFO, 1, textBytes("TRANS_RV")));
    EXPECT_EQ(call("ZenIdxKey", {t("rv"), t("RV04"), t("dir\\rv.cdx")}).asString(), "TRANS_RV");
    server.reply(ScriptedServer::okReply(REQ_INDEX_INFO, 0, textBytes("ignored")));
    // With resultA 0 the text in the reply is passed over, and the caller gets an empty string
    // without an error.
    EXPECT_EQ(call("ZenIdxKey", {t("rv"), t("RV04.ntx")}).asString(), "");
    server.reply(ScriptedServer::okReply(REQ_INDEX_INFO, 0x10001));
    // The low 16 bits of 0x10001 are 1, so the answer is yes; the 0x10000 of the next reply has a
    // zero low half and means no.
    EXPECT_TRUE(call("ZenIsIdx", {t("rv"), t("x.ntx")}).asLogical());
    server.reply(ScriptedServer::okReply(REQ_INDEX_INFO, 0x10000));
    EXPECT_FALSE(call("ZenIsBag", {t("rv"), t("RV.CDX")}).asLogical());
    server.reply(ScriptedServer::okReply(REQ_INDEX_OPTION, 1));
    EXPECT_TRUE(call("ZenIdxOpt", {t("rv"), t("RV04.NTX"), plat::Item(), n(-1), n(7)}).asLogical());
    server.reply(ScriptedServer::okReply(REQ_INDEX_OPTION, 1));
    // 4294967295 and the -1 of the call before have the same 32 bits, so both go out as
    // 0xFFFFFFFF. The nil there and the empty string here likewise both send an empty last name.
    EXPECT_TRUE(call("ZenIdxOpt", {t("rv"), t("RV04.NTX"), t(""), n(4294967295.0), n(0)}).asLogical());
    server.reply(ScriptedServer::okReply(REQ_INDEX_OPTION, 1));
    EXPECT_TRUE(call("ZenIdxOpt", {t("rv"), t("RV04.cdx"), t("RV.cdx"), n(1), n(2)}).asLogical());
    EXPECT_TRUE(errors.seen.empty());

    const std::vector<Bytes> f = sent();
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[0], requestFrame(REQ_INDEX_INFO, 0, 0, cat({block("rv"), names({"RV04", "rv"})})));
    EXPECT_EQ(f[1], requestFrame(REQ_INDEX_INFO, 0, 0, cat({block("rv"), names({"RV04", ""})})));
    EXPECT_EQ(f[2], requestFrame(REQ_INDEX_INFO, 0, 0, cat({block("rv"), names({"x", ""})})));
    // The two index functions share a request and differ in the slot they fill: ZenIsIdx puts its
    // name in the first, ZenIsBag in the second, and the other slot stays empty.
    EXPECT_EQ(f[3], requestFrame(REQ_INDEX_INFO, 0, 0, cat({block("rv"), names({"", "RV"})})));
    EXPECT_EQ(f[4], requestFrame(REQ_INDEX_OPTION, 0xFFFFFFFFu, 7, cat({block("rv"), names({"RV04", ""})})));
    EXPECT_EQ(f[5], requestFrame(REQ_INDEX_OPTION, 0xFFFFFFFFu, 0, cat({block("rv"), names({"RV04", ""})})));
    EXPECT_EQ(f[6], requestFrame(REQ_INDEX_OPTION, 1, 2, cat({block("rv"), names({"RV04", "RV"})})));
}

TEST_F(Catalogue, TableListsFillWhatTheArrayHolds) {
    connect();
    server.reply(ScriptedServer::okReply(REQ_LIST_TABLES, 2, names({"rv", "other"})));
    EXPECT_EQ(call("ZenGetTabs").asInt(), 2);
    const plat::Item three = arrayOf(3);
    server.reply(ScriptedServer::okReply(REQ_LIST_TABLES, 5, names({"a", "b", "c", "d", "e"})));
    // The result is the server's count, 5, even though the array takes just the first three names,
    // so a caller can see that its array was too small.
    EXPECT_EQ(call("ZenGetTabs", {three}).asInt(), 5);
    EXPECT_EQ((*three.asArray())[0].asString(), "a");
    EXPECT_EQ((*three.asArray())[2].asString(), "c");
    server.reply(ScriptedServer::okReply(REQ_LIST_TABLES, 0));
    // The path may stand first when no array is given. Its last directory is sent as the owner,
    // with or without the closing backslash, and the table stays empty.
    EXPECT_EQ(call("ZenGetTabs", {t("c:\\data\\SALES\\")}).asInt(), 0);
    server.reply(ScriptedServer::okReply(REQ_LIST_TABLES, 1, names({"x"})));
    const plat::Item one = arrayOf(1);
    EXPECT_EQ(call("ZenGetTabs", {one, t("c:\\data\\SALES")}).asInt(), 1);
    EXPECT_EQ((*one.asArray())[0].asString(), "x");
    EXPECT_TRUE(errors.seen.empty());

    const std::vector<Bytes> f = sent();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0], requestFrame(REQ_LIST_TABLES, 0, 0, Bytes(4, 0)));
    // The 22 bytes of the header plus four empty texts.
    EXPECT_EQ(f[0].size(), 26u);
    EXPECT_EQ(f[2], requestFrame(REQ_LIST_TABLES, 0, 0, block("", "SALES")));
    EXPECT_EQ(f[3], requestFrame(REQ_LIST_TABLES, 0, 0, block("", "SALES")));
}

TEST_F(Catalogue, FileListsByKind) {
    connect();
    server.reply(ScriptedServer::okReply(REQ_LIST_FILES, 7));
    EXPECT_EQ(call("ZenGetFile", {t("rv"), n(0)}).asInt(), 7) << "the count alone reads no names";
    const plat::Item first = arrayOf(2), second = arrayOf(1);
    server.reply(ScriptedServer::okReply(REQ_LIST_FILES, 2, names({"a", "a2", "b", "b2"})));
    // resultA counts entries, not texts: for kind 1 two entries are four texts, the first of each
    // pair going to one array and the second to the other. The second array has one slot, so "b2"
    // is dropped without an error.
    EXPECT_EQ(call("ZenGetFile", {t("dir\\rv.ntx"), n(1), first, second}).asInt(), 2);
    EXPECT_EQ((*first.asArray())[1].asString(), "b");
    EXPECT_EQ((*second.asArray())[0].asString(), "a2");
    const plat::Item untouched = arrayOf(1);
    server.reply(ScriptedServer::okReply(REQ_LIST_FILES, 1, names({"only"})));
    EXPECT_EQ(call("ZenGetFile", {t("RV.CDX"), n(0), arrayOf(1), untouched}).asInt(), 1);
    EXPECT_TRUE((*untouched.asArray())[0].isNil()) << "kind 0 asks for single names";
    server.reply(ScriptedServer::okReply(REQ_LIST_FILES, 1, names({"c"})));
    EXPECT_EQ(call("ZenGetFile", {t("x\\RV.CDX"), n(2), arrayOf(1)}).asInt(), 1);
    EXPECT_TRUE(errors.seen.empty());

    const std::vector<Bytes> f = sent();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0], requestFrame(REQ_LIST_FILES, 0, 0, block("rv")));
    EXPECT_EQ(f[1], requestFrame(REQ_LIST_FILES, 1, 2, block("rv", "dir")));
    EXPECT_EQ(f[2], requestFrame(REQ_LIST_FILES, 0, 1, block("RV.CDX"))) << "kind 0 names the table as it is";
    EXPECT_EQ(f[3], requestFrame(REQ_LIST_FILES, 2, 1, block("RV", "x")));
}

TEST_F(Catalogue, HostileRepliesAreRefusedAndFillNothing) {
    connect();
    const plat::Item array = arrayOf(3);
    // A count beyond the names the reply holds, a huge and a negative count.
    for (int32_t count : {3, 0x7FFFFFFF, -1}) {
        SCOPED_TRACE(count);
        server.reply(ScriptedServer::okReply(REQ_LIST_TABLES, count, names({"a", "b"})));
        EXPECT_EQ(call("ZenGetTabs", {array}).asInt(), 0);
        expectError("ZEN", 1255, "ZenGetTabs", "Internal error ");
        // The reply announcing three names does hold two good ones, so an empty first slot shows
        // that the whole list is checked before any of it is stored. The array is shared by all
        // three rounds, and a fill in one would show in the next.
        EXPECT_TRUE((*array.asArray())[0].isNil());
    }
    // A pair list whose last entry lacks its second text.
    server.reply(ScriptedServer::okReply(REQ_LIST_FILES, 2, names({"a", "a2", "b"})));
    // Two pairs need four texts and the reply has three. The refusal gives nil, not the 0 that
    // ZenGetTabs returns.
    EXPECT_TRUE(call("ZenGetFile", {t("rv"), n(1), arrayOf(2), arrayOf(2)}).isNil());
    expectError("ZEN", 1255, "ZenGetFile", "Internal error ");
    // Texts without their terminator inside the reply.
    server.reply(ScriptedServer::okReply(REQ_INDEX_INFO, 1, textBytes("TRANS_RV", false)));
    // resultA has to be 1 here: with 0 the function returns an empty string without looking at the
    // text, and the absent terminator would go unnoticed.
    EXPECT_EQ(call("ZenIdxKey", {t("rv"), t("RV04")}).asString(), "");
    expectError("ZEN", 1255, "ZenIdxKey", "Internal error ");
    server.reply(ScriptedServer::okReply(REQ_DEFAULT_TABLESPACE, 0, textBytes("USERS", false)));
    EXPECT_EQ(call("OraDefTbSp").asString(), "");
    expectError("ZEN", 1255, "OraDefTbSp", "Internal error ");
}

TEST_F(Catalogue, LongNamesGrowTheRequestBuffer) {
    connect();
    // With its terminator the name makes a body of 200001 bytes, more than a 16-bit length can
    // express. OraIsTbSp takes it whole, without the 30-character limit of OraDefTbSp.
    const std::string name(200000, 'S');
    server.reply(answer(REQ_IS_TABLESPACE, true));
    EXPECT_TRUE(call("OraIsTbSp", {t(name)}).asLogical());
    EXPECT_TRUE(errors.seen.empty());
    const std::vector<Bytes> f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], requestFrame(REQ_IS_TABLESPACE, 0, 0, textBytes(name)));
}

} // namespace
} // namespace zen::libtest
