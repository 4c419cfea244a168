// The SQL functions of the library: statements, single values, prepared
// statements, the query or cursor of the next open, the SQL expression of
// the next order create, and SQL literals for the server kind. The
// parameter block they send is packed by the functions of sql_params.h.
//
// Statements and values need a connection ("NET" 1302 otherwise) and send
// one request each: REQ_EXEC_SQL (35), REQ_SELECT_VALUE (57), REQ_PREPARE
// (99), REQ_STATEMENT (100). The whole request (header, rewritten text,
// terminator, padding, parameter block) is measured first and the
// communication buffers are grown to hold it before a byte is written.
// After every request that carried the parameter block its count is 0,
// whether the exchange succeeded or not. A database-level error kept quiet
// by ZenSetSQLE leaves its number and text in the session's last server
// error and text.
#pragma once

#include "platform/runtime.h"

namespace zen {

void ZenSetQry(plat::Frame& frame);    // cQuery, nPrec, l1, l2, l3 [, l4]
void ZenSetCurs(plat::Frame& frame);   // nKind, cProc, cArgs, nPrec, l1, l2, l3 [, l4]
void ZenIdxSQL(plat::Frame& frame);    // cExpr [, lOpt]
void ZenExecSQL(plat::Frame& frame);   // cSQL -> rows affected
void ZenSelVal(plat::Frame& frame);    // cSQL [, nPrec] -> the value
void ZenSelStrVal(plat::Frame& frame); // cSQL [, nEnc] -> the value
void ZenPrepStmt(plat::Frame& frame);  // cSQL [, nPrec [, nEnc]] -> handle
void ZenExecStmt(plat::Frame& frame);  // nHandle -> rows affected or the value
void ZenFreeStmt(plat::Frame& frame);  // nHandle -> logical
void ZenEmptyDt(plat::Frame& frame);   // the empty date literal of the server kind
void ZenSqlDate(plat::Frame& frame);   // dDate -> the date literal
void ZenEmptyStr(plat::Frame& frame);  // "' '"
void ZenSqlDump(plat::Frame& frame);   // cSQL: the converted text and the parameters to stdout

// The module of the SQL family (sql_params.h's functions included).
const plat::Module& sqlModule();

} // namespace zen
