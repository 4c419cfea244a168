// The client functions of the immediate delete: ZenDelMode and ZenDelNow
// (see write_path.h).
#include <atomic>

#include "client/common/call_frame.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/open_close.h"
#include "client/driver/work_area.h"
#include "client/driver/write_path.h"
#include "platform/rdd.h"

namespace zen {

// Reads and switches the shared delete mode, and runs the immediate delete on the current remote
// area. Both functions check their arguments first and leave a nil result when they report an
// error; the delete itself is the work of deleteNow.
void ZenDelMode(plat::Frame& frame) {
    PublicCall call(msg::kOpZenDelMode);
    std::atomic<uint16_t>& mode = zenSettings().delMode;
    if (frame.count() != 1 || !frame.arg(1).isNumber()) {
        frame.ret(plat::Item());
        return call.badArgument();
    }
    // Any non-zero number is stored as 1, so 5 sets mode 1. The atomic exchange answers exactly
    // the value it replaced.
    const uint16_t previous = mode.exchange(itemToLong(frame.arg(1)) != 0 ? 1 : 0);
    frame.ret(plat::Item::integer(previous));
}

void ZenDelNow(plat::Frame& frame) {
    PublicCall call(msg::kOpZenDelNow);
    frame.ret(plat::Item());
    bool skipAfter = false;
    if (frame.count() > 1 || (frame.count() == 1 && !frame.arg(1).isLogical())) return call.badArgument();
    if (frame.count() == 1) skipAfter = frame.arg(1).asLogical();
    ZenWorkArea* area = currentRemoteArea();
    if (!area) return call.badArgument(msg::kDescWorkareaNotInitialized);
    // The write-back, the delete and the skip each may lose the session and
    // release the area: the hold keeps its record readable between them.
    const plat::AreaHold hold(area);
    deleteNow(area, skipAfter);
}

} // namespace zen
