// Work-area helpers and the operation throttle (see area_helpers.h).
#include "client/driver/area_helpers.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "client/common/settings.h"
#include "client/driver/open_close.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// Selects a work area for a scope and the previous one again at its end,
// however the scope is left.
class AreaSelection {
public:
    explicit AreaSelection(uint16_t areaNo) : previous_(plat::selectArea(areaNo)) {}
    ~AreaSelection() { plat::selectArea(previous_); }
    AreaSelection(const AreaSelection&) = delete;
    AreaSelection& operator=(const AreaSelection&) = delete;

private:
    uint16_t previous_;
};

uint32_t monotonicMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The throttle's state: operations counted in the current window and the
// window's start. ZenOpSpeed restarts them without the library lock.
std::atomic<uint32_t> gThrottleCount{0};
std::atomic<uint32_t> gWindowStart{0};

} // namespace

uint16_t evalKeyInArea(ZenWorkArea* area, const plat::Item* compiled) {
    if (!area || !compiled || compiled->isNil()) return 1;
    plat::Item value;
    {
        const AreaSelection selected(area->areaNo);
        value = compiled->eval();
    }
    area->result = std::move(value);
    return 0;
}

uint16_t evalItemInArea(ZenWorkArea* area, const plat::Item& holder) {
    if (!holder.isBlock()) return 1;
    return evalKeyInArea(area, &holder);
}

void operationThrottle() {
    const uint32_t rate = static_cast<uint32_t>(zenSettings().opSpeed.load());
    if (rate == 0) return;
    if (++gThrottleCount < rate / 4) return;
    uint32_t now = monotonicMs();
    while (static_cast<uint32_t>(now - gWindowStart.load()) < kThrottleWindowMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = monotonicMs();
    }
    gThrottleCount = 0;
    gWindowStart = now;
}

void restartThrottle() {
    gThrottleCount = 0;
    gWindowStart = monotonicMs();
}

void ZenOpSpeed(plat::Frame& frame) {
    std::atomic<int32_t>& option = zenSettings().opSpeed;
    const int32_t previous = option.load();
    frame.ret(plat::Item::integer(previous));
    if (frame.count() < 1 || !frame.arg(1).isNumber()) return;
    uint32_t rate = static_cast<uint32_t>(itemToLong(frame.arg(1)));
    if (rate != 0 && rate < 10) rate = 10;
    option = static_cast<int32_t>(rate);
    restartThrottle();
}

namespace testing {
uint32_t throttleClock() { return monotonicMs(); }
uint32_t throttleCount() { return gThrottleCount.load(); }
uint32_t throttleWindowStart() { return gWindowStart.load(); }
} // namespace testing

} // namespace zen
