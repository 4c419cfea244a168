// The message box's test hook, shared by both builds.
#include "platform/os/detail.h"
#include "platform/os/ui.h"

namespace plat::os {

namespace {
MessageBoxHook g_hook = nullptr;
}

MessageBoxHook setMessageBoxHook(MessageBoxHook hook) {
    MessageBoxHook previous = g_hook;
    g_hook = hook;
    return previous;
}

void messageBox(std::string_view title, std::string_view text) {
    if (g_hook) {
        g_hook(title, text);
        return;
    }
    detail::systemMessageBox(title, text);
}

} // namespace plat::os
