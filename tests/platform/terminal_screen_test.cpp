// The terminal's pure layers: colour texts, the screen model, pictures,
// field editing with scripted keys, the modal read, and the key decoder.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/os/terminal_io.h"
#include "platform/terminal.h"

namespace {

using plat::Get;
using plat::GetExit;
using plat::Screen;
namespace os = plat::os;

// The background stands in the high four bits and the foreground in the low four. For "BG+/B", BG
// is 3, the plus adds 8 to make 0x0B, and B as background adds 0x10, giving 0x1B. A star sets the
// top bit, a missing background is black, and an empty text or an unknown letter gives 0x07 for
// the whole.
TEST(TerminalColour, ColourTextsGiveTheirAttributes) {
    struct Case {
        const char* spec;
        int attr;
    } cases[] = {
        {"N/W", 0x70}, {"BG+/B", 0x1B}, {"B/B", 0x11}, {"W/N", 0x07}, {"W+/R", 0x4F},
        {"GR+/N", 0x0E}, {"RB/G", 0x25}, {"bg+/b", 0x1B}, {"W", 0x07}, {"N/W*", 0xF0},
        {"", 0x07}, {"Q/W", 0x07},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::colourAttribute(c.spec), c.attr) << c.spec;
    }
}

TEST(TerminalScreen, TextBoxSaveAndRestore) {
    Screen s;
    EXPECT_EQ(s.rowText(0), std::string(80, ' '));
    s.text(3, 75, "abcdefgh", 0x1B);
    EXPECT_EQ(s.rowText(3).substr(75), "abcde"); // cut at the end of the row
    EXPECT_EQ(s.at(3, 76).attr, 0x1B);
    // The letters beyond column 79 are lost; they do not wrap onto the next row.
    EXPECT_EQ(s.at(4, 0).ch, ' ');

    plat::ScreenImage saved = s.save();
    // The frame text runs clockwise from the top left corner: corner, top, corner, right side,
    // corner, bottom, corner, left side. The ninth character fills the inside.
    s.box(6, 20, 18, 60, "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA ", 0x1B);
    EXPECT_EQ(s.at(6, 20).ch, 0xC9);
    EXPECT_EQ(s.at(6, 40).ch, 0xCD);
    EXPECT_EQ(s.at(6, 60).ch, 0xBB);
    EXPECT_EQ(s.at(12, 60).ch, 0xBA);
    EXPECT_EQ(s.at(18, 60).ch, 0xBC);
    EXPECT_EQ(s.at(18, 30).ch, 0xCD);
    EXPECT_EQ(s.at(18, 20).ch, 0xC8);
    EXPECT_EQ(s.at(12, 20).ch, 0xBA);
    EXPECT_EQ(s.at(12, 40).ch, ' ');
    EXPECT_EQ(s.at(12, 40).attr, 0x1B); // filled in the box's colour
    // Column 61 lies just outside the right edge at 60 and keeps the default colour.
    EXPECT_EQ(s.at(12, 61).attr, 0x07);

    // The image was saved after the text and before the box, so restoring removes the box and
    // keeps the text.
    s.restore(saved);
    EXPECT_EQ(s.at(6, 20).ch, ' ');
    EXPECT_EQ(s.rowText(3).substr(75), "abcde");
    s.clear();
    EXPECT_EQ(s.rowText(3), std::string(80, ' '));
    EXPECT_EQ(s.row(), 0);
    EXPECT_EQ(s.col(), 0);
}

TEST(TerminalPicture, FunctionsAndTemplates) {
    // Functions follow the "@" up to the blank, and the template follows the blank. accept answers
    // the byte to store, or -1 for a refused key. The mask has five places, so position 5 is past
    // its end.
    plat::Picture p = plat::Picture::parse("@K AXXXX");
    EXPECT_TRUE(p.clearOnFirstKey);
    EXPECT_EQ(p.scrollWidth, 0);
    EXPECT_EQ(p.mask, "AXXXX");
    EXPECT_EQ(p.accept(0, '7'), -1);
    EXPECT_EQ(p.accept(0, 's'), 's');
    EXPECT_EQ(p.accept(1, '7'), '7');
    EXPECT_FALSE(p.editable(5));

    p = plat::Picture::parse("@KS20");
    EXPECT_TRUE(p.clearOnFirstKey);
    EXPECT_EQ(p.scrollWidth, 20);
    EXPECT_TRUE(p.mask.empty());
    // Without a template no position is a literal or past the mask, so even 99 can be edited.
    EXPECT_TRUE(p.editable(99));

    p = plat::Picture::parse("@S20");
    EXPECT_FALSE(p.clearOnFirstKey);
    EXPECT_EQ(p.scrollWidth, 20);

    // One position for each template character: "!" and "L" and "Y" can turn a letter into its
    // capital, "9" and "N" refuse what does not fit, "#" takes a blank, and "X" takes a sign such
    // as "#".
    p = plat::Picture::parse("!9N#LY-X");
    EXPECT_EQ(p.accept(0, 'q'), 'Q');
    EXPECT_EQ(p.accept(1, 'x'), -1);
    EXPECT_EQ(p.accept(1, '4'), '4');
    EXPECT_EQ(p.accept(2, '-'), -1);
    EXPECT_EQ(p.accept(3, ' '), ' ');
    EXPECT_EQ(p.accept(4, 'y'), 'Y');
    EXPECT_EQ(p.accept(5, 't'), -1);
    EXPECT_FALSE(p.editable(6)); // literal
    EXPECT_EQ(p.accept(7, '#'), '#');
}

