// The server's log lines (see log_line.h).
#include "devserver/log_line.h"

#include <string>

namespace devsrv {

void writeLogLine(std::FILE* out, std::string_view prefix, std::string_view line) {
    std::string whole;
    whole.reserve(prefix.size() + line.size() + 1);
    whole.append(prefix).append(line).push_back('\n');
    // One call: the stream's lock keeps the threads' lines apart, and an
    // unbuffered stream hands the whole line to the system at once.
    std::fwrite(whole.data(), 1, whole.size(), out);
    std::fflush(out);
}

} // namespace devsrv
