// The desktop shell's own logic: single instance, finding or starting the local server, the
// window's first content and title, and what happens to links, downloads and the started
// server. Everything the operating system does is reached through `Platform`, so this code runs
// unchanged under the GTK layer and under the fakes of the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::desktop {

inline constexpr std::string_view kVersion = "0.3.0";
inline constexpr std::string_view kServerHost = "127.0.0.1";
inline constexpr std::uint16_t kServerPort = 47820;
inline constexpr std::string_view kServerUrl = "http://127.0.0.1:47820/";
inline constexpr std::string_view kServerExecutable = "korvel-pos";
inline constexpr std::string_view kClientVersionVar = "KORVEL_CLIENT_VERSION";
inline constexpr std::chrono::milliseconds kProbeTimeout{250};
inline constexpr std::chrono::milliseconds kProbeInterval{150};
inline constexpr std::chrono::milliseconds kWaitLimit{20000};
inline constexpr int kWindowWidth = 1360;
inline constexpr int kWindowHeight = 840;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 620;

// A server process this shell started; `id` is the platform's process id.
struct Child {
  long id = -1;
};

enum class InstanceState {
  first,      // this process holds the single-instance lock
  second,     // another shell holds it
  unguarded,  // the lock could not be set up: run as a first instance without protection
};

// What the shell asks of the window layer. Handed to `Platform::run_window`.
struct WindowPlan {
  std::string title;                // title at creation
  std::optional<std::string> url;   // first content: this URL ...
  std::string html;                 // ... or, without one, this document from memory
  std::filesystem::path data_dir;   // the web view's own storage (cookies, cache)
  std::string document_script;      // run at the start of every main-frame document
};

// Callbacks the window layer calls on the main thread as the page acts.
struct WindowHooks {
  // New document title -> window title.
  std::function<std::string(std::string_view page_title)> title_for;
  // A text the page posted through window.ipc; true when it asks for the developer tools.
  std::function<bool(std::string_view message)> wants_devtools;
  // The page asked for a new window at this URL; the web view opens none itself.
  std::function<void(const std::string& url)> open_new_window;
  // Where a download with this suggested file name goes; nullopt keeps the web view's choice.
  std::function<std::optional<std::filesystem::path>(std::string_view suggested)> download_target;
  // A download finished successfully at this path.
  std::function<void(const std::filesystem::path& path)> download_finished;
  // The window is closing, or the shell was asked to stop; runs before the loop ends.
  std::function<void()> closing;
};

enum class WindowEnd {
  closed,          // the user closed the window
  window_failed,   // no window could be created at all
  webview_failed,  // the window existed but no web view could be created in it; already gone
};

struct WindowResult {
  WindowEnd end = WindowEnd::closed;
  std::string error;  // description for the two failures
};

// The operating system as the shell uses it. Every member must be set.
struct Platform {
  // Takes the single-instance lock for the life of the process.
  std::function<InstanceState()> acquire_instance;
  // Asks the running shell to restore and raise its window; silent when there is none.
  std::function<void()> activate_running_shell;
  // One TCP connection attempt; closed at once, nothing sent.
  std::function<bool(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout)>
      tcp_connect;
  // Full path of the running executable, when it can be determined.
  std::function<std::optional<std::filesystem::path>()> own_executable;
  std::function<bool(const std::filesystem::path&)> exists;
  // Starts `program` with no arguments and the shell's environment with `env` set on top.
  std::function<std::optional<Child>(const std::filesystem::path& program,
                                     const std::vector<std::pair<std::string, std::string>>& env)>
      start_process;
  // Starts a helper program (argv[0] is the program), not waited for. False when it did not start.
  std::function<bool(const std::vector<std::string>& argv)> launch_detached;
  // Terminates the child and waits for it to end.
  std::function<void(Child)> stop_process;
  // Waits for the child to end on its own: true when it has, false when a stop was asked for
  // first (see stop_requested).
  std::function<bool(Child)> wait_process;
  // True once the shell was asked to end from outside (a terminating signal: the session
  // ends, a service manager stops it). The shell then closes as if its window was closed.
  std::function<bool()> stop_requested;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Returns early when a stop is asked for.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::optional<std::string>(std::string_view name)> getenv;
  // Creates the folder and its missing parents, owner-only; failures are ignored.
  std::function<void(const std::filesystem::path&)> make_private_dir;
  // Creates the folder and its missing parents with the usual rights; failures are ignored.
  std::function<void(const std::filesystem::path&)> make_dir;
  // The user's Downloads folder, when one can be named.
  std::function<std::optional<std::filesystem::path>()> downloads_dir;
  // Shows a finished download in the file manager; failures are ignored.
  std::function<void(const std::filesystem::path&)> show_in_file_manager;
  std::function<void(std::string_view line)> print_error;
  std::function<WindowResult(const WindowPlan&, const WindowHooks&)> run_window;
};

// Trims Unicode white space at both ends of a UTF-8 text.
std::string trim_unicode(std::string_view text);

// "Korvel v0.3.0" for a blank page title, else "Korvel [title] v0.3.0".
std::string window_title(std::string_view page_title);

// True for http and https URLs with something after the scheme: the only URLs that leave the
// web view.
bool is_web_url(std::string_view url);

// The web view's storage: LOCALAPPDATA/Korvel/WebView2 when that variable is set, else
// Korvel/WebView2 under XDG_DATA_HOME, else under ~/.local/share; nullopt without any of them.
std::optional<std::filesystem::path> user_data_folder(const Platform& p);

// Browsers that can show a page as an app window, in the order they are tried.
const std::vector<std::filesystem::path>& app_browsers();

// Opens an http(s) URL in a browser app window, else in the default browser; any other URL is
// ignored.
void open_in_browser(const Platform& p, const std::string& url);

// The file name a download is saved under in `folder`: the last component of the suggested name,
// numbered " (1)", " (2)", ... before the extension when a file of that name exists. nullopt when
// the suggestion has no usable file name.
std::optional<std::filesystem::path> download_path(const Platform& p,
                                                   const std::filesystem::path& folder,
                                                   std::string_view suggested);

bool server_reachable(const Platform& p);

// Starts korvel-pos from the shell's own folder; nullopt when it is missing or does not start.
std::optional<Child> start_server(const Platform& p);

// Probes every 150 ms until the server answers (true) or 20 s have passed, or a stop is asked
// for (false).
bool wait_for_server(const Platform& p);

// The whole life of the shell; returns the process exit code.
int run_shell(const Platform& p);

}  // namespace korvel::desktop
