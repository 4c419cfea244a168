// The message box and console presence on POSIX systems.
//
// There is no message box on a POSIX terminal: the title and text go to
// standard error as one line and the call returns at once, so a run
// without a user never waits.
//
// Console presence: the standard input counts as a console when
// descriptor 0 is open (a terminal, a pipe or /dev/null alike). This is
// the same test as on Windows, where a standard-input handle that is not
// the invalid-handle value counts as a console; programs that read from it
// then see end of input instead of waiting when nobody is there.
#include "platform/os/ui.h"
#include "platform/os/detail.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace plat::os {

void detail::systemMessageBox(std::string_view title, std::string_view text) {
    std::string line;
    line.reserve(title.size() + text.size() + 3);
    line.append(title);
    line.append(": ");
    line.append(text);
    line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(2, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return; // standard error is gone: nothing else to tell
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool stdinIsConsole() { return ::fcntl(0, F_GETFD) != -1; }

} // namespace plat::os
