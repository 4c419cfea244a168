// SQL, encoding and storage options: the settings and their refusals, the
// per-thread storage block, and requests 85, 98, 80 and 81 byte for byte
// against the scripted server, with their failure roads. An option the
// server must confirm is kept only once the server accepted it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "client/common/lock.h"

#include "client/common/message_keys.h"
#include "library_fixture.h"

namespace zen::libtest {
namespace {

using Options = ScriptedLibrary;

// The trailing blank belongs to the expected text. Where a detail follows, it makes two blanks
// before the parenthesis, as in the next constant, so neither text may be trimmed.
const char* const kInvalid = "Invalid parameters ";
const char* const kCompatRefusal = "Invalid parameters  (Operation not allowed in Quenlet-compatibility mode) ";

// Numbers go in as floating-point items, so the range tables can also try values such as 99.5 or
// 2147483648, which a 32-bit integer cannot hold.
plat::Item n(double v) { return plat::Item::dbl(v); }
plat::Item l(bool v) { return plat::Item::logical(v); }
plat::Item t(const std::string& s) { return plat::Item::string(s); }

// The rows run in order against the same settings, and each refused value comes after an accepted
// one for the same function. The checks after the loop can therefore tell a kept 20 from a stored
// 21.
TEST_F(Options, ClientSettingsAndTheirRanges) {
    const struct {
        const char* function;
        double value;
        bool accepted;
        const char* detail; // refusal's description
    } cases[] = {
        {"ZenSetQP", 0, true, ""},
        {"ZenSetQP", 20, true, ""},
        {"ZenSetQP", 21, false, "Invalid parameters  (Query precision) "},
        {"ZenSetQP", -1, false, "Invalid parameters  (Query precision) "},
        {"ZenSetPGCL", 65535, true, ""},
        {"ZenSetPGCL", 65536, false, "Invalid parameters  (Query Char precision) "},
        {"ZenSetSQLE", 1, true, ""},
        {"ZenSetSQLE", 2, false, kInvalid},
        {"ZenSetSqlT", 70000, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.value));
        // The answer is NIL whether the value is taken or refused, so only the raised error and
        // the stored setting tell the two cases apart.
        EXPECT_TRUE(call(c.function, {n(c.value)}).isNil());
        if (c.accepted) {
            EXPECT_TRUE(errors.seen.empty());
        } else {
            // This check has to use up the error it finds, because the next accepted row expects
            // an empty list.
            expectError("ZEN", 1251, c.function, c.detail);
        }
    }
    ZenSettings& s = zenSettings();
    EXPECT_EQ(s.setQP.load(), 20) << "a refused value leaves the setting";
    EXPECT_EQ(s.setPGCL.load(), 65535);
    EXPECT_EQ(s.setSQLE.load(), 1);
    // This setting has no upper limit but is kept in 16 bits: 70000 is accepted and wraps to 70000
    // - 65536 = 4464.
    EXPECT_EQ(s.setSqlT.load(), uint16_t(70000));
    // A text holding digits is not converted to a number. It is refused with the plain message,
    // without the detail that names the range.
    call("ZenSetQP", {t("6")});
    expectError("ZEN", 1251, "ZenSetQP", kInvalid);
    call("ZenSetQP");
    expectError("ZEN", 1251, "ZenSetQP", kInvalid);
}

// Both functions answer the value in force before the call. Each request carries both options, the
// type in the header and the record limit in the four payload bytes, so changing one sends the
// other again with its current value.
TEST_F(Options, DbmsOptionsAreKeptOnlyOnceTheServerAcceptedThem) {
    // Without a session nothing is sent, nothing raised, and the setting stays.
    EXPECT_EQ(call("MySQLDbTyp", {n(3)}).asInt(), 0);
    EXPECT_EQ(call("MySQLDbTyp").asInt(), 0);
    EXPECT_TRUE(errors.seen.empty());

    connect();
    // No reply is scripted for this request, yet the next line expects 3 to be kept, so the
    // server's unscripted answer must be an accepting one. The answer here is still the old 0.
    EXPECT_EQ(call("MySQLDbTyp", {n(3)}).asInt(), 0);
    EXPECT_EQ(call("MySQLDbTyp").asInt(), 3);
    EXPECT_EQ(call("MySQLDbTyp", {n(3)}).asInt(), 3) << "the same value sends nothing";
    EXPECT_EQ(call("MySQLMaxRc", {n(-5)}).asInt(), 0);
    EXPECT_EQ(call("MySQLMaxRc").asInt(), -5);
    // A refused request keeps the old values.
    server.reply(ScriptedServer::failReply(REQ_DBMS_OPTION, "no such DBMS"));
    // 6 lies within the allowed range, so it travels to the server and is refused there. The error
    // comes from subsystem SRV, and the answer is the unchanged 3.
    EXPECT_EQ(call("MySQLDbTyp", {n(6)}).asInt(), 3);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
    errors.seen.clear();
    EXPECT_EQ(call("MySQLDbTyp").asInt(), 3);
    // Argument refusals send nothing.
    EXPECT_EQ(call("MySQLDbTyp", {n(7)}).asInt(), 3);
    expectError("ZEN", 1251, "MySQLDbTyp", kInvalid);
    call("MySQLMaxRc", {n(1), n(2)});
    expectError("ZEN", 1251, "MySQLMaxRc", kInvalid);

    const std::vector<Bytes> frames = sent();
    // Of all the calls above only three reached the server: type 3 with limit 0, type 3 with limit
    // -5, and the refused type 6 with limit -5. Queries, the repeated value and bad arguments left
    // no frame.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], requestFrame(REQ_DBMS_OPTION, 3, 0, i32Bytes(0)));
    EXPECT_EQ(frames[1], requestFrame(REQ_DBMS_OPTION, 3, 0, i32Bytes(-5)));
    EXPECT_EQ(frames[2], requestFrame(REQ_DBMS_OPTION, 6, 0, i32Bytes(-5)));
    // The 22 bytes of the header and one 32-bit number make 26.
    EXPECT_EQ(frames[0].size(), 26u);
}

TEST_F(Options, SessionSqlOptionsOfRequest98) {
    // Unlike the DBMS options, these functions raise an error when there is no session, and they
    // answer false.
    EXPECT_FALSE(call("ZenSqlPTrm", {l(true)}).asLogical());
    expectError("NET", 1302, "", "Not connected to Zentrel ");

    connect();
    // The logical answer is taken from the first result of the server's reply. That is why each
    // call has its own reply scripted first, with 1 for true and 0 for false.
    server.reply(ScriptedServer::okReply(REQ_SET_OPTION, 1));
    EXPECT_TRUE(call("ZenSqlPTrm", {l(true)}).asLogical());
    server.reply(ScriptedServer::okReply(REQ_SET_OPTION, 0));
    EXPECT_FALSE(call("ZenRuleHnt", {l(false)}).asLogical());
    server.reply(ScriptedServer::okReply(REQ_SET_OPTION, 1));
    EXPECT_TRUE(call("ZenSqlPTrmN", {n(9)}).asLogical());
    // This reply is built by hand because both results matter here. Its code is the request's code
    // plus 1000.
    server.reply(ScriptedServer::replyFrame(REQ_SET_OPTION + 1000, RSP_OK, 1, 1));
    EXPECT_TRUE(call("ZenSqlOpt5").asLogical());
    server.reply(ScriptedServer::replyFrame(REQ_SET_OPTION + 1000, RSP_OK, 0, 1));
    EXPECT_FALSE(call("ZenSqlOpt5").asLogical()) << "resultB counts only when resultA is 1";
    EXPECT_TRUE(errors.seen.empty());

    // Refusals: false, nothing sent.
    EXPECT_FALSE(call("ZenSqlPTrm", {n(1)}).asLogical());
    expectError("ZEN", 1251, "ZenSqlPTrm", kInvalid);
    EXPECT_FALSE(call("ZenSqlPTrmN", {l(true)}).asLogical());
    // The refusal of ZenSqlPTrmN is expected under the operation name ZenSqlPTrm, so giving it its
    // own name would break this check.
    expectError("ZEN", 1251, "ZenSqlPTrm", kInvalid);
    EXPECT_FALSE(call("ZenRuleHnt").asLogical());
    expectError("ZEN", 1251, "ZenRuleHnt", kInvalid);

    const std::vector<Bytes> frames = sent();
    // Five calls passed their checks and each sent one request. The first header value picks the
    // option and the second carries its setting: 1 for ZenSqlPTrm, 2 for ZenRuleHnt, 6 for
    // ZenSqlPTrmN with the number 9, and 5 for ZenSqlOpt5, which has no setting and sends 0.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], requestFrame(REQ_SET_OPTION, 1, 1));
    EXPECT_EQ(frames[1], requestFrame(REQ_SET_OPTION, 2, 0));
    EXPECT_EQ(frames[2], requestFrame(REQ_SET_OPTION, 6, 9));
    EXPECT_EQ(frames[3], requestFrame(REQ_SET_OPTION, 5, 0));
}

TEST_F(Options, SqlEncodingIsStoredOnlyAfterTheServerAccepted) {
    ZenSettings& s = zenSettings();
    // No session: the old value is answered, 1302 raised, nothing kept.
    EXPECT_EQ(call("ZenSetSqlEnc", {n(4)}).asInt(), 1);
    expectError("NET", 1302, "", "Not connected to Zentrel ");
    EXPECT_EQ(s.sqlEnc.load(), 1);

    connect();
    EXPECT_EQ(call("ZenSetSqlEnc").asInt(), 1);
    EXPECT_EQ(call("ZenSetSqlEnc", {n(1)}).asInt(), 1) << "the current value sends nothing";
    EXPECT_TRUE(sent().empty());
    // The answer is the previous encoding 1 although 4 is stored by the time the call returns. The
    // next calls then answer 4.
    EXPECT_EQ(call("ZenSetSqlEnc", {n(4)}).asInt(), 1);
    EXPECT_EQ(s.sqlEnc.load(), 4);
    server.reply(ScriptedServer::failReply(REQ_SET_OPTION, "encoding refused"));
    EXPECT_EQ(call("ZenSetSqlEnc", {n(2)}).asInt(), 4);
    EXPECT_EQ(s.sqlEnc.load(), 4) << "a refused request leaves the old encoding";
    errors.seen.clear();
    // A number outside the range gets the detailed message, while a text in place of a number gets
    // the plain one. Both are caught before a request is sent.
    EXPECT_EQ(call("ZenSetSqlEnc", {n(5)}).asInt(), 4);
    expectError("ZEN", 1251, "ZenSetSqlEnc", "Invalid parameters  (Unexpected encoding) ");
    EXPECT_EQ(call("ZenSetSqlEnc", {t("2")}).asInt(), 4);
    expectError("ZEN", 1251, "ZenSetSqlEnc", kInvalid);

    const std::vector<Bytes> frames = sent();
    // Only the accepted 4 and the 2 refused by the server were sent, both as option 4 of the
    // request.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], requestFrame(REQ_SET_OPTION, 4, 4));
    EXPECT_EQ(frames[1], requestFrame(REQ_SET_OPTION, 4, 2));
}

TEST_F(Options, DefaultColumnEncodingIsAClientSetting) {
    // Each call answers the value it replaces: 0 while storing 3, then 3 while storing 0, then 0
    // while refusing 5. Unlike the encoding for SQL, this one is stored without a session or a
    // request.
    EXPECT_EQ(call("ZenSetDefColEnc", {n(3)}).asInt(), 0);
    EXPECT_EQ(call("ZenSetDefColEnc", {n(0)}).asInt(), 3);
    EXPECT_EQ(zenSettings().defColEnc.load(), 0);
    EXPECT_EQ(call("ZenSetDefColEnc", {n(5)}).asInt(), 0);
    expectError("ZEN", 1251, "ZenSetDefColEnc", "Invalid parameters  (Unexpected encoding) ");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Options, CompatibilityModeCanBeSetOnlyAtTheStart) {
    connect();
    // A thread with a query text may not switch it on.
    ZenThreadState* state = ZenThreadGetLocalStorage();
    ASSERT_NE(state, nullptr);
    // It is the length of the query text that counts here, not its content: sixteen zero bytes are
    // enough to make the thread look as if it had already worked.
    state->queryText.assign(16, '\0');
    EXPECT_FALSE(call("ZenQlnComp", {l(true)}).asLogical());
    expectError("ZEN", 1253, "ZenQlnComp",
                "Internal limit exceeded  (Quenlet compatibility can be set only at the application start) ");
    // Without this the calls below would go on failing with 1253 and never reach the argument
    // check or the server.
    state->queryText.clear();
    EXPECT_FALSE(call("ZenQlnComp", {n(1)}).asLogical());
    expectError("ZEN", 1251, "ZenQlnComp", kInvalid);
    // A refused request leaves it off.
    server.reply(ScriptedServer::failReply(REQ_SET_OPTION, "no"));
    EXPECT_FALSE(call("ZenQlnComp", {l(true)}).asLogical());
    errors.seen.clear();
    EXPECT_FALSE(compatibilityMode());
    // Accepted: on, and from then on refused without a request.
    server.reply(ScriptedServer::okReply(REQ_SET_OPTION, 1));
    EXPECT_TRUE(call("ZenQlnComp", {l(true)}).asLogical());
    EXPECT_TRUE(compatibilityMode());
    // Once the mode is on, a further attempt gets 1251 with the compatibility message and not the
    // 1253 of a late start. The answer is false even though the mode stays on.
    EXPECT_FALSE(call("ZenQlnComp", {l(true)}).asLogical());
    expectError("ZEN", 1251, "ZenQlnComp", kCompatRefusal);
    // The encodings are locked by the mode as well. Both functions raise the refusal but still
    // answer the value in force, 1 and 0.
    EXPECT_EQ(call("ZenSetSqlEnc", {n(2)}).asInt(), 1);
    expectError("ZEN", 1251, "ZenSetSqlEnc", kCompatRefusal);
    EXPECT_EQ(call("ZenSetDefColEnc", {n(2)}).asInt(), 0);
    expectError("ZEN", 1251, "ZenSetDefColEnc", kCompatRefusal);

    const std::vector<Bytes> frames = sent();
    // Two requests went out, the one the server refused and the one it accepted, both option 3
    // with value 1. The other refusals were decided in the client.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], requestFrame(REQ_SET_OPTION, 3, 1));
    EXPECT_EQ(frames[1], requestFrame(REQ_SET_OPTION, 3, 1));
}

TEST_F(Options, TheUnlockedChecksNeverWaitForTheLock) {
    // With the mode already on, the calls below take their refusing paths. The column encoding 2
    // differs from the initial 0, so the answer shows that the setting was really read.
    zenSettings().qlnComp.store(1);
    zenSettings().defColEnc.store(2);
    // Another thread holds the library lock until the checks are done, or
    // for ten seconds at most should one of them wait for it after all.
    std::promise<void> held;
    std::promise<void> checked;
    bool releasedByTheChecks = false;
    std::thread holder([&held, &checked, &releasedByTheChecks] {
        lockLibrary();
        // Signalled only after the lock is taken. If it came earlier, the calls below could run
        // before the lock was held and the test would prove nothing.
        held.set_value();
        // The wait ends as ready when the checks finish under the lock. If one of them blocks, the
        // time limit runs out, the lock is released and the test fails instead of hanging.
        releasedByTheChecks =
            checked.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        unlockLibrary();
    });
    held.get_future().wait();
    EXPECT_FALSE(call("ZenQlnComp", {l(true)}).asLogical());
    // In compatibility mode even a call without arguments raises an error, yet it still answers
    // the current value.
    EXPECT_EQ(call("ZenSetSqlEnc").asInt(), 1);
    EXPECT_EQ(call("ZenSetDefColEnc").asInt(), 2);
    EXPECT_EQ(call("ZenStrUcs2", {t("A")}).asString(), std::string("\0A", 2));
    EXPECT_EQ(call("ZenLgFlags").asInt(), 0);
    checked.set_value();
    // The flag is a plain bool written by the other thread, so it may be read only after the join.
    holder.join();
    EXPECT_TRUE(releasedByTheChecks) << "every check ran while the lock was held";
    EXPECT_EQ(errors.seen.size(), 4u); // ZenQlnComp, ZenSetSqlEnc, ZenSetDefColEnc, ZenLgFlags
    errors.seen.clear();
}

TEST_F(Options, CompatibilityModeRefusedAfterTheBuffersGrew) {
    connect();
    // Growing the communication buffers counts as a late start just like a query text does: the
    // same 1253 is raised, and nothing is sent.
    ASSERT_EQ(comBuffEnsure(70000, msg::kNone), 0);
    EXPECT_FALSE(call("ZenQlnComp", {l(true)}).asLogical());
    expectError("ZEN", 1253, "ZenQlnComp",
                "Internal limit exceeded  (Quenlet compatibility can be set only at the application start) ");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Options, Utf16Helpers) {
    EXPECT_EQ(call("ZenStrUcs2", {t("")}).asString(), "");
    // ZenStrUcs2 puts the high byte first and ZenStrUcs2S the low byte. The expected strings need
    // their explicit length, since a plain literal would end at its first NUL.
    EXPECT_EQ(call("ZenStrUcs2", {t("Ab")}).asString(), std::string("\0A\0b", 4));
    EXPECT_EQ(call("ZenStrUcs2S", {t("Ab")}).asString(), std::string("A\0b\0", 4));
    EXPECT_TRUE(errors.seen.empty());
}

// --- Storage and index-creation options ----------------------------------------

TEST_F(Options, StorageNumbersAndTheirRanges) {
    const struct {
        const char* function;
        double value;
        bool accepted;
    } cases[] = {
        {"OraStPctFr", 101, false}, {"OraStPctFr", -1, true},   {"OraStPctFr", 100, true},
        {"OraStPctFr", 99.5, true}, {"OraStPctFr", -2, false},  {"OraStPctUd", 0, true},
        {"OraStPctIc", 50, true},   {"OraStEIntl", -1, true},   {"OraStEIntl", 2147483647, true},
        {"OraStEIntl", 2147483648.0, false},                    {"OraStENext", 4096, true},
        {"OraStEMin", 0, false},    {"OraStEMin", 1, true},     {"OraStEMax", 122, false},
        {"OraStEMax", 121, true},   {"OraStEMax", -1, true},
        // A fraction that would store the excluded 0 is refused.
        {"OraStEMin", 0.5, false},  {"OraStEMax", -0.5, false},
    };
    // The rows share one storage block, so the last accepted value of each function is what the
    // checks below find.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.value));
        EXPECT_TRUE(call(c.function, {n(c.value)}).isNil());
        if (c.accepted) {
            EXPECT_TRUE(errors.seen.empty());
        } else {
            expectError("ZEN", 1251, c.function, kInvalid);
        }
    }
    const StorageBlock& b = ZenThreadGetLocalStorage()->storageBlock;
    // 99.5 was the last accepted value and is stored without its fraction. By the same cut 0.5 and
    // -0.5 would become 0, which the extent counts exclude, so those two are refused.
    EXPECT_EQ(b.pctFree, 99);
    EXPECT_EQ(b.pctUsed, 0);
    EXPECT_EQ(b.pctIncrease, 50);
    EXPECT_EQ(b.initialExtent, 2147483647);
    EXPECT_EQ(b.nextExtent, 4096);
    EXPECT_EQ(b.minExtents, 1);
    EXPECT_EQ(b.maxExtents, -1);
    call("OraStPctFr", {t("5")});
    expectError("ZEN", 1251, "OraStPctFr", kInvalid);
    call("OraStPctFr", {n(5), n(6)});
    expectError("ZEN", 1251, "OraStPctFr", kInvalid);
    EXPECT_EQ(b.pctFree, 99);
    // The reset is checked by encoding the live block and a newly built one and comparing the
    // bytes, which covers the fields this test never set too.
    call("OraStReset");
    uint8_t now[kStorageBlockSize], fresh[kStorageBlockSize];
    encodeStorageBlock(b, now);
    encodeStorageBlock(StorageBlock{}, fresh);
    EXPECT_EQ(std::memcmp(now, fresh, kStorageBlockSize), 0) << "the whole block not given";
}

