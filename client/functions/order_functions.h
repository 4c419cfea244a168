// The client functions that set the order budgets of work areas built
// afterwards: ZenIdxLimit (order slots of a work area) and ZenAvgIdx (the
// average key length in characters the index key space is reckoned with).
//
// Each takes one number by position; without exactly one argument it sets
// the default again. A value that is not a number, or lies outside its
// range (taken as a 16-bit unsigned value), raises "ZEN" 1251 with the
// function's name and keeps the setting. Neither returns a value.
#pragma once

#include "platform/runtime.h"

namespace zen {

void ZenIdxLimit(plat::Frame& frame);
void ZenAvgIdx(plat::Frame& frame);

const plat::Module& orderFunctionsModule();

} // namespace zen
