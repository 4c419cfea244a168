// The connection store of the OS layer: the file-backed store (both
// builds; the POSIX machine store), its text format, and on Windows the
// registry below HKEY_LOCAL_MACHINE. Also the run-time function lookup.
#include "platform/os/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/dynlib.h"
#include "platform/os/env.h"
#include "platform/os/file.h"

namespace {

// Ends in a backslash so that a connection name can be appended directly. The stores ignore the
// trailing one when the root is used by itself.
const std::string kRoot = "SOFTWARE\\Tavo\\Zentrel\\Connections\\";

// Each test works on a file of its own in a new temporary directory, which is removed with
// everything in it afterwards. store_ is created before the file exists, and some tests write or
// read the file directly, or through a second store, to check what really reaches the disk.
class OsFileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("zen-os-store-");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/connections";
        store_ = plat::os::makeFileStore(path_);
    }
    void TearDown() override { plat::os::removeTree(dir_); }
    std::string dir_, path_;
    std::unique_ptr<plat::os::KeyValueStore> store_;
};

TEST_F(OsFileStoreTest, MissingFileIsAnEmptyStore) {
    // nullopt means that the value does not exist. A value that exists but is empty comes back as
    // an empty string, as the password tests below rely on.
    EXPECT_EQ(store_->get(kRoot, "DefaultConnectionName"), std::nullopt);
    EXPECT_TRUE(store_->subKeys(kRoot).empty());
    // setExisting writes only below a key that is already there, so it must not create the file
    // either.
    EXPECT_FALSE(store_->setExisting(kRoot + "velmora", "ZENPASSWD", ""));
    EXPECT_FALSE(plat::os::fileExists(path_)) << "reading or a refused write creates nothing";
}

TEST_F(OsFileStoreTest, SetGetAndSubKeys) {
    ASSERT_TRUE(store_->set(kRoot, "DefaultConnectionName", "velmora"));
    ASSERT_TRUE(store_->set(kRoot + "velmora", "ZENNODEADDR", "10.0.0.5"));
    ASSERT_TRUE(store_->set(kRoot + "velmora", "ZENUSER", "scott"));
    ASSERT_TRUE(store_->set(kRoot + "DoNotDelete", "ZENPASSWD", "secret"));
    ASSERT_TRUE(store_->set(kRoot + "velmora", "ZENUSER", "tiger")); // replaces

    // Trailing, leading and doubled backslashes and the case of letters do
    // not matter.
    EXPECT_EQ(store_->get("SOFTWARE\\Tavo\\Zentrel\\Connections", "DefaultConnectionName"), "velmora");
    // A leading and a doubled backslash, a trailing one and other letter case in both key and
    // value name still reach the entry written above.
    EXPECT_EQ(store_->get("\\software\\TAVO\\\\zentrel\\connections\\VELMORA\\", "zenuser"), "tiger");
    EXPECT_EQ(store_->get(kRoot + "velmora", "ZENPASSWD"), std::nullopt);
    EXPECT_EQ(store_->get(kRoot + "other", "ZENUSER"), std::nullopt);

    std::vector<std::string> names = store_->subKeys(kRoot);
    // Sorted because the test does not depend on the order in which the store lists its keys.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DoNotDelete", "velmora"}));
    // Nothing was stored directly in Zentrel's parent. The name is found as a part of the longer
    // paths, and it is listed once although several keys lie below it.
    EXPECT_EQ(store_->subKeys("SOFTWARE\\Tavo"), std::vector<std::string>{"Zentrel"});
    EXPECT_TRUE(store_->subKeys(kRoot + "velmora").empty());

    // Clearing the password of an existing connection; an intermediate key
    // exists too; a missing one is not created.
    EXPECT_TRUE(store_->setExisting(kRoot + "DoNotDelete", "ZENPASSWD", ""));
    // A cleared password is still present as an empty value, unlike the missing one of velmora
    // above.
    EXPECT_EQ(store_->get(kRoot + "DoNotDelete", "ZENPASSWD"), "");
    EXPECT_TRUE(store_->setExisting("SOFTWARE\\Tavo", "Note", "x"));
    EXPECT_FALSE(store_->setExisting(kRoot + "missing", "ZENPASSWD", ""));
    EXPECT_EQ(store_->subKeys(kRoot).size(), 2u);

    // An empty name and a value with a NUL byte are both refused, and the read after them shows
    // that a refused write leaves the old value in place.
    EXPECT_FALSE(store_->set(kRoot + "velmora", "", "no name"));
    // The length of 10 is needed to carry the text past its NUL: 3 characters, the NUL and 6 more.
    EXPECT_FALSE(store_->set(kRoot + "velmora", "ZENUSER", std::string("nul\0inside", 10)));
    EXPECT_EQ(store_->get(kRoot + "velmora", "ZENUSER"), "tiger");
}

