// The DALMERA_STAMP console program: one whole run of the platform with
// the program's modules in link order; the process ends with the exit
// code the run set last.
#include <string>
#include <vector>

#include "assign/dalmera_stamp.h"
#include "client/functions/zenini.h"
#include "platform/os/process.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
    // Before anything opens a file or a socket: none may become the
    // console the result line is printed on.
    plat::os::prepareStandardStreams();
    const std::vector<std::string> args(argv, argv + argc);
    // Link order: the program's own module first, so that its first
    // procedure is the main one; the platform puts its own module after it;
    // the table client's modules (its driver module DOZAZERU and its
    // start-up module zenini) come last.
    std::vector<const plat::Module*> modules{&dalmeraStampModule()};
    for (const plat::Module* m : zen::clientModules()) modules.push_back(m);
    return plat::Runtime::run(args, modules);
}
