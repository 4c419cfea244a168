// The one list of the function families' modules (see library.h).
#include "client/functions/library.h"
#include "client/functions/catalogue.h"
#include "client/functions/sql.h"

#include "client/functions/transactions.h"

#include "client/functions/driver_functions.h"

#include "client/functions/encoding_options.h"
#include "client/functions/registration.h"
#include "client/functions/session_info.h"
#include "client/functions/storage_options.h"

#include "client/functions/order_functions.h"

#include "client/functions/cache_options.h"
#include "client/functions/libraries.h"
#include "client/functions/columns.h"
#include "client/functions/coordination.h"
#include "client/functions/scope_context.h"

namespace zen {

// Collects the modules of the function families into the list that makes them callable by name.
// Each accessor is asked for its module and only the address is kept, so an accessor must return
// an object that outlives the list, as the function-local static in librariesModule() does. The
// vector is built anew on each call and belongs to the caller. A new family needs both its include
// above and its line here.
std::vector<const plat::Module*> libraryModules() {
    std::vector<const plat::Module*> modules;
    // One line a family: modules.push_back(&familyModule());
    modules.push_back(&transactionsModule());
    modules.push_back(&sqlModule());
    modules.push_back(&driverFunctionsModule());
    modules.push_back(&registrationModule());
    modules.push_back(&sessionInfoModule());
    modules.push_back(&encodingOptionsModule());
    modules.push_back(&storageOptionsModule());
    modules.push_back(&orderFunctionsModule());
    modules.push_back(&catalogueModule());
    modules.push_back(&cacheOptionsModule());
    modules.push_back(&librariesModule());
    modules.push_back(&columnsModule());
    modules.push_back(&coordinationModule());
    modules.push_back(&scopeContextModule());
    return modules;
}

} // namespace zen
