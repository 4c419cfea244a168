// SQL and encoding options: the client's SQL settings (query precision,
// ZenSetPGCL, ZenSetSQLE, ZenSetSqlT, the SQL text encoding, the default
// column encoding, compatibility mode), the server's DBMS options
// (request 85) and the SQL options the server keeps for the session
// (request 98), and two helpers that turn a text into UTF-16 for SQL
// parameters that the host encodes itself.
//
// An option the server must confirm (the SQL text encoding, compatibility
// mode and the DBMS options) is stored only after the server accepted it:
// a failed request, or no session at all, leaves the old value.
//
// ZenStrUcs2, ZenStrUcs2S and ZenSetDefColEnc take no lock; ZenSetSqlEnc
// and ZenQlnComp make their first checks without it and take it to send.
#pragma once

#include "platform/runtime.h"

namespace zen {

const plat::Module& encodingOptionsModule();

void ZenSetQP(plat::Frame& frame);
void ZenSetPGCL(plat::Frame& frame);
void ZenSetSQLE(plat::Frame& frame);
void ZenSetSqlT(plat::Frame& frame);
void MySQLDbTyp(plat::Frame& frame);
void MySQLMaxRc(plat::Frame& frame);
void ZenSqlPTrm(plat::Frame& frame);
void ZenRuleHnt(plat::Frame& frame);
void ZenSqlPTrmN(plat::Frame& frame);
void ZenSqlOpt5(plat::Frame& frame);
void ZenQlnComp(plat::Frame& frame);
void ZenSetSqlEnc(plat::Frame& frame);
void ZenSetDefColEnc(plat::Frame& frame);
void ZenStrUcs2(plat::Frame& frame);
void ZenStrUcs2S(plat::Frame& frame);

} // namespace zen
