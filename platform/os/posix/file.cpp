// Files on POSIX systems: descriptors opened with open(2).
//
// Appending: files are opened for writing with O_APPEND, so the kernel
// moves to the end and writes in one step for every write(2); two
// processes appending lines to the same file never overwrite each other's
// bytes and never split a line. Interrupted calls are retried.
#include "platform/os/file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace plat::os {

namespace {

int fdOf(intptr_t handle) { return static_cast<int>(handle); }

// A path as the NUL-terminated text that the system calls take. A short
// one (the usual case, such as a log file's name) is copied on the stack,
// so that opening a file allocates nothing.
class PathText {
public:
    explicit PathText(std::string_view path) {
        if (path.size() < sizeof small_) {
            std::memcpy(small_, path.data(), path.size());
            small_[path.size()] = '\0';
            text_ = small_;
        } else {
            long_.assign(path);
            text_ = long_.c_str();
        }
    }
    PathText(const PathText&) = delete;
    PathText& operator=(const PathText&) = delete;
    const char* c_str() const { return text_; }

private:
    char small_[256];
    std::string long_;
    const char* text_;
};

int openRetry(const char* path, int flags, mode_t mode = 0) {
    for (;;) {
        int fd = ::open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Whether fd is a regular file. Linux is asked for the type alone: a
// query that includes the file's times (as fstat's does) marks them as
// read, and a file system with fine-grained times then gives the next
// write a fresh time of its own, one more inode update on every log line.
// Where statx is missing or refused, fstat answers.
bool isRegularFile(int fd) {
#if defined(__linux__) && defined(STATX_TYPE)
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &sx) == 0 && (sx.stx_mask & STATX_TYPE) != 0)
        return S_ISREG(sx.stx_mode);
#endif
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens path as a regular file and nothing else. O_NONBLOCK keeps the open
// of a FIFO from waiting for its other end (a FIFO with no reader is then
// refused at once; one opened for reading is refused below), O_NOCTTY keeps
// a terminal from becoming the process's controlling one. A FIFO, a
// directory, a device or a socket is refused: a log line written into one
// could block for ever, and reading one may never end.
//
// The descriptor keeps O_NONBLOCK: on a regular file the flag changes
// nothing (reads and writes of a disk file wait for the disk either way),
// so clearing it would cost two system calls on every open, which is one
// per log line. A system or file system that does answer EAGAIN on such a
// file gets the flag cleared then, and the call is made again (see
// blockAgain), so every read and write still waits as on any blocking
// descriptor.
int openRegular(const char* path, int flags, mode_t mode = 0) {
    const int fd = openRetry(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return -1;
    if (!isRegularFile(fd)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// After a read or write answered EAGAIN: clears O_NONBLOCK so that the
// call can be made again and wait. False when the flag cannot be cleared
// (or was not set, so waiting cannot help).
bool blockAgain(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || (status & O_NONBLOCK) == 0) return false;
    return ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Writes every byte, retrying short and interrupted writes.
bool writeFully(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (wouldBlock(errno) && blockAgain(fd)) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// One read, retried when interrupted or when it would have waited.
ssize_t readRetry(int fd, char* data, size_t len) {
    for (;;) {
        const ssize_t n = ::read(fd, data, len);
        if (n >= 0 || (errno != EINTR && !(wouldBlock(errno) && blockAgain(fd)))) return n;
    }
}

} // namespace

bool File::appendAtEnd(std::string_view bytes) {
    if (!valid()) return false;
    // One write(2) for the whole text, which O_APPEND keeps in one piece at
    // the end; only a short write (disk full) continues with a second one.
    return writeFully(fdOf(handle_), bytes.data(), bytes.size());
}

bool File::write(std::string_view bytes) { return appendAtEnd(bytes); }

std::string File::read(size_t max) {
    std::string out;
    if (!valid() || max == 0) return out;
    out.resize(max);
    const ssize_t n = readRetry(fdOf(handle_), out.data(), max);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

void File::close() {
    if (valid()) {
        ::close(fdOf(handle_)); // not retried: the descriptor is gone either way
        handle_ = kInvalid;
    }
}

File File::openExistingForWrite(std::string_view path) {
    int fd = openRegular(PathText(path).c_str(), O_WRONLY | O_APPEND);
    return fd >= 0 ? File(fd) : File();
}

File File::createNoTruncate(std::string_view path) {
    int fd = openRegular(PathText(path).c_str(), O_RDWR | O_APPEND | O_CREAT, 0666);
    return fd >= 0 ? File(fd) : File();
}

File File::openRead(std::string_view path) {
    int fd = openRegular(PathText(path).c_str(), O_RDONLY);
    return fd >= 0 ? File(fd) : File();
}

bool fileExists(std::string_view path) {
    struct stat st;
    return ::stat(std::string(path).c_str(), &st) == 0;
}

bool readWholeFile(std::string_view path, std::string& out) {
    out.clear();
    int fd = openRegular(PathText(path).c_str(), O_RDONLY);
    if (fd < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = readRetry(fd, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

bool writeFileAtomic(std::string_view path, std::string_view bytes) {
    std::string target(path);
    // The temporary file sits beside the target so that rename(2) stays
    // within one file system and replaces the target in one step.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp." + std::to_string(::getpid()) + "." +
               std::to_string(++counter);
        fd = openRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // The mode given to open(2) is reduced by the umask; make sure it is
    // exactly owner read/write.
    bool ok = ::fchmod(fd, 0600) == 0 && writeFully(fd, bytes.data(), bytes.size()) &&
              ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool removeFile(std::string_view path) { return ::unlink(std::string(path).c_str()) == 0; }

std::string currentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

bool changeDirectory(std::string_view path) { return ::chdir(std::string(path).c_str()) == 0; }

std::string makeTempDirectory(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = (base && *base) ? base : "/tmp";
    if (templ.back() != '/') templ += '/';
    templ += prefix;
    templ += "XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return std::string();
    return templ;
}

bool removeTree(std::string_view path) {
    std::string p(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return ::unlink(p.c_str()) == 0;
    bool ok = true;
    if (DIR* dir = ::opendir(p.c_str())) {
        while (struct dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            if (!removeTree(p + "/" + e->d_name)) ok = false;
        }
        ::closedir(dir);
    } else {
        ok = false;
    }
    if (::rmdir(p.c_str()) != 0) ok = false;
    return ok;
}

} // namespace plat::os
