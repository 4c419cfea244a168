// The driver's public functions (see driver_functions.h).
#include "client/functions/driver_functions.h"

#include "client/driver/area_helpers.h"
#include "client/driver/filters.h"
#include "client/driver/key_positions.h"
#include "client/driver/path_options.h"
#include "client/driver/seek.h"
#include "client/driver/write_path.h"

namespace zen {

// Builds the lookup table that publishes the driver's functions to the runtime. It does no driver
// work itself: each entry pairs an upper-case public name with a handler declared in one of the
// driver headers included above, and the runtime reaches the handler through the returned module.
// The table is the single link between name and handler here, so renaming a handler changes
// nothing for callers as long as its text name stays.
const plat::Module& driverFunctionsModule() {
    // A function-local static is built on the first call and then shared, so later calls cost no
    // rebuild and get the same object. To publish another function, add its entry here and include
    // the header that declares its handler, which must take a plat::Frame&.
    static const plat::Module module{"ZENDRVFN",
                                     {
                                         {"ZENKEYGOTO", &ZenKeyGoTo, plat::kSymPublic},
                                         {"ZENKEYNO", &ZenKeyNo, plat::kSymPublic},
                                         {"ZENKEYCNT", &ZenKeyCnt, plat::kSymPublic},
                                         {"ZENNOGOTOP", &ZenNoGoTop, plat::kSymPublic},
                                         {"ZENKEYNOCA", &ZenKeyNoCa, plat::kSymPublic},
                                         {"ZENKEYCTCA", &ZenKeyCtCa, plat::kSymPublic},
                                         {"ZENDELMODE", &ZenDelMode, plat::kSymPublic},
                                         {"ZENDELNOW", &ZenDelNow, plat::kSymPublic},
                                         {"ZENIGNPATH", &ZenIgnPath, plat::kSymPublic},
                                         {"ZENPATHOPT1", &ZenPathOpt1, plat::kSymPublic},
                                         {"ZENPATHOPT2", &ZenPathOpt2, plat::kSymPublic},
                                         {"ZENONESEEK", &ZenOneSeek, plat::kSymPublic},
                                         {"ZENRFSRECA", &ZenRfsRecA, plat::kSymPublic},
                                         {"ZENOPSPEED", &ZenOpSpeed, plat::kSymPublic},
                                         {"ZENSETOFIL", &ZenSetOFil, plat::kSymPublic},
                                         {"ZENSETFLTS", &ZenSetFltS, plat::kSymPublic},
                                         {"ZENHDSQLFL", &ZenHdSqlFl, plat::kSymPublic},
                                         {"ZENISFLTR", &ZenIsFltr, plat::kSymPublic},
                                         {"ZENSRVFLTR", &ZenSrvFltr, plat::kSymPublic},
                                     }};
    // Returning a reference is valid because the static module outlives this call.
    return module;
}

} // namespace zen
