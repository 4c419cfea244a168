// Error raising, the error code map and the message table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/workarea.h"

namespace {

using namespace zen;

// Installs a handler that records every error object it is handed and
// answers a chosen value (.T. asks for a retry).
class CapturingHandler {
public:
    // The block captures this, so it writes into the very object it was built in and needs that
    // object to stay in place while the guard is installed. It answers the same value however
    // often it is called.
    explicit CapturingHandler(bool answerRetry = false)
        : guard_(plat::Item::block([this, answerRetry](std::span<plat::Item> args) {
              if (!args.empty()) seen.push_back(plat::errorOf(args[0]));
              return plat::Item::logical(answerRetry);
          })) {}
    // Declared before guard_, so it is built first and destroyed last. The block inside the guard
    // appends to it, and with the order swapped the block could outlive the vector it writes to.
    std::vector<plat::ErrorPtr> seen;

private:
    plat::ErrorBlockGuard guard_;
};

// Compares the map row by row by index, so a moved row fails just as a changed one does. The
// lookup is then checked with the same pairs, which ties errorDescription to the map's contents.
TEST(ErrorCodeMap, HasItsThirtyOneRowsInOrderAndFallsBackToKey29) {
    struct Row {
        int subsystem;
        uint16_t subcode;
        const char* description;
    };
    // The trailing blanks belong to the expected texts. Subcodes such as 1020 and 1251 occur under
    // both kSubsysZen and kSubsysSql, so a row is identified by the pair and not by the subcode
    // alone.
    const Row rows[] = {
        {kSubsysZen, 1006, "Create error "},
        {kSubsysZen, 1020, "Invalid datatype "},
        {kSubsysZen, 1023, "Exclusive open required "},
        {kSubsysZen, 1025, "Invalid READONLY workarea operation "},
        {kSubsysZen, 1027, "Number of supported orders exceeded "},
        {kSubsysZen, 1201, "No active index "},
        {kSubsysZen, 1251, "Invalid parameters "},
        {kSubsysZen, 1252, "Out of memory "},
        {kSubsysZen, 1253, "Internal limit exceeded "},
        {kSubsysZen, 1254, "General error "},
        {kSubsysZen, 1255, "Internal error "},
        {kSubsysZen, 1256, "Workarea not initialized "},
        {kSubsysZen, 1257, "Invalid FORWARDONLY workarea operation "},
        {kSubsysZen, 1258, "Delayed record append failed"},
        {kSubsysSql, 1020, "Invalid datatype "},
        {kSubsysSql, 1025, "Invalid READONLY workarea operation "},
        {kSubsysSql, 1201, "No active index "},
        {kSubsysSql, 1251, "Invalid parameters "},
        {kSubsysSql, 1252, "Out of memory "},
        {kSubsysSql, 1253, "Internal limit exceeded "},
        {kSubsysSql, 1254, "General error "},
        {kSubsysSql, 1255, "Internal error "},
        {kSubsysSql, 1256, "Workarea not initialized "},
        {kSubsysSql, 1257, "Invalid FORWARDONLY workarea operation "},
        {kSubsysNet, 1301, "Network connection lost "},
        {kSubsysNet, 1302, "Not connected to Zentrel "},
        {kSubsysNet, 1303, "Unable to connect to Zentrel "},
        {kSubsysSrv, 1400, "Transaction rolled back "},
        {kSubsysSrv, 1401, "Server Error"},
        {kSubsysOs, 1500, "OS login failure"},
        {kSubsysOs, 1501, "OS error"},
    };
    // An ASSERT and not an EXPECT: the loop below indexes the map by the length of rows, so a
    // shorter map would be read past its end.
    ASSERT_EQ(errorCodeMap().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errorCodeMap()[i].subsystem, rows[i].subsystem);
        EXPECT_EQ(static_cast<uint16_t>(errorCodeMap()[i].subcode), rows[i].subcode);
        EXPECT_EQ(errorCodeMap()[i].genCode, 0);
        EXPECT_EQ(errorDescription(rows[i].subsystem, rows[i].subcode), rows[i].description);
    }
    // Pairs the map lacks.
    EXPECT_EQ(errorDescription(kSubsysSql, 1006), "Invalid ERROR info");
    // 1251 is a known subcode for kSubsysZen and kSubsysSql but not for kSubsysNet. A lookup that
    // ignored the subsystem would wrongly answer "Invalid parameters " here.
    EXPECT_EQ(errorDescription(kSubsysNet, 1251), "Invalid ERROR info");
    // Subsystem numbers on both sides of the known range, 5 above and -1 below, take the fallback
    // text too. The subcodes used are known ones, so only the subsystem can cause the miss.
    EXPECT_EQ(errorDescription(5, 1251), "Invalid ERROR info");
    EXPECT_EQ(errorDescription(-1, 1301), "Invalid ERROR info");
}

