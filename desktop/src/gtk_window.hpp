// The shell's window: a GTK 3 top-level window filled by a WebKitGTK web view.
#pragma once

#include "shell.hpp"

namespace korvel::desktop::gtk {

// Creates the window and web view from `plan`, runs the GTK main loop until the window closes
// and calls `hooks` on the main thread as the page acts. `activation_fd` (or -1) is a listening
// socket: each connection on it restores and raises the window. `stop_fd` (or -1) becomes
// readable when the shell is asked to end: the window then closes as if the user closed it.
WindowResult run_window(const WindowPlan& plan, const WindowHooks& hooks, int activation_fd,
                        int stop_fd = -1);

}  // namespace korvel::desktop::gtk
