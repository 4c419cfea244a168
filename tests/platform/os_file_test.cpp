// Files of the OS layer: opening without truncating, appending at the end
// (also by concurrent writers), atomic replacement, temporary directories.
#include "platform/os/file.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/process.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using plat::os::File;

// Checks the file functions against real files, in a directory that SetUp makes anew for each test
// and TearDown removes. Tests name files through path() and read them back through contents(),
// which opens the file by itself and so sees what has really reached it. Appending is tried with
// two handles, with threads and with processes; for the last, the program starts itself again and
// passes the child's orders in environment variables. The directory name in dir_ is the only state
// of the fixture.
class OsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("zen-os-file-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp has failed, in which case there is no
        // directory to remove.
        if (!dir_.empty()) {
            EXPECT_TRUE(plat::os::removeTree(dir_));
        }
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A failed read is recorded with EXPECT and gives an empty string; ASSERT would not compile in
    // a function that returns a value.
    std::string contents(const std::string& name) const {
        std::string out;
        EXPECT_TRUE(plat::os::readWholeFile(path(name), out));
        return out;
    }
    std::string dir_;
};

// Only regular files open, for reading or writing, and no open waits: a
// FIFO without a peer, a directory or a device is refused at once, as a
// file that cannot be opened.
TEST_F(OsFileTest, OnlyRegularFilesOpen) {
    std::vector<std::string> notFiles;
#ifdef _WIN32
    notFiles = {"NUL", "CON", dir_};
#else
    // Nothing opens the other end, so an ordinary blocking open would hang the test here instead
    // of failing it.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    notFiles = {path("fifo"), dir_, "/dev/null", "/dev/zero"};
#endif
    for (const std::string& p : notFiles) {
        EXPECT_FALSE(File::openRead(p).valid()) << p;
        EXPECT_FALSE(File::openExistingForWrite(p).valid()) << p;
        EXPECT_FALSE(File::createNoTruncate(p).valid()) << p;
        // Filled beforehand, so the check below shows that a failed read empties the string.
        std::string out = "x";
        EXPECT_FALSE(plat::os::readWholeFile(p, out)) << p;
        EXPECT_EQ(out, "") << p;
    }
    // A regular file still opens every way.
    ASSERT_TRUE(File::createNoTruncate(path("plain")).valid());
    EXPECT_TRUE(File::openRead(path("plain")).valid());
    EXPECT_TRUE(File::openExistingForWrite(path("plain")).valid());
}

TEST_F(OsFileTest, CreateNoTruncateCreatesAMissingFileAndKeepsAnExistingOne) {
    ASSERT_FALSE(plat::os::fileExists(path("a.log")));
    {
        // The handle is closed at the end of the block, so the second open meets a file that
        // already has content and must keep it.
        File f = File::createNoTruncate(path("a.log"));
        ASSERT_TRUE(f.valid());
        EXPECT_TRUE(f.appendAtEnd("first\r\n"));
    }
    EXPECT_TRUE(plat::os::fileExists(path("a.log")));
    {
        File f = File::createNoTruncate(path("a.log"));
        ASSERT_TRUE(f.valid());
        EXPECT_TRUE(f.appendAtEnd("second\r\n"));
    }
    EXPECT_EQ(contents("a.log"), "first\r\nsecond\r\n");
}

TEST_F(OsFileTest, OpenExistingForWriteFailsForAMissingFile) {
    EXPECT_FALSE(File::openExistingForWrite(path("missing.log")).valid());
    EXPECT_FALSE(File::openRead(path("missing.log")).valid());
    // Checked after both attempts: neither may have created the file.
    EXPECT_FALSE(plat::os::fileExists(path("missing.log")));
    std::string out = "stale";
    EXPECT_FALSE(plat::os::readWholeFile(path("missing.log"), out));
    EXPECT_TRUE(out.empty());
}

TEST_F(OsFileTest, WritableHandlesOnlyAppend) {
    ASSERT_TRUE(plat::os::writeFileAtomic(path("b.log"), "0123456789"));
    {
        File f = File::openExistingForWrite(path("b.log"));
        ASSERT_TRUE(f.valid());
        // A new handle has read nothing, yet this write must land behind the ten digits, not over
        // them.
        EXPECT_TRUE(f.write("ab"));
        EXPECT_TRUE(f.appendAtEnd("END"));
        f.close();
        EXPECT_FALSE(f.valid());
        // A closed handle answers false to an append.
        EXPECT_FALSE(f.appendAtEnd("x"));
    }
    {
        // Read from the start, yet writes still land at the end.
        File f = File::createNoTruncate(path("b.log"));
        ASSERT_TRUE(f.valid());
        EXPECT_EQ(f.read(4), "0123");
        EXPECT_TRUE(f.write("cd"));
    }
    // The ten digits, then "ab" and "END" from the first handle and "cd" from the second, in the
    // order of the calls.
    EXPECT_EQ(contents("b.log"), "0123456789abENDcd");
}

