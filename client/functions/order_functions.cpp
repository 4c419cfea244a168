// The order budget functions (see order_functions.h).
#include "client/functions/order_functions.h"

#include <atomic>
#include <cstdint>

#include "client/common/call_frame.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"

namespace zen {
namespace {

// Keeps two 16-bit order budgets in the client's settings and sends nothing to the server. Both
// public functions hand their setting, default and range to setBudget, which does the checking and
// storing.
constexpr uint16_t kIdxLimitDefault = 20;
constexpr uint16_t kAvgIdxDefault = 30;

// One budget setting: the default without exactly one argument, else the
// number in [low, high] taken as 16-bit unsigned.
void setBudget(plat::Frame& frame, uint16_t operation, uint16_t detail, std::atomic<uint16_t>& setting,
               uint16_t fallback, uint16_t low, uint16_t high) {
    PublicCall call(operation);
    // NIL is set first, so every way out returns it.
    frame.ret(plat::Item());
    if (frame.count() != 1) {
        // Two or more arguments restore the default just as none does.
        setting.store(fallback);
        return;
    }
    const plat::Item& arg = frame.arg(1);
    if (!arg.isNumber()) {
        call.badArgument();
        return;
    }
    // The cut to 16 bits comes before the range test: -1 becomes 65535 and is refused, while 65556
    // becomes 20 and passes for ZenIdxLimit.
    const auto value = static_cast<uint16_t>(arg.asInt());
    if (value < low || value > high) {
        call.badArgument(detail);
        return;
    }
    setting.store(value);
}

} // namespace

void ZenIdxLimit(plat::Frame& frame) {
    setBudget(frame, msg::kOpZenIdxLimit, msg::kDetValues1100Allowed, zenSettings().idxLimit, kIdxLimitDefault, 1,
              100);
}

void ZenAvgIdx(plat::Frame& frame) {
    setBudget(frame, msg::kOpZenAvgIdx, msg::kDetValues10255Allowed, zenSettings().avgIdx, kAvgIdxDefault, 10, 255);
}

const plat::Module& orderFunctionsModule() {
    static const plat::Module module{"ZENORDER",
                                     {
                                         {"ZENIDXLIMIT", &ZenIdxLimit, plat::kSymPublic},
                                         {"ZENAVGIDX", &ZenAvgIdx, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
