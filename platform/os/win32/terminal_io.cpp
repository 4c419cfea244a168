// The terminal device on Windows: the console API.
//
// The image goes into the visible window of the console screen buffer as
// character cells (the code page 437 bytes turned into Unicode, so the
// frame characters show whatever the console's code page) with their colour
// attributes, which are the console's own. Keys come from the console input
// as key events, with echo and line input switched off while a read runs.
// When standard input is not a console (a pipe or a file) its bytes are
// decoded as a terminal's would be, and the end of the stream ends the read.
#include "platform/os/terminal_io.h"

#include <vector>

#include <windows.h>

namespace plat::os {

namespace {

class HandleByteSource : public KeyByteSource {
public:
    explicit HandleByteSource(HANDLE h) : h_(h) {}
    // A pipe cannot be polled with a pause; the bytes of a sequence are
    // already there or the stream has ended, so waiting is harmless.
    int next(int /*waitMs*/) override {
        if (ended_) {
            return -1;
        }
        unsigned char b = 0;
        DWORD got = 0;
        if (!ReadFile(h_, &b, 1, &got, nullptr) || got != 1) {
            ended_ = true;
            return -1;
        }
        return b;
    }

private:
    HANDLE h_;
    bool ended_ = false;
};

int virtualKey(WORD vk, DWORD state) {
    switch (vk) {
    case VK_UP: return kKeyUp;
    case VK_DOWN: return kKeyDown;
    case VK_LEFT: return kKeyLeft;
    case VK_RIGHT: return kKeyRight;
    case VK_HOME: return kKeyHome;
    case VK_END: return kKeyEnd;
    case VK_INSERT: return kKeyInsert;
    case VK_DELETE: return kKeyDelete;
    case VK_PRIOR: return kKeyPgUp;
    case VK_NEXT: return kKeyPgDn;
    case VK_TAB: return (state & SHIFT_PRESSED) ? kKeyShiftTab : 9;
    default: return 0;
    }
}

class ConsoleTerminal : public TerminalDevice {
public:
    ConsoleTerminal()
        : in_(GetStdHandle(STD_INPUT_HANDLE)), out_(GetStdHandle(STD_OUTPUT_HANDLE)), bytes_(in_) {}
    ~ConsoleTerminal() override { restoreInput(); }

    bool interactive() override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        return out_ != INVALID_HANDLE_VALUE && out_ != nullptr &&
               GetConsoleScreenBufferInfo(out_, &info) != 0;
    }

    void draw(const TermCell* cells, int rows, int cols, int cursorRow, int cursorCol) override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (out_ == INVALID_HANDLE_VALUE || out_ == nullptr || !GetConsoleScreenBufferInfo(out_, &info)) {
            return;
        }
        std::vector<CHAR_INFO> buf(static_cast<size_t>(rows) * static_cast<size_t>(cols));
        for (size_t i = 0; i < buf.size(); ++i) {
            unsigned char ch = cells[i].ch;
            buf[i].Char.UnicodeChar = static_cast<WCHAR>(ch < 0x20 ? ' ' : cp437ToUnicode(ch));
            buf[i].Attributes = cells[i].attr;
        }
        COORD size;
        size.X = static_cast<SHORT>(cols);
        size.Y = static_cast<SHORT>(rows);
        COORD origin;
        origin.X = 0;
        origin.Y = 0;
        SMALL_RECT region;
        region.Left = info.srWindow.Left;
        region.Top = info.srWindow.Top;
        region.Right = static_cast<SHORT>(info.srWindow.Left + cols - 1);
        region.Bottom = static_cast<SHORT>(info.srWindow.Top + rows - 1);
        WriteConsoleOutputW(out_, buf.data(), size, origin, &region);
        COORD cursor;
        cursor.X = static_cast<SHORT>(info.srWindow.Left + cursorCol);
        cursor.Y = static_cast<SHORT>(info.srWindow.Top + cursorRow);
        SetConsoleCursorPosition(out_, cursor);
    }

    void beginInput() override {
        if (depth_++ > 0) {
            return;
        }
        DWORD mode = 0;
        if (in_ != INVALID_HANDLE_VALUE && in_ != nullptr && GetConsoleMode(in_, &mode)) {
            savedMode_ = mode;
            DWORD raw = mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT);
            if (SetConsoleMode(in_, raw)) {
                modeSet_ = true;
            }
        }
    }

    void endInput() override {
        if (depth_ == 0 || --depth_ > 0) {
            return;
        }
        restoreInput();
    }

    int readKey() override {
        DWORD mode = 0;
        if (in_ == INVALID_HANDLE_VALUE || in_ == nullptr) {
            return kKeyEof;
        }
        if (!GetConsoleMode(in_, &mode)) {
            return decoder_.next(bytes_);
        }
        for (;;) {
            INPUT_RECORD rec;
            DWORD got = 0;
            if (!ReadConsoleInputW(in_, &rec, 1, &got) || got != 1) {
                return kKeyEof;
            }
            if (rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) {
                continue;
            }
            const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
            int key = virtualKey(k.wVirtualKeyCode, k.dwControlKeyState);
            if (key != 0) {
                return key;
            }
            WCHAR wc = k.uChar.UnicodeChar;
            if (wc == 0) {
                continue; // a shift key or another key without a character
            }
            unsigned char b = cp437FromUnicode(wc);
            if (b != 0) {
                return b;
            }
        }
    }

private:
    void restoreInput() {
        if (modeSet_) {
            SetConsoleMode(in_, savedMode_);
            modeSet_ = false;
        }
    }

    HANDLE in_;
    HANDLE out_;
    HandleByteSource bytes_;
    KeyDecoder decoder_;
    int depth_ = 0;
    DWORD savedMode_ = 0;
    bool modeSet_ = false;
};

} // namespace

std::unique_ptr<TerminalDevice> openSystemTerminal() {
    return std::make_unique<ConsoleTerminal>();
}

} // namespace plat::os