// Samples the keys where a lookup is most easily wrong: both ends of the 16-bit range, gaps
// between records, and two keys that share one text. A key without a record gives an empty text,
// not the "Invalid ERROR info" fallback that the code map uses.
TEST(MessageTable, TrickyKeys) {
    struct Case {
        uint16_t key;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {7, "Invalid parameters "},            // trailing blank kept
        {29, "Invalid ERROR info"},
        {57, "Index expresion not specified"}, // spelling as the client has it
        {84, "Send"},
        {387, "Send"},                         // a second record with the same text
        {106, "nRCols != actCNum "},
        {37, ""},                              // gap in the keys: no record
        {219, ""},
        {10001, ""},
        {393, "Invalid SQL parameter, allowed :0 - :9"},
        {419, "Procudure/function name or parameters too long"},
        {510, "Cannot convert to/from single byte codepage - use ZenSetDefSBCDP()"},
        {517, "Delayed record append failed"},
        {521, "ZenC1AsLog"},
        {msg::kDetCannotSetTLS, "Cannot set TLS"},
        {65535, ""},
    };
    // The trace names the key in a failure message, which is needed because several cases expect
    // the same text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(messageText(c.key), c.text);
    }
    // Every record and key named in the header agree on a few samples.
    EXPECT_EQ(messageText(msg::kOpZenSetQP), "ZenSetQP");
    EXPECT_EQ(messageText(msg::kOpMojmalloc), "_mojmalloc");
    EXPECT_EQ(messageText(msg::kOpZenSetScpe459), "ZenSetScpe");
    // The total catches a record that was added or dropped outside the sampled keys.
    EXPECT_EQ(messageTable().size(), 376u);
}

TEST(DynamicMessage, IsCutTo250CharactersAndAtANul) {
    // 300 characters go in and the first 250 come back. The dynamic text is read through
    // messageText under its own key, like a fixed record.
    setDynamicMessage(std::string(300, 'x'));
    EXPECT_EQ(messageText(msg::kDynamic), std::string(250, 'x'));
    // The explicit length 17 is 9 characters of text, the NUL and 7 more characters. Without it
    // the string constructor would stop at the NUL itself and the cut would not be tested.
    setDynamicMessage(std::string("ORA-00942\0garbage", 17));
    EXPECT_EQ(messageText(msg::kDynamic), "ORA-00942");
    // An empty text replaces the previous one, so the old message does not linger under the key.
    setDynamicMessage("");
    EXPECT_EQ(messageText(msg::kDynamic), "");
}

// The builder puts a blank and the parenthesised detail after the description, then one more
// blank. "Invalid parameters " already ends in a blank and so gets two, while "Server Error" gets
// one. An empty detail leaves the description as it was.
TEST(ErrorDescription, TwoBlanksBeforeADetailInParentheses) {
    EXPECT_EQ(buildErrorDescription("Invalid parameters ", "Query precision"), "Invalid parameters  (Query precision) ");
    EXPECT_EQ(buildErrorDescription("Server Error", "boom"), "Server Error (boom) ");
    EXPECT_EQ(buildErrorDescription("Invalid parameters ", ""), "Invalid parameters ");
}