// Runs keys against one field and answers its buffer and how it ended.
struct EditResult {
    // This is the text inside the field while it is edited, not the variable behind it.
    std::string buffer;
    // Empty when the field was still being edited after the last key.
    std::optional<GetExit> exit;
    size_t pos;
};

// The value is taken by copy because the field works on its address; the copy lives until the
// result has been built.
EditResult edit(std::string value, const char* picture, std::vector<int> keys) {
    Get g(0, 0, &value, picture, 0x07);
    g.begin();
    std::optional<GetExit> how;
    for (int k : keys) {
        how = g.key(k);
        // A field that answers an exit is finished, so the keys left over are not fed to it.
        if (how) {
            break;
        }
    }
    return {g.buffer(), how, g.pos()};
}

std::vector<int> typed(const std::string& s) {
    std::vector<int> v;
    // Going through unsigned char keeps bytes from 0x80 up positive; as signed characters they
    // would become negative key codes.
    for (unsigned char c : s) {
        v.push_back(c);
    }
    return v;
}

// Lets a case join named keys and typed text in one expression.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two cases traced: End on "scott     " puts the cursor behind the last letter at position 5, so
// "y" gives "scotty". In "1a1" the template's first place refuses the digit, "a" lands there, and
// the second "1" fits the next place. Typing the last place of a field leaves it without Enter.
TEST(TerminalGet, EditingKeys) {
    struct Case {
        const char* name;
        std::string value;
        const char* picture;
        std::vector<int> keys;
        std::string buffer;
        std::optional<GetExit> exit;
    } cases[] = {
        {"K clears on the first typed key", "scott     ", "@K", typed("ab"), "ab        ", std::nullopt},
        {"without K typing overwrites", "scott     ", "", typed("ab"), "abott     ", std::nullopt},
        {"a cursor key first keeps the value", "scott     ", "@K", std::vector<int>{os::kKeyEnd} + typed("y"),
         "scotty    ", std::nullopt},
        {"template refuses a digit first", "          ", "@K AXXXXXXXXX", typed("1a1"), "a1        ", std::nullopt},
        {"typing past the end leaves forward", "    ", "@K XXXX", typed("19C8"), "19C8", GetExit::Next},
        {"template pads a short value", "1F", "@K XXXX", {13}, "1F  ", GetExit::Next},
        {"backspace deletes left", "abc  ", "", std::vector<int>{os::kKeyEnd, 8}, "ab   ", std::nullopt},
        {"delete shifts left", "abcd ", "", std::vector<int>{os::kKeyRight, os::kKeyDelete}, "acd  ", std::nullopt},
        {"insert mode shifts right", "abcd ", "",
         std::vector<int>{os::kKeyRight, os::kKeyInsert} + typed("X"), "aXbcd", std::nullopt},
        {"ctrl-y blanks to the end", "abcd ", "", std::vector<int>{os::kKeyRight, 25}, "a    ", std::nullopt},
        {"enter leaves forward", "ab", "", {13}, "ab", GetExit::Next},
        {"up leaves backward", "ab", "", {os::kKeyUp}, "ab", GetExit::Previous},
        {"pgdn accepts", "ab", "", {os::kKeyPgDn}, "ab", GetExit::Accept},
        {"esc escapes", "ab", "", typed("x") + std::vector<int>{27}, "xb", GetExit::Escape},
        {"end of input", "ab", "", {os::kKeyEof}, "ab", GetExit::EndOfInput},
    };
    for (const Case& c : cases) {
        EditResult r = edit(c.value, c.picture, c.keys);
        EXPECT_EQ(r.buffer, c.buffer) << c.name;
        EXPECT_EQ(r.exit, c.exit) << c.name;
    }
}

