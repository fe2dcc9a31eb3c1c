// korvel-desktop: the desktop shell that finds or starts the local POS server and shows it.
#include "gtk_window.hpp"
#include "posix_platform.hpp"
#include "shell.hpp"

int main() {
  using namespace korvel::desktop;
  // Before anything else: a session that ends while the shell starts must still stop the
  // server it started.
  const int stop_fd = posix::catch_stop_signals();
  posix::Instance instance;
  Platform platform = posix::make_platform(instance);
  platform.run_window = [&instance, stop_fd](const WindowPlan& plan, const WindowHooks& hooks) {
    return gtk::run_window(plan, hooks, instance.listen_fd, stop_fd);
  };
  return run_shell(platform);
}
