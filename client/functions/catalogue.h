// The catalogue functions of the client library: server objects named by a
// table path rather than an open work area. Drop, test, rename and list
// tables; list a table's files by kind; test tablespaces and ask for the
// default one; test index orders and bags and read an order's key
// expression; clear the server's table cache; the database request of
// code 89 for a table or its indexes; an index option. Three look at an
// open remote work area instead: ZenIsIdx and ZenIsBag given a work-area
// number, ZenGetIdxs, and ZenDropIdx.
//
// Every function runs under the library lock and sends at most one
// request. A table path becomes the block that names a server table (owner,
// table and two tablespace names, each with its NUL) under the path
// settings. Every count a reply carries is bounded by the bytes received:
// a list announcing more names than the reply holds is refused as an
// internal error ("ZEN" 1255) and the function answers as after a failed
// exchange, filling nothing. A number that does not fit its 32-bit request
// field is refused as a bad argument, never cut.
#pragma once

#include "platform/runtime.h"

namespace zen {

// ZenDropTab(cPath) -> .T. when the server dropped the table.
void ZenDropTab(plat::Frame& frame);
// ZenIsTable(cPath) -> .T. when the table exists.
void ZenIsTable(plat::Frame& frame);
// OraIsTbSp(cName) -> .T. when the tablespace exists.
void OraIsTbSp(plat::Frame& frame);
// OraDefTbSp([cName]) -> the default tablespace name (at most 30 characters given).
void OraDefTbSp(plat::Frame& frame);
// ZenIsIdx(nArea | cPath, cOrder [, cBag]) -> logical.
void ZenIsIdx(plat::Frame& frame);
// ZenIsBag(nArea | cPath, cBag) -> logical.
void ZenIsBag(plat::Frame& frame);
// ZenIdxKey(cPath, cOrder [, cBag]) -> the order's key expression, or "".
void ZenIdxKey(plat::Frame& frame);
// ZenGetIdxs(nArea [, aNames]) -> the count of the work area's index files.
void ZenGetIdxs(plat::Frame& frame);
// ZenGetTabs([aNames] [, cPath]) or ZenGetTabs(cPath) -> the count of tables.
void ZenGetTabs(plat::Frame& frame);
// ZenGetFile(cPath, nKind [, aNames [, aSecond]]) -> the count of files.
void ZenGetFile(plat::Frame& frame);
// ZenRenTab(cOldPath, cNewPath): the new path gives only its table name.
void ZenRenTab(plat::Frame& frame);
// ZenDropIdx(nArea, cOrder [, cBag]): writes back, then drops the order.
void ZenDropIdx(plat::Frame& frame);
// ZenClrTbCa([cPath]) -> .T. when the cache of the table (or of all) was cleared.
void ZenClrTbCa(plat::Frame& frame);
// ZenRcnDBMS(cPath, lFlag), ZenIdxDBMS(cPath, lFlag) -> logical.
void ZenRcnDBMS(plat::Frame& frame);
void ZenIdxDBMS(plat::Frame& frame);
// ZenIdxOpt(cPath, cOrder, cBag | NIL, nFirst, nSecond) -> logical.
void ZenIdxOpt(plat::Frame& frame);

const plat::Module& catalogueModule();

} // namespace zen
