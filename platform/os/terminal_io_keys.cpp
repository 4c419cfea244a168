// Key decoding for byte-stream terminals and the code page 437 conversions
// the renderers use (over the one code page 437 table, codepage437.h). Pure
// code, no system services, so both are tested directly.
#include "platform/os/terminal_io.h"

#include <cstddef>
#include <cstdint>

#include "platform/os/codepage437.h"

namespace plat::os {

namespace {

// How long a lone Esc waits for the rest of a key sequence.
constexpr int kEscPauseMs = 50;
constexpr int kNoByte = -2;
constexpr int kEndOfInput = -1;

int tildeKey(int param) {
    switch (param) {
    case 1: case 7: return kKeyHome;
    case 2: return kKeyInsert;
    case 3: return kKeyDelete;
    case 4: case 8: return kKeyEnd;
    case 5: return kKeyPgUp;
    case 6: return kKeyPgDn;
    default: return 0;
    }
}

int letterKey(int final) {
    switch (final) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    case 'Z': return kKeyShiftTab;
    default: return 0;
    }
}

} // namespace

int KeyDecoder::utf8Key(int lead, KeyByteSource& source) {
    int more = 0;
    uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        cp = static_cast<uint32_t>(lead & 0x1F);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        cp = static_cast<uint32_t>(lead & 0x0F);
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        cp = static_cast<uint32_t>(lead & 0x07);
    } else {
        return 0; // a continuation byte without its lead, or no lead at all
    }
    for (int i = 0; i < more; ++i) {
        int c = source.next(kEscPauseMs);
        if (c < 0) {
            return 0;
        }
        if ((c & 0xC0) != 0x80) {
            hasPending_ = true; // not part of this character: the next key's
            pending_ = c;
            return 0;
        }
        cp = (cp << 6) | static_cast<uint32_t>(c & 0x3F);
    }
    if (cp < 0x80) {
        return 0; // an overlong form of a plain byte
    }
    return cp437FromUnicode(cp);
}

int KeyDecoder::next(KeyByteSource& source) {
    for (;;) {
        int b = hasPending_ ? pending_ : source.next(-1);
        hasPending_ = false;
        if (b < 0) {
            return kKeyEof;
        }
        bool wasCr = afterCr_;
        afterCr_ = false;
        if (b == '\n') {
            if (wasCr) {
                continue; // the LF of a CR LF pair
            }
            return '\r';
        }
        if (b == '\r') {
            afterCr_ = true;
            return '\r';
        }
        if (b == 0x7F) {
            return 8;
        }
        if (utf8_ && b >= 0x80) {
            int key = utf8Key(b, source);
            if (key != 0) {
                return key;
            }
            continue;
        }
        if (b != 0x1B) {
            return b;
        }
        int c = source.next(kEscPauseMs);
        if (c == kNoByte || c == kEndOfInput) {
            return 0x1B;
        }
        if (c == 'O') {
            int f = source.next(kEscPauseMs);
            if (f < 0) {
                return 0x1B;
            }
            int key = letterKey(f);
            if (key != 0) {
                return key;
            }
            continue; // unknown sequence: dropped
        }
        if (c != '[') {
            return 0x1B; // Esc followed by another key: the Esc counts
        }
        int param = 0;
        bool modifiers = false; // after ';': the modifier part, not used
        int f = 0;
        for (;;) {
            f = source.next(kEscPauseMs);
            if (f < 0) {
                return 0x1B;
            }
            if (f >= '0' && f <= '9') {
                if (!modifiers && param < 1000) {
                    param = param * 10 + (f - '0');
                }
                continue;
            }
            if (f == ';') {
                modifiers = true;
                continue;
            }
            break;
        }
        int key = (f == '~') ? tildeKey(param) : letterKey(f);
        if (key != 0) {
            return key;
        }
        // Unknown sequence: dropped, read on.
    }
}

uint32_t cp437ToUnicode(unsigned char ch) {
    return kCp437Characters[ch];
}

unsigned char cp437FromUnicode(uint32_t cp) {
    if (cp < 0x80) {
        return static_cast<unsigned char>(cp);
    }
    for (size_t b = 0x80; b < kCp437Characters.size(); ++b) {
        if (kCp437Characters[b] == cp) {
            return static_cast<unsigned char>(b);
        }
    }
    return 0;
}

std::string cp437ToUtf8(unsigned char ch) {
    if (ch < 0x80) {
        return std::string(1, static_cast<char>(ch));
    }
    uint32_t cp = kCp437Characters[ch];
    std::string out;
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

} // namespace plat::os
