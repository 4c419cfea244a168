// The text terminal device under the platform's terminal service: draws a
// whole 80x25 image of character cells on the real console and reads keys.
//
// Win32: the console API (each cell goes to the screen buffer as the
// character of its code page 437 byte, with its colour attribute, whatever
// the console's code page). POSIX: ANSI sequences on
// standard output, code page 437 bytes above 0x7F turned into UTF-8 when the
// locale says UTF-8 (and typed UTF-8 characters turned back into their
// bytes), keys read from standard input with echo and line editing switched
// off while a read runs. The device never shows a byte that the image does
// not hold, so a hidden field drawn as blanks leaves nothing of its text on
// the terminal.
//
// Key codes: bytes 1..255 stand for themselves (Enter 13, Esc 27,
// Backspace 8, Tab 9, Ctrl-Y 25, Ctrl-W 23); the keys without a byte have
// the codes below; kKeyEof means the input has ended (or cannot be read) and
// no further key will come.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat::os {

inline constexpr int kKeyEof = -1;
inline constexpr int kKeyUp = 0x101;
inline constexpr int kKeyDown = 0x102;
inline constexpr int kKeyLeft = 0x103;
inline constexpr int kKeyRight = 0x104;
inline constexpr int kKeyHome = 0x105;
inline constexpr int kKeyEnd = 0x106;
inline constexpr int kKeyInsert = 0x107;
inline constexpr int kKeyDelete = 0x108;
inline constexpr int kKeyPgUp = 0x109;
inline constexpr int kKeyPgDn = 0x10A;
inline constexpr int kKeyShiftTab = 0x10B;

// One character cell: a code page 437 byte and a colour attribute (low
// nibble foreground, high nibble background, in the usual PC colour order:
// black, blue, green, cyan, red, magenta, brown, white; bit 3 bright).
struct TermCell {
    unsigned char ch = ' ';
    unsigned char attr = 0x07;
};

class TerminalDevice {
public:
    virtual ~TerminalDevice() = default;
    // Whether there is a screen to draw on (a console or a terminal); when
    // false, draw() shows nothing.
    virtual bool interactive() = 0;
    // Shows the image (rows * cols cells, row by row) and puts the cursor at
    // (cursorRow, cursorCol). The device may send only what changed since
    // the last image it showed.
    virtual void draw(const TermCell* cells, int rows, int cols, int cursorRow, int cursorCol) = 0;
    // Brackets a read of keys: input without echo and without line editing.
    virtual void beginInput() = 0;
    virtual void endInput() = 0;
    // The next key; kKeyEof at the end of input.
    virtual int readKey() = 0;
};

// The process's console or terminal (standard input and output).
std::unique_ptr<TerminalDevice> openSystemTerminal();

// Decodes the bytes a POSIX terminal sends for keys (ANSI cursor and editing
// sequences, DEL as Backspace, CR LF and LF as Enter). next(waitMs) answers
// the next byte, -1 at the end of input, or -2 when no byte came within
// waitMs milliseconds (waitMs < 0: wait without limit). A lone Esc is an Esc
// when no byte follows within a short pause.
//
// With utf8 set (a terminal whose locale is UTF-8, the same test the
// renderer makes), the bytes of one UTF-8 character make one key: the code
// page 437 byte of that character, so what is typed is stored as the byte
// the screen shows for it. A character that code page 437 lacks, and a
// malformed sequence, give no key.
class KeyByteSource {
public:
    virtual ~KeyByteSource() = default;
    virtual int next(int waitMs) = 0;
};
class KeyDecoder {
public:
    explicit KeyDecoder(bool utf8 = false) : utf8_(utf8) {}
    int next(KeyByteSource& source);

private:
    // The key of the UTF-8 character that begins with lead; 0 for none.
    int utf8Key(int lead, KeyByteSource& source);

    bool utf8_;
    bool afterCr_ = false; // an LF right after a CR belongs to the same Enter
    // A byte read while looking for the rest of a character; it begins the
    // next key.
    bool hasPending_ = false;
    int pending_ = 0;
};

// The code page 437 byte as Unicode and as UTF-8 (bytes below 0x80
// unchanged), and back (0 when the character has no byte).
uint32_t cp437ToUnicode(unsigned char ch);
std::string cp437ToUtf8(unsigned char ch);
unsigned char cp437FromUnicode(uint32_t cp);

} // namespace plat::os