// One call of raiseZenErrorNoArea with the error object it should produce. The fields up to flags
// are the arguments; those after dynamic are the expected texts. A key of 0 means no text.
struct RaiseCase {
    const char* name;
    int subsystem;
    uint16_t subcode;
    uint16_t operationKey;
    uint16_t detailKey;
    uint16_t flags;
    const char* dynamic; // stored as the dynamic message first, when not null
    const char* subsystemName;
    const char* description;
    const char* operation;
};

// In the "server text as detail" row the dynamic message is stored first, the key kDynamic fetches
// it, and "Server Error" becomes "Server Error (table not found) ". The row with an empty dynamic
// message stores "" and not null, because a null would leave the text of an earlier row in place.
// Keys 37 and 219 are gaps in the message table.
const RaiseCase kRaiseCases[] = {
    {"operation, no detail", kSubsysZen, 1251, msg::kOpZenSetQP, 0, 0, nullptr, "ZEN", "Invalid parameters ",
     "ZenSetQP"},
    {"range detail", kSubsysZen, 1251, msg::kOpZenSetQry, msg::kDetQueryPrecision, 0, nullptr, "ZEN",
     "Invalid parameters  (Query precision) ", "ZenSetQry"},
    {"server text as detail", kSubsysSrv, 1401, msg::kOpChkRspErr, msg::kDynamic, 0, "table not found", "SRV",
     "Server Error (table not found) ", "ChkRspErr"},
    {"not connected", kSubsysNet, 1302, 0, 0, 0, nullptr, "NET", "Not connected to Zentrel ", ""},
    {"keep-alive loss", kSubsysNet, 1301, msg::kOpZenSendKeepAlive, msg::kOpSend, 0, nullptr, "NET",
     "Network connection lost  (Send) ", "ZenSendKeepAlive"},
    {"subsystem out of range", 5, 1251, 0, 0, 0, nullptr, "INVALID", "Invalid ERROR info", ""},
    {"unknown keys act as 0", kSubsysZen, 1255, 37, 219, 0, nullptr, "ZEN", "Internal error ", ""},
    {"empty dynamic message adds no parentheses", kSubsysSrv, 1400, 0, msg::kDynamic, 0, "", "SRV",
     "Transaction rolled back ", ""},
    {"os login", kSubsysOs, 1500, msg::kOpZenLogin, 0, 0, nullptr, "OS", "OS login failure", "ZenLogin"},
};

class RaiseTable : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(RaiseTable, BuildsTheErrorObject) {
    const RaiseCase& c = GetParam();
    // Has to come before the raise, which looks the text up while it builds the error object.
    if (c.dynamic) setDynamicMessage(c.dynamic);
    CapturingHandler handler;
    raiseZenErrorNoArea(c.subsystem, c.subcode, c.operationKey, c.detailKey, c.flags);
    // Exactly one error per raise. The check is an ASSERT because the next line takes the first
    // element.
    ASSERT_EQ(handler.seen.size(), 1u);
    const plat::ErrorPtr& e = handler.seen[0];
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subsystem, c.subsystemName);
    EXPECT_EQ(e->genCode, 0);
    EXPECT_EQ(e->subCode, c.subcode);
    EXPECT_EQ(e->severity, plat::kSeverityError);
    EXPECT_EQ(e->description, c.description);
    EXPECT_EQ(e->operation, c.operation);
    // The rows pass flags of 0, so none of the three permissions may be set.
    EXPECT_FALSE(e->canRetry);
    EXPECT_FALSE(e->canSubstitute);
    EXPECT_FALSE(e->canDefault);
}

