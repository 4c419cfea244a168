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
// An error that reaches the default handler during step 4 or 5 ends the run
// at once with exit code 1.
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
    void setCount(int count) { count_ = count; }

    void ret(const Item& value) { result_ = value; }
    const Item& result() const { return result_; }

private:
    std::vector<Item> values_;
    std::vector<Item*> refs_;
    int count_ = 0;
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
// Registers one more symbol at run time (tests and drivers use it).
void registerSymbol(const Symbol& symbol);

// Calls a function by name with the frame; answers false when no such
// function exists. Throws a pending break or quit when the call returns.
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
};

class Runtime {
public:
    // argv[0] is the program name. Answers the exit code.
    static int run(const std::vector<std::string>& argv, const std::vector<const Module*>& modules,
                   const RunOptions& options = {});
    // True between the start of step 4 (exit procedures) and the end of a run.
    static bool exiting();
};

LocalTime localNow();

} // namespace plat
