// The parameter file store: the line rules, matching and the four script
// functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/param_store.h"
#include "platform/error.h"
#include "platform/os/file.h"
#include "platform/runtime.h"

namespace {

using namespace zen;

std::string get(const ParameterStore& s, std::string_view section, std::string_view key) {
    return s.get(section, key).value_or("<none>");
}

// One row: the bytes of a file, the count the load must return, and one lookup with its outcome.
// The count is of accepted lines, not of distinct entries.
struct LineCase {
    const char* name;
    std::string file;
    int stored;
    const char* section;
    const char* key;
    const char* value; // "<none>": no such entry
};

// Each row is loaded into a store of its own, so rows may reuse names. "X:Y:Z=v" shows how the
// name is cut: the section ends at the first colon, the name starts after the last, and Y is
// dropped. In C++ a hex escape runs on while hex digits follow, so a letter from A to F placed
// straight after \xE9 would become part of the escape; the K and M used here end it.
const LineCase kLineCases[] = {
    {"plain name", "ZENUSER = scott\n", 1, "", "ZENUSER", "scott"},
    {"section any case", "PROD:ZENUSER = scott\n", 1, "pRoD", "zenuser", "scott"},
    {"section entry not found without section", "PROD:ZENUSER = scott\n", 1, "", "ZENUSER", "<none>"},
    {"plain entry not found with a section", "ZENUSER=scott\n", 1, "PROD", "ZENUSER", "<none>"},
    {"blank after colon: empty name", "PROD: ZENUSER=scott\n", 0, "PROD", "ZENUSER", "<none>"},
    {"blank before colon keeps the section", "PROD :ZENUSER=scott\n", 1, "PROD", "ZENUSER", "scott"},
    {"name ends at its first blank", "ZEN USER=x\n", 1, "", "ZEN", "x"},
    {"two colons", "X:Y:Z=v\n", 1, "X", "Z", "v"},
    {"two colons: no name Y", "X:Y:Z=v\n", 1, "X", "Y", "<none>"},
    {"nothing after the equals sign", "ZENUSER=\n", 0, "", "ZENUSER", "<none>"},
    {"only blanks after the equals sign", "ZENUSER=   \r\n", 0, "", "ZENUSER", "<none>"},
    {"comment", "#ZENUSER=scott\n", 0, "", "#ZENUSER", "<none>"},
    {"no equals sign", "ZENUSER scott\n", 0, "", "ZENUSER", "<none>"},
    {"equals sign first", "=scott\n", 0, "", "", "<none>"},
    {"inner blanks kept, trailing removed", "ZENSRV=  my  server  \t \r\n", 1, "", "ZENSRV", "my  server"},
    {"value keeps later equals signs", "K=a=b\n", 1, "", "K", "a=b"},
    {"indentation and CR LF", "\r\n\r\n   \tK1=v1\r\n\tK2=v2", 2, "", "K2", "v2"},
    {"high bytes skipped at the edges", "\xA0\xFFK=v\xE9\x85\n", 1, "", "K", "v"},
    {"high byte ends a name", "NA\xE9ME=v\n", 1, "", "NA", "v"},
    {"same name twice: both lines count", "K=one\nk=two\n", 2, "", "K", "two"},
    {"CR alone ends a line", "A=1\rB=2\r", 2, "", "B", "2"},
    {"last line without a line end", "A=1", 1, "", "A", "1"},
};

class LineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTable, StoresWhatTheLineSays) {
    const LineCase& c = GetParam();
    ParameterStore store;
    EXPECT_EQ(store.loadBytes(c.file), c.stored);
    EXPECT_EQ(get(store, c.section, c.key), c.value);
}