TEST_F(Options, TablespaceName) {
    ZenThreadState* state = ZenThreadGetLocalStorage();
    call("OraStPctFr", {n(10)});
    // 29 characters is the longest name accepted, and 30 is refused. Both spellings of the
    // function write the same field of the thread's block.
    call("ZenStTbsp", {t(std::string(29, 'T'))});
    EXPECT_EQ(std::string(state->storageBlock.tablespace), std::string(29, 'T'));
    call("OraStTbsp", {t(std::string(30, 'U'))});
    expectError("ZEN", 1251, "OraStTbsp", kInvalid);
    EXPECT_EQ(std::string(state->storageBlock.tablespace), "") << "a name too long leaves it empty";
    call("ZenStTbsp", {t("USERS")});
    // Without an argument only the name is cleared, while the reset function at the end also puts
    // the numbers back to -1.
    call("ZenStTbsp");
    EXPECT_EQ(std::string(state->storageBlock.tablespace), "");
    EXPECT_EQ(state->storageBlock.pctFree, 10) << "the numbers keep their values";
    call("ZenStTbsp", {n(1)});
    expectError("ZEN", 1251, "ZenStTbsp", kInvalid);
    call("ZenStTbsp", {t("USERS")});
    call("ZenStTbsp", {t(std::string("US\0X", 4))});
    expectError("ZEN", 1251, "ZenStTbsp", kInvalid);
    EXPECT_EQ(std::string(state->storageBlock.tablespace), "") << "a name holding a NUL leaves it empty";
    call("ZenStTbsp", {t("A")});
    call("ZenStReset");
    EXPECT_EQ(std::string(state->storageBlock.tablespace), "");
    EXPECT_EQ(state->storageBlock.pctFree, -1);
}

