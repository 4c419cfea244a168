// The DALMERA_STAMP console program: one whole run of the platform with
// the program's modules in link order; the process ends with the exit
// code the run set last.
#include <string>
#include <vector>

#include "assign/dalmera_stamp.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // Link order: the program's own module first, so that its first
    // procedure is the main one. The table client's modules (its driver
    // module and its start-up module) follow it here, last.
    const std::vector<const plat::Module*> modules{
        &dalmeraStampModule(),
    };
    return plat::Runtime::run(args, modules);
}
