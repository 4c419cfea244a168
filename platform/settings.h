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
};

PlatformSettings& settings();
void resetSettings();

} // namespace plat
