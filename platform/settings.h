// The platform's process-wide settings that table work depends on. All are
// reset to their defaults at the start of every run.
#pragma once

#include <cstdint>

namespace plat {

struct PlatformSettings {
    bool deleted = false;     // hide deleted records (SET DELETED), off
    bool forceShared = false; // open every table shared
    bool softSeek = false;    // SET SOFTSEEK, off
    bool exact = false;       // SET EXACT: exact string comparison, off
    int epoch = 1900;         // SET EPOCH
    bool autoOpen = true;     // open the structural index with the table
    uint16_t decimals = 2;    // SET DECIMALS, for number-to-text of doubles
    // Settings the platform keeps for the drivers to read by number; the
    // platform itself does not act on them.
    bool fixed = false;       // 2: fixed decimals in number-to-text
    bool exclusive = false;   // 8: open tables exclusive by default
    bool unique = false;      // 10: new orders unique by default
    bool cancel = false;      // 12: the user may interrupt
    bool debug = false;       // 13: debugging aids
};

PlatformSettings& settings();
void resetSettings();

} // namespace plat
