/*
 * Implements the shell's system layer on Linux and packs it into a Platform record of callables. A
 * file lock decides which shell is first; that one listens on a Unix socket beside the lock, and
 * later shells connect to it to have its window raised. The server runs as a child tied to the
 * shell's life and is waited for or stopped by pid. Stop signals become a flag and a byte on a
 * pipe, watched by the waits here and by the window's loop. catch_stop_signals has to run first,
 * or those waits are not cut short.
 */
#include "posix_platform.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

extern char** environ;

namespace korvel::desktop::posix {
namespace {

constexpr const char* kLockName = "korvel-desktop.lock";
constexpr const char* kSocketName = "korvel-desktop.sock";

std::optional<std::string> env_value(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  // A variable that is set but empty counts as unset, so callers move on to their fallback.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_value("HOME")) return std::filesystem::path(*home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // The path has to fit together with its terminator. With Linux's 108-byte sun_path, 107
  // characters pass and 108 are refused rather than cut to a different name.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Returns the pid once the child is reaped, 0 under WNOHANG while it still runs, and -1 when there
// is no such child to wait for. The exit status is dropped.
int wait_pid(pid_t pid, int options) {
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, options);
    if (r == -1 && errno == EINTR) continue;
    return r;
  }
}

// Children start with default handling of these and an empty mask, whatever GTK set up here.
constexpr int kDefaultedSignals[] = {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : kDefaultedSignals) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default set stored above take effect only when their flags are set.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  // A copy would make two destructors destroy the same attribute object.
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// The result points into the strings of args, so args has to outlive it and stay unchanged until
// the exec or spawn call is done. The closing null marks the end of the array.
std::vector<char*> c_argv(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Both the first shell and later ones call this to find the lock and socket, so the same
// environment has to give the same answer. An XDG_RUNTIME_DIR that is not a directory is passed
// over for a korvel folder under the cache directory.
std::optional<std::filesystem::path> runtime_folder() {
  if (auto run = env_value("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    if (std::filesystem::is_directory(*run, ec)) return std::filesystem::path(*run);
  }
  std::filesystem::path base;
  if (auto cache = env_value("XDG_CACHE_HOME")) {
    base = *cache;
  } else if (auto home = home_dir()) {
    base = *home / ".cache";
  } else {
    return std::nullopt;
  }
  const auto folder = base / "korvel";
  make_private_dir(folder);
  struct stat st {};
  // make_private_dir reports no errors and accepts a folder that already exists, so the result is
  // checked here: it has to be a directory owned by this user.
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return std::nullopt;
  }
  return folder;
}

// The lock belongs to the open descriptor, so the kernel drops it however the process ends, and
// lock_fd has to stay open until then. If the socket cannot be set up, the state is still first;
// the shell then runs without a way for later ones to raise it.
Instance acquire_instance(const std::optional<std::filesystem::path>& folder) {
  Instance inst;
  if (!folder) return inst;
  const auto lock_path = *folder / kLockName;
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return inst;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved because close may change errno. EWOULDBLOCK means another shell holds the lock; other
    // errors mean that locking did not work, so nothing is known about other shells.
    const int err = errno;
    close(fd);
    inst.state = err == EWOULDBLOCK ? InstanceState::second : InstanceState::unguarded;
    return inst;
  }
  inst.state = InstanceState::first;
  inst.lock_fd = fd;

  // Only the lock holder gets here, so a socket file left by a shell that died is stale.
  sockaddr_un addr{};
  const auto sock_path = *folder / kSocketName;
  if (!socket_address(sock_path, addr)) return inst;
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return inst;
  // bind fails when the name already exists, even if nobody listens on it any more.
  unlink(sock_path.c_str());
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0) {
    close(s);
    return inst;
  }
  chmod(sock_path.c_str(), 0600);
  inst.listen_fd = s;
  return inst;
}

void signal_running_shell(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  sockaddr_un addr{};
  if (!socket_address(*folder / kSocketName, addr)) return;
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return;
  int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd pfd{s, POLLOUT, 0};
    rc = poll(&pfd, 1, 1000) == 1 ? 0 : -1;
  }
  if (rc == 0) {
    // The connection alone is the request: take_activations closes it without reading the text.
    // MSG_NOSIGNAL keeps that early close from ending this process with SIGPIPE.
    static constexpr char msg[] = "activate\n";
    (void)send(s, msg, sizeof msg - 1, MSG_NOSIGNAL);
  }
  close(s);
}

// Accepts until accept4 fails, normally because the queue is empty. The listener has to be
// non-blocking, as acquire_instance makes it, or the last call would hang the window's loop.
bool take_activations(int listen_fd) {
  bool any = false;
  for (;;) {
    const int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR) continue;
      return any;
    }
    close(c);
    any = true;
  }
}

