// The platform's text terminal: an 80x25 screen of character cells, the
// script-level screen functions over it, and field input (GETs) with a
// modal read.
//
// Three layers, so that everything but the last is pure and tested with
// scripted keys:
//   Screen     the cells and the cursor; clear, text at a position with a
//              colour, a framed box, saving and restoring the whole screen.
//   Get        one input field: its buffer, picture and editing rules;
//              readModal() runs a list of them with keys from a KeySource.
//   Terminal   one Screen shown on a TerminalDevice (platform/os/
//              terminal_io.h) after every change, with the list of fields
//              that READMODAL reads. The process has one (terminal()); tests
//              give it a scripted device.
//
// Colours are the platform's colour texts "foreground/background" with the
// letters N (black), B, G, BG, R, RB, GR, W, a "+" for a bright foreground
// and "*" for a bright background, e.g. "BG+/B" or "N/W".
//
// A field marked hidden shows blanks in place of its text, so its value
// never reaches the screen or the device, whatever the colours.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/terminal_io.h"

namespace plat {

using os::TermCell;

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;
inline constexpr uint8_t kStandardColour = 0x07; // "W/N"

// The attribute byte of a colour text; an empty or unreadable text gives
// the standard colour.
uint8_t colourAttribute(std::string_view spec);

// The whole screen as SAVESCREEN keeps it.
struct ScreenImage {
    std::array<TermCell, kScreenRows * kScreenCols> cells{};
    int row = 0;
    int col = 0;
};

class Screen {
public:
    Screen() { clear(); }

    // Blanks in the standard colour, cursor at 0, 0.
    void clear();
    // Positions outside the screen are pulled to its edge.
    void setPos(int row, int col);
    int row() const { return image_.row; }
    int col() const { return image_.col; }

    // Writes the bytes from (row, col) on, cut at the end of the row; the
    // cursor ends after the last byte written.
    void text(int row, int col, std::string_view bytes, uint8_t attr);
    // A box from (top, left) to (bottom, right), both corners included. The
    // frame holds the eight bytes in the order top-left, top, top-right,
    // right, bottom-right, bottom, bottom-left, left; a ninth byte, when
    // given, fills the inside. Corners outside the screen are clipped.
    void box(int top, int left, int bottom, int right, std::string_view frame, uint8_t attr);

    ScreenImage save() const { return image_; }
    void restore(const ScreenImage& image) { image_ = image; }

    const TermCell& at(int row, int col) const;
    // The bytes of one row (80 of them).
    std::string rowText(int row) const;
    const TermCell* cells() const { return image_.cells.data(); }

private:
    TermCell& cell(int row, int col);
    ScreenImage image_;
};

// A picture such as "@K AXXXX", "@KS20" or "@S20": function letters after
// "@" up to the first blank, then an optional template.
struct Picture {
    bool clearOnFirstKey = false; // K
    int scrollWidth = 0;          // S<n>; 0 = none
    std::string mask;             // the template; empty = any byte anywhere
    static Picture parse(std::string_view picture);
    // Whether the template lets the user type at this buffer position.
    bool editable(size_t pos) const;
    // The byte the template stores for a typed byte, or -1 when the byte is
    // refused there.
    int accept(size_t pos, unsigned char typed) const;
};

// What ended one field's editing or the whole read.
enum class GetExit { Next, Previous, Accept, Escape, EndOfInput };

// One input field of a read.
class Get {
public:
    // target is read when the read reaches the field and written when the
    // user leaves it after a change. With a template the buffer is as wide
    // as the template (the value cut or padded with blanks), else as wide as
    // the value.
    Get(int row, int col, std::string* target, std::string_view picture, uint8_t attr,
        bool hidden = false);

    int row() const { return row_; }
    int col() const { return col_; }
    const std::string& buffer() const { return buffer_; }
    size_t pos() const { return pos_; }
    bool changed() const { return changed_; }
    bool hidden() const { return hidden_; }
    const Picture& picture() const { return picture_; }

    // Starts editing: buffer from the target, cursor at the first editable
    // position.
    void begin();
    // One key. Answers nullopt to stay in the field, else how it was left.
    // Typing past the last position leaves the field forward.
    std::optional<GetExit> key(int key);
    // Writes the buffer to the target when it changed.
    void assign();
    // Shows the field on the screen (hidden: blanks) and answers the screen
    // column of the cursor.
    int display(Screen& screen) const;

private:
    size_t width() const { return buffer_.size(); }
    size_t firstEditable() const;
    size_t lastEditable() const;
    bool moveRight();
    bool moveLeft();
    void clearBuffer();
    void deleteAt(size_t pos);

    int row_;
    int col_;
    std::string* target_;
    Picture picture_;
    uint8_t attr_;
    bool hidden_;
    std::string buffer_;
    size_t pos_ = 0;
    bool changed_ = false;
    bool firstKey_ = true;
    bool insert_ = false;
};

// Supplies keys to a read (platform/os/terminal_io.h key codes).
using KeySource = std::function<int()>;
// Called after every change so the screen can be shown.
using ScreenShown = std::function<void(const Screen&)>;

// The modal read of the fields in order. Enter, Down and Tab go to the next
// field (from the last one they end the read), Up and Shift-Tab to the
// previous one; PgDn, PgUp and Ctrl-W end the read; Esc ends it without
// assigning the field being edited; the end of input ends it and keeps what
// was typed. Answers how the read ended.
GetExit readModal(std::vector<Get>& gets, Screen& screen, const KeySource& keys,
                  const ScreenShown& shown = {});

// The process's terminal: one screen on one device.
class Terminal {
public:
    explicit Terminal(std::unique_ptr<os::TerminalDevice> device);

    Screen& screen() { return screen_; }
    os::TerminalDevice& device() { return *device_; }

    // Script-level screen functions; each shows the screen afterwards.
    void CLS();
    void SETPOS(int row, int col);
    void DEVOUT(int row, int col, std::string_view text, std::string_view colour);
    void DISPBOX(int top, int left, int bottom, int right, std::string_view frame,
                 std::string_view colour);
    ScreenImage SAVESCREEN() const { return screen_.save(); }
    void RESTSCREEN(const ScreenImage& image);

    // @ row, col GET target PICTURE picture COLOR colour.
    void addGet(int row, int col, std::string* target, std::string_view picture,
                std::string_view colour, bool hidden = false);
    std::vector<Get>& gets() { return gets_; }
    // Reads the fields added so far; the field list is then emptied.
    GetExit READMODAL();

    // Shows the screen on the device.
    void show();

private:
    std::unique_ptr<os::TerminalDevice> device_;
    Screen screen_;
    std::vector<Get> gets_;
};

// The process's terminal, created on first use on the system's console.
Terminal& terminal();
// Replaces the device (tests); null puts the system console back. The
// screen starts clear.
void setTerminalDevice(std::unique_ptr<os::TerminalDevice> device);

} // namespace plat