INSTANTIATE_TEST_SUITE_P(Cases, RaiseTable, ::testing::ValuesIn(kRaiseCases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "os
                             // login" becomes "os_login". Two rows whose names differ only in
                             // punctuation would collide after this.
                             std::string n = info.param.name;
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Each block has its own handler, so its list starts empty and the count of one refers to that
// block's raise alone.
TEST(Raise, FlagsSetEachItemAndTheHandlersAnswerComesBack) {
    {
        CapturingHandler handler(/*answerRetry=*/true);
        // A retry needs both halves: the flag that permits it and the handler that asks for it.
        EXPECT_EQ(raiseZenErrorNoArea(kSubsysZen, 1258, msg::kOpAppend, 0, kFlagCanRetry), plat::kActionRetry);
        ASSERT_EQ(handler.seen.size(), 1u);
        EXPECT_TRUE(handler.seen[0]->canRetry);
        EXPECT_FALSE(handler.seen[0]->canSubstitute);
        EXPECT_EQ(handler.seen[0]->description, "Delayed record append failed");
    }
    {
        // Same answer from the handler, but no permission: no retry, flag false.
        CapturingHandler handler(/*answerRetry=*/true);
        // Only the retry is ruled out; which other action comes back is left open.
        EXPECT_NE(raiseZenErrorNoArea(kSubsysZen, 1258, msg::kOpAppend, 0, 0), plat::kActionRetry);
        ASSERT_EQ(handler.seen.size(), 1u);
        EXPECT_FALSE(handler.seen[0]->canRetry);
    }
    {
        CapturingHandler handler;
        // Two flags joined in one value set their two items and leave canRetry false, so the bits
        // are read independently.
        raiseZenErrorNoArea(kSubsysZen, 1251, 0, 0, kFlagCanSubstitute | kFlagCanDefault);
        ASSERT_EQ(handler.seen.size(), 1u);
        EXPECT_FALSE(handler.seen[0]->canRetry);
        EXPECT_TRUE(handler.seen[0]->canSubstitute);
        EXPECT_TRUE(handler.seen[0]->canDefault);
    }
}

// The same kSubsysZen gives "ZEN" when no area is passed. Here the driver's name takes its place,
// while subcode, description and operation are built as before.
TEST(Raise, WithAWorkAreaTheDriversNameBecomesTheSubsystem) {
    // The area keeps pointers to this driver and to its table, so the driver is declared first and
    // outlives it.
    plat::Driver driver;
    driver.name = "ZENCDX";
    driver.table = plat::defaultOpTable();
    plat::WorkArea area;
    area.table = &driver.table;
    area.driver = &driver;
    area.areaNo = 1;

    CapturingHandler handler;
    // No flags argument is given, and the check of canRetry below shows that the default grants no
    // retry.
    raiseZenError(&area, kSubsysZen, 1020, msg::kOpClToSvCopyTransl, msg::kDetUnexpectedEncoding);
    ASSERT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(handler.seen[0]->subsystem, "ZENCDX");
    EXPECT_EQ(handler.seen[0]->subCode, 1020);
    EXPECT_EQ(handler.seen[0]->description, "Invalid datatype  (Unexpected encoding) ");
    EXPECT_EQ(handler.seen[0]->operation, "clToSvCopyTransl");
    EXPECT_EQ(handler.seen[0]->severity, plat::kSeverityError);
    EXPECT_FALSE(handler.seen[0]->canRetry);

    // The flags and the handler's answer travel the work area's road too.
    CapturingHandler retrying(/*answerRetry=*/true);
    EXPECT_EQ(raiseZenError(&area, kSubsysZen, 1258, msg::kOpAppend, 0, kFlagCanRetry | kFlagCanDefault),
              plat::kActionRetry);
    ASSERT_EQ(retrying.seen.size(), 1u);
    EXPECT_EQ(retrying.seen[0]->subsystem, "ZENCDX");
    EXPECT_EQ(retrying.seen[0]->description, "Delayed record append failed");
    EXPECT_EQ(retrying.seen[0]->operation, "append");
    EXPECT_TRUE(retrying.seen[0]->canRetry);
    EXPECT_FALSE(retrying.seen[0]->canSubstitute);
    EXPECT_TRUE(retrying.seen[0]->canDefault);
}

} // namespace
