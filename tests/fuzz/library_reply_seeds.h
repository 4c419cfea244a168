// The calls of the library_reply target and its seed corpus.
//
// An input of the target is a selector byte, then a reply frame without
// its length. The selector (modulo kLibraryCases) picks one call of a
// public function of the library; the reply is the answer the scripted
// server gives to that call's request. The seeds are valid replies (and
// valid refusals) for each call, with the selector in front.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_session.h"

namespace zenfuzz {

// One value per call; the target and the seeds share the numbering.
enum LibraryCase : uint8_t {
    // Catalogue.
    kLibGetTabs,
    kLibGetFileNames,
    kLibGetFilePairs,
    kLibDefTbSp,
    kLibIdxKey,
    kLibIsIdx,
    kLibIsBag,
    kLibClrTbCa,
    kLibRcnDbms,
    kLibIdxOpt,
    kLibDropTab,
    kLibColDel,
    // Coordination.
    kLibSemLock,
    kLibSemStat,
    kLibSemList,
    kLibSeqEntr,
    kLibKillSes,
    kLibGetSNum,
    kLibGetSLst,
    kLibGetLLst, // needs a work area
    kLibGetLAll, // needs a work area
    kLibLckInfo, // needs a work area
    kLibRLckInfo, // needs a work area
    kLibLmtGlob, // needs a work area
    kLibLastLck, // the reply is the open's, refused by a lock
    // Libraries, performance, information.
    kLibLibLoad,
    kLibLibFree,
    kLibLibExec,
    kLibLibExe2,
    kLibPerfMod, // needs a work area
    kLibPerfRc, // needs a work area
    kLibGetInfo,
    // Context of a work area.
    kLibCntxLt, // needs a work area
    kLibCntxLi, // needs a work area
    // Session information.
    kLibSrvDate,
    kLibSrvDay,
    kLibDateTm,
    kLibSrvOpt2,
    kLibSrvStat,
    kLibChgPwd,
    // Options.
    kLibSqlOpt5,
    kLibRfsRecc, // needs a work area
    // SQL.
    kLibExecSql,
    kLibSelVal,
    kLibSelStrVal,
    kLibSelValUtf16, // after a login with UTF-16 (little-endian) columns
    kLibSelValUtf8, // after a login with UTF-8 columns
    kLibPrepStmt,
    kLibExecStmt,
    // Transactions.
    kLibTrBegin,
    kLibTrComm, // after a granted begin
    kLibTrRoll, // after a granted begin
    // Catalogue and columns.
    kLibIsTable,
    kLibIsTbSp,
    kLibRenTab,
    kLibDropIdx, // needs a work area
    kLibIdxDbms,
    kLibColAdd,
    kLibColRes,
    kLibSetFld, // needs a work area
    kLibTabPart,
    kLibIdxPart,
    // Coordination.
    kLibSemTest,
    kLibSemFree,
    kLibSeqQuit,
    kLibKillS2,
    // Scopes and the context filter of a work area.
    kLibSetScpe, // needs a work area
    kLibClrScpe, // needs a work area
    kLibCntxFlt, // needs a work area
    kLibCntxFl2, // needs a work area
    // Session, options, diagnostics.
    kLibSrvTime,
    kLibSrvOpt1,
    kLibSrvOpt3,
    kLibDiscTm,
    kLibSetKwt,
    kLibLogTVal,
    kLibSetInfo,
    // SQL and transactions.
    kLibFreeStmt,
    kLibTrMode,
    kLibTrModeOff, // after the mode was switched on
    kLibSesReset, // needs a work area, with a changed record to write back
    kLibraryCases
};

struct LibrarySeed {
    std::string name;
    Bytes input; // selector, then the frame without its length
};

// Valid replies (and refusals) for every case.
std::vector<LibrarySeed> libraryReplySeeds();

} // namespace zenfuzz
