// The error system: error objects and their messages, the one current error
// handler, launch(), and the deferred break and quit.
//
// State (process-wide, used from the thread that runs the platform):
//   handler       the current handler (a block, or NIL when none is set);
//   handlerDepth  how many launch() calls are running a handler right now;
//                 BREAK and QUIT record instead of throwing while it is > 0;
//   pending       nothing, a break (with its value) or a quit;
//   scriptDepth   how many script-level functions (ScriptCall) are running;
//                 only the outermost one throws what is pending.
// Invariant: a pending quit is never replaced by a break.
#include "platform/error.h"

#include <cctype>
#include <exception>
#include <string>

namespace plat {

namespace {

enum class Pending { None, Break, Quit };

struct ErrorState {
    Item handler;
    int handlerDepth = 0;
    Pending pending = Pending::None;
    Item breakValue;
    int scriptDepth = 0; // script-level functions running (ScriptCall)
};

ErrorState& state() {
    static ErrorState s;
    return s;
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void recordBreak(const Item& value) {
    ErrorState& s = state();
    if (s.pending != Pending::None) return; // a quit wins; the first break stays
    s.pending = Pending::Break;
    s.breakValue = value;
}

void recordQuit() {
    ErrorState& s = state();
    s.pending = Pending::Quit;
    s.breakValue = Item();
}

// Counts a running handler for BREAK and QUIT; undone on every exit.
class HandlerRun {
public:
    HandlerRun() { ++state().handlerDepth; }
    ~HandlerRun() { --state().handlerDepth; }
    HandlerRun(const HandlerRun&) = delete;
    HandlerRun& operator=(const HandlerRun&) = delete;
};

} // namespace

// ---- error objects ---------------------------------------------------------

Item ErrorObject::send(std::string_view message) const {
    const std::string m = upperAscii(message);
    if (m == "SUBSYSTEM") return Item::string(subsystem);
    if (m == "GENCODE") return Item::integer(genCode);
    if (m == "SUBCODE") return Item::integer(subCode);
    if (m == "SEVERITY") return Item::integer(severity);
    if (m == "DESCRIPTION") return Item::string(description);
    if (m == "OPERATION") return Item::string(operation);
    if (m == "FILENAME") return Item::string(fileName);
    if (m == "OSCODE") return Item::integer(osCode);
    if (m == "TRIES") return Item::integer(tries);
    if (m == "CANRETRY") return Item::logical(canRetry);
    if (m == "CANSUBSTITUTE") return Item::logical(canSubstitute);
    if (m == "CANDEFAULT") return Item::logical(canDefault);
    return Object::send(message);
}

ErrorPtr makeError() { return std::make_shared<ErrorObject>(); }

ErrorPtr errorOf(const Item& item) { return std::dynamic_pointer_cast<ErrorObject>(item.asObject()); }

// ---- the handler -----------------------------------------------------------

Item ERRORBLOCK() { return state().handler; }

Item ERRORBLOCK(const Item& newHandler) {
    ErrorState& s = state();
    Item previous = s.handler;
    // A block is installed; NIL too, so that a guard can put back "no
    // handler". Any other value is ignored.
    if (newHandler.isBlock() || newHandler.isNil()) s.handler = newHandler;
    return previous;
}

uint16_t launch(const ErrorPtr& error) {
    ErrorState& s = state();
    if (s.pending != Pending::None) return kActionBreak;
    const Item handler = s.handler; // the handler may replace itself while it runs
    if (!handler.isBlock()) return kActionDefault;

    Item arg = error ? Item::object(error) : Item();
    Item answer;
    {
        HandlerRun run;
        try {
            answer = handler.eval(std::span<Item>(&arg, 1));
        } catch (const BreakUnwind& b) {
            // Something inside the handler threw the unwind (a table function
            // after BREAK, say): it must not pass through our caller.
            recordBreak(b.value);
        } catch (const QuitUnwind&) {
            recordQuit();
        }
    }
    if (s.pending != Pending::None) return kActionBreak;
    if (answer.isLogical() && answer.asLogical() && error && error->canRetry) return kActionRetry;
    return kActionDefault;
}

// ---- break and quit --------------------------------------------------------

void BREAK(const Item& value) {
    if (state().handlerDepth > 0) {
        recordBreak(value);
        return;
    }
    throw BreakUnwind{value};
}

void QUIT() {
    if (state().handlerDepth > 0) {
        recordQuit();
        return;
    }
    throw QuitUnwind{};
}

bool breakPending() { return state().pending == Pending::Break; }
bool quitPending() { return state().pending == Pending::Quit; }

void throwIfPending() {
    ErrorState& s = state();
    switch (s.pending) {
    case Pending::None: return;
    case Pending::Quit:
        s.pending = Pending::None;
        throw QuitUnwind{};
    case Pending::Break: {
        Item value = std::move(s.breakValue);
        s.pending = Pending::None;
        s.breakValue = Item();
        throw BreakUnwind{std::move(value)};
    }
    }
}

ScriptCall::ScriptCall() : uncaught_(std::uncaught_exceptions()) { ++state().scriptDepth; }

ScriptCall::~ScriptCall() noexcept(false) {
    ErrorState& s = state();
    if (--s.scriptDepth > 0) return; // nested: the outer function throws
    s.scriptDepth = 0;
    if (std::uncaught_exceptions() == uncaught_) throwIfPending();
}

void clearPending() {
    ErrorState& s = state();
    s.pending = Pending::None;
    s.breakValue = Item();
}

void resetErrorSystem() {
    clearPending();
    state().handler = Item();
}

bool runSequence(const std::function<void()>& body, const std::function<void(const Item&)>& recover) {
    Item value;
    try {
        body();
        ErrorState& s = state();
        if (s.pending != Pending::Break) return false;
        // The body raised an error whose handler broke, and nothing between
        // it and here threw: the break ends the sequence now.
        value = std::move(s.breakValue);
        clearPending();
    } catch (const BreakUnwind& b) {
        value = b.value;
    }
    if (recover) recover(value);
    return true;
}

} // namespace plat
