// Key decoding for byte-stream terminals and the code page 437 to UTF-8
// table the POSIX renderer uses. Pure code, no system services, so both are
// tested directly.
#include "platform/os/terminal_io.h"

#include <cstdint>

namespace plat::os {

namespace {

// How long a lone Esc waits for the rest of a key sequence.
constexpr int kEscPauseMs = 50;
constexpr int kNoByte = -2;
constexpr int kEndOfInput = -1;

// Unicode of the code page 437 bytes 0x80..0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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

int KeyDecoder::next(KeyByteSource& source) {
    for (;;) {
        int b = source.next(-1);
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
    return ch < 0x80 ? ch : kCp437High[ch - 0x80];
}

unsigned char cp437FromUnicode(uint32_t cp) {
    if (cp < 0x80) {
        return static_cast<unsigned char>(cp);
    }
    for (int i = 0; i < 128; ++i) {
        if (kCp437High[i] == cp) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return 0;
}

std::string cp437ToUtf8(unsigned char ch) {
    if (ch < 0x80) {
        return std::string(1, static_cast<char>(ch));
    }
    uint32_t cp = kCp437High[ch - 0x80];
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
