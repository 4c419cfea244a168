// Error objects and the error system of the runtime platform.
//
// A failure anywhere (platform, table driver, client) becomes an
// ErrorObject handed to launch(), which calls the one current error handler
// (a block of one parameter installed with ERRORBLOCK) and answers the
// handler's action as a 16-bit number.
//
// Breaks and quits are deferred. A handler that calls BREAK(value) or QUIT
// while launch() runs it does not unwind through the caller of launch(): the
// client code that raised the error must still clean up and return its
// status. launch() records a pending break (or quit) and answers kActionBreak;
// while something is pending, further launches answer kActionBreak without
// calling any handler. The script-level function that called into the driver
// or client (DBSEEK, FIELDPUT, a native call, ...) throws the unwind when
// control returns to it (ScriptCall, below); a platform function that a
// driver or the client calls on the way leaves it pending. A protected
// sequence (runSequence) catches a break and hands its value to its
// recovery; a quit unwinds to Runtime::run, which still runs the exit
// procedures.
//
// Invariant: at most one of {pending break, pending quit} is recorded at a
// time; a pending quit wins over a later break.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/item.h"

namespace plat {

// The action answers of launch().
inline constexpr uint16_t kActionDefault = 0;
inline constexpr uint16_t kActionRetry = 1;
inline constexpr uint16_t kActionSubstitute = 2;
inline constexpr uint16_t kActionBreak = 65535;

// Severities.
inline constexpr uint16_t kSeverityWarning = 1;
inline constexpr uint16_t kSeverityError = 2;

// General codes of the platform used by the system.
inline constexpr uint16_t kGenCodeUnsupported = 30; // "Operation not supported"

class ErrorObject : public Object {
public:
    std::string subsystem;
    uint16_t genCode = 0;
    uint16_t subCode = 0;
    uint16_t severity = kSeverityError;
    std::string description;
    std::string operation;
    std::string fileName;
    uint16_t osCode = 0;
    uint16_t tries = 0;
    bool canRetry = false;
    bool canSubstitute = false;
    bool canDefault = false;

    std::string className() const override { return "ERROR"; }
    // Messages: SUBSYSTEM, GENCODE, SUBCODE, SEVERITY, DESCRIPTION,
    // OPERATION, FILENAME, OSCODE, TRIES, CANRETRY, CANSUBSTITUTE,
    // CANDEFAULT (case-insensitive).
    Item send(std::string_view message) const override;
};
using ErrorPtr = std::shared_ptr<ErrorObject>;

ErrorPtr makeError();

// The error object inside an Item, or null when the Item holds another value.
ErrorPtr errorOf(const Item& item);

// ERRORBLOCK: answers the current handler; with a block, installs it and
// answers the previous one. NIL is installed too (no handler: launch()
// answers kActionDefault), so a guard can put "none" back; any other value
// changes nothing. Outside Runtime::run no handler is installed.
Item ERRORBLOCK();
Item ERRORBLOCK(const Item& newHandler);

// Calls the current handler with the error. Answers kActionRetry only when
// the handler asked for a retry (returned .T.) and the error allows it,
// kActionBreak when a break or quit is (or was already) pending, else
// kActionDefault.
uint16_t launch(const ErrorPtr& error);

// Thrown to unwind a break to the nearest protected sequence.
struct BreakUnwind {
    Item value;
};
// Thrown to unwind a quit to Runtime::run.
struct QuitUnwind {};

// BREAK(value): inside a handler that launch() runs, records a pending break
// and returns; elsewhere throws BreakUnwind at once.
void BREAK(const Item& value = Item());
// QUIT: inside a handler run by launch(), records a pending quit and
// returns; elsewhere throws QuitUnwind at once. Sets no exit code.
void QUIT();

bool breakPending();
bool quitPending();
// Throws the pending quit or break (clearing it); does nothing otherwise.
// Every script-level function that called into a driver or the client calls
// this when control returns to it.
void throwIfPending();
// Forgets what is pending (the runtime uses it between runs).
void clearPending();

// RAII: marks one script-level function (a table function, RDDREGISTER, a
// native call by name) for as long as it runs. When the outermost one
// returns, it throws what is pending (throwIfPending). One that runs nested
// inside another, because a driver or the client calls a platform function
// (NETERR by name, a table function inside an expression) while it finishes
// a failed operation, leaves the break or quit pending for the outer one:
// the unwind never passes through driver or client code. Nothing is thrown
// while another exception is already unwinding through the function.
class ScriptCall {
public:
    ScriptCall();
    ~ScriptCall() noexcept(false);
    ScriptCall(const ScriptCall&) = delete;
    ScriptCall& operator=(const ScriptCall&) = delete;

private:
    int uncaught_;
};
// Forgets what is pending and removes the handler (NIL); the runtime calls
// it at the start and end of every run.
void resetErrorSystem();

// BEGIN SEQUENCE ... RECOVER USING value ... END: runs body; when a break
// unwinds out of it (or is left pending when it returns), runs recover with
// the break value and answers true. A quit passes through.
bool runSequence(const std::function<void()>& body,
                 const std::function<void(const Item&)>& recover);

// RAII: installs a handler for a scope and puts the previous one back on
// every exit from it.
class ErrorBlockGuard {
public:
    explicit ErrorBlockGuard(const Item& handler) : previous_(ERRORBLOCK(handler)) {}
    ~ErrorBlockGuard() { ERRORBLOCK(previous_); }
    ErrorBlockGuard(const ErrorBlockGuard&) = delete;
    ErrorBlockGuard& operator=(const ErrorBlockGuard&) = delete;

private:
    Item previous_;
};

} // namespace plat
