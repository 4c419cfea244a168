// Files, as the platform's file functions need them. Paths are byte
// strings in the process's code page; no function throws.
//
// Files opened for writing are append-only: every write goes to the end of
// the file, and the system finds the end and writes in one step (POSIX:
// O_APPEND; Windows: FILE_APPEND_DATA without FILE_WRITE_DATA). Several
// processes can so append lines to one file at the same time without
// losing or splitting a line. Every open shares the file with other
// readers and writers (Windows: FILE_SHARE_READ | FILE_SHARE_WRITE).
//
// Only regular files open: a FIFO, a directory, a device or a console is
// refused at once, as a file that cannot be opened, and no open ever waits
// for the other end of a pipe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::os {

// An open file handle; invalid when the open failed. Closes on destruction.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool valid() const { return handle_ != kInvalid; }
    // Writes all bytes at the end of the file in one write; false on failure.
    bool appendAtEnd(std::string_view bytes);
    // The same as appendAtEnd (handles are append-only).
    bool write(std::string_view bytes);
    // Reads up to max bytes; empty at end of file or on failure.
    std::string read(size_t max);
    void close();

    // Opens an existing file for writing only, shared with other readers and
    // writers (no lock); invalid when it does not exist or cannot be opened.
    static File openExistingForWrite(std::string_view path);
    // Opens for reading and appending, creating it when absent (shared like
    // every open); never truncates an existing file.
    static File createNoTruncate(std::string_view path);
    // Opens an existing file for reading.
    static File openRead(std::string_view path);

private:
    static constexpr intptr_t kInvalid = -1;
    explicit File(intptr_t handle) : handle_(handle) {}
    intptr_t handle_ = kInvalid;
};

bool fileExists(std::string_view path);
// Reads a whole file; false when it cannot be read.
bool readWholeFile(std::string_view path, std::string& out);
// Writes a whole file atomically (temporary file, then rename), readable
// only by its owner where the system has that notion.
bool writeFileAtomic(std::string_view path, std::string_view bytes);
bool removeFile(std::string_view path);
std::string currentDirectory();
bool changeDirectory(std::string_view path);
// A new empty directory below the system's temporary directory.
std::string makeTempDirectory(std::string_view prefix);
// Removes a directory and everything in it.
bool removeTree(std::string_view path);

} // namespace plat::os
