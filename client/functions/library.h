// The client's library of public functions for host programs.
//
// Each family of functions lives in a file of its own in this folder and
// hands its symbols to the platform as one module (for example
// transactionsModule() in transactions.cpp). libraryModules() is the one
// list of those modules: a family is callable by name once its module is
// on the list. clientModules() (zenini.h) adds the list to the start-up
// module and the driver's module, so a program that registers the client's
// modules registers every public function with them.
#pragma once

#include <vector>

#include "platform/runtime.h"

namespace zen {

// The modules of the function families, in no particular order.
std::vector<const plat::Module*> libraryModules();

} // namespace zen