TEST_F(OsFileStoreTest, AwkwardBytesSurviveTheTextFormat) {
    // The key holds characters with a meaning in the file: the bracket that ends a key line, the
    // equals sign and the percent sign of an escape.
    const std::string key = kRoot + "odd]name=%";
    // Each value would be damaged by a careless text format: line breaks would split it, outer
    // blanks could be trimmed, and the last two look like a key line and a comment.
    const std::string values[] = {"", "a=b", "100%", "line\nbreak\r\n", "tab\t", "\x7f\x01", "\xa5\xb9 national",
                                  "  blanks kept  ", "[not a key]", "#not a comment"};
    // The names contain an equals sign too. Unescaped, value 1 would be the line v=1=a=b, which
    // does not show where the name ends.
    for (size_t i = 0; i < std::size(values); ++i)
        ASSERT_TRUE(store_->set(key, "v=" + std::to_string(i), values[i]));
    // A second store on the same path has to take the values from the file, so nothing store_ may
    // hold in memory can hide a loss.
    auto fresh = plat::os::makeFileStore(path_);
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(fresh->get(key, "v=" + std::to_string(i)), values[i]) << i;
    EXPECT_EQ(fresh->subKeys(kRoot), std::vector<std::string>{"odd]name=%"});
}

TEST_F(OsFileStoreTest, ReadsTheDocumentedFormat) {
    // Mixes both kinds of line ending with lines that must be skipped: one without an equals sign,
    // one without a name, and a key line lacking its closing bracket.
    ASSERT_TRUE(plat::os::writeFileAtomic(path_,
                                          "# written by hand\r\n"
                                          "[SOFTWARE\\Tavo\\Zentrel\\Connections]\r\n"
                                          "StartWithoutConnection=1\r\n"
                                          "garbage line without equals\n"
                                          "=no name\n"
                                          "[SOFTWARE\\Tavo\\Zentrel\\Connections\\lab]\n"
                                          "ZENNODEADDR=db.example%3Dtest\n"
                                          "ZENPROTO=TCP/IP\n"
                                          "[unterminated\n"
                                          "ZENUSER=lost\n"));
    // The line ends in CR LF, and the CR must not become part of the value.
    EXPECT_EQ(store_->get(kRoot, "StartWithoutConnection"), "1");
    EXPECT_EQ(store_->get(kRoot + "lab", "ZENNODEADDR"), "db.example=test");
    EXPECT_EQ(store_->get(kRoot + "lab", "ZENPROTO"), "TCP/IP");
    // The entry follows the broken key line, so it must not be counted to lab, the last good key
    // before it.
    EXPECT_EQ(store_->get(kRoot + "lab", "ZENUSER"), std::nullopt);

    // A change rewrites the file in the same format.
    ASSERT_TRUE(store_->set(kRoot + "lab", "ZENUSER", "scott"));
    std::string text;
    ASSERT_TRUE(plat::os::readWholeFile(path_, text));
    // The rewrite keeps only what was understood: the hand-written comment, the bad lines and
    // ZENUSER=lost are gone, and the file gets the store's own heading. The escape %3D comes back
    // as a plain equals sign, which needs no escape inside a value.
    EXPECT_EQ(text,
              "# Zentrel connection store: one [key] line per key, then name=value lines.\n"
              "[SOFTWARE\\Tavo\\Zentrel\\Connections]\n"
              "StartWithoutConnection=1\n"
              "[SOFTWARE\\Tavo\\Zentrel\\Connections\\lab]\n"
              "ZENNODEADDR=db.example=test\n"
              "ZENPROTO=TCP/IP\n"
              "ZENUSER=scott\n");
}

