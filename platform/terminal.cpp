// The platform's text terminal: screen model, colour texts, pictures, field
// editing, the modal read, and the process's terminal on its device. See
// terminal.h for the layers.
#include "platform/terminal.h"

#include <algorithm>
#include <utility>

namespace plat {

namespace {

// Colour letters in the PC colour order.
int colourLetters(std::string_view s, bool& ok) {
    std::string u;
    for (char c : s) {
        if (c == ' ') {
            continue;
        }
        u += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // Two-letter mixes are listed in both orders, and the empty text counts as black, so a missing
    // half of a colour text is valid. Three letters such as "RGB" match nothing.
    static const std::pair<const char*, int> kNames[] = {
        {"N", 0}, {"", 0}, {"B", 1}, {"G", 2}, {"BG", 3}, {"GB", 3}, {"R", 4},
        {"RB", 5}, {"BR", 5}, {"GR", 6}, {"RG", 6}, {"W", 7},
    };
    for (const auto& [name, value] : kNames) {
        if (u == name) {
            return value;
        }
    }
    // The flag is only ever cleared here, so one flag can collect the result of several calls.
    ok = false;
    return 0;
}

bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// Mask positions holding one of these letters, in either case, take input; other mask characters
// are literals that the cursor skips.
constexpr std::string_view kMaskLetters = "ANX9#!LY";

constexpr int kKeyCtrlW = 23;
constexpr int kKeyCtrlY = 25;
constexpr int kKeyBackspace = 8;
constexpr int kKeyTab = 9;
constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;

} // namespace

// Builds one attribute byte: foreground in bits 0 to 2, bright in bit 3, background in bits 4 to
// 6, and bit 7 for the blink or background marks. "W+/B" gives 7, plus 1 shifted to 0x10, plus
// 0x08, so 0x1F.
uint8_t colourAttribute(std::string_view spec) {
    if (spec.empty()) {
        return kStandardColour;
    }
    size_t slash = spec.find('/');
    std::string_view fgText = spec.substr(0, slash);
    // Without a slash the background text is empty, which colourLetters reads as black.
    std::string_view bgText = slash == std::string_view::npos ? std::string_view() : spec.substr(slash + 1);
    auto strip = [](std::string_view s, char mark, bool& had) {
        std::string out;
        for (char c : s) {
            if (c == mark) {
                had = true;
            } else {
                out += c;
            }
        }
        return out;
    };
    bool fgBright = false;
    bool fgBlink = false;
    bool bgBright = false;
    bool bgPlus = false;
    // The marks are taken out first, wherever they stand in their half, because colourLetters
    // accepts letters only.
    std::string fg = strip(strip(fgText, '+', fgBright), '*', fgBlink);
    std::string bg = strip(strip(bgText, '*', bgBright), '+', bgPlus);
    bool ok = true;
    int f = colourLetters(fg, ok);
    int b = colourLetters(bg, ok);
    // One unknown half discards the whole text, marks included, instead of mixing a valid half
    // with a default.
    if (!ok) {
        return kStandardColour;
    }
    int attr = f | (b << 4);
    if (fgBright) {
        attr |= 0x08;
    }
    // Bit 7 is shared: a star in either half or a plus in the background sets it. "N/W*" gives
    // 0x70 with 0x80, so 0xF0.
    if (fgBlink || bgBright || bgPlus) {
        attr |= 0x80;
    }
    return static_cast<uint8_t>(attr);
}

// ---- Screen ----------------------------------------------------------------

void Screen::clear() {
    for (TermCell& c : image_.cells) {
        c = TermCell{' ', kStandardColour};
    }
    image_.row = 0;
    image_.col = 0;
}

void Screen::setPos(int row, int col) {
    image_.row = std::clamp(row, 0, kScreenRows - 1);
    image_.col = std::clamp(col, 0, kScreenCols - 1);
}

// Does no range check, so callers must pass a position on the screen; text() and box() test theirs
// before each call.
TermCell& Screen::cell(int row, int col) {
    return image_.cells[static_cast<size_t>(row) * kScreenCols + static_cast<size_t>(col)];
}

// A position off the screen answers the nearest edge cell instead of reading outside the array.
const TermCell& Screen::at(int row, int col) const {
    row = std::clamp(row, 0, kScreenRows - 1);
    col = std::clamp(col, 0, kScreenCols - 1);
    return image_.cells[static_cast<size_t>(row) * kScreenCols + static_cast<size_t>(col)];
}

std::string Screen::rowText(int row) const {
    std::string s;
    for (int c = 0; c < kScreenCols; ++c) {
        s += static_cast<char>(at(row, c).ch);
    }
    return s;
}

// Writes on one row without wrapping. Bytes left of column 0 are skipped but still counted: "ABCD"
// at column -2 shows C and D in columns 0 and 1. A row off the screen writes nothing and leaves
// the cursor where it was.
void Screen::text(int row, int col, std::string_view bytes, uint8_t attr) {
    if (row < 0 || row >= kScreenRows) {
        return;
    }
    int c = col;
    for (char b : bytes) {
        if (c >= kScreenCols) {
            break;
        }
        if (c >= 0) {
            cell(row, c) = TermCell{static_cast<unsigned char>(b), attr};
        }
        ++c;
    }
    // The cursor ends just after the last byte, held at the last column when the text reaches or
    // passes the edge.
    setPos(row, std::min(c, kScreenCols - 1));
}

// The frame text runs clockwise from the top left corner: corner, top, corner, right, corner,
// bottom, corner, left. A ninth character fills the inside; without it the inside keeps its old
// content. Parts off the screen are clipped cell by cell.
void Screen::box(int top, int left, int bottom, int right, std::string_view frame, uint8_t attr) {
    if (top > bottom || left > right || frame.size() < 8) {
        return;
    }
    auto put = [&](int r, int c, char ch) {
        if (r >= 0 && r < kScreenRows && c >= 0 && c < kScreenCols) {
            cell(r, c) = TermCell{static_cast<unsigned char>(ch), attr};
        }
    };
    for (int c = left + 1; c < right; ++c) {
        put(top, c, frame[1]);
        put(bottom, c, frame[5]);
    }
    for (int r = top + 1; r < bottom; ++r) {
        put(r, right, frame[3]);
        put(r, left, frame[7]);
        if (frame.size() > 8) {
            for (int c = left + 1; c < right; ++c) {
                put(r, c, frame[8]);
            }
        }
    }
    // Corners go last, bottom ones after top ones, so in a box one row high the bottom corners are
    // those that remain.
    put(top, left, frame[0]);
    put(top, right, frame[2]);
    put(bottom, right, frame[4]);
    put(bottom, left, frame[6]);
    setPos(top + 1, left + 1);
}

// ---- Picture ---------------------------------------------------------------

Picture Picture::parse(std::string_view picture) {
    // Splits a picture at its first blank into functions and mask, so the mask itself may contain
    // blanks. "@KS20 !!!" gives clearOnFirstKey, scrollWidth 20 and the mask "!!!". Without a
    // leading @ the whole text is the mask. Function letters other than K and S are ignored.
    Picture p;
    if (picture.empty() || picture[0] != '@') {
        p.mask = std::string(picture);
        return p;
    }
    size_t blank = picture.find(' ');
    std::string_view functions = picture.substr(1, blank == std::string_view::npos ? picture.npos : blank - 1);
    for (size_t i = 0; i < functions.size(); ++i) {
        unsigned char f = upper(static_cast<unsigned char>(functions[i]));
        if (f == 'K') {
            p.clearOnFirstKey = true;
        } else if (f == 'S') {
            int n = 0;
            while (i + 1 < functions.size() && isDigit(static_cast<unsigned char>(functions[i + 1]))) {
                // The cap at 10000 keeps a long run of digits from overflowing the int. An S
                // without digits gives 0, which display() treats as no scrolling.
                n = std::min(n * 10 + (functions[i + 1] - '0'), 10000);
                ++i;
            }
            p.scrollWidth = n;
        }
    }
    if (blank != std::string_view::npos) {
        p.mask = std::string(picture.substr(blank + 1));
    }
    return p;
}

// Without a mask this answers true for whatever position is asked, so callers bound their loops by
// width() themselves.
bool Picture::editable(size_t pos) const {
    if (mask.empty()) {
        return true;
    }
    return pos < mask.size() && kMaskLetters.find(upper(static_cast<unsigned char>(mask[pos]))) != kMaskLetters.npos;
}

// Answers the byte to store, possibly changed to upper case, or -1 to refuse it. The int result
// keeps -1 apart from the bytes 0x80 to 0xFF.
int Picture::accept(size_t pos, unsigned char typed) const {
    if (mask.empty()) {
        return typed;
    }
    if (!editable(pos)) {
        return -1;
    }
    switch (upper(static_cast<unsigned char>(mask[pos]))) {
    // Bytes from 0x80 up pass as letters, since their meaning depends on the code page; upper()
    // leaves them unchanged.
    case 'A': return (isAsciiLetter(typed) || typed >= 0x80) ? typed : -1;
    case 'N': return (isAsciiLetter(typed) || isDigit(typed) || typed >= 0x80) ? typed : -1;
    case '9': return isDigit(typed) ? typed : -1;
    case '#': return (isDigit(typed) || typed == ' ' || typed == '+' || typed == '-' || typed == '.') ? typed : -1;
    case '!': return upper(typed);
    case 'L': {
        unsigned char u = upper(typed);
        return (u == 'T' || u == 'F' || u == 'Y' || u == 'N') ? u : -1;
    }
    case 'Y': {
        unsigned char u = upper(typed);
        return (u == 'Y' || u == 'N') ? u : -1;
    }
    default: return typed; // X
    }
}

// ---- Get -------------------------------------------------------------------

Get::Get(int row, int col, std::string* target, std::string_view picture, uint8_t attr, bool hidden)
    : row_(row), col_(col), target_(target), picture_(Picture::parse(picture)), attr_(attr), hidden_(hidden) {
    begin();
}

// Reloads the buffer from the target and drops edits not yet assigned. With a mask the value is
// cut or blank-filled to the mask's length and lies under it position by position, so literals
// replace the bytes at their places. A null target starts blank.
void Get::begin() {
    buffer_ = target_ ? *target_ : std::string();
    if (!picture_.mask.empty()) {
        buffer_.resize(picture_.mask.size(), ' ');
        // Literal characters of the template stand in the buffer.
        for (size_t i = 0; i < buffer_.size(); ++i) {
            if (!picture_.editable(i)) {
                buffer_[i] = picture_.mask[i];
            }
        }
    }
    pos_ = firstEditable();
    changed_ = false;
    firstKey_ = true;
    insert_ = false;
}

// Also answers 0 when no position is editable, so the result alone does not prove that typing is
// possible there.
size_t Get::firstEditable() const {
    for (size_t i = 0; i < width(); ++i) {
        if (picture_.editable(i)) {
            return i;
        }
    }
    return 0;
}

size_t Get::lastEditable() const {
    for (size_t i = width(); i > 0; --i) {
        if (picture_.editable(i - 1)) {
            return i - 1;
        }
    }
    return 0;
}

// Skips literals. When no editable position follows, pos_ stays and the answer is false, which
// key() takes as the end of the field.
bool Get::moveRight() {
    for (size_t i = pos_ + 1; i < width(); ++i) {
        if (picture_.editable(i)) {
            pos_ = i;
            return true;
        }
    }
    return false;
}

bool Get::moveLeft() {
    // Counts i one above the tested position, so the unsigned index never goes below zero.
    for (size_t i = pos_; i > 0; --i) {
        if (picture_.editable(i - 1)) {
            pos_ = i - 1;
            return true;
        }
    }
    return false;
}

void Get::clearBuffer() {
    for (size_t i = 0; i < width(); ++i) {
        if (picture_.editable(i)) {
            buffer_[i] = ' ';
        }
    }
    pos_ = firstEditable();
    changed_ = true;
}

// Closes the gap only up to the next literal, so groups stay apart: with the mask "99/99",
// deleting at 0 turns "12/34" into "2 /34".
void Get::deleteAt(size_t pos) {
    if (pos >= width() || !picture_.editable(pos)) {
        return;
    }
    size_t i = pos;
    while (i + 1 < width() && picture_.editable(i + 1)) {
        buffer_[i] = buffer_[i + 1];
        ++i;
    }
    buffer_[i] = ' ';
    changed_ = true;
}

// Handles one key: no value means stay in the field, otherwise the answer says how it is left.
// Only the buffer changes here; the caller decides whether to assign() it to the target.
std::optional<GetExit> Get::key(int key) {
    bool first = firstKey_;
    // Whatever key comes first uses up the flag, so an arrow key before typing keeps the old
    // content even with the K function.
    firstKey_ = false;
    switch (key) {
    case os::kKeyEof: return GetExit::EndOfInput;
    case kKeyEsc: return GetExit::Escape;
    case kKeyEnter:
    case kKeyTab:
    case os::kKeyDown: return GetExit::Next;
    case os::kKeyUp:
    case os::kKeyShiftTab: return GetExit::Previous;
    case os::kKeyPgDn:
    case os::kKeyPgUp:
    case kKeyCtrlW: return GetExit::Accept;
    case os::kKeyLeft: moveLeft(); return std::nullopt;
    case os::kKeyRight: moveRight(); return std::nullopt;
    case os::kKeyHome: pos_ = firstEditable(); return std::nullopt;
    // Goes just after the last non-blank editable position: "ABC" in an unmasked field of 10 bytes
    // puts the cursor at 3. A full field stops at its last editable position.
    case os::kKeyEnd: {
        size_t end = firstEditable();
        for (size_t i = 0; i < width(); ++i) {
            if (picture_.editable(i) && buffer_[i] != ' ') {
                end = i + 1;
            }
        }
        pos_ = std::min(end, lastEditable());
        // The position after the text may be a literal; this moves on to the next editable one.
        while (!picture_.editable(pos_) && moveRight()) {
        }
        return std::nullopt;
    }
    case os::kKeyInsert: insert_ = !insert_; return std::nullopt;
    case os::kKeyDelete: deleteAt(pos_); return std::nullopt;
    case kKeyBackspace:
        if (moveLeft()) {
            deleteAt(pos_);
        }
        return std::nullopt;
    // Blanks from the cursor to the end of the field, across literals, and leaves the cursor in
    // place.
    case kKeyCtrlY:
        for (size_t i = pos_; i < width(); ++i) {
            if (picture_.editable(i)) {
                buffer_[i] = ' ';
            }
        }
        changed_ = true;
        return std::nullopt;
    default: break;
    }
    if (key < 32 || key > 255) {
        return std::nullopt; // a key without meaning here
    }
    // Clearing also moves the cursor to the first editable position, so it must come before
    // accept() judges the byte against the mask.
    if (first && picture_.clearOnFirstKey) {
        clearBuffer();
    }
    // An empty mask accepts bytes at whatever position, so without this test a field of no width
    // would be written past its buffer.
    if (width() == 0) {
        return GetExit::Next;
    }
    int stored = picture_.accept(pos_, static_cast<unsigned char>(key));
    if (stored < 0) {
        return std::nullopt;
    }
    // Shifts the rest of the group right, as far as the next literal; the group's last byte drops
    // out. Typing 9 at position 1 of "1234" under "9999" gives "1923".
    if (insert_) {
        size_t end = pos_;
        while (end + 1 < width() && picture_.editable(end + 1)) {
            ++end;
        }
        for (size_t i = end; i > pos_; --i) {
            buffer_[i] = buffer_[i - 1];
        }
    }
    buffer_[pos_] = static_cast<char>(stored);
    changed_ = true;
    if (!moveRight()) {
        return GetExit::Next; // typed past the last position
    }
    return std::nullopt;
}

// A field that was only passed through leaves its target as it was, not cut or padded to the mask.
void Get::assign() {
    if (changed_ && target_) {
        *target_ = buffer_;
    }
}

// Draws the part of the buffer that holds the cursor and answers the cursor's screen column. With
// a window of 5 and pos_ 7 the offset is 3, so the cursor stands in the window's last column. A
// hidden field shows blanks, but its cursor still moves.
int Get::display(Screen& screen) const {
    size_t window = width();
    if (picture_.scrollWidth > 0) {
        window = std::min(window, static_cast<size_t>(picture_.scrollWidth));
    }
    size_t offset = (window > 0 && pos_ >= window) ? pos_ - window + 1 : 0;
    std::string shown = buffer_.substr(std::min(offset, buffer_.size()), window);
    if (hidden_) {
        shown.assign(shown.size(), ' ');
    }
    screen.text(row_, col_, shown, attr_);
    return col_ + static_cast<int>(pos_ - offset);
}

// Runs the fields in order until one ends the read. The first loop draws them all, so the whole
// form is visible before the first key is asked for.
GetExit readModal(std::vector<Get>& gets, Screen& screen, const KeySource& keys, const ScreenShown& shown) {
    if (gets.empty()) {
        return GetExit::Accept;
    }
    for (Get& g : gets) {
        g.begin();
        g.display(screen);
    }
    size_t i = 0;
    for (;;) {
        Get& g = gets[i];
        // Loads the target afresh on each entry, so a field sees values assigned by fields before
        // it, and its first-key flag is set again.
        g.begin();
        for (;;) {
            int cursor = g.display(screen);
            // Drawing leaves the cursor after the text, so it is put back at the edit position
            // before the screen is shown.
            screen.setPos(g.row(), cursor);
            if (shown) {
                shown(screen);
            }
            // A missing key source reads as end of input, which ends the loop instead of waiting
            // forever.
            std::optional<GetExit> how = g.key(keys ? keys() : os::kKeyEof);
            if (!how) {
                continue;
            }
            // Escape drops the current field's edits only; fields left earlier have already been
            // assigned.
            if (*how == GetExit::Escape) {
                return GetExit::Escape;
            }
            // Must come before begin(), which reloads the buffer from the target and would lose
            // the edits.
            g.assign();
            g.begin(); // shown from its start once left
            g.display(screen);
            if (*how == GetExit::Next) {
                if (i + 1 < gets.size()) {
                    ++i;
                    break;
                }
                return GetExit::Accept;
            }
            // On the first field this stays there and starts the field again.
            if (*how == GetExit::Previous) {
                if (i > 0) {
                    --i;
                }
                break;
            }
            return *how; // Accept or EndOfInput
        }
    }
}

// ---- Terminal --------------------------------------------------------------

Terminal::Terminal(std::unique_ptr<os::TerminalDevice> device) : device_(std::move(device)) {}

// Without a device only the screen model changes and nothing is drawn.
void Terminal::show() {
    if (device_) {
        device_->draw(screen_.cells(), kScreenRows, kScreenCols, screen_.row(), screen_.col());
    }
}

void Terminal::CLS() {
    screen_.clear();
    show();
}

void Terminal::SETPOS(int row, int col) {
    screen_.setPos(row, col);
    show();
}

void Terminal::DEVOUT(int row, int col, std::string_view text, std::string_view colour) {
    screen_.text(row, col, text, colourAttribute(colour));
    show();
}

void Terminal::DISPBOX(int top, int left, int bottom, int right, std::string_view frame, std::string_view colour) {
    screen_.box(top, left, bottom, right, frame, colourAttribute(colour));
    show();
}

void Terminal::RESTSCREEN(const ScreenImage& image) {
    screen_.restore(image);
    show();
}

// Draws into the screen model only; the field reaches the device with the next show(). The target
// pointer is kept until READMODAL empties the list, so the text must live that long.
void Terminal::addGet(int row, int col, std::string* target, std::string_view picture, std::string_view colour,
                      bool hidden) {
    gets_.emplace_back(row, col, target, picture, colourAttribute(colour), hidden);
    gets_.back().display(screen_);
}

// Reads the fields collected by addGet. The two guards empty the list and then end the device's
// input mode on every way out, including an exception thrown while a key is read, so the next read
// starts with no old fields.
GetExit Terminal::READMODAL() {
    struct InputGuard {
        os::TerminalDevice* d;
        explicit InputGuard(os::TerminalDevice* dev) : d(dev) {
            if (d) {
                d->beginInput();
            }
        }
        ~InputGuard() {
            if (d) {
                d->endInput();
            }
        }
    } guard(device_.get());
    struct ListClear {
        std::vector<Get>& g;
        ~ListClear() { g.clear(); }
    } clearer{gets_};
    os::TerminalDevice* dev = device_.get();
    return readModal(
        gets_, screen_, [dev] { return dev ? dev->readKey() : os::kKeyEof; }, [this](const Screen&) { show(); });
}

namespace {
std::unique_ptr<Terminal>& terminalSlot() {
    static std::unique_ptr<Terminal> slot;
    return slot;
}
} // namespace

// Opens the system terminal on first use only, so a device set beforehand avoids opening it. The
// reference is valid until setTerminalDevice replaces the object.
Terminal& terminal() {
    auto& slot = terminalSlot();
    if (!slot) {
        slot = std::make_unique<Terminal>(os::openSystemTerminal());
    }
    return *slot;
}

// A null device selects the system terminal. The new Terminal is built before the old one is
// destroyed, and the old one's screen and pending fields go with it.
void setTerminalDevice(std::unique_ptr<os::TerminalDevice> device) {
    terminalSlot() = std::make_unique<Terminal>(device ? std::move(device) : os::openSystemTerminal());
}

} // namespace plat
