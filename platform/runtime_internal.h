// What the runtime shares with the platform's default error handler and no
// one else: the error log path of the current run and the note that an
// error reached the default handler while the run was ending.
#pragma once

#include <string>

namespace plat::detail {

// The file the default handler appends to in this run.
const std::string& errorLogPath();
// The default handler ran during the exit procedures or the closing of the
// work areas: the run ends at once with exit code 1.
void noteErrorWhileExiting();

} // namespace plat::detail