// googletest takes letters, digits and underscores in the name of a case, and the names must
// differ. "two colons" becomes "two_colons" and "two colons: no name Y" becomes
// "two_colons__no_name_Y"; rows that differ in punctuation alone would clash.
INSTANTIATE_TEST_SUITE_P(Cases, LineTable, ::testing::ValuesIn(kLineCases), [](const auto& info) {
    std::string n = info.param.name;
    // The loop variable is a reference because the name is changed in place; the cast inside keeps
    // a negative char away from isalnum, for which it is undefined.
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(ParameterStore, ALongLineKeepsItsFirst255BytesAndTheNextLineIsRead) {
    // With "K=" in front the line is 300 bytes long. The limit of 255 covers the whole line, not
    // the value, so 255 - 2 = 253 bytes of the value stay and the other 45 are dropped.
    std::string value(300 - 2, 'v');
    std::string file = "K=" + value + "\nNEXT=ok\n";
    ParameterStore store;
    EXPECT_EQ(store.loadBytes(file), 2);
    EXPECT_EQ(get(store, "", "K"), std::string(255 - 2, 'v'));
    EXPECT_EQ(get(store, "", "NEXT"), "ok");
}

TEST(ParameterStore, AReplacedEntryKeepsItsFirstSpelling) {
    ParameterStore store;
    // The store is made by hand here because nothing is loaded; the tests that start with
    // loadBytes do without this call.
    store.alloc();
    EXPECT_EQ(store.set("Prod", "ZenUser", "a"), 1);
    EXPECT_EQ(store.set("PROD", "ZENUSER", "b"), 1);
    // The second set matched without regard to case and changed the value in place, so the entry
    // is still the first one, index 0.
    EXPECT_EQ(store.find("prod", "zenuser"), 0);
    EXPECT_EQ(get(store, "prod", "zenuser"), "b");
}

TEST(ParameterStore, IsFullAt256EntriesButValuesCanStillChange) {
    ParameterStore store;
    std::string file;
    // The names run from K0 to K256, one more than fits. The last line is refused and not counted,
    // so the load returns 256.
    for (int i = 0; i < 257; ++i) file += "K" + std::to_string(i) + "=v\n";
    EXPECT_EQ(store.loadBytes(file), 256);
    EXPECT_EQ(get(store, "", "K256"), "<none>");
    // The result tells a refusal (0) from a stored or replaced value (1).
    EXPECT_EQ(store.set("", "NEW", "x"), 0);
    EXPECT_EQ(store.set("", "K0", "changed"), 1);
    EXPECT_EQ(get(store, "", "K0"), "changed");
}

// Released and made again, the store holds nothing of before, at every
// entry, and takes as many names again.
TEST(ParameterStore, AReleasedStoreKeepsNothingAndFillsAgain) {
    ParameterStore store;
    // Both rounds use the same names but different values, so a value left over from round 0 would
    // show up in round 1.
    for (int round = 0; round < 2; ++round) {
        std::string file;
        for (int i = 0; i < 256; ++i) file += "K" + std::to_string(i) + "=round" + std::to_string(round) + "\n";
        EXPECT_EQ(store.loadBytes(file), 256) << round;
        EXPECT_EQ(get(store, "", "K255"), "round" + std::to_string(round));
        store.free();
        EXPECT_FALSE(store.loaded());
        store.alloc();
        // An assertion that stops the test, so a store that kept its entries reports one failure
        // and not 256.
        for (int i = 0; i < 256; ++i) ASSERT_EQ(store.find("", "K" + std::to_string(i)), -1) << i;
        EXPECT_EQ(store.set("S", "ONLY", "x"), 1);
        // Index 0 shows that filling starts again from the first place.
        EXPECT_EQ(store.find("S", "ONLY"), 0);
        // ONLY must go before the next round, which needs room for all 256 names.
        store.free();
    }
}

// --- script functions ---------------------------------------------------------

struct Captured {
    std::vector<plat::ErrorPtr> seen;
};

// The script functions take no store as an argument: what one call sets, a later call finds. The
// entries would therefore outlive a test, and the fixture frees them both before and after each
// one.
class ScriptFunctions : public ::testing::Test {
protected:
    ScriptFunctions()
        : handler_(plat::Item::block([this](std::span<plat::Item> args) {
              if (!args.empty()) errors.push_back(plat::errorOf(args[0]));
              return plat::Item::logical(false);
          })) {
        plat::Frame f;
        ZENPDBFREE(f);
    }
    // The body of a destructor runs before the members are destroyed, so the error handler is
    // still in place during this call.
    ~ScriptFunctions() override {
        plat::Frame f;
        ZENPDBFREE(f);
    }
    static plat::Frame frameOf(std::vector<plat::Item> args) { return plat::Frame(std::move(args)); }
    // Declared before handler_, so it is built earlier and destroyed later than the block that
    // writes to it.
    std::vector<plat::ErrorPtr> errors;

private:
    plat::ErrorBlockGuard handler_;
};

TEST_F(ScriptFunctions, SetGetAndFree) {
    plat::Frame set = frameOf({plat::Item::string("PROD"), plat::Item::string("ZENUSER"), plat::Item::string("scott")});
    ZenPdbSet(set);
    EXPECT_TRUE(set.result().asLogical());

    plat::Frame get1 = frameOf({plat::Item::string("prod"), plat::Item::string("ZenUser")});
    ZENPDBGET(get1);
    EXPECT_EQ(get1.result().asString(), "scott");

    // A non-text argument counts as the empty text.
    plat::Frame get2 = frameOf({plat::Item::integer(1), plat::Item::string("ZENUSER")});
    ZENPDBGET(get2);
    // An entry that is not found gives an empty text, not nil. The lookup went to the empty
    // section, while the entry is stored under PROD.
    EXPECT_TRUE(get2.result().isString());
    EXPECT_EQ(get2.result().asString(), "");
    EXPECT_TRUE(errors.empty());

    plat::Frame freeIt;
    ZENPDBFREE(freeIt);
    plat::Frame get3 = frameOf({plat::Item::string("PROD"), plat::Item::string("ZENUSER")});
    ZENPDBGET(get3);
    EXPECT_EQ(get3.result().asString(), "");
}

TEST_F(ScriptFunctions, BadArgumentsRaiseWithTheFunctionsName) {
    struct Case {
        void (*fn)(plat::Frame&);
        std::vector<plat::Item> args;
        const char* operation;
    };
    // An integer as the section is refused here with three arguments, though the same integer
    // passes in a call with just two, as SetGetAndFree shows.
    const Case cases[] = {
        {ZENPDBLD, {}, "ZenPdbLd"},
        {ZENPDBLD, {plat::Item::integer(3)}, "ZenPdbLd"},
        {ZENPDBGET, {plat::Item::string("A")}, "ZenPdbGet"},
        {ZENPDBGET, {plat::Item::integer(1), plat::Item::string("K"), plat::Item::string("x")}, "ZenPdbGet"},
        {ZenPdbSet, {plat::Item::string("A"), plat::Item::string("B")}, "ZenPdbSet"},
        {ZenPdbSet, {plat::Item::string("A"), plat::Item::string("B"), plat::Item::integer(1)}, "ZenPdbSet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The handler appends, so without this the count and index 0 would refer to earlier cases.
        errors.clear();
        plat::Frame f = frameOf(c.args);
        c.fn(f);
        // Must stop the test on a mismatch, since the next lines index the first element.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]->subsystem, "ZEN");
        EXPECT_EQ(errors[0]->subCode, 1251);
        EXPECT_EQ(errors[0]->operation, c.operation);
        // The blank at the end is part of the expected text.
        EXPECT_EQ(errors[0]->description, "Invalid parameters ");
    }
    // Three or more arguments are fine when the first two are texts.
    errors.clear();
    plat::Frame f = frameOf({plat::Item::string("A"), plat::Item::string("B"), plat::Item::integer(1)});
    ZENPDBGET(f);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ScriptFunctions, AFullStoreRefusesANewNameButReplacesAValue) {
    for (int i = 0; i < 256; ++i) {
        plat::Frame set = frameOf({plat::Item::string(""), plat::Item::string("K" + std::to_string(i)),
                                   plat::Item::string("v")});
        ZenPdbSet(set);
        ASSERT_TRUE(set.result().asLogical()) << i;
    }
    plat::Frame refused = frameOf({plat::Item::string(""), plat::Item::string("NEW"), plat::Item::string("x")});
    ZenPdbSet(refused);
    // The refusal is a logical false; the type is checked so that another kind of empty result
    // does not pass.
    EXPECT_TRUE(refused.result().isLogical());
    EXPECT_FALSE(refused.result().asLogical());
    // The lower-case name matches K255, so the set needs no new place in the full store.
    plat::Frame replaced = frameOf({plat::Item::string(""), plat::Item::string("k255"), plat::Item::string("w")});
    ZenPdbSet(replaced);
    EXPECT_TRUE(replaced.result().asLogical());
    plat::Frame get = frameOf({plat::Item::string(""), plat::Item::string("K255")});
    ZENPDBGET(get);
    EXPECT_EQ(get.result().asString(), "w");
    EXPECT_TRUE(errors.empty()); // a full store is no error
}

TEST_F(ScriptFunctions, LoadsAFileAndAnswersZeroForAMissingOne) {
    const std::string dir = plat::os::makeTempDirectory("zenpdb");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/zenapp.ini";
    {
        // The block destroys the File object before the load opens the same path.
        plat::os::File file = plat::os::File::createNoTruncate(path);
        ASSERT_TRUE(file.valid());
        // Of the four lines two count: the first is a comment and the last has no equals sign.
        ASSERT_TRUE(file.write("# login\r\nPROD:ZENUSER = scott\r\nPROD:ZENSRV = 10.0.0.1\r\nbroken line\r\n"));
    }
    // Further arguments are ignored.
    plat::Frame load = frameOf({plat::Item::string(path), plat::Item::integer(7), plat::Item::string("x")});
    ZENPDBLD(load);
    EXPECT_EQ(load.result().asInt(), 2);

    plat::Frame get = frameOf({plat::Item::string("PROD"), plat::Item::string("ZENSRV")});
    ZENPDBGET(get);
    EXPECT_EQ(get.result().asString(), "10.0.0.1");

    plat::Frame missing = frameOf({plat::Item::string(dir + "/absent.ini")});
    ZENPDBLD(missing);
    EXPECT_EQ(missing.result().asInt(), 0);
    EXPECT_TRUE(errors.empty());
    plat::os::removeTree(dir);
}

// A file is read as a stream: a line of megabytes keeps its first 255
// bytes and the next line is read; the bytes beyond the read limit are not
// read at all, so a file that never ends loads what came before.
TEST_F(ScriptFunctions, AHugeFileLoadsLineByLineUpToTheReadLimit) {
    const std::string dir = plat::os::makeTempDirectory("zenpdb");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/huge.ini";
    {
        plat::os::File file = plat::os::File::createNoTruncate(path);
        ASSERT_TRUE(file.valid());
        ASSERT_TRUE(file.write("A=" + std::string(2u << 20, 'a') + "\nB=2\n"));
        // Builds one chunk of whole comment lines, slightly over 1 MiB, to be written repeatedly.
        // Comments store nothing, so the filling leaves the count of the load alone.
        const std::string comments = [] {
            std::string c;
            while (c.size() < (1u << 20)) c += "# a comment line that fills the file\r\n";
            return c;
        }();
        // Only the filling is counted towards the limit, so it alone reaches kPdbReadLimit and
        // LATE is sure to lie beyond it.
        for (uint64_t written = 0; written < kPdbReadLimit; written += comments.size()) ASSERT_TRUE(file.write(comments));
        ASSERT_TRUE(file.write("\nLATE=3\n"));
    }
    plat::Frame load = frameOf({plat::Item::string(path)});
    ZENPDBLD(load);
    // A and B; a count of 3 would mean that LATE had been read.
    EXPECT_EQ(load.result().asInt(), 2);
    plat::Frame a = frameOf({plat::Item::string(""), plat::Item::string("A")});
    ZENPDBGET(a);
    EXPECT_EQ(a.result().asString(), std::string(253, 'a'));
    plat::Frame b = frameOf({plat::Item::string(""), plat::Item::string("B")});
    ZENPDBGET(b);
    EXPECT_EQ(b.result().asString(), "2");
    plat::Frame late = frameOf({plat::Item::string(""), plat::Item::string("LATE")});
    ZENPDBGET(late);
    EXPECT_EQ(late.result().asString(), "");
    EXPECT_TRUE(errors.empty());
    plat::os::removeTree(dir);
}

TEST_F(ScriptFunctions, AFileThatNeverEndsLoadsNothingAndReturns) {
#ifdef _WIN32
    GTEST_SKIP() << "no endless device file on this system";
#else
    // The device yields zero bytes without end, so no line end and no equals sign ever comes. The
    // read limit is what lets the call return, with nothing stored.
    plat::Frame load = frameOf({plat::Item::string("/dev/zero")});
    ZENPDBLD(load);
    EXPECT_EQ(load.result().asInt(), 0);
    EXPECT_TRUE(errors.empty());
#endif
}

} // namespace