TEST_F(OsFileTest, AppendsThroughTwoHandlesBothLand) {
    ASSERT_TRUE(File::createNoTruncate(path("c.log")).valid());
    // Both handles are opened while the file is empty. If each kept a write position of its own,
    // "2" would overwrite "1"; the result is right only if each append looks for the current end.
    File one = File::openExistingForWrite(path("c.log"));
    File two = File::openExistingForWrite(path("c.log"));
    ASSERT_TRUE(one.valid() && two.valid());
    EXPECT_TRUE(one.appendAtEnd("1\n"));
    EXPECT_TRUE(two.appendAtEnd("2\n"));
    EXPECT_TRUE(one.appendAtEnd("3\n"));
    EXPECT_EQ(contents("c.log"), "1\n2\n3\n");
}

TEST_F(OsFileTest, ConcurrentWritersNeverLoseOrSplitALine) {
    constexpr int kWriters = 4;
    constexpr int kLines = 400;
    ASSERT_TRUE(File::createNoTruncate(path("shared.log")).valid());
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop goes on changing it while the threads run.
        writers.emplace_back([this, w] {
            // Each line is opened, appended and closed, as the run log does.
            for (int i = 0; i < kLines; ++i) {
                File f = File::openExistingForWrite(path("shared.log"));
                // Writer, number and a run of the writer's own letter make each line unique, so a
                // line mixed from two writers matches none of those expected below.
                std::string line = "writer=" + std::to_string(w) + "|line=" + std::to_string(i) +
                                   "|" + std::string(40, static_cast<char>('a' + w)) + "\r\n";
                if (!f.valid() || !f.appendAtEnd(line)) ADD_FAILURE() << "append failed";
            }
        });
    }
    // All threads must end before the file is read, and a std::thread that is destroyed without a
    // join ends the program.
    for (auto& t : writers) t.join();

    std::string all = contents("shared.log");
    std::set<std::string> seen;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated tail";
        seen.insert(all.substr(start, end - start));
        start = end + 2;
    }
    // 4 writers with 400 lines each give 1600 different lines; a lost one lowers the count, and
    // two run together do as well.
    ASSERT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kLines; ++i)
            EXPECT_TRUE(seen.count("writer=" + std::to_string(w) + "|line=" + std::to_string(i) + "|" +
                                   std::string(40, static_cast<char>('a' + w))))
                << w << "/" << i;
}

// The child of the next test: appends ZEN_OS_APPEND_COUNT lines tagged
// ZEN_OS_APPEND_TAG to ZEN_OS_APPEND_FILE, opening the file for each line.
TEST(OsFileChild, DISABLED_AppendLines) {
    // The DISABLED_ prefix keeps this out of an ordinary run; the parent test asks for it by flag.
    // Without the variables the count is 0 and nothing is opened.
    std::string file = plat::os::getEnv("ZEN_OS_APPEND_FILE").value_or("");
    std::string tag = plat::os::getEnv("ZEN_OS_APPEND_TAG").value_or("?");
    int count = std::atoi(plat::os::getEnv("ZEN_OS_APPEND_COUNT").value_or("0").c_str());
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        File f = File::openExistingForWrite(file);
        // Failures are counted, not reported, since the parent looks only at the exit code.
        if (!f.valid() || !f.appendAtEnd(tag + "|" + std::to_string(i) + "|" + std::string(60, 'p') + "\r\n"))
            ++failed;
    }
    // Leaves at once with the result as exit code, without going back to GoogleTest or running
    // destructors. The files are closed by then, each at the end of its pass.
    std::_Exit(failed == 0 ? 0 : 1);
}

