// The server's log as text lines on a C stream (the program's standard
// error). Sessions log from their own threads at once: each line goes out
// whole, prefix, text and newline together in one write, so that no line
// is cut into by another and a reader of a pipe gets whole lines.
#pragma once

#include <cstdio>
#include <string_view>

namespace devsrv {

// Writes prefix, line and a newline to out in one call, and flushes it.
void writeLogLine(std::FILE* out, std::string_view prefix, std::string_view line);

} // namespace devsrv
