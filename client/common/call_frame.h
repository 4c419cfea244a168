// The frame every public function of the client runs in.
//
//   PublicCall call(msg::kOpZenSetQP);           // library lock for the whole run
//   if (!call.requireConnection()) return;       // "NET" 1302, nothing sent
//   if (!frame.arg(1).isNumber()) return call.badArgument(msg::kDetQueryPrecision);
//   if (!call.claimRequest()) return;            // at most one request
//   ... build the request, send it through the exchange, read the reply ...
//
// The lock is released when the PublicCall goes out of scope, after any error
// has been raised and its handler has returned. The session registers how
// the connected flag is read (setConnectedQuery); until it does, no session
// counts as connected.
#pragma once

#include <cstdint>

#include "client/common/errors.h"
#include "client/common/lock.h"

namespace zen {

using ConnectedQuery = bool (*)();
void setConnectedQuery(ConnectedQuery query);
// The session's connected flag, through the registered query.
bool sessionConnected();

class PublicCall {
public:
    explicit PublicCall(uint16_t operationKey) : operation_(operationKey) {}
    PublicCall(const PublicCall&) = delete;
    PublicCall& operator=(const PublicCall&) = delete;

    uint16_t operation() const { return operation_; }

    // False, after raising "NET" 1302 without operation or detail, when no
    // session is connected.
    bool requireConnection();
    // "ZEN" 1251 with the function's name as operation and the detail text
    // a range or length check names (msg::kNone: none).
    void badArgument(uint16_t detailKey = msg::kNone);
    // "ZEN" 1252 with the function's name.
    void outOfMemory(uint16_t detailKey = msg::kNone);
    // "ZEN" 1253 with the function's name.
    void limitExceeded(uint16_t detailKey = msg::kNone);
    // True the first time: a public function sends at most one request.
    bool claimRequest();

private:
    LibraryLockGuard lock_;
    uint16_t operation_;
    bool requested_ = false;
};

} // namespace zen
