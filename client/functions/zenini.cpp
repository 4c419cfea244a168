// The client's start-up module `zenini`: its procedures, the client
// functions they call, and the client's modules for a program. See
// zenini.h for the order of the steps.
#include "client/functions/zenini.h"
#include "client/functions/library.h"

#include <atomic>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/driver/driver.h"
#include "client/driver/row_cache.h"
#include "client/session/autologin.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/strfuncs.h"

namespace zen {
namespace {

// RDDREGISTER's kind for a full table driver.
constexpr uint16_t kFullTableDriver = 1;
// Clock ticks a second of the tick counter RTTICK2SEC converts from.
constexpr double kTicksPerSecond = 18.2;

// Runs one step the way a script calls a native function: with an empty
// frame, and a break or quit left pending by the step unwinds at once.
void step(plat::NativeFn fn) {
    plat::Frame frame;
    fn(frame);
    plat::throwIfPending();
}

bool flagResult(plat::NativeFn fn) {
    plat::Frame frame;
    fn(frame);
    plat::throwIfPending();
    return frame.result().isLogical() && frame.result().asLogical();
}

// Steps 1.2 to 1.4 of the program's end.
void exitSteps() {
    step(&ZENDISCONN);
    if (flagResult(&ZENTRMMODE)) step(&RTAPPEND_HOOK);
    step(&ZENCLEAN);
}

void answerVersion(plat::Frame& frame, int number) {
    LibraryLockGuard lock;
    frame.ret(plat::Item::integer(number));
}

} // namespace

// --- Internal operations -----------------------------------------------------------

void clientStateReset() {
    // 1. The calling thread's record (created on first use; a failure has
    //    been raised when there is none).
    ZenThreadState* state = ZenThreadGetLocalStorage();
    // 2. No communication buffers.
    freeCommBuffers();
    // 3. No session id.
    ZenSession& s = session();
    s.sessionId = kNoSessionId;
    // 4. ZenFldRd off.
    resetSettingsOnStateReset();
    // 5. No open remote work area.
    s.workAreaTable.fill(nullptr);
    // 6. The thread's storage block: not given.
    if (state) resetStorageBlock(state->storageBlock);
    // 7. The table extension the driver strips from names is ".DBF": a
    //    constant of the driver (tableExtension), since nothing changes it.
    // 8. The last server text gets its room once; an existing text stays.
    if (s.lastServerText.capacity() < kServerTextMax) s.lastServerText.reserve(kServerTextMax);
}

// --- Procedures of the module ----------------------------------------------------

void ZENINI(plat::Frame&) {}

void ZENSYS_(plat::Frame&) {
    step(&ZENPREINIT);
    // The first successful login replaces the row-cache defaults by the
    // server's kind.
    setCacheDefaultsInit(&cacheDefaultsInit);
    if (flagResult(&ZENTRMMODE)) step(&RTAPPINIT_HOOK);
    plat::RDDREGISTER(kNtxDriverName, kFullTableDriver);
    plat::RDDREGISTER(kCdxDriverName, kFullTableDriver);
    step(&ZENINITIAL);
    if (!flagResult(&ZENNOALOG)) step(&ZENAUTOLOGIN);
}

void ZENSTOP_(plat::Frame&) {
    plat::Frame query;
    ZENEXITFUN(query);
    if (!query.result().asLogical()) return;
    exitSteps();
}

void ZENSTOP2(plat::Frame&) { exitSteps(); }

void TRMNIC(plat::Frame&) {}
void TRMNICHB(plat::Frame&) {}

void RTTICK2SEC(plat::Frame& frame) {
    if (!frame.arg(1).isNumber()) {
        plat::raisePlatformError(nullptr, plat::kGenCodeArgument, "Argument error", "RTTICK2SEC");
        return;
    }
    frame.ret(plat::Item::dbl(frame.arg(1).asDouble() / kTicksPerSecond));
}

void ORA_SELECT(plat::Frame& frame) { frame.ret(plat::Item::integer(plat::SELECT())); }

void DATESTUB(plat::Frame& frame) { frame.ret(plat::Item::date(plat::DATE())); }

void ZENNTX(plat::Frame&) {}

// --- Client functions the procedures call ------------------------------------------

void ZENPREINIT(plat::Frame&) {
    ZenThreadLocalStorageInitialize();
    initLibraryLock();
}

void ZENINITIAL(plat::Frame&) {
    LibraryLockGuard lock;
    clientStateReset();
}

void ZENTRMMODE(plat::Frame& frame) {
    LibraryLockGuard lock;
    frame.ret(plat::Item::logical(zenSettings().terminalMode.load()));
}

void ZENNOALOG(plat::Frame& frame) {
    LibraryLockGuard lock;
    frame.ret(plat::Item::logical(zenSettings().noAutoLogin.load()));
}

void ZENEXITFUN(plat::Frame& frame) {
    std::atomic<uint16_t>& flag = zenSettings().exitFun;
    uint16_t previous;
    if (frame.count() >= 1 && frame.arg(1).isLogical()) {
        previous = flag.exchange(frame.arg(1).asLogical() ? 1 : 0);
    } else {
        previous = flag.load();
    }
    frame.ret(plat::Item::logical(previous != 0));
}

void ZENCLTVMAJ(plat::Frame& frame) { answerVersion(frame, kClientVersionMajor); }
void ZENCLTVMIN(plat::Frame& frame) { answerVersion(frame, kClientVersionMinor); }
void ZENCLTVSUB(plat::Frame& frame) { answerVersion(frame, kClientVersionSub); }
void ZENCLTVBFX(plat::Frame& frame) { answerVersion(frame, kClientVersionFix); }
void ZENCLTVPTH(plat::Frame& frame) { answerVersion(frame, kClientVersionPatch); }

void ZENDISCONN(plat::Frame&) {
    LibraryLockGuard lock;
    disconnectClient();
}

void ZENCLEAN(plat::Frame&) {
    LibraryLockGuard lock;
    freeClientBuffers();
}

void RTAPPINIT_HOOK(plat::Frame&) {}
void RTAPPEND_HOOK(plat::Frame&) {}
void TRMNIC2(plat::Frame&) {}

void ZenTerm(plat::Frame&) {
    LibraryLockGuard lock;
    disconnectClient();
    freeClientBuffers();
}

// --- Modules -----------------------------------------------------------------------

const plat::Module& zeniniModule() {
    static const plat::Module module = [] {
        plat::Module m{"zenini",
                       {
                           {"ZENINI", &ZENINI, plat::kSymPublic | plat::kSymFirst},
                           {"ZENSYS$", &ZENSYS_, plat::kSymInit},
                           {"ZENSTOP$", &ZENSTOP_, plat::kSymExit},
                           {"ZENSTOP2", &ZENSTOP2, plat::kSymPublic},
                           {"TRMNIC", &TRMNIC, plat::kSymPublic},
                           {"TRMNICHB", &TRMNICHB, plat::kSymPublic},
                           {"RTTICK2SEC", &RTTICK2SEC, plat::kSymPublic},
                           {"ORA_SELECT", &ORA_SELECT, plat::kSymPublic},
                           {"DATESTUB", &DATESTUB, plat::kSymPublic},
                           {"ZENNTX", &ZENNTX, plat::kSymPublic},
                           {"ZENPREINIT", &ZENPREINIT, plat::kSymPublic},
                           {"ZENINITIAL", &ZENINITIAL, plat::kSymPublic},
                           {"ZENTRMMODE", &ZENTRMMODE, plat::kSymPublic},
                           {"ZENNOALOG", &ZENNOALOG, plat::kSymPublic},
                           {"ZENEXITFUN", &ZENEXITFUN, plat::kSymPublic},
                           {"ZENCLTVMAJ", &ZENCLTVMAJ, plat::kSymPublic},
                           {"ZENCLTVMIN", &ZENCLTVMIN, plat::kSymPublic},
                           {"ZENCLTVSUB", &ZENCLTVSUB, plat::kSymPublic},
                           {"ZENCLTVBFX", &ZENCLTVBFX, plat::kSymPublic},
                           {"ZENCLTVPTH", &ZENCLTVPTH, plat::kSymPublic},
                           {"ZENDISCONN", &ZENDISCONN, plat::kSymPublic},
                           {"ZENCLEAN", &ZENCLEAN, plat::kSymPublic},
                           {"_RTAPPINIT", &RTAPPINIT_HOOK, plat::kSymPublic},
                           {"_RTAPPEND", &RTAPPEND_HOOK, plat::kSymPublic},
                           {"TRMNIC2", &TRMNIC2, plat::kSymPublic},
                       }};
        // The automatic login's procedure and the login functions it calls
        // (ZENAUTOLOGIN among them).
        for (const plat::Symbol& sym : autoLoginSymbols()) m.symbols.push_back(sym);
        return m;
    }();
    return module;
}

std::vector<const plat::Module*> clientModules() {
    std::vector<const plat::Module*> modules{&dozazeruModule(), &zeniniModule()};
    for (const plat::Module* m : libraryModules()) modules.push_back(m);
    return modules;
}

} // namespace zen
