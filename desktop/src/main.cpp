// korvel-desktop: the desktop shell that finds or starts the local POS server and shows it.
#include "gtk_window.hpp"
#include "posix_platform.hpp"
#include "shell.hpp"

int main() {
  using namespace korvel::desktop;
  posix::Instance instance;
  Platform platform = posix::make_platform(instance);
  platform.run_window = [&instance](const WindowPlan& plan, const WindowHooks& hooks) {
    return gtk::run_window(plan, hooks, instance.listen_fd);
  };
  return run_shell(platform);
}
