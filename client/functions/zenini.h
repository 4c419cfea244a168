// The client's start-up module `zenini`: what makes the client ready before
// the program's main procedure runs, and what ends its work when the
// program ends.
//
// Start-up (ZENSYS$, the module's one start-up procedure), in this order:
//   1. ZENPREINIT: the per-thread storage, then the library lock; the hook
//      that sets the row-cache defaults by the server kind at the end of
//      the first successful login is registered with the session;
//   2. _RTAPPINIT when the terminal mode is on (never: nothing sets it);
//   3. RDDREGISTER("ZENNTX", 1), then RDDREGISTER("ZENCDX", 1);
//   4. ZENINITIAL: the client state reset, under the library lock;
//   5. ZENAUTOLOGIN unless the no-automatic-login flag is on (never). Its
//      first login attempt starts the timer thread, which keeps running when
//      that login fails.
// Exit (ZENSTOP$, the module's one exit procedure): nothing at all when the
// exit flag is off (ZENEXITFUN(.F.)); otherwise ZENDISCONN (the remote work
// areas still open are closed through the platform, then logout, socket
// closed, timer stopped, socket layer released), _RTAPPEND when the terminal
// mode is on, and ZENCLEAN (the client's buffers released).
//
// Each step is a native function called the way a script calls it: when the
// step returns with a break or quit pending (an error that reached the
// default handler), the procedure unwinds there and the steps after it do
// not run, so an error while disconnecting at exit ends the run at once.
//
// The script names ZENSYS$, ZENSTOP$, _RTAPPINIT and _RTAPPEND are not
// usable C++ identifiers: their functions here are ZENSYS_, ZENSTOP_,
// RTAPPINIT_HOOK and RTAPPEND_HOOK; the symbol table carries the script
// names.
#pragma once

#include <cstdint>
#include <vector>

#include "client/session/client_version.h"
#include "platform/runtime.h"

namespace zen {

// --- Procedures of the module ----------------------------------------------------

void ZENINI(plat::Frame& frame);       // nothing; the module's first procedure
void ZENSYS_(plat::Frame& frame);      // ZENSYS$: the start-up steps (arguments ignored)
void ZENSTOP_(plat::Frame& frame);     // ZENSTOP$: the exit steps, unless the exit flag is off
void ZENSTOP2(plat::Frame& frame);     // the exit steps without the exit-flag test
void TRMNIC(plat::Frame& frame);       // nothing
void TRMNICHB(plat::Frame& frame);     // nothing
void RTTICK2SEC(plat::Frame& frame);   // clock ticks (18.2 a second) to seconds
void ORA_SELECT(plat::Frame& frame);   // the current work-area number
void DATESTUB(plat::Frame& frame);     // today's date
void ZENNTX(plat::Frame& frame);       // nothing; names the client into a program

// --- Client functions the procedures call ------------------------------------------

// ZenThreadLocalStorageInitialize, then initLibraryLock. Takes no lock (it
// prepares it).
void ZENPREINIT(plat::Frame& frame);
// The client state reset (clientStateReset) under the library lock.
void ZENINITIAL(plat::Frame& frame);
// Logical: the terminal-mode flag / the no-automatic-login flag (both off).
void ZENTRMMODE(plat::Frame& frame);
void ZENNOALOG(plat::Frame& frame);
// ZENEXITFUN([lOn]) -> the exit flag as it was before the call. A first
// argument that is a logical sets the flag; anything else is ignored.
// Takes no lock.
void ZENEXITFUN(plat::Frame& frame);
// The version numbers: 5, 2, 0, 0 and the patch letter's code, 32.
void ZENCLTVMAJ(plat::Frame& frame);
void ZENCLTVMIN(plat::Frame& frame);
void ZENCLTVSUB(plat::Frame& frame);
void ZENCLTVBFX(plat::Frame& frame);
void ZENCLTVPTH(plat::Frame& frame);
// disconnectClient / freeClientBuffers under the library lock.
void ZENDISCONN(plat::Frame& frame);
void ZENCLEAN(plat::Frame& frame);
// Empty hooks: terminal-mode start and end (script names _RTAPPINIT and
// _RTAPPEND), and one more. No lock.
void RTAPPINIT_HOOK(plat::Frame& frame);
void RTAPPEND_HOOK(plat::Frame& frame);
void TRMNIC2(plat::Frame& frame);

// Not in the module's symbol table: disconnectClient and freeClientBuffers
// under one hold of the library lock.
void ZenTerm(plat::Frame& frame);

// --- Internal operations -----------------------------------------------------------

// The client state reset, in this order: the calling thread's record
// obtained; the communication buffers none; sessionId -1; ZenFldRd 0; every
// entry of workAreaTable empty; the thread's storage block "not given"; the
// last server text given room for its 250 characters (an existing text
// stays). The caller holds the library lock.
void clientStateReset();

// The module `zenini`, and the client's modules in link order for a
// program: the driver module DOZAZERU, then zenini. A program lists them
// after its own module.
const plat::Module& zeniniModule();
std::vector<const plat::Module*> clientModules();

} // namespace zen
