// The driver's public functions as one family: key positions and key
// counts, the key caches, go top without a request, the delete modes, the
// path options, the one-row seek, the seek's refresh option and the
// operation throttle.
#pragma once

#include "platform/runtime.h"

namespace zen {

const plat::Module& driverFunctionsModule();

} // namespace zen
