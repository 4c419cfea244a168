// The transaction functions of the client library: begin with a time-out,
// commit, rollback, the automatic mode and the session's transaction state.
//
// Before each of the begin, commit and rollback requests the record changes
// that the open work areas still hold are written back (through each work
// area's own write-back operation); after a rollback the rows that the
// transaction appended to or changed are fetched again from the server, so
// that no work area shows a row the server has thrown away. A refused
// begin, commit or rollback raises nothing: the transaction state becomes
// 1 and the caller reads ZenTrState (and, for begin and commit, the
// server's text through the last server text).
//
// Every function runs under the library lock.
#pragma once

#include "platform/runtime.h"

namespace zen {

// ZenTrBegin(nTimeOut): a time-out from 1 to 99 is sent as 100.
void ZenTrBegin(plat::Frame& frame);
// ZenTrComm(): "ZEN" 1254 "No active transaction" when none is open.
void ZenTrComm(plat::Frame& frame);
// ZenTrRoll(): nothing happens when no transaction is open.
void ZenTrRoll(plat::Frame& frame);
// ZenTrMode(nMode) -> the automatic mode before the call (0 or 1); none
// when the request failed. Switching it on begins a transaction when none
// is open.
void ZenTrMode(plat::Frame& frame);
// ZenTrState() -> the transaction state; ZenInTrans() -> a transaction is
// open.
void ZenTrState(plat::Frame& frame);
void ZenInTrans(plat::Frame& frame);

const plat::Module& transactionsModule();

} // namespace zen
