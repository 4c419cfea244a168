// The common frame of the public functions.
#include "client/common/call_frame.h"

#include <atomic>

namespace zen {
namespace {
std::atomic<ConnectedQuery> gConnectedQuery{nullptr};
}

void setConnectedQuery(ConnectedQuery query) { gConnectedQuery.store(query); }

bool sessionConnected() {
    // Read once into a local, so the null test and the call use the same pointer even if another
    // query is stored in between.
    ConnectedQuery query = gConnectedQuery.load();
    return query && query();
}

bool PublicCall::requireConnection() {
    if (sessionConnected()) return true;
    raiseZenErrorNoArea(kSubsysNet, kErrNotConnected, msg::kNone, msg::kNone);
    return false;
}

void PublicCall::badArgument(uint16_t detailKey) {
    raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, operation_, detailKey);
}

void PublicCall::outOfMemory(uint16_t detailKey) {
    raiseZenErrorNoArea(kSubsysZen, kErrOutOfMemory, operation_, detailKey);
}

void PublicCall::limitExceeded(uint16_t detailKey) {
    raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, operation_, detailKey);
}

// The flag lives in this object and is never reset, so a second claim in the same call is refused
// whatever became of the first request; a new PublicCall starts unclaimed.
bool PublicCall::claimRequest() {
    if (requested_) return false;
    requested_ = true;
    return true;
}

} // namespace zen