#ifndef _WIN32
TEST_F(OsFileStoreTest, MachineStoreFollowsTheSettingAndIsOwnerOnly) {
    // The environment belongs to the whole process, so the old setting is kept and put back at the
    // end for the tests that follow.
    std::optional<std::string> saved = plat::os::getEnv("ZEN_CONNECTION_STORE");
    ASSERT_TRUE(plat::os::setEnv("ZEN_CONNECTION_STORE", path_));
    plat::os::KeyValueStore& machine = plat::os::machineStore();
    EXPECT_TRUE(machine.set(kRoot + "velmora", "ZENUSER", "scott"));
    EXPECT_EQ(store_->get(kRoot + "velmora", "ZENUSER"), "scott");
    // The file can hold passwords, so no one but its owner may read or write it.
    EXPECT_EQ(std::filesystem::status(path_).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Another path is another store, looked up at each call.
    std::string second = dir_ + "/second";
    ASSERT_TRUE(plat::os::setEnv("ZEN_CONNECTION_STORE", second));
    // The same store object no longer finds the entry, so the path was not remembered from the
    // first call.
    EXPECT_EQ(machine.get(kRoot + "velmora", "ZENUSER"), std::nullopt);

    // Without the setting, the file in the home directory.
    std::optional<std::string> home = plat::os::getEnv("HOME");
    plat::os::unsetEnv("ZEN_CONNECTION_STORE");
    // HOME points to the temporary directory, which keeps the user's real store untouched and lets
    // TearDown remove the new file.
    ASSERT_TRUE(plat::os::setEnv("HOME", dir_));
    EXPECT_TRUE(machine.set(kRoot, "DefaultConnectionName", "velmora"));
    EXPECT_TRUE(plat::os::fileExists(dir_ + "/.zentrel-connections"));

    if (home) plat::os::setEnv("HOME", *home);
    if (saved)
        plat::os::setEnv("ZEN_CONNECTION_STORE", *saved);
    else
        plat::os::unsetEnv("ZEN_CONNECTION_STORE");
}

// Even names that exist on Windows give null here, so a caller has to be ready for a missing
// function.
TEST(OsDynlibTest, PosixFindsNothing) {
    EXPECT_EQ(plat::os::findLoadedFunction("kernel32.dll", "GetTickCount"), nullptr);
    EXPECT_EQ(plat::os::loadLibraryFunction("wtsapi32.dll", "WTSFreeMemory"), nullptr);
}
#else
TEST(OsRegistryStoreTest, MachineStoreWritesAndReadsTheRegistry) {
    // A key of its own keeps the test away from the real connections.
    const std::string key = "SOFTWARE\\Tavo\\Zentrel\\OsLayerTest\\";
    plat::os::KeyValueStore& machine = plat::os::machineStore();
    // The first write doubles as the check for sufficient rights. Without them the test is
    // skipped, not failed.
    if (!machine.set(key + "velmora", "ZENUSER", "scott"))
        GTEST_SKIP() << "this system refuses writing below HKEY_LOCAL_MACHINE (not running as administrator)";
    EXPECT_EQ(machine.get(key + "velmora", "ZENUSER"), "scott");
    EXPECT_EQ(machine.get(key + "VELMORA\\", "zenuser"), "scott");
    ASSERT_TRUE(machine.set(key + "velmora", "ZENUSER", "tiger"));
    EXPECT_EQ(machine.get(key + "velmora", "ZENUSER"), "tiger");
    EXPECT_TRUE(machine.setExisting(key + "velmora", "ZENPASSWD", ""));
    EXPECT_EQ(machine.get(key + "velmora", "ZENPASSWD"), "");
    EXPECT_FALSE(machine.setExisting(key + "never-created", "ZENPASSWD", ""));
    EXPECT_EQ(machine.get(key + "never-created", "ZENPASSWD"), std::nullopt);
    EXPECT_EQ(machine.get(key + "velmora", "ZENNODEADDR"), std::nullopt);
    std::vector<std::string> names = machine.subKeys(key);
    // Searches for the two names instead of comparing the whole list, since the key is not emptied
    // before the test.
    EXPECT_NE(std::find(names.begin(), names.end(), "velmora"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "never-created"), names.end());
}

TEST(OsDynlibTest, FindsFunctionsOfLoadedLibrariesOnly) {
    EXPECT_NE(plat::os::findLoadedFunction("kernel32.dll", "GetTickCount"), nullptr);
    EXPECT_EQ(plat::os::findLoadedFunction("kernel32.dll", "NoSuchFunctionHere"), nullptr);
    // A library that is not loaded gives null, because this lookup does not load anything.
    EXPECT_EQ(plat::os::findLoadedFunction("qarnlib.dll", "_InternalTApiGetSockAddr"), nullptr);
    // Unlike the lookup above, this one loads the library if needed. The order matters: the next
    // line finds the function because this call has loaded the library.
    EXPECT_NE(plat::os::loadLibraryFunction("wtsapi32.dll", "WTSFreeMemory"), nullptr);
    EXPECT_NE(plat::os::findLoadedFunction("wtsapi32.dll", "WTSFreeMemory"), nullptr) << "it stays loaded";
}
#endif

} // namespace
