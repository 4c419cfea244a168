// The one list of the function families' modules (see library.h).
#include "client/functions/library.h"

#include "client/functions/order_functions.h"

namespace zen {

std::vector<const plat::Module*> libraryModules() {
    std::vector<const plat::Module*> modules;
    // One line a family: modules.push_back(&familyModule());
    modules.push_back(&orderFunctionsModule());
    return modules;
}

} // namespace zen