TEST_F(Options, ThreadAndProcessCreationOptions) {
    ZenThreadState* state = ZenThreadGetLocalStorage();
    call("ZenTabTemp", {l(true), l(true)});
    EXPECT_EQ(state->tempTableOptions[0], 1);
    EXPECT_EQ(state->tempTableOptions[1], 1);
    call("ZenTabTemp", {l(true)});
    EXPECT_EQ(state->tempTableOptions[1], 0) << "the second option cleared";
    call("ZenTabTemp");
    expectError("ZEN", 1251, "ZenTabTemp", kInvalid);
    // The first argument is good and the second is not, so the call is refused as a whole: the
    // first option keeps its 1 instead of becoming 0.
    call("ZenTabTemp", {l(false), n(1)});
    expectError("ZEN", 1251, "ZenTabTemp", kInvalid);
    EXPECT_EQ(state->tempTableOptions[0], 1);

    call("ZenIdxLen", {n(40)});
    EXPECT_EQ(state->indexKeyLength, 40);
    call("ZenIdxLen", {n(5e10)});
    expectError("ZEN", 1251, "ZenIdxLen", kInvalid);

    call("ZenChrIdxT", {n(1)});
    EXPECT_EQ(zenSettings().chrIdxT.load(), 1);
    call("ZenChrIdxT", {n(2)});
    expectError("ZEN", 1251, "ZenChrIdxT", kInvalid);

    // This is kept in 16 bits too: 70001 wraps to 4465. A call without an argument puts the
    // default 4 back and raises no error.
    call("ZenNIPrec", {n(70001)});
    EXPECT_EQ(zenSettings().nIPrec.load(), uint16_t(70001));
    call("ZenNIPrec");
    EXPECT_EQ(zenSettings().nIPrec.load(), 4);
    call("ZenNIPrec", {t("8")});
    expectError("ZEN", 1251, "ZenNIPrec", kInvalid);

    EXPECT_EQ(call("ZenMemType").asInt(), 2);
    // This function answers the value in force after the call, not the one before it, and NIL when
    // it refuses.
    EXPECT_EQ(call("ZenMemType", {n(4)}).asInt(), 4);
    EXPECT_TRUE(call("ZenMemType", {n(5)}).isNil());
    expectError("ZEN", 1251, "ZenMemType", kInvalid);
    EXPECT_EQ(call("ZenMemType").asInt(), 4);

    EXPECT_FALSE(call("ZenLogAsN2").asLogical());
    EXPECT_EQ(call("ZenLogAsN2", {l(true)}).asInt(), 1);
    EXPECT_TRUE(call("ZenLogAsN2").asLogical());
    EXPECT_TRUE(call("ZenLogAsN2", {n(1)}).isNil());
    expectError("ZEN", 1251, "ZenLogAsN2", kInvalid);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Options, PartitionClauses) {
    // Without a session: nothing written, sent or raised.
    call("OraTabPart", {t("PARTITION BY HASH (ID)")});
    EXPECT_TRUE(errors.seen.empty());
    // The missing request buffer shows that the function gave up before it prepared anything.
    EXPECT_EQ(commBuffers().request, nullptr);

    connect();
    call("OraTabPart");
    call("OraIdxPart", {t("LOCAL")});
    // A clause that does not fit: refused from 19777 bytes on, else the
    // buffers grow first.
    call("OraIdxPart", {t(std::string(19777, 'p'))});
    expectError("ZEN", 1253, "OraIdxPart", "Internal limit exceeded  (SQL statement length) ");
    const std::string big(19776, 'p');
    call("OraTabPart", {t(big)});
    EXPECT_TRUE(errors.seen.empty());
    // The room needed is the clause plus 223 bytes: 19776 + 223 = 19999. One byte more in the
    // clause is refused with 1253.
    EXPECT_GE(commBuffers().size, big.size() + 223);
    call("OraIdxPart", {n(1)});
    expectError("ZEN", 1251, "OraIdxPart", kInvalid);
    call("OraTabPart", {t(std::string("LOCAL\0X", 7))});
    expectError("ZEN", 1251, "OraTabPart", kInvalid);
    // The server's refusal arrives from the exchange.
    server.reply(ScriptedServer::failReply(REQ_TABLE_PARTITION, "bad clause"));
    call("OraTabPart", {t("X")});
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "SRV");

    const std::vector<Bytes> frames = sent();
    // The clause refused by the server counts among the frames, while the ones turned down in the
    // client do not.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], requestFrame(REQ_TABLE_PARTITION, 0, 0, textBytes("")));
    // Without an argument an empty text is sent, so the frame is the 22-byte header and the
    // terminating NUL.
    EXPECT_EQ(frames[0].size(), 23u);
    EXPECT_EQ(frames[1], requestFrame(REQ_INDEX_PARTITION, 0, 0, textBytes("LOCAL")));
    EXPECT_EQ(frames[2], requestFrame(REQ_TABLE_PARTITION, 0, 0, textBytes(big)));
    EXPECT_EQ(frames[3], requestFrame(REQ_TABLE_PARTITION, 0, 0, textBytes("X")));
}

} // namespace
} // namespace zen::libtest