bool tcp_connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Only numeric IPv4 addresses are accepted; a name such as localhost gives false because nothing
  // is looked up.
  if (inet_pton(AF_INET, std::string(host).c_str(), &addr.sin_addr) != 1) return false;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd pfd{s, POLLOUT, 0};
    int r;
    do {
      r = poll(&pfd, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection also makes the socket ready, so SO_ERROR is needed to tell success from
    // failure.
    ok = r == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  close(s);
  return ok;
}

std::optional<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

// Returns the child once its exec has succeeded, which does not mean that the program is ready to
// answer. Linux ties the death signal to the thread that forked, so the calling thread has to live
// as long as the shell.
std::optional<Child> start_process(const std::filesystem::path& program,
                                   const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool overridden = false;
    for (const auto& [name, value] : env) {
      // The '=' test makes the whole name match: PORT replaces PORT=1 but keeps PORTAL=1, whose
      // character at index 4 is 'A'.
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
          entry[name.size()] == '=') {
        overridden = true;
      }
    }
    if (!overridden) vars.emplace_back(entry);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<std::string> args{program.string()};
  auto argv = c_argv(args);
  auto envp = c_argv(vars);
  // posix_spawn cannot give the child a death signal, so this is fork and exec. Between them
  // the child calls only async-signal-safe functions; everything is prepared here. A failed
  // exec reports its errno through the pipe, which closes unread when the exec succeeds.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  // Read before the fork so that the child can compare it with getppid.
  const pid_t parent = getpid();
  sigset_t none;
  sigemptyset(&none);
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Until exec the child still has the shell's handlers, and on_stop_signal would write to the
    // stop pipe that both processes share.
    for (int sig : kDefaultedSignals) sigaction(sig, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The server goes with the shell however the shell ends (killed outright, a crash): the
    // kernel sends it the same SIGTERM a closing window does. A shell that died before this
    // was set sends nothing, so the child checks that its parent is still the shell.
    int err = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
      // The value only makes the report non-empty; the parent looks at the number of bytes, not at
      // the error.
      err = ESRCH;
    } else {
      execve(program.c_str(), argv.data(), envp.data());
      err = errno;
    }
    (void)!write(report[1], &err, sizeof err);
    // Skips the exit handlers and stdio buffers copied from the shell, which belong to the parent.
    _exit(127);
  }
  // The read below ends only when every write end is closed, so the parent's own copy has to go
  // first.
  close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // Bytes in the pipe mean the program never started; the child is reaped here because the caller
  // gets no pid to wait for.
  if (n > 0) {
    wait_pid(pid, 0);
    return std::nullopt;
  }
  return Child{pid};
}

// The program is looked up in PATH and gets its arguments as they are, with no command shell in
// between. No death signal is set, so it can outlive this process.
bool launch_detached(const std::vector<std::string>& argv_in) {
  if (argv_in.empty()) return false;
  std::vector<std::string> args = argv_in;
  auto argv = c_argv(args);
  SpawnAttr attr;
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), nullptr, &attr.attr, argv.data(), environ) != 0) {
    return false;
  }
  // Never waited for by the shell; a thread reaps it so it leaves no zombie behind.
  std::thread([pid] { wait_pid(pid, 0); }).detach();
  return true;
}

// Blocks until the child is gone: SIGTERM first, then a check about every 20 ms for up to five
// seconds, then SIGKILL and a final wait.
void stop_process(Child child) {
  const auto pid = static_cast<pid_t>(child.id);
  // Zero and negative values would make kill address process groups instead of one child.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const int r = wait_pid(pid, WNOHANG);
    if (r == pid || r == -1) return;  // ended, or not ours to wait for any more
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  wait_pid(pid, 0);
}

namespace {

// -1 means the pipe is not set up; the handler and the waits test for it.
int stop_pipe[2] = {-1, -1};
volatile sig_atomic_t stop_signalled = 0;

// Restricted to what a signal handler may do: set the flag, write one byte and restore errno for
// the interrupted code. Neither wait_for_stop nor on_stop reads the byte, so the descriptor stays
// readable for whoever looks next.
void on_stop_signal(int) {
  const int saved = errno;
  stop_signalled = 1;
  if (stop_pipe[1] >= 0) (void)!write(stop_pipe[1], "s", 1);
  errno = saved;
}

// Waits until the stop descriptor is readable or `d` has passed.
void wait_for_stop(std::chrono::milliseconds d) {
  if (stop_pipe[0] < 0) {
    std::this_thread::sleep_for(d);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    // Worked out again on each pass, so a poll that is interrupted does not lengthen the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop_signalled) return;
    pollfd pfd{stop_pipe[0], POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) > 0) return;
  }
}

}  // namespace

