// The stamp program's module DALMERA_STAMP.
//
// Its first procedure, DALMERA_STAMP, is the program's main procedure: it
// stores one KSEF number (second argument, 35 bytes) in the field NR_KSEF
// of the one row of table "rv" whose TRANS_RV equals the transaction key
// (first argument, 10 bytes), through the table driver ZENCDX under the
// alias ZENKSEF. It never overwrites another number, never stores a number
// another row holds, succeeds without writing when the row already holds
// this number, takes one record lock and checks everything again under it,
// puts the previous value back when the write fails and reads the row back
// through the orders RV04 (TRANS_RV) and RV06 (NR_KSEF). The outcome is
// logged, printed as one RESULT line and set as the exit code:
//
//   0 ALREADY_SET, WRITTEN          10-12 the arguments
//   20-21 the table and structure   30-33 the target row
//   40-42 orders and uniqueness     50-51 the lock and the re-checks
//   60 the write                    61 the read-back
//
// An error outside its five guarded steps (open, order focus, seek, write
// with commit, restore with commit) reaches the platform's default handler,
// which ends the run with exit code 1 and no RESULT line.
//
// The module also carries the procedures FOCUSORDER, SAFESEEK, LOGLINE,
// FIELDTEXT, LOGERROROBJECT and FINISH (arguments by position, as in
// guarded_step.h and stamp_log.h).
#pragma once

#include "platform/runtime.h"

// The module, to be linked first so that its first procedure is the main
// one.
const plat::Module& dalmeraStampModule();

namespace stamp {

// The main procedure itself (the module's DALMERA_STAMP symbol).
void DALMERA_STAMP(plat::Frame& frame);

} // namespace stamp
