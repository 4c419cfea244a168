// Frames, the symbol table, the exit code, the command line, the clock and
// one whole run (Runtime::run): registration, start-up procedures, the main
// procedure, exit procedures, closing of work areas and drivers.
//
// All of it is process-wide state of the thread that runs the platform; a
// run resets it when it starts, so one process (a test) can do many runs.
#include "platform/runtime.h"

#include <string>

#include "platform/console.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/os/clock.h"
#include "platform/rdd.h"
#include "platform/runtime_internal.h"
#include "platform/settings.h"
#include "platform/symbol_table.h"

namespace plat {

// ---- frames ----------------------------------------------------------------

namespace {

const Item& nilItem() {
    static const Item kNil;
    return kNil;
}

const Item& emptyTextItem() {
    static const Item kEmpty = Item::string(std::string());
    return kEmpty;
}

} // namespace

Frame::Frame(std::vector<Item> args)
    : values_(std::move(args)), refs_(values_.size(), nullptr), count_(static_cast<int>(values_.size())) {}

const Item& Frame::arg(int position) const {
    if (position >= 1 && static_cast<size_t>(position) <= values_.size()) {
        const size_t i = static_cast<size_t>(position) - 1;
        return refs_[i] ? *refs_[i] : values_[i];
    }
    return missingAsText_ ? emptyTextItem() : nilItem();
}

bool Frame::isByRef(int position) const {
    return position >= 1 && static_cast<size_t>(position) <= refs_.size() &&
           refs_[static_cast<size_t>(position) - 1] != nullptr;
}

bool Frame::store(int position, const Item& value) {
    if (!isByRef(position)) return false;
    *refs_[static_cast<size_t>(position) - 1] = value;
    return true;
}

void Frame::addArg(const Item& value) {
    values_.push_back(value);
    refs_.push_back(nullptr);
    count_ = static_cast<int>(values_.size());
}

void Frame::addRef(Item* target) {
    values_.emplace_back();
    refs_.push_back(target);
    count_ = static_cast<int>(values_.size());
}

// ---- run state -------------------------------------------------------------

namespace {

struct RunState {
    SymbolTable<NativeFn> symbols;
    int errorLevel = 0;
    std::vector<std::string> commandLine;
    ClockFn clock;
    std::string errorLogPath = kErrorLogName;
    bool exiting = false;
    bool errorWhileExiting = false;
};

RunState& runState() {
    static RunState s;
    return s;
}

// Answers whether the name was new (and is now registered).
bool addSymbol(const Symbol& symbol) {
    if (!symbol.name || !symbol.fn) return false;
    return runState().symbols.add(symbol.name, symbol.fn);
}

// The platform's own module, linked after the program's module.
const Module& platformModule() {
    static const Module kModule{"PLATFORM", {{"NETERR", &netErrNative, kSymPublic}}};
    return kModule;
}

// Calls one procedure as a script-level call: a pending break or quit is
// thrown when it returns.
void callProcedure(NativeFn fn, Frame& frame) {
    fn(frame);
    throwIfPending();
}

} // namespace

namespace detail {

const std::string& errorLogPath() { return runState().errorLogPath; }

void noteErrorWhileExiting() {
    RunState& s = runState();
    if (s.exiting) s.errorWhileExiting = true;
}

} // namespace detail

// ---- symbols ---------------------------------------------------------------

NativeFn findSymbol(std::string_view name) {
    return runState().symbols.find(name);
}

void registerSymbol(const Symbol& symbol) { addSymbol(symbol); }

bool callFunction(std::string_view name, Frame& frame) {
    const NativeFn fn = findSymbol(name);
    if (!fn) return false;
    // A native call is a script-level function: it throws what is pending
    // when it returns, unless a driver or the client made it (NETERR by name
    // after a failed open), which leaves that to the outer function.
    const ScriptCall call;
    fn(frame);
    return true;
}

// ---- exit code, command line, clock ----------------------------------------

int ERRORLEVEL() { return runState().errorLevel; }

int ERRORLEVEL(int code) {
    RunState& s = runState();
    const int previous = s.errorLevel;
    s.errorLevel = code;
    return previous;
}

const std::vector<std::string>& commandLine() { return runState().commandLine; }

int commandArgCount() {
    int count = 0;
    for (const std::string& a : runState().commandLine) {
        if (a.compare(0, 2, "//") != 0) ++count;
    }
    return count;
}

std::string commandArg(int position) {
    const std::vector<std::string>& args = runState().commandLine;
    if (position < 1 || static_cast<size_t>(position) > args.size()) return std::string();
    return args[static_cast<size_t>(position) - 1];
}

LocalTime localNow() {
    const RunState& s = runState();
    if (s.clock) return s.clock();
    const os::CivilTime t = os::localTimeNow();
    return LocalTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// ---- one run ---------------------------------------------------------------

bool Runtime::exiting() { return runState().exiting; }

int Runtime::run(const std::vector<std::string>& argv, const std::vector<const Module*>& modules,
                 const RunOptions& options) {
    RunState& s = runState();

    // 1. Reset, store the command line, register the modules.
    resetErrorSystem();
    resetSettings();
    resetWorkAreas();
    s.symbols.clear();
    s.errorLevel = 0;
    s.exiting = false;
    s.errorWhileExiting = false;
    s.clock = options.clock;
    s.errorLogPath = options.errorLogPath.empty() ? std::string(kErrorLogName) : options.errorLogPath;
    s.commandLine.assign(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
    setConsolePresenceOverride(options.consolePresentOverride ? std::optional<bool>(options.consolePresent)
                                                              : std::nullopt);

    std::vector<const Module*> linkOrder;
    for (size_t i = 0; i < modules.size(); ++i) {
        if (modules[i]) linkOrder.push_back(modules[i]);
        if (i == 0) linkOrder.push_back(&platformModule());
    }
    if (modules.empty()) linkOrder.push_back(&platformModule());
    size_t symbolCount = 0;
    for (const Module* m : linkOrder) symbolCount += m->symbols.size();
    // Room for every name of the run at once (names are short).
    s.symbols.reserve(symbolCount, symbolCount * 24);

    NativeFn mainProc = nullptr;
    std::vector<NativeFn> initProcs;
    std::vector<NativeFn> exitProcs;
    for (size_t m = 0; m < linkOrder.size(); ++m) {
        for (const Symbol& sym : linkOrder[m]->symbols) {
            if (!addSymbol(sym)) continue; // a later duplicate does not replace an earlier one
            if ((sym.flags & kSymInit) != 0) initProcs.push_back(sym.fn);
            if ((sym.flags & kSymExit) != 0) exitProcs.push_back(sym.fn);
            if (m == 0 && !mainProc && (sym.flags & kSymFirst) != 0) mainProc = sym.fn;
        }
    }

    ERRORBLOCK(defaultErrorHandler());

    // The arguments: all of them by raw position, PCOUNT without switches.
    Frame args;
    for (const std::string& a : s.commandLine) args.addArg(Item::string(a));
    args.setCount(commandArgCount());
    args.setMissingAsEmptyText(true);

    // 2. and 3. Start-up procedures, then the main procedure. A quit (or a
    // break that no sequence caught) ends them.
    try {
        for (NativeFn fn : initProcs) {
            Frame f = args;
            callProcedure(fn, f);
        }
        if (mainProc) {
            Frame f = args;
            callProcedure(mainProc, f);
        }
    } catch (const QuitUnwind&) {
    } catch (const BreakUnwind&) {
    }
    clearPending();

    // 4. Exit procedures, also after a quit; a quit skips the remaining ones.
    s.exiting = true;
    for (NativeFn fn : exitProcs) {
        if (s.errorWhileExiting) break;
        try {
            Frame f;
            callProcedure(fn, f);
        } catch (const QuitUnwind&) {
            break;
        } catch (const BreakUnwind&) {
            break;
        }
    }
    clearPending();

    // 5. Every open work area closed, each driver's exit operation. An error
    // during the exit procedures ended the run already.
    if (!s.errorWhileExiting) {
        try {
            closeAllAreasAndDrivers();
        } catch (const QuitUnwind&) {
        } catch (const BreakUnwind&) {
        }
    }

    // 6. The exit code set last; 1 when the run ended on an error at exit.
    // Areas left open by a run that ended on an error at exit stay until the
    // next run's reset, as they would stay with a process that ends at once.
    const int code = s.errorWhileExiting ? 1 : s.errorLevel;
    resetErrorSystem();
    setConsolePresenceOverride(std::nullopt);
    s.exiting = false;
    s.clock = nullptr;
    return code;
}

} // namespace plat
