// The three path options as client functions callable from scripts. They
// decide how a table path becomes the names sent to the server (see
// names.h): ZenIgnPath(lOn) ignores the path's directories altogether,
// ZenPathOpt1(lOn) leaves out the second tablespace name and
// ZenPathOpt2(lOn) -> L the first (answering its previous value).
//
// Each takes the library lock for its whole run and wants exactly one
// logical argument; anything else raises "ZEN" 1251 ("ZenIgnPath") without
// a work area and changes nothing.
#pragma once

#include "platform/runtime.h"

namespace zen {

void ZenIgnPath(plat::Frame& frame);
void ZenPathOpt1(plat::Frame& frame);
void ZenPathOpt2(plat::Frame& frame);

} // namespace zen