TEST_F(OsFileTest, ProcessesAppendingToOneFileNeverLoseALine) {
    constexpr int kChildren = 3;
    constexpr int kLines = 300;
    ASSERT_TRUE(File::createNoTruncate(path("runs.log")).valid());
    // The first argument is the path under which this program was started; a relative one holds
    // only while the working directory is still the same.
    std::string self = ::testing::internal::GetArgvs().at(0);
    std::vector<plat::os::ChildProcess> children(kChildren);
    plat::os::setEnv("ZEN_OS_APPEND_FILE", path("runs.log"));
    plat::os::setEnv("ZEN_OS_APPEND_COUNT", std::to_string(kLines));
    for (int c = 0; c < kChildren; ++c) {
        // A child takes its environment at its start, so the tag is set before each start and may
        // change for the next one.
        plat::os::setEnv("ZEN_OS_APPEND_TAG", "run" + std::to_string(c));
        ASSERT_TRUE(children[c].start(self, {"--gtest_filter=OsFileChild.DISABLED_AppendLines",
                                             "--gtest_also_run_disabled_tests", "--gtest_brief=1"}));
    }
    // The children already have their own copies by now; the variables are removed so that later
    // tests do not see them.
    for (const char* name : {"ZEN_OS_APPEND_FILE", "ZEN_OS_APPEND_COUNT", "ZEN_OS_APPEND_TAG"})
        plat::os::unsetEnv(name);
    // Waiting comes before reading, as a child still at work would leave the file short.
    for (auto& child : children) EXPECT_EQ(child.wait(), 0);

    std::string all = contents("runs.log");
    std::set<std::string> seen;
    // The set merges equal lines, so they are also counted one by one: a line written twice would
    // give 901 here while the set still held 900.
    size_t lines = 0;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated tail";
        seen.insert(all.substr(start, end - start));
        ++lines;
        start = end + 2;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kChildren * kLines));
    for (int c = 0; c < kChildren; ++c)
        for (int i = 0; i < kLines; ++i)
            EXPECT_TRUE(seen.count("run" + std::to_string(c) + "|" + std::to_string(i) + "|" + std::string(60, 'p')))
                << c << "/" << i;
}

TEST_F(OsFileTest, ReadReturnsBytesThenEmptyAtEnd) {
    // The length is given because the text holds a NUL, at which the plain constructor would stop.
    std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(plat::os::writeFileAtomic(path("r.bin"), binary));
    File f = File::openRead(path("r.bin"));
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.read(3), std::string("a\0b", 3));
    // Ten bytes are asked for and one is left: a short read is no error, and only an empty result
    // means the end.
    EXPECT_EQ(f.read(10), "\xff");
    EXPECT_EQ(f.read(10), "");
}

TEST_F(OsFileTest, WriteFileAtomicReplacesWholeAndIsOwnerOnly) {
    ASSERT_TRUE(plat::os::writeFileAtomic(path("store"), "a long first content"));
    // Shorter than the first content on purpose: writing over it in place would leave "shortg
    // first content".
    ASSERT_TRUE(plat::os::writeFileAtomic(path("store"), "short"));
    EXPECT_EQ(contents("store"), "short");
    // No temporary file is left beside it.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
#ifndef _WIN32
    auto perms = std::filesystem::status(path("store")).permissions();
    // Compared for equality, so a permission for group or others fails the test as well.
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    // A missing parent directory is a failure; it is not created on the way.
    EXPECT_FALSE(plat::os::writeFileAtomic(path("no-such-dir/store"), "x"));
}

TEST_F(OsFileTest, RemoveFileAndTree) {
    ASSERT_TRUE(plat::os::writeFileAtomic(path("f"), "x"));
    EXPECT_TRUE(plat::os::removeFile(path("f")));
    // Removing what is not there answers false, for a file here and for a tree below.
    EXPECT_FALSE(plat::os::removeFile(path("f")));

    // Files on two levels make the removal go down and empty the inner directories first.
    std::filesystem::create_directories(path("d/e/f"));
    ASSERT_TRUE(plat::os::writeFileAtomic(path("d/e/f/g.txt"), "x"));
    ASSERT_TRUE(plat::os::writeFileAtomic(path("d/h.txt"), "y"));
    EXPECT_TRUE(plat::os::removeTree(path("d")));
    EXPECT_FALSE(plat::os::fileExists(path("d")));
    EXPECT_FALSE(plat::os::removeTree(path("d")));
}

TEST_F(OsFileTest, ChangeDirectoryAndBack) {
    std::string before = plat::os::currentDirectory();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(plat::os::changeDirectory(dir_));
    ASSERT_TRUE(File::createNoTruncate("relative.log").valid());
    // The working directory belongs to the whole process, so the test must go back before others
    // run and before TearDown removes the directory it was in.
    EXPECT_TRUE(plat::os::changeDirectory(before));
    EXPECT_EQ(plat::os::currentDirectory(), before);
    // The file made under a relative name is found through the full path, which proves that the
    // change took effect.
    EXPECT_TRUE(plat::os::fileExists(path("relative.log")));
    EXPECT_FALSE(plat::os::changeDirectory(path("no-such-dir")));
}

TEST_F(OsFileTest, MovedFileKeepsTheHandle) {
    File a = File::createNoTruncate(path("m.log"));
    ASSERT_TRUE(a.valid());
    File b(std::move(a));
    // The moved-from object must give up the handle, or two objects would close the same one.
    EXPECT_FALSE(a.valid());
    ASSERT_TRUE(b.valid());
    File c;
    // Move assignment into an empty File; the append through c then shows that the handle still
    // works after two moves.
    c = std::move(b);
    EXPECT_TRUE(c.appendAtEnd("x"));
    c.close();
    EXPECT_EQ(contents("m.log"), "x");
}

} // namespace
