// Session and server information: whether a session exists, its numbers
// and login texts, the server's description from the handshake and the
// login, the last server error, and six requests of their own: the
// server's date (47) and time (97), the disconnect time-out (44), the
// password change (88), the server status (83) and the numbered server
// requests (90).
//
// Most functions only read ZenSession under the library lock; ZenCltOS and
// ZenLgFlags take no lock (one reads the operating system's version, the
// other writes one 16-bit setting).
#pragma once

#include "platform/runtime.h"

namespace zen {

const plat::Module& sessionInfoModule();

void ZenIsConnected(plat::Frame& frame);
void ZenSesReset(plat::Frame& frame);
void ZenSessId(plat::Frame& frame);
void ZenSrvId(plat::Frame& frame);
void ZenClntId(plat::Frame& frame);
void ZenRddUser(plat::Frame& frame);
void ZenDbsUser(plat::Frame& frame);
void ZenGetCS(plat::Frame& frame);
void ZenGetNet(plat::Frame& frame);
void ZenGetNode(plat::Frame& frame);
void ZenGetSock(plat::Frame& frame);
void ZenFltOnSrv(plat::Frame& frame);
void ZenSrvErrNo(plat::Frame& frame);
void ZenSrvErrTx(plat::Frame& frame);
void ZenSrvOS(plat::Frame& frame);
void ZenSrvBld1(plat::Frame& frame);
void ZenSrvBld2(plat::Frame& frame);
void ZenSrvVMaj(plat::Frame& frame);
void ZenSrvVMin(plat::Frame& frame);
void ZenSrvVSub(plat::Frame& frame);
void ZenSrvVBfx(plat::Frame& frame);
void ZenSrvVPth(plat::Frame& frame);
void ZenSrvFlg4(plat::Frame& frame);
void ZenSrvFlg5(plat::Frame& frame);
void ZenSrvVal1(plat::Frame& frame);
void ZenSrvVal2(plat::Frame& frame);
void ZenSrvVal3(plat::Frame& frame);
void ZenSrvKind(plat::Frame& frame);
void ZenSrvInfo1(plat::Frame& frame);
void ZenSrvInfo2(plat::Frame& frame);
void ZenCltOS(plat::Frame& frame);
void ZenSrvDate(plat::Frame& frame);
void ZenSrvDay(plat::Frame& frame);
void ZenSrvTime(plat::Frame& frame);
void ZenDateTm(plat::Frame& frame);
void ZenDiscTm(plat::Frame& frame);
void ZenLgFlags(plat::Frame& frame);
void ZenChgPwd(plat::Frame& frame);
void ZenSrvStat(plat::Frame& frame);
void ZenSrvOpt1(plat::Frame& frame);
void ZenSrvOpt2(plat::Frame& frame);
void ZenSrvOpt3(plat::Frame& frame);

} // namespace zen