TEST(TerminalGet, ScrollingWindowAndHiddenField) {
    std::string value(26, ' ');
    Get g(10, 39, &value, "@KS20", 0x11, /*hidden=*/true);
    g.begin();
    for (unsigned char c : std::string("abcdefghijklmnopqrstuvwxy")) {
        // The field is 26 wide and 25 keys are typed, so the last place stays free and no key
        // leaves the field.
        ASSERT_FALSE(g.key(c));
    }
    Screen s;
    int cursor = g.display(s);
    // 25 typed: the cursor stands at position 25, the window shows 6..25.
    EXPECT_EQ(cursor, 39 + 19);
    EXPECT_EQ(s.rowText(10).substr(39, 20), std::string(20, ' '));
    EXPECT_EQ(s.at(10, 39).attr, 0x11);
    // The whole row is searched, so text drawn outside the 20-column window would be noticed too.
    EXPECT_EQ(s.rowText(10).find_first_not_of(' '), std::string::npos);

    Get shown(11, 39, &value, "@KS20", 0x1B);
    shown.begin();
    for (unsigned char c : std::string("abcdefghijklmnopqrstuvwxy")) {
        ASSERT_FALSE(shown.key(c));
    }
    shown.display(s);
    // Position 6 holds "g" and position 24 holds "y"; the blank at 25 is where the cursor stands.
    EXPECT_EQ(s.rowText(11).substr(39, 20), "ghijklmnopqrstuvwxy ");
}

TEST(TerminalReadModal, NavigationAssignsAndEsc) {
    std::string a = "one  ";
    std::string b = "two  ";
    std::string c = "three";
    std::vector<Get> gets;
    gets.emplace_back(1, 0, &a, "@K", 0x07);
    gets.emplace_back(2, 0, &b, "@K", 0x07);
    gets.emplace_back(3, 0, &c, "", 0x07);
    Screen s;
    // The keys put "A" in the first field, "B" in the second, go up, replace the first with "C",
    // pass the second unchanged, and leave the third by Esc.
    std::deque<int> keys = {'A', 13, 'B', os::kKeyUp, 'C', 13, 13, 'x', 27};
    auto next = [&] {
        // Answering end of input when the queue is empty makes a read that wants more keys stop
        // instead of looping.
        if (keys.empty()) return os::kKeyEof;
        int k = keys.front();
        keys.pop_front();
        return k;
    };
    EXPECT_EQ(plat::readModal(gets, s, next), GetExit::Escape);
    EXPECT_EQ(a, "C    ");  // A, then C after coming back up
    EXPECT_EQ(b, "B    ");  // left upward: assigned
    EXPECT_EQ(c, "three");  // x dropped by Esc
    EXPECT_EQ(s.rowText(1).substr(0, 5), "C    ");

    keys = {'Z', os::kKeyEof};
    EXPECT_EQ(plat::readModal(gets, s, next), GetExit::EndOfInput);
    EXPECT_EQ(a, "Z    "); // what was typed before the input ended stands

    // The third Enter leaves the last field forward, which accepts the form.
    keys = {13, 13, 13};
    EXPECT_EQ(plat::readModal(gets, s, next), GetExit::Accept);
    EXPECT_EQ(c, "three");
}

class Bytes : public os::KeyByteSource {
public:
    explicit Bytes(std::string s) : s_(std::move(s)) {}
    // A wait of zero or more answers -2, nothing arrived in time, and a negative wait answers -1,
    // the end of input. The decoder needs the difference to tell a lone Esc from the start of a
    // sequence.
    int next(int waitMs) override {
        if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_++]);
        return waitMs >= 0 ? -2 : -1;
    }

private:
    std::string s_;
    size_t i_ = 0;
};

TEST(TerminalKeys, DecoderTurnsSequencesIntoKeys) {
    // CR LF counts as one Enter, while a single LF or CR is one each, so "\r\n\n\r" gives three.
    // The modifier in "[1;5A" is ignored, the unknown "[99~" is dropped, and the Esc at the end
    // stands alone.
    Bytes in("a\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1bOH\x1b[3~\x1b[2~\x1b[5~\x1b[6~\x1b[Z\x1b[1;5A"
             "\x7f\r\n\n\r\x1b[99~b\x1b");
    os::KeyDecoder d;
    std::vector<int> want = {'a', os::kKeyUp, os::kKeyDown, os::kKeyRight, os::kKeyLeft, os::kKeyHome,
                             os::kKeyEnd, os::kKeyHome, os::kKeyDelete, os::kKeyInsert, os::kKeyPgUp,
                             os::kKeyPgDn, os::kKeyShiftTab, os::kKeyUp, 8, 13, 13, 13, 'b', 27, os::kKeyEof};
    for (int w : want) {
        EXPECT_EQ(d.next(in), w);
    }
}

