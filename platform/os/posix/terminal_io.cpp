// The terminal device on POSIX: ANSI sequences on standard output and keys
// from standard input.
//
// A read switches the terminal on descriptor 0 to byte-at-a-time input
// without echo (signals stay on, so Ctrl-C still interrupts), and puts the
// saved settings back when it ends, when the device is destroyed, and when
// a signal ends the process meanwhile. What
// is typed therefore never reaches the screen except through the image that
// draw() shows. When standard input is not a terminal the bytes are read as
// they come; the end of the stream ends the read. On a UTF-8 terminal a
// typed character becomes the code page 437 byte the screen shows for it.
#include "platform/os/terminal_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace plat::os {

namespace {

// While a read has the terminal without echo, a signal that ends the
// process would leave the user's terminal that way. These handlers put the
// saved settings back first, then let the signal do what it did before.
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct termios gSavedTermios;
volatile sig_atomic_t gRestoreOnSignal = 0;
struct sigaction gPreviousActions[4];

void restoreTerminalOnSignal(int sig) {
    if (gRestoreOnSignal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
        gRestoreOnSignal = 0;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (kRestoringSignals[i] == sig) {
            ::sigaction(sig, &gPreviousActions[i], nullptr);
        }
    }
    ::raise(sig);
}

void installSignalRestore(const struct termios& saved) {
    gSavedTermios = saved;
    gRestoreOnSignal = 1;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = restoreTerminalOnSignal;
    sigemptyset(&act.sa_mask);
    for (size_t i = 0; i < 4; ++i) {
        ::sigaction(kRestoringSignals[i], &act, &gPreviousActions[i]);
    }
}

void removeSignalRestore() {
    gRestoreOnSignal = 0;
    for (size_t i = 0; i < 4; ++i) {
        ::sigaction(kRestoringSignals[i], &gPreviousActions[i], nullptr);
    }
}

// PC colour order to ANSI colour order.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool localeIsUtf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') {
            continue;
        }
        std::string s(v);
        for (char& c : s) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        if (s.find("UTF-8") != std::string::npos || s.find("UTF8") != std::string::npos) {
            return true;
        }
        // The plain C locale says nothing about the terminal: assume UTF-8.
        return s == "C" || s == "POSIX";
    }
    return true;
}

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

class FdByteSource : public KeyByteSource {
public:
    explicit FdByteSource(int fd) : fd_(fd) {}
    int next(int waitMs) override {
        if (ended_) {
            return -1;
        }
        if (waitMs >= 0) {
            struct pollfd p;
            p.fd = fd_;
            p.events = POLLIN;
            p.revents = 0;
            int r;
            do {
                r = ::poll(&p, 1, waitMs);
            } while (r < 0 && errno == EINTR);
            if (r == 0) {
                return -2;
            }
            if (r < 0) {
                ended_ = true;
                return -1;
            }
        }
        unsigned char b = 0;
        for (;;) {
            ssize_t n = ::read(fd_, &b, 1);
            if (n == 1) {
                return b;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ended_ = true; // end of file or a read error: no more keys
            return -1;
        }
    }

private:
    int fd_;
    bool ended_ = false;
};

class PosixTerminal : public TerminalDevice {
public:
    PosixTerminal() : utf8_(localeIsUtf8()), source_(STDIN_FILENO), decoder_(utf8_) {}
    ~PosixTerminal() override {
        restoreInput();
        if (drawn_) {
            writeAll(STDOUT_FILENO, "\x1b[0m");
        }
    }

    // Whether the standard output is a terminal: asked once, since nothing
    // in the process puts another file on that descriptor once it runs
    // (every drawing step asks).
    bool interactive() override {
        if (interactive_ < 0) {
            interactive_ = ::isatty(STDOUT_FILENO) == 1 ? 1 : 0;
        }
        return interactive_ == 1;
    }

    void draw(const TermCell* cells, int rows, int cols, int cursorRow, int cursorCol) override {
        if (!interactive()) {
            return;
        }
        size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
        bool full = !drawn_ || shownRows_ != rows || shownCols_ != cols;
        if (full) {
            shown_.assign(count, TermCell{});
        }
        std::string out;
        if (full) {
            out += "\x1b[0m\x1b[2J"; // the terminal may hold more than the image covers
        }
        int lastAttr = -1;
        int atRow = -1;
        int atCol = -1;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const TermCell& cell = cells[static_cast<size_t>(r) * cols + c];
                TermCell& old = shown_[static_cast<size_t>(r) * cols + c];
                if (!full && old.ch == cell.ch && old.attr == cell.attr) {
                    continue;
                }
                if (r != atRow || c != atCol) {
                    out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
                }
                if (cell.attr != lastAttr) {
                    out += sgr(cell.attr);
                    lastAttr = cell.attr;
                }
                out += glyph(cell.ch);
                old = cell;
                atRow = r;
                atCol = c + 1;
                if (atCol >= cols) {
                    atRow = -1; // the terminal's own wrap rules differ: reposition
                }
            }
        }
        out += "\x1b[0m";
        out += "\x1b[" + std::to_string(cursorRow + 1) + ";" + std::to_string(cursorCol + 1) + "H";
        writeAll(STDOUT_FILENO, out);
        drawn_ = true;
        shownRows_ = rows;
        shownCols_ = cols;
    }

    void beginInput() override {
        if (inputDepth_++ > 0) {
            return;
        }
        if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved_) != 0) {
            return;
        }
        struct termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        installSignalRestore(saved_);
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            rawOn_ = true;
        } else {
            removeSignalRestore();
        }
    }

    void endInput() override {
        if (inputDepth_ == 0 || --inputDepth_ > 0) {
            return;
        }
        restoreInput();
    }

    int readKey() override { return decoder_.next(source_); }

private:
    void restoreInput() {
        if (rawOn_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
            removeSignalRestore();
            rawOn_ = false;
        }
    }

    static std::string sgr(int attr) {
        int fg = kAnsiColour[attr & 7];
        int bg = kAnsiColour[(attr >> 4) & 7];
        std::string s = "\x1b[0;";
        s += std::to_string((attr & 0x08) ? 90 + fg : 30 + fg);
        s += ";";
        s += std::to_string((attr & 0x80) ? 100 + bg : 40 + bg);
        s += "m";
        return s;
    }

    std::string glyph(unsigned char ch) const {
        if (ch < 0x20 || ch == 0x7F) {
            return " "; // never a control byte on the terminal
        }
        if (ch < 0x80 || !utf8_) {
            return std::string(1, static_cast<char>(ch));
        }
        return cp437ToUtf8(ch);
    }

    bool utf8_;
    FdByteSource source_;
    KeyDecoder decoder_;
    std::vector<TermCell> shown_;
    int interactive_ = -1; // -1 until asked, then 1 (a terminal) or 0
    bool drawn_ = false;
    int shownRows_ = 0;
    int shownCols_ = 0;
    int inputDepth_ = 0;
    bool rawOn_ = false;
    struct termios saved_ {};
};

} // namespace

std::unique_ptr<TerminalDevice> openSystemTerminal() {
    return std::make_unique<PosixTerminal>();
}

} // namespace plat::os
