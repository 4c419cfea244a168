// The one list of the function families' modules (see library.h).
#include "client/functions/library.h"
#include "client/functions/sql.h"

#include "client/functions/transactions.h"

#include "client/functions/driver_functions.h"

namespace zen {

std::vector<const plat::Module*> libraryModules() {
    std::vector<const plat::Module*> modules;
    // One line a family: modules.push_back(&familyModule());
    modules.push_back(&transactionsModule());
    modules.push_back(&sqlModule());
    modules.push_back(&driverFunctionsModule());
    return modules;
}

} // namespace zen