TEST(TerminalKeys, Utf8CharactersBecomeTheirScreenBytes) {
    // The overlong bytes E0 80 8D would decode to 0x0D, so accepting them would press Enter. Some
    // literals are split because a following "a", "b" or "c" would be read as part of the hex
    // escape.
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
        std::vector<int> keys;
    } cases[] = {
        {"two-byte letter", "\xC3\xA9x", true, {0x82, 'x'}},
        {"three-byte frame character", "\xE2\x95\x94", true, {0xC9}},
        {"a character code page 437 lacks is dropped", "\xE4\xB8\x80" "a", true, {'a'}},
        {"a cut sequence keeps the byte that follows", "\xC3\r", true, {13}},
        {"a stray continuation byte is dropped", "\xA9" "b", true, {'b'}},
        {"an overlong form is dropped", "\xE0\x80\x8D" "c", true, {'c'}},
        {"without UTF-8 the bytes stand for themselves", "\xC3\xA9", false, {0xC3, 0xA9}},
    };
    for (const Case& c : cases) {
        Bytes in(c.bytes);
        os::KeyDecoder d(c.utf8);
        for (int w : c.keys) {
            EXPECT_EQ(d.next(in), w) << c.name;
        }
        // Shows that no extra key came out of a dropped or cut sequence.
        EXPECT_EQ(d.next(in), os::kKeyEof) << c.name;
    }
}

TEST(TerminalKeys, Cp437FrameBytesAsUtf8) {
    EXPECT_EQ(os::cp437ToUtf8(0xC9), "\xE2\x95\x94");
    EXPECT_EQ(os::cp437ToUtf8(0xCD), "\xE2\x95\x90");
    EXPECT_EQ(os::cp437ToUtf8(0xBA), "\xE2\x95\x91");
    EXPECT_EQ(os::cp437ToUtf8('A'), "A");
    EXPECT_EQ(os::cp437ToUtf8(0x82), "\xC3\xA9");
    EXPECT_EQ(os::cp437FromUnicode(0x2554), 0xC9);
    // The value 0 reports a character that has no byte in the code page.
    EXPECT_EQ(os::cp437FromUnicode(0x4E00), 0);
    // Every byte comes back from its character: keys typed as characters
    // reach a field as the bytes the screen shows.
    for (int b = 0x20; b <= 0xFF; ++b) {
        EXPECT_EQ(os::cp437FromUnicode(os::cp437ToUnicode(static_cast<unsigned char>(b))), b) << b;
    }
}

// A device that plays keys and keeps the last image it was given.
class ScriptedDevice : public os::TerminalDevice {
public:
    // The depth is kept by the test through a pointer, because the terminal takes ownership of the
    // device.
    explicit ScriptedDevice(std::deque<int> keys, int* inputDepth) : keys_(std::move(keys)), depth_(inputDepth) {}
    bool interactive() override { return true; }
    // The cells are ignored; only the number of calls is counted.
    void draw(const os::TermCell*, int, int, int, int) override { ++draws; }
    void beginInput() override { ++*depth_; }
    void endInput() override { --*depth_; }
    int readKey() override {
        if (keys_.empty()) return os::kKeyEof;
        int k = keys_.front();
        keys_.pop_front();
        return k;
    }
    int draws = 0;

private:
    std::deque<int> keys_;
    int* depth_;
};

TEST(TerminalService, ReadModalBracketsInputAndEmptiesTheList) {
    int depth = 0;
    plat::Terminal t(std::make_unique<ScriptedDevice>(std::deque<int>{'h', 'i', 13}, &depth));
    std::string v = "    ";
    t.CLS();
    t.DEVOUT(24, 0, "banner", "N/W");
    t.addGet(5, 10, &v, "@K", "BG+/B");
    EXPECT_EQ(t.READMODAL(), GetExit::Accept);
    EXPECT_EQ(v, "hi  ");
    EXPECT_TRUE(t.gets().empty());
    // beginInput adds one and endInput takes one away, so 0 shows that the calls were paired.
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(t.screen().rowText(24).substr(0, 6), "banner");
    EXPECT_EQ(t.screen().at(24, 0).attr, 0x70);
    EXPECT_EQ(t.screen().at(5, 10).attr, 0x1B);
}

} // namespace
