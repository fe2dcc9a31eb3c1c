// The Linux side of the shell's platform: single-instance lock and activation socket, TCP probe,
// processes, folders. Window and web view live in gtk_window.hpp.
#pragma once

#include "shell.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::desktop::posix {

// Where the lock file and the activation socket live: XDG_RUNTIME_DIR, else korvel under the
// user's cache folder (XDG_CACHE_HOME or ~/.cache), created owner-only.
std::optional<std::filesystem::path> runtime_folder();

// The single-instance lock and, for a first instance, the socket on which later starts ask it
// to raise its window. Both are held for the life of the process.
struct Instance {
  InstanceState state = InstanceState::unguarded;
  int lock_fd = -1;
  int listen_fd = -1;  // -1 when the socket could not be set up
};

// Takes the lock in `folder` (flock on "korvel-desktop.lock"). The first instance also listens on
// "korvel-desktop.sock" there. Without a folder, or when the lock file cannot be opened, the
// result is `unguarded`.
Instance acquire_instance(const std::optional<std::filesystem::path>& folder);

// A later start: tells the running shell to raise its window. Gives up quietly (within about a
// second) when nobody listens.
void signal_running_shell(const std::optional<std::filesystem::path>& folder);

// Accepts and drops every pending activation on `listen_fd`; true when there was one.
bool take_activations(int listen_fd);

bool tcp_connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout);

std::optional<std::filesystem::path> own_executable();

// fork and exec with an argument vector; the environment is the shell's with `env` set on top.
// The child gets SIGTERM when the calling thread ends (call it from the main thread), so it
// never outlives a shell that was killed. nullopt when the program could not be started.
std::optional<Child> start_process(const std::filesystem::path& program,
                                   const std::vector<std::pair<std::string, std::string>>& env);

// Starts argv[0] (looked up on PATH when it has no slash) and reaps it in the background.
bool launch_detached(const std::vector<std::string>& argv);

// SIGTERM, up to 5 s for the process to end, then SIGKILL; always waits for it.
void stop_process(Child child);
// Waits for the child to end (true), or until a stop signal arrives (false).
bool wait_process(Child child);

// Catches SIGTERM, SIGINT and SIGHUP for the life of the process: each one marks a stop
// (stop_requested) and makes the returned descriptor readable, so that a main loop can watch
// it. Returns -1 when the signals could not be caught. Call once, before any thread starts.
int catch_stop_signals();
bool stop_requested();
// Sleeps for `d`, returning early once a stop signal has arrived.
void sleep_unless_stopped(std::chrono::milliseconds d);

// Creates the missing folders of `path` with mode 0700 and sets the last one to 0700.
void make_private_dir(const std::filesystem::path& path);

// The XDG Downloads folder, else ~/Downloads.
std::optional<std::filesystem::path> downloads_dir();

// Asks the file manager to show the file (org.freedesktop.FileManager1), else opens its folder
// with xdg-open. Needs a running GLib main loop for the asynchronous bus call.
void show_in_file_manager(const std::filesystem::path& path);

// Every member except run_window.
Platform make_platform(Instance& instance);

}  // namespace korvel::desktop::posix
