// Functions written with their own subsystems that need no family file of
// their own: the parameter file store (ZENPDBLD, ZENPDBGET, ZenPdbSet,
// ZENPDBFREE), the rounding mode (ZenRndMode) and the national code pages
// (ZenSetCPS, ZenSetCPC). This module only makes them callable by name.
#pragma once

#include "platform/runtime.h"

namespace zen {

const plat::Module& registrationModule();

} // namespace zen
