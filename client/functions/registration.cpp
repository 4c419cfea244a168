// Registers by name the public functions that live with their subsystems.
#include "client/functions/registration.h"

#include "client/common/national.h"
#include "client/common/param_store.h"
#include "client/common/settings.h"

namespace zen {

// Gives the platform one table of name and function pairs for functions implemented in other
// subsystems, and contains no logic of its own. The table is a static built on the first call and
// returned by reference, so its address stays valid for the list in libraryModules().
const plat::Module& registrationModule() {
    static const plat::Module module{"ZENREG",
                                     {
                                         {"ZENPDBLD", &ZENPDBLD, plat::kSymPublic},
                                         {"ZENPDBGET", &ZENPDBGET, plat::kSymPublic},
                                         {"ZenPdbSet", &ZenPdbSet, plat::kSymPublic},
                                         {"ZENPDBFREE", &ZENPDBFREE, plat::kSymPublic},
                                         {"ZenRndMode", &ZenRndMode, plat::kSymPublic},
                                         {"ZenSetCPS", &ZenSetCPS, plat::kSymPublic},
                                         {"ZenSetCPC", &ZenSetCPC, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
