// The message box and console presence on Windows.
//
// messageBox is the real modal box (MessageBoxA without an owner window,
// OK button, warning icon); it returns when the user has closed it.
// Console presence follows the standard-input handle: every value other
// than the invalid-handle value counts as a console, a null handle
// included.
#include "platform/os/ui.h"
#include "platform/os/detail.h"

#include <string>

#include <windows.h>

namespace plat::os {

void detail::systemMessageBox(std::string_view title, std::string_view text) {
    std::string t(title), m(text);
    ::MessageBoxA(nullptr, m.c_str(), t.c_str(), MB_OK | MB_ICONWARNING);
}

bool stdinIsConsole() { return ::GetStdHandle(STD_INPUT_HANDLE) != INVALID_HANDLE_VALUE; }

} // namespace plat::os
