// Files on Windows: handles from CreateFileA (paths in the process's ANSI
// code page).
//
// Sharing: every open lets other readers and writers in
// (FILE_SHARE_READ | FILE_SHARE_WRITE), so several processes can log to one
// file at the same time. Appending: files are opened for writing with
// FILE_APPEND_DATA but without FILE_WRITE_DATA, so the system writes each
// piece at the end of the file, finding the end and writing in one step;
// concurrent appenders never overwrite each other. Wine carries such a
// write out as a look at the size and a positioned write, which can lose
// lines between writers; so appendAtEnd also holds an exclusive lock on
// one byte far beyond any data (the same byte for every appender) while it
// writes. That lock covers no byte of the file's contents: readers and
// other writers of the data are never held up by it, only appenders wait
// for each other's single write.
#include "platform/os/file.h"

#include <atomic>
#include <string>

#include <windows.h>

namespace plat::os {

namespace {

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t fromHandle(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Write access without FILE_WRITE_DATA: the system then writes every
// piece at the end of the file, finding the end and writing in one step.
constexpr DWORD kAppendOnly = FILE_GENERIC_WRITE & ~FILE_WRITE_DATA;
// The byte that appenders lock while they write: the last one a file
// could ever hold, never part of its data.
constexpr DWORD kAppendLockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD kAppendLockOffsetHigh = 0x7FFFFFFFu;
// WriteFile takes a DWORD count; larger texts go in pieces.
constexpr size_t kMaxChunk = 0x40000000u;

// Opens path as a file on disk and nothing else: a console, a pipe or
// another device (CON, NUL, a named pipe) is refused, since a log line
// written into one could block and reading one may never end. A directory
// never opens here (no backup-semantics flag).
HANDLE openHandle(std::string_view path, DWORD access, DWORD disposition, DWORD share = kShareReadWrite) {
    HANDLE h = ::CreateFileA(std::string(path).c_str(), access, share, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        ::SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Writes every byte (at the end of the file: handles are append-only).
bool writeFully(HANDLE h, const char* data, size_t len) {
    while (len > 0) {
        DWORD chunk = static_cast<DWORD>(len < kMaxChunk ? len : kMaxChunk);
        DWORD written = 0;
        if (!::WriteFile(h, data, chunk, &written, nullptr)) return false;
        if (written == 0) return false;
        data += written;
        len -= written;
    }
    return true;
}

} // namespace

bool File::appendAtEnd(std::string_view bytes) {
    if (!valid()) return false;
    HANDLE h = handleOf(handle_);
    OVERLAPPED lockAt{};
    lockAt.Offset = kAppendLockOffsetLow;
    lockAt.OffsetHigh = kAppendLockOffsetHigh;
    // Without the lock the write still goes out: Windows itself may refuse
    // it for a handle without FILE_WRITE_DATA (its own append is whole
    // there anyway), and on a file system without locks losing the text
    // would be worse than a rare overlap.
    bool locked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt) != 0;
    bool ok = writeFully(h, bytes.data(), bytes.size());
    if (locked) ::UnlockFileEx(h, 0, 1, 0, &lockAt);
    return ok;
}

bool File::write(std::string_view bytes) { return appendAtEnd(bytes); }

std::string File::read(size_t max) {
    std::string out;
    if (!valid() || max == 0) return out;
    DWORD want = static_cast<DWORD>(max < kMaxChunk ? max : kMaxChunk);
    out.resize(want);
    DWORD got = 0;
    if (!::ReadFile(handleOf(handle_), out.data(), want, &got, nullptr)) got = 0;
    out.resize(got);
    return out;
}

void File::close() {
    if (valid()) {
        ::CloseHandle(handleOf(handle_));
        handle_ = kInvalid;
    }
}

File File::openExistingForWrite(std::string_view path) {
    HANDLE h = openHandle(path, kAppendOnly, OPEN_EXISTING);
    return h != INVALID_HANDLE_VALUE ? File(fromHandle(h)) : File();
}

File File::createNoTruncate(std::string_view path) {
    HANDLE h = openHandle(path, GENERIC_READ | kAppendOnly, OPEN_ALWAYS);
    return h != INVALID_HANDLE_VALUE ? File(fromHandle(h)) : File();
}

File File::openRead(std::string_view path) {
    HANDLE h = openHandle(path, GENERIC_READ, OPEN_EXISTING);
    return h != INVALID_HANDLE_VALUE ? File(fromHandle(h)) : File();
}

bool fileExists(std::string_view path) {
    return ::GetFileAttributesA(std::string(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool readWholeFile(std::string_view path, std::string& out) {
    out.clear();
    HANDLE h = openHandle(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        out.append(buf, got);
    }
    ::CloseHandle(h);
    if (!ok) out.clear();
    return ok;
}

bool writeFileAtomic(std::string_view path, std::string_view bytes) {
    std::string target(path);
    // The temporary file sits beside the target so that the replacing move
    // stays within one volume. No other process may open it meanwhile.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + ".tmp." + std::to_string(::GetCurrentProcessId()) + "." + std::to_string(++counter);
        h = openHandle(temp, GENERIC_WRITE, CREATE_NEW, 0);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = writeFully(h, bytes.data(), bytes.size()) && ::FlushFileBuffers(h);
    if (!::CloseHandle(h)) ok = false;
    if (ok && !::MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ok = false;
    if (!ok) ::DeleteFileA(temp.c_str());
    return ok;
}

bool removeFile(std::string_view path) { return ::DeleteFileA(std::string(path).c_str()) != 0; }

std::string currentDirectory() {
    DWORD need = ::GetCurrentDirectoryA(0, nullptr);
    if (need == 0) return std::string();
    std::string buf(need, '\0');
    DWORD got = ::GetCurrentDirectoryA(need, buf.data());
    if (got == 0 || got >= need) return std::string();
    buf.resize(got);
    return buf;
}

bool changeDirectory(std::string_view path) { return ::SetCurrentDirectoryA(std::string(path).c_str()) != 0; }

std::string makeTempDirectory(std::string_view prefix) {
    char base[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) return std::string();
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string dir = std::string(base, n) + std::string(prefix) + std::to_string(::GetCurrentProcessId()) + "-" +
                          std::to_string(::GetTickCount()) + "-" + std::to_string(++counter);
        if (::CreateDirectoryA(dir.c_str(), nullptr)) return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

bool removeTree(std::string_view path) {
    std::string p(path);
    DWORD attrs = ::GetFileAttributesA(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesA(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return ::DeleteFileA(p.c_str()) != 0;
    bool ok = true;
    // A junction or directory link is removed itself, never followed.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAA fd;
        HANDLE find = ::FindFirstFileA((p + "\\*").c_str(), &fd);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::string name = fd.cFileName;
                if (name == "." || name == "..") continue;
                if (!removeTree(p + "\\" + name)) ok = false;
            } while (::FindNextFileA(find, &fd));
            ::FindClose(find);
        }
    }
    if (!::RemoveDirectoryA(p.c_str())) ok = false;
    return ok;
}

} // namespace plat::os
