// Server coordination functions: named semaphores and sequences kept by the
// server, the server's sessions (list, number, end), the lock manager's
// lists and lock information, and the two lock-manager record-count options.
//
// Every member runs under the library lock and sends at most one request.
// Counts that a reply carries are checked against the received length
// before a list is made; a session number that does not fit the request's
// 16-bit field is refused ("ZEN" 1251), never cut to another session's.
// The lock-information members fill the arguments passed by reference
// (plat::Frame::store), each only when the call has that many arguments.
#pragma once

#include "platform/runtime.h"

namespace zen {

void ZenSemLock(plat::Frame& frame);
void ZenSemTest(plat::Frame& frame);
void ZenSemFree(plat::Frame& frame);
void ZenSemStat(plat::Frame& frame);
void ZenSemList(plat::Frame& frame);
void ZenSeqEntr(plat::Frame& frame);
void ZenSeqQuit(plat::Frame& frame);
void ZenKillSes(plat::Frame& frame);
void ZenKillS2(plat::Frame& frame);
void ZenGetSNum(plat::Frame& frame);
void ZenGetSLst(plat::Frame& frame);
void ZenGetLLst(plat::Frame& frame);
void ZenGetLAll(plat::Frame& frame);
void ZenLckInfo(plat::Frame& frame);
void ZenRLckInfo(plat::Frame& frame);
void ZenLastLck(plat::Frame& frame);
void ZenLMTGlob(plat::Frame& frame);
void ZenLMRecc(plat::Frame& frame);
void ZenLMGRecc(plat::Frame& frame);

const plat::Module& coordinationModule();

} // namespace zen