// True means the child has ended or is not ours to wait for; false means a stop was requested
// while it still ran. The child is checked first, so an exit wins over a stop seen in the same
// pass.
bool wait_process(Child child) {
  if (child.id <= 0) return true;
  const auto pid = static_cast<pid_t>(child.id);
  for (;;) {
    const int r = wait_pid(pid, WNOHANG);
    if (r == pid || r == -1) return true;
    if (stop_signalled) return false;
    // A stop ends this pause at once, while the child's exit is noticed after at most about 200
    // ms.
    wait_for_stop(std::chrono::milliseconds(200));
  }
}

int catch_stop_signals() {
  // A repeated call returns the same read end, so the handlers and the pipe are set up once.
  if (stop_pipe[0] >= 0) return stop_pipe[0];
  // Non-blocking, so that the handler's write cannot hang on a full pipe.
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    stop_pipe[0] = stop_pipe[1] = -1;
    return -1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Restarts interrupted calls where the system allows it. poll is not among them, which is why
  // its callers deal with EINTR.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  return stop_pipe[0];
}

bool stop_requested() { return stop_signalled != 0; }

void sleep_unless_stopped(std::chrono::milliseconds d) { wait_for_stop(d); }

// Creates the missing levels one by one. For /home/u/.cache/korvel, the existing parents answer
// EEXIST and keep their modes, while new ones get 0700. The last folder is set to 0700 even if it
// was already there. Other errors end the work silently.
void make_private_dir(const std::filesystem::path& path) {
  std::filesystem::path cur;
  for (const auto& part : path) {
    cur /= part;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
  chmod(path.c_str(), 0700);
}

// If GLib names the home folder /home/u itself, the result is /home/u/Downloads. The folder is not
// created here.
std::optional<std::filesystem::path> downloads_dir() {
  const auto home = home_dir();
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); d && *d) {
    // GLib answers with the home folder itself when user-dirs.dirs says so; downloads belong
    // in a folder of their own.
    if (!home || std::filesystem::path(d) != *home) return std::filesystem::path(d);
  }
  if (!home) return std::nullopt;
  return *home / "Downloads";
}

namespace {

// The fallback when no file manager answers over D-Bus: it opens the containing folder without
// pointing out the file.
void open_folder(const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  if (!folder.empty()) launch_detached({"xdg-open", folder.string()});
}

// Carries the path through two asynchronous steps. show_in_file_manager allocates it, on_bus_ready
// takes it over, and on_show_items_done frees it unless on_bus_ready returned early and did so.
struct ShowRequest {
  std::filesystem::path path;
};

void on_show_items_done(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<ShowRequest> req(static_cast<ShowRequest*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  // Any reply counts as success. An error, including the 3000 ms timeout, leads to the folder
  // instead.
  if (reply) {
    g_variant_unref(reply);
  } else {
    g_clear_error(&error);
    open_folder(req->path);
  }
}

void on_bus_ready(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<ShowRequest> req(static_cast<ShowRequest*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (!bus) {
    g_clear_error(&error);
    open_folder(req->path);
    return;
  }
  gchar* uri = g_filename_to_uri(req->path.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    open_folder(req->path);
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  GVariant* args = g_variant_new("(^ass)", uris, "");
  // g_variant_new has copied the strings, so the URI can go now. The call below takes over the
  // floating args.
  g_free(uri);
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", args, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, on_show_items_done,
                         req.release());
  g_object_unref(bus);
}

}  // namespace

// Returns at once; the rest runs in callbacks, which need a running main loop.
void show_in_file_manager(const std::filesystem::path& path) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus_ready, new ShowRequest{path});
}

// The acquire_instance callable keeps a reference to instance, so instance has to outlive the
// returned Platform. Its listen_fd and lock_fd are filled in only when that callable runs.
Platform make_platform(Instance& instance) {
  Platform p;
  p.acquire_instance = [&instance] {
    instance = acquire_instance(runtime_folder());
    return instance.state;
  };
  p.activate_running_shell = [] { signal_running_shell(runtime_folder()); };
  p.tcp_connect = tcp_connect;
  p.own_executable = own_executable;
  p.exists = [](const std::filesystem::path& path) {
    // With an error code the call does not throw on a file system error; a path that cannot be
    // checked counts as missing.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  };
  p.start_process = start_process;
  p.launch_detached = launch_detached;
  p.stop_process = stop_process;
  p.wait_process = wait_process;
  p.stop_requested = stop_requested;
  p.now = [] { return std::chrono::steady_clock::now(); };
  p.sleep = sleep_unless_stopped;
  p.getenv = [](std::string_view name) -> std::optional<std::string> {
    // HOME may be unset under a service manager; the password database still knows it.
    if (name == "HOME") {
      if (auto home = home_dir()) return home->string();
      return std::nullopt;
    }
    return env_value(name);
  };
  p.make_private_dir = make_private_dir;
  p.make_dir = [](const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
  };
  p.downloads_dir = downloads_dir;
  p.show_in_file_manager = show_in_file_manager;
  p.print_error = [](std::string_view line) { std::cerr << line << std::endl; };
  return p;
}

}  // namespace korvel::desktop::posix
