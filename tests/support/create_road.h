// The create road of tests that create a remote table through the driver:
// the platform has no create road of its own here, so the driver's open
// slot is routed to one that defines the fields NAME (character, 10) and
// NOTE (memo, 10), as the platform does before a create, and then calls the
// driver's own create.
#pragma once

#include "platform/workarea.h"

namespace zentest {

// Routes the driver's open slot to the create road; answers the open slot
// it replaced, for a caller that puts it back.
decltype(plat::OpTable::dbOpenArea) routeOpenToCreate(plat::Driver& driver);

} // namespace zentest
