// The message box: the real one on Windows; on POSIX a line on standard
// error, never blocking. Console presence of the standard input.
#pragma once

#include <string_view>

namespace plat::os {

// Shows a modal message box without an owner window, with an OK button and
// the warning icon, and returns when the user has closed it (Windows). On
// POSIX it writes "title: text" as one line on standard error and returns
// at once.
void messageBox(std::string_view title, std::string_view text);

// Tests replace the message box so that nothing waits for a user: while a
// hook is set, messageBox only calls it. Answers the previous hook; null
// restores the real box. Not synchronised: set it before starting threads.
using MessageBoxHook = void (*)(std::string_view title, std::string_view text);
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

// Whether the standard input counts as a console. Windows: the
// standard-input handle is not the invalid-handle value (a null handle
// counts as a console). POSIX: the same test on descriptor 0, which counts
// as a console while it is open (a terminal, a pipe or /dev/null alike).
bool stdinIsConsole();

} // namespace plat::os
