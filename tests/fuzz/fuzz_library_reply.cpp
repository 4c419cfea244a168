// The replies to the public functions of the library that read more of
// their reply than its status: lists, texts, numbers at fixed places,
// typed values, and what they fill in arguments passed by reference. The
// first input byte picks the call (library_reply_seeds.h), the rest is the
// reply to its request. The functions that work on a work area get the
// register table opened first; the text values of SQL are also read after
// logins with UTF-16 and UTF-8 columns; the last lock information is read
// after an open whose reply is the input. What a call answers or fills is
// read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/common/encoding.h"
#include "client/functions/library.h"
#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/item.h"
#include "platform/runtime.h"
#include "tests/fuzz/fuzz_session.h"
#include "tests/fuzz/library_reply_seeds.h"

namespace {

using plat::Item;
using zenfuzz::LibraryCase;

volatile size_t g_sink = 0;

// Reads every part of a value, arrays element by element.
void use(const Item& v) {
    if (v.isString()) {
        for (const char c : v.asString()) g_sink = g_sink + static_cast<unsigned char>(c);
    } else if (v.isNumber()) {
        g_sink = g_sink + static_cast<size_t>(v.asInt() & 0xFF) + (v.asDouble() > 0 ? 1 : 0);
    } else if (v.isDate()) {
        int y = 0, m = 0, d = 0;
        v.asDate().toYmd(y, m, d);
        g_sink = g_sink + static_cast<size_t>(y + m + d);
    } else if (v.isLogical()) {
        g_sink = g_sink + (v.asLogical() ? 1 : 0);
    } else if (v.isArray()) {
        if (const auto elements = v.asArray())
            for (const Item& e : *elements) use(e);
    }
}

Item str(const char* s) { return Item::string(s); }
Item num(double d) { return Item::dbl(d); }
Item arrayOf(size_t n) { return Item::array(plat::ItemArray(n, Item::string(""))); }

// Calls a function by value; its result read.
void call(const char* name, std::vector<Item> args = {}) {
    plat::Frame frame(std::move(args));
    plat::callFunction(name, frame);
    use(frame.result());
    for (int i = 1; i <= frame.count(); ++i) use(frame.arg(i));
}

// Calls a function with the given arguments by value, then `refs`
// arguments by reference (each holding `initial`); its result and what it
// stored read back.
void callWithRefs(const char* name, std::vector<Item> byValue, size_t refs, const Item& initial = Item()) {
    std::vector<Item> targets(refs, initial);
    plat::Frame frame;
    for (const Item& v : byValue) frame.addArg(v);
    for (Item& t : targets) frame.addRef(&t);
    plat::callFunction(name, frame);
    use(frame.result());
    for (const Item& t : targets) use(t);
}

bool needsArea(LibraryCase c) {
    switch (c) {
    case zenfuzz::kLibGetLLst:
    case zenfuzz::kLibGetLAll:
    case zenfuzz::kLibLckInfo:
    case zenfuzz::kLibRLckInfo:
    case zenfuzz::kLibLmtGlob:
    case zenfuzz::kLibPerfMod:
    case zenfuzz::kLibPerfRc:
    case zenfuzz::kLibCntxLt:
    case zenfuzz::kLibCntxLi:
    case zenfuzz::kLibRfsRecc:
    case zenfuzz::kLibDropIdx:
    case zenfuzz::kLibSetFld:
    case zenfuzz::kLibSetScpe:
    case zenfuzz::kLibClrScpe:
    case zenfuzz::kLibCntxFlt:
    case zenfuzz::kLibCntxFl2:
    case zenfuzz::kLibSesReset: return true;
    default: return false;
    }
}

// The column encoding the login announces for the case; 0: the plain login.
int16_t loginEncoding(LibraryCase c) {
    switch (c) {
    case zenfuzz::kLibSelValUtf16: return zen::kEncUtf16LE;
    case zenfuzz::kLibSelValUtf8: return zen::kEncUtf8;
    default: return 0;
    }
}

bool login(zenfuzz::Run& run, LibraryCase c) {
    const int16_t encoding = loginEncoding(c);
    if (encoding == 0) return run.login() == 0;
    zenfuzz::ScriptedServer::Login l;
    l.columnEncoding = encoding;
    run.server.reply(zenfuzz::handshakeReply());
    run.server.reply(zenfuzz::ScriptedServer::loginReply(l));
    if (run.login(false) != 0) zenfuzz::cannotRun("the login with valid replies failed");
    return true;
}

void runCase(LibraryCase c, zenfuzz::Run& run, const zenfuzz::Bytes& reply) {
    using namespace zenfuzz;
    // The context functions need a context column (set without a request).
    if (c == kLibCntxLt || c == kLibCntxLi || c == kLibCntxFlt || c == kLibCntxFl2) {
        call("ZenCntxCol", {str("QTY")});
        call("ZenCntxVal", {num(5)});
    }
    // Commit and rollback need a transaction the server granted.
    if (c == kLibTrComm || c == kLibTrRoll) {
        run.server.reply(ScriptedServer::okReply(zen::REQ_TRX_BEGIN));
        call("ZenTrBegin", {num(0)});
    }
    // The scope functions work on the controlling order; a clear needs a
    // scope to clear.
    if (c == kLibSetScpe || c == kLibClrScpe) {
        plat::ORDSETFOCUS(Item::string("RV04"));
        if (c == kLibClrScpe) {
            run.server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
            call("ZenSetScpe", {num(0), str("0000000002")});
        }
    }
    // The reset writes the changed record back before it closes the area.
    if (c == kLibSesReset) plat::FIELDPUT(4, Item::integer(8));
    // Switching the automatic transaction mode off needs it on first.
    if (c == kLibTrModeOff) {
        run.server.reply(ScriptedServer::okReply(zen::REQ_TRX_MODE));
        run.server.reply(ScriptedServer::okReply(zen::REQ_TRX_BEGIN));
        call("ZenTrMode", {num(1)});
    }
    plat::clearPending();
    run.server.reply(reply);
    switch (c) {
    case kLibGetTabs: call("ZenGetTabs", {arrayOf(4)}); break;
    case kLibGetFileNames: call("ZenGetFile", {str("data\\*.dbf"), num(0), arrayOf(4)}); break;
    case kLibGetFilePairs: call("ZenGetFile", {str("data\\rv"), num(2), arrayOf(4), arrayOf(4)}); break;
    case kLibDefTbSp: call("OraDefTbSp", {str("USERS")}); break;
    case kLibIdxKey: call("ZenIdxKey", {str("rv"), str("rv04")}); break;
    case kLibIsIdx: call("ZenIsIdx", {str("rv"), str("rv04")}); break;
    case kLibIsBag: call("ZenIsBag", {str("rv"), str("rv")}); break;
    case kLibClrTbCa: call("ZenClrTbCa"); break;
    case kLibRcnDbms: call("ZenRcnDBMS", {str("rv"), Item::logical(true)}); break;
    case kLibIdxOpt: call("ZenIdxOpt", {str("rv"), str("rv04"), str("rv"), num(1), num(0)}); break;
    case kLibDropTab: call("ZenDropTab", {str("old")}); break;
    case kLibColDel: call("ZenColDel", {str("rv"), str("FLAG")}); break;
    case kLibSemLock: call("ZenSemLock", {str("SEM")}); break;
    case kLibSemStat: call("ZenSemStat", {str("SEM")}); break;
    case kLibSemList: call("ZenSemList"); break;
    case kLibSeqEntr: call("ZenSeqEntr", {str("SEQ")}); break;
    case kLibKillSes: call("ZenKillSes", {num(12), str("scott"), str("tiger"), Item::logical(false)}); break;
    case kLibGetSNum:
        call("ZenGetSNum", {str("scott"), str("host"), Item::logical(false), str("prog"), str("user")});
        break;
    case kLibGetSLst: call("ZenGetSLst"); break;
    case kLibGetLLst: call("ZenGetLLst"); break;
    case kLibGetLAll: call("ZenGetLAll"); break;
    case kLibLckInfo: callWithRefs("ZenLckInfo", {}, 5); break;
    case kLibRLckInfo: callWithRefs("ZenRLckInfo", {num(1)}, 5); break;
    case kLibLmtGlob: call("ZenLMTGlob"); break;
    case kLibLastLck:
        run.openRegister(false);
        callWithRefs("ZenLastLck", {}, 5);
        break;
    case kLibLibLoad:
        call("ZenLibLoad", {str("MYLIB")});
        call("ZenLibErr");
        break;
    case kLibLibFree:
        call("ZenLibFree", {num(3)});
        call("ZenLibErr");
        break;
    case kLibLibExec: call("ZenLibExec", {num(3), num(7), str("in")}); break;
    case kLibLibExe2: {
        Item input = str("input");
        Item output = Item::string(std::string(16, ' '));
        plat::Frame frame;
        frame.addArg(num(3));
        frame.addArg(num(7));
        frame.addRef(&input);
        frame.addArg(num(5));
        frame.addRef(&output);
        frame.addArg(num(16));
        plat::callFunction("ZenLibExe2", frame);
        use(frame.result());
        use(output);
        break;
    }
    case kLibPerfMod: call("ZenPerfMod"); break;
    case kLibPerfRc: call("ZenPerfRC"); break;
    case kLibGetInfo: callWithRefs("ZenGetInfo", {num(1), num(0)}, 6); break;
    case kLibCntxLt: call("ZenCntxLT"); break;
    case kLibCntxLi: callWithRefs("ZenCntxLI", {}, 6); break;
    case kLibSrvDate: call("ZenSrvDate"); break;
    case kLibSrvDay: call("ZenSrvDay"); break;
    case kLibDateTm: callWithRefs("ZenDateTm", {}, 2); break;
    case kLibSrvOpt2: call("ZenSrvOpt2", {str("OPT")}); break;
    case kLibSrvStat: call("ZenSrvStat"); break;
    case kLibChgPwd: call("ZenChgPwd", {str("tiger"), str("lion")}); break;
    case kLibSqlOpt5: call("ZenSqlOpt5"); break;
    case kLibRfsRecc: call("ZenRfsRecc"); break;
    case kLibExecSql: call("ZenExecSQL", {str("update rv set qty = 1")}); break;
    case kLibSelVal: call("ZenSelVal", {str("select amt from rv")}); break;
    case kLibSelStrVal: call("ZenSelStrVal", {str("select trans_rv from rv"), num(1)}); break;
    case kLibSelValUtf16:
    case kLibSelValUtf8: call("ZenSelVal", {str("select trans_rv from rv")}); break;
    case kLibPrepStmt: call("ZenPrepStmt", {str("select amt from rv where qty = 1")}); break;
    case kLibExecStmt: call("ZenExecStmt", {num(4)}); break;
    case kLibTrBegin:
        call("ZenTrBegin", {num(0)});
        call("ZenTrState");
        call("ZenInTrans");
        break;
    case kLibTrComm:
        call("ZenTrComm");
        call("ZenTrState");
        break;
    case kLibTrRoll:
        call("ZenTrRoll");
        call("ZenTrState");
        break;
    case kLibIsTable: call("ZenIsTable", {str("rv")}); break;
    case kLibIsTbSp: call("OraIsTbSp", {str("USERS")}); break;
    case kLibRenTab: call("ZenRenTab", {str("old"), str("new")}); break;
    case kLibDropIdx: call("ZenDropIdx", {num(1), str("RV04")}); break;
    case kLibIdxDbms: call("ZenIdxDBMS", {str("rv"), Item::logical(true)}); break;
    case kLibColAdd: {
        const Item column = Item::array(plat::ItemArray{str("NOTE"), str("C"), num(20), num(0)});
        const Item memo = Item::array(plat::ItemArray{str("TEXT"), str("M"), num(10), num(0)});
        call("ZenColAdd", {str("rv"), Item::array(plat::ItemArray{column, memo})});
        break;
    }
    case kLibColRes: {
        const Item column = Item::array(plat::ItemArray{str("TRANS_RV"), num(20), num(0)});
        call("ZenColRes", {str("rv"), Item::array(plat::ItemArray{column})});
        break;
    }
    case kLibSetFld:
        call("ZenSetFld", {num(1), str("TRANS_RV"), str("QTY")});
        plat::FIELDGET(1);
        plat::FIELDGET(4);
        break;
    case kLibTabPart: call("OraTabPart", {str("partition by range (qty)")}); break;
    case kLibIdxPart: call("OraIdxPart", {str("local")}); break;
    case kLibSemTest: call("ZenSemTest", {str("SEM")}); break;
    case kLibSemFree: call("ZenSemFree", {str("SEM")}); break;
    case kLibSeqQuit: call("ZenSeqQuit"); break;
    case kLibKillS2: call("ZenKillS2", {num(12), str("scott"), str("host"), str("prog")}); break;
    case kLibSetScpe:
        call("ZenSetScpe", {num(0), str("0000000002")});
        call("ZenSetScpe", {num(0)});
        break;
    case kLibClrScpe: call("ZenClrScpe"); break;
    case kLibCntxFlt: call("ZenCntxFlt", {Item::logical(true)}); break;
    case kLibCntxFl2: call("ZenCntxFl2", {Item::logical(true), num(1)}); break;
    case kLibSrvTime: call("ZenSrvTime"); break;
    case kLibSrvOpt1: call("ZenSrvOpt1"); break;
    case kLibSrvOpt3: call("ZenSrvOpt3", {str("OPT")}); break;
    case kLibDiscTm: call("ZenDiscTm", {num(0)}); break;
    case kLibSetKwt: call("ZenSetKWT", {Item::logical(true)}); break;
    case kLibLogTVal: call("ZenLogTVal", {num(3)}); break;
    case kLibSetInfo: call("ZenSetInfo", {str("one"), str("two"), str("three")}); break;
    case kLibFreeStmt: call("ZenFreeStmt", {num(4)}); break;
    case kLibTrMode:
        call("ZenTrMode", {num(1)});
        call("ZenTrState");
        break;
    case kLibTrModeOff:
        call("ZenTrMode", {num(0)});
        call("ZenTrState");
        break;
    case kLibSesReset:
        call("ZenSesReset");
        call("ZenSessId");
        break;
    case zenfuzz::kLibraryCases: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto c = static_cast<LibraryCase>(data[0] % zenfuzz::kLibraryCases);
    zenfuzz::Run run;
    if (!login(run, c)) return 0;
    for (const plat::Module* m : zen::libraryModules())
        for (const plat::Symbol& s : m->symbols) plat::registerSymbol(s);
    if (needsArea(c) && run.openRegister() == 0) return 0;
    runCase(c, run, zenfuzz::frameOf(data + 1, size - 1));
    plat::clearPending();
    return 0;
}
