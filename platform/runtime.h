// Modules, procedures, the symbol table, native calls and one whole run.
//
// A program is a list of modules in link order; each module is a table of
// symbols (procedures and functions with one native signature). The first
// procedure marked kSymFirst in the first module is the main procedure.
// Runtime::run(argv, modules) does one whole run in-process:
//   1. registers every module's symbols (a later duplicate name does not
//      replace an earlier one), stores the command line, resets the
//      platform's state (work areas, drivers, settings, error handler,
//      exit code 0);
//   2. runs every kSymInit procedure, module by module in link order;
//   3. runs the main procedure with the command-line arguments;
//   4. runs every kSymExit procedure (also after a quit; a quit requested by
//      an exit procedure skips the ones that remain);
//   5. closes every open work area, calls each driver's exit operation;
//   6. answers the exit code set last (ERRORLEVEL), which main() returns.
// A break that no protected sequence catches ends steps 2 and 3 as a quit
// does. An error that reaches the default handler during step 4 or 5 ends
// the run at once with exit code 1 (the rest of steps 4 and 5 is skipped,
// as with a process that ends there).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/item.h"

namespace plat {

// The arguments and result of one call of a procedure or function.
//
// Invariant: count() is the number of arguments passed (an explicit NIL
// counts); arguments past count() read as NIL. A by-reference argument is
// held as a pointer to the caller's Item, and store() writes through it.
class Frame {
public:
    Frame() = default;
    explicit Frame(std::vector<Item> args);

    int count() const { return count_; }
    // 1-based, as the script language counts.
    const Item& arg(int position) const;
    bool isByRef(int position) const;
    // Stores into a by-reference argument; answers false when the argument
    // was passed by value (nothing is stored then).
    bool store(int position, const Item& value);

    void addArg(const Item& value);
    void addRef(Item* target);
    // The main procedure's frame: arguments by raw position, count set apart.
    // Every stored argument stays readable by position, also past count().
    void setCount(int count) { count_ = count; }
    // The main procedure's frame: a position with no stored argument reads
    // as an empty text instead of NIL.
    void setMissingAsEmptyText(bool on) { missingAsText_ = on; }

    void ret(const Item& value) { result_ = value; }
    const Item& result() const { return result_; }

private:
    std::vector<Item> values_;
    std::vector<Item*> refs_; // parallel to values_; null for a by-value argument
    int count_ = 0;
    bool missingAsText_ = false;
    Item result_;
};

using NativeFn = void (*)(Frame& frame);

enum SymbolFlags : unsigned {
    kSymPublic = 1u << 0,
    kSymFirst = 1u << 1, // a module's first procedure (the main one in the first module)
    kSymInit = 1u << 2,  // start-up procedure
    kSymExit = 1u << 3,  // exit procedure
};

struct Symbol {
    const char* name;
    NativeFn fn;
    unsigned flags;
};

struct Module {
    const char* name;
    std::vector<Symbol> symbols;
};

// Looks a function up by name (ASCII case-insensitive, all characters
// significant); null when unknown.
NativeFn findSymbol(std::string_view name);
// Registers one more symbol at run time (tests and drivers use it). As for
// modules, a name already known keeps its first function. Runtime::run
// empties the table when it starts, so symbols a run needs belong in its
// modules (or are registered by one of its procedures).
void registerSymbol(const Symbol& symbol);

// Calls a function by name with the frame; answers false when no such
// function exists. Throws a pending break or quit when the call returns,
// unless it was made inside another script-level function (a driver or the
// client calling NETERR by name): that one throws it (ScriptCall).
bool callFunction(std::string_view name, Frame& frame);

// The exit code of the process; set last wins. ERRORLEVEL() answers the
// current one, ERRORLEVEL(n) sets it and answers the previous one.
int ERRORLEVEL();
int ERRORLEVEL(int code);

// The command line, as stored by Runtime::run: every argument after the
// program name. PCOUNT() of the main procedure counts the arguments that do
// not begin with "//"; commandArg(n) reads by raw position over all of them
// (switches included); a missing position is an empty text.
const std::vector<std::string>& commandLine();
int commandArgCount();
std::string commandArg(int position);

// Injectable clock for DATE()/TIME() and tests: answers local broken-down
// time. The default reads the system clock (honouring TZ).
struct LocalTime {
    int year, month, day, hour, minute, second;
};
using ClockFn = std::function<LocalTime()>;

struct RunOptions {
    ClockFn clock;                     // null: the system clock
    bool consolePresentOverride = false;
    bool consolePresent = false;       // used when consolePresentOverride
    std::string errorLogPath;          // empty: kErrorLogName in the current directory
};

class Runtime {
public:
    // argv[0] is the program name. Answers the exit code. The platform's own
    // module (the native function NETERR) is registered right after the
    // first module, as it is linked after the program's module.
    static int run(const std::vector<std::string>& argv, const std::vector<const Module*>& modules,
                   const RunOptions& options = {});
    // True between the start of step 4 (exit procedures) and the end of a run.
    static bool exiting();
};

// The local time: the run's injected clock, else the system clock.
LocalTime localNow();

// The platform's default error handler, a block of one parameter, which
// Runtime::run installs before the start-up procedures. For the error it
// receives it:
//   1. shows it on the console: a new line, then
//      "Error <SUBSYSTEM>/<SUBCODE>  <DESCRIPTION>: <OPERATION>" (": ..."
//      only when the operation is not empty); with a console present it then
//      offers its one choice on a new line, "Quit (press Enter)", and reads
//      one line of input as the answer (any answer, and the end of input, is
//      the quit answer);
//   2. appends one entry to the error log file (below); a failing open or
//      write is ignored;
//   3. sets the exit code 1 (ERRORLEVEL) and quits (QUIT, deferred while
//      launch() runs it). Raised during the exit procedures or the closing
//      of the work areas, the error ends the run at once with exit code 1.
//
// The error log file, kErrorLogName in the current directory unless
// RunOptions::errorLogPath names another, gains one line per error, ended by
// CR LF:
//   YYYYMMDD HH:MM:SS|SUBSYSTEM=[..]|GENCODE=n|SUBCODE=n|SEVERITY=n|
//   DESCRIPTION=[..]|OPERATION=[..]|FILENAME=[..]|OSCODE=n|TRIES=n
// (one line; texts stand in brackets with any CR or LF turned into a blank,
// numbers in decimal). A value that is not an error object is logged as
// "YYYYMMDD HH:MM:SS|VALUE TYPE=<type code>".
Item defaultErrorHandler();
inline constexpr const char* kErrorLogName = "error.log";

} // namespace plat
