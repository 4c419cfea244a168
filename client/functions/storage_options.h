// Table storage and index-creation options: the calling thread's storage
// block (tablespace name and seven storage numbers) that travels with its
// next create, extended open, order creation and key-column fill; its
// temporary-table options and next index key length; the process-wide
// memo column kind, create flag 2, character-index flag and numeric key
// length; and the partition clauses of the server's next table and index
// creation (requests 80 and 81).
//
// Every function takes the library lock for its whole run. A bad argument
// raises "ZEN" 1251 with the function's name, changes nothing and returns
// nothing (ZenStTbsp / OraStTbsp excepted: a name too long leaves the
// tablespace name empty).
#pragma once

#include "platform/runtime.h"

namespace zen {

const plat::Module& storageOptionsModule();

void OraStPctFr(plat::Frame& frame);
void OraStPctUd(plat::Frame& frame);
void OraStPctIc(plat::Frame& frame);
void OraStEIntl(plat::Frame& frame);
void OraStENext(plat::Frame& frame);
void OraStEMin(plat::Frame& frame);
void OraStEMax(plat::Frame& frame);
void ZenStTbsp(plat::Frame& frame);
void OraStTbsp(plat::Frame& frame);
void OraStReset(plat::Frame& frame);
void ZenStReset(plat::Frame& frame);
void ZenTabTemp(plat::Frame& frame);
void ZenIdxLen(plat::Frame& frame);
void ZenChrIdxT(plat::Frame& frame);
void ZenNIPrec(plat::Frame& frame);
void ZenMemType(plat::Frame& frame);
void ZenLogAsN2(plat::Frame& frame);
void OraTabPart(plat::Frame& frame);
void OraIdxPart(plat::Frame& frame);

} // namespace zen
