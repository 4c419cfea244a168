// The platform's process-wide settings and their reset to the defaults.
#include "platform/settings.h"

namespace plat {

PlatformSettings& settings() {
    static PlatformSettings s;
    return s;
}

void resetSettings() { settings() = PlatformSettings{}; }

} // namespace plat
