// The path options (see path_options.h).
#include "client/driver/path_options.h"

#include <atomic>
#include <cstdint>

#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/settings.h"

namespace zen {
namespace {

// Sets the flag from the one logical argument; false (after the report)
// when the arguments are not exactly one logical.
bool setFlag(plat::Frame& frame, std::atomic<uint16_t>& flag, uint16_t& previous) {
    if (frame.count() != 1 || !frame.arg(1).isLogical()) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenIgnPath, msg::kNone);
        return false;
    }
    previous = flag.exchange(frame.arg(1).asLogical() ? 1 : 0);
    return true;
}

} // namespace

void ZenIgnPath(plat::Frame& frame) {
    LibraryLockGuard lock;
    uint16_t previous = 0;
    setFlag(frame, zenSettings().ignPath, previous);
}

void ZenPathOpt1(plat::Frame& frame) {
    LibraryLockGuard lock;
    uint16_t previous = 0;
    setFlag(frame, zenSettings().pathOpt1, previous);
}

void ZenPathOpt2(plat::Frame& frame) {
    LibraryLockGuard lock;
    uint16_t previous = 0;
    if (setFlag(frame, zenSettings().pathOpt2, previous)) frame.ret(plat::Item::logical(previous != 0));
}

} // namespace zen
