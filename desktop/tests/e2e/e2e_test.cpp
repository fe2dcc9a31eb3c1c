// korvel-desktop itself under Xvfb: the window title follows the server's page, a second start
// raises the running window and exits 0, and closing the window or a terminating signal stops
// only a server the shell started. The shell's port is fixed: each test process takes a
// loopback of its own where the system allows it; otherwise these tests hold the port47820
// resource lock and skip when something else listens there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 47820;

// fork + exec with an argument vector; the child dies with the test process.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            int keep_fd = -1) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The exit status of `pid` when it ends within `limit`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void kill_and_reap(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

sockaddr_in loopback_port() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool port_answers() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback_port();
  const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string http_reply(const std::string& head, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string page(const std::string& title, const std::string& body = "") {
  return http_reply("Content-Type: text/html; charset=utf-8\r\n",
                    "<!doctype html><html><head><title>" + title + "</title></head><body>" + body +
                        "</body></html>");
}

// A loopback HTTP listener on the shell's port; `answer` maps a request path to a reply.
class Listener {
 public:
  bool start(std::function<std::string(const std::string& path)> answer) {
    answer_ = std::move(answer);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = loopback_port();
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
  }
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      pollfd pc{c, POLLIN, 0};
      while (req.find("\r\n\r\n") == std::string::npos && poll(&pc, 1, 2000) == 1) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      if (!req.empty()) {
        ++requests_;
        const auto sp1 = req.find(' ');
        const auto sp2 = req.find(' ', sp1 + 1);
        const std::string reply = answer_(req.substr(sp1 + 1, sp2 - sp1 - 1));
        (void)!write(c, reply.data(), reply.size());
      }
      close(c);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::function<std::string(const std::string&)> answer_;
  std::thread thread_;
};

bool port_free() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = loopback_port();
  const bool ok = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

void write_text(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

// Moves this process into a network namespace of its own with its loopback up. Root needs
// nothing else; others get a user namespace that maps them to themselves.
bool enter_private_loopback() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWNET | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) return false;
  if (uid != 0) {
    write_text("/proc/self/setgroups", "deny");
    write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return up && port_free();
}

// The shell's port is fixed, and other programs on the machine (another test run, a real
// server) may hold it. Each test process therefore takes a loopback of its own where the
// system allows it; a child tries first, so that a half-made namespace never leaves this
// process without a loopback. Elsewhere the tests share the machine's loopback and skip when
// the port is taken.
bool use_private_loopback() {
  const pid_t probe = fork();
  if (probe == 0) _exit(enter_private_loopback() ? 0 : 1);
  int status = 0;
  if (probe < 0 || waitpid(probe, &status, 0) != probe || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return false;
  }
  return enter_private_loopback();
}

// One Xvfb for the whole suite, on a display number it picks itself.
struct Xserver {
  pid_t pid = -1;
  std::string display;
  Display* dpy = nullptr;
  std::string why_not;

  void start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      why_not = "pipe failed";
      return;
    }
    pid = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                 "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                {"PATH=/usr/bin:/bin"}, fds[1]);
    close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + 15s;
    while (num.find('\n') == std::string::npos && Clock::now() < deadline) {
      if (poll(&p, 1, 200) != 1) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      num.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (num.find('\n') == std::string::npos) {
      why_not = "Xvfb did not report a display";
      kill_and_reap(pid);
      return;
    }
    display = ":" + num.substr(0, num.find('\n'));
    dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
      why_not = "cannot connect to Xvfb on " + display;
      kill_and_reap(pid);
    }
  }
  void stop() {
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
    kill_and_reap(pid);
  }
};

Xserver xserver;

std::string window_name(Display* dpy, Window w) {
  const Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                         &data) == Success && data) {
    name.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  return name;
}

std::vector<Window> top_windows(Display* dpy) {
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) {
    out.assign(children, children + n);
  }
  if (children) XFree(children);
  return out;
}

// Waits for a top-level window whose title starts with "Korvel"; returns it once its title is
// `title`. Reports the last title seen on failure.
std::optional<Window> wait_for_title(const std::string& title, std::chrono::seconds limit,
                                     std::string& last_seen) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    XSync(xserver.dpy, False);
    for (Window w : top_windows(xserver.dpy)) {
      const std::string name = window_name(xserver.dpy, w);
      if (name.rfind("Korvel", 0) != 0) continue;
      last_seen = name;
      if (name == title) return w;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

void close_window(Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(xserver.dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(xserver.dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(xserver.dpy, w, False, NoEventMask, &ev);
  XFlush(xserver.dpy);
}

bool focus_within(Window top) {
  Window focus;
  int revert;
  XGetInputFocus(xserver.dpy, &focus, &revert);
  for (int depth = 0; depth < 16 && focus != None && focus != PointerRoot; ++depth) {
    if (focus == top) return true;
    Window root, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(xserver.dpy, focus, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The web view's helper processes outlive a killed shell for a moment; as their subreaper the
// test collects and ends them, so nothing it started keeps running.
void end_descendants() {
  const auto ours = [] {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::istringstream stat(read_file(entry.path() / "stat"));
      std::string pid, comm, state;
      pid_t ppid = 0;
      stat >> pid >> comm >> state >> ppid;
      const pid_t p = static_cast<pid_t>(std::stol(name));
      if (ppid == getpid() && p != xserver.pid) pids.push_back(p);
    }
    return pids;
  };
  const auto deadline = Clock::now() + 3s;
  for (auto pids = ours(); !pids.empty(); pids = ours()) {
    for (pid_t p : pids) {
      kill(p, Clock::now() < deadline ? SIGTERM : SIGKILL);
      waitpid(p, nullptr, WNOHANG);
    }
    std::this_thread::sleep_for(50ms);
  }
}

// Another program may take the port between the check in SetUp and the listener's bind.
#define START_LISTENER(started) \
  if (!(started)) GTEST_SKIP() << "port 47820 was taken by another program; skipped"

class DesktopE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread exists (a new user namespace needs a single-threaded process), and
    // before Xvfb, whose local socket is bound to the namespace.
    use_private_loopback();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The shells that the tests kill with SIGQUIT leave no core file behind.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    xserver.start();
  }
  static void TearDownTestSuite() { xserver.stop(); }

  void SetUp() override {
    if (!xserver.dpy) GTEST_SKIP() << "no display server could be started: " << xserver.why_not;
    if (!port_free()) GTEST_SKIP() << "port 47820 is in use by another program; skipped";
    std::string tmpl = (fs::temp_directory_path() / "korvel-desktop-e2e-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    for (const char* d : {"bin", "home/.cache", "run", "data", "tools"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // A copy, not a link: the shell looks for the server beside its resolved executable.
    fs::copy_file(KORVEL_DESKTOP_BIN, bin() / "korvel-desktop");
    // Stands in for the file manager and the default browser; records what it was asked to open.
    std::ofstream(root_ / "tools" / "xdg-open")
        << "#!/bin/sh\necho \"$@\" >> \"" << (root_ / "xdg-open.log").string() << "\"\n";
    fs::permissions(root_ / "tools" / "xdg-open", fs::perms::owner_all);
  }

  void TearDown() override {
    for (auto& pid : shells_) kill_and_reap(pid);
    end_descendants();
    // A server the shell started must not outlive the test, whatever went wrong.
    if (const long pid = started().pid; pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  fs::path bin() const { return root_ / "bin"; }

  // What the fake server noted when it started: KORVEL_CLIENT_VERSION, pid, argument count.
  struct Started {
    std::string version;
    long pid = 0;
    int args = -1;
  };
  Started started() const {
    std::istringstream in(read_file(bin() / "started"));
    Started s;
    in >> s.version >> s.pid >> s.args;
    return s;
  }

  pid_t start_shell(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = {
        "DISPLAY=" + xserver.display,
        "HOME=" + (root_ / "home").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CONFIG_HOME=" + (root_ / "home" / ".config").string(),
        "XDG_CACHE_HOME=" + (root_ / "home" / ".cache").string(),
        "PATH=" + (root_ / "tools").string() + ":/usr/bin:/bin",
        // No session bus here: the file manager request falls back to xdg-open at once.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string(),
        "NO_AT_BRIDGE=1",
    };
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const pid_t pid = spawn({(bin() / "korvel-desktop").string()}, env);
    shells_.push_back(pid);
    return pid;
  }

  fs::path root_;
  std::vector<pid_t> shells_;
};

TEST_F(DesktopE2E, RunningServerIsShownSecondStartRaisesItAndCloseLeavesTheServerUp) {
  Listener listener;
  START_LISTENER(listener.start([](const std::string&) { return page("T"); }));
  fs::copy_file(KORVEL_FAKE_POS_BIN, bin() / "korvel-pos");

  const pid_t shell = start_shell();
  std::string seen;
  const auto window = wait_for_title("Korvel [T] v0.3.0", 60s, seen);
  ASSERT_TRUE(window.has_value()) << "last Korvel title seen: \"" << seen << "\"";
  EXPECT_FALSE(fs::exists(bin() / "started")) << "a server already answered; none may be started";

  struct stat st {};
  ASSERT_EQ(stat((root_ / "data" / "Korvel" / "WebView2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  XSetInputFocus(xserver.dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(xserver.dpy, False);
  const pid_t second = start_shell();
  const auto status = wait_exit(second, 15s);
  ASSERT_TRUE(status.has_value()) << "second instance did not exit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  bool raised = false;
  for (int i = 0; i < 50 && !raised; ++i) {
    raised = focus_within(*window);
    if (!raised) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(raised) << "the running window was not brought forward";
  EXPECT_FALSE(wait_exit(shell, 0ms).has_value()) << "the first shell must keep running";

  close_window(*window);
  const auto closed = wait_exit(shell, 20s);
  ASSERT_TRUE(closed.has_value()) << "shell did not end after its window closed";
  EXPECT_TRUE(WIFEXITED(*closed) && WEXITSTATUS(*closed) == 0) << "status " << *closed;
  EXPECT_TRUE(port_answers()) << "the server the shell did not start must keep running";
  EXPECT_GE(listener.requests(), 1);
}

TEST_F(DesktopE2E, StartedServerGetsTheShellVersionAndIsStoppedOnClose) {
  fs::copy_file(KORVEL_FAKE_POS_BIN, bin() / "korvel-pos");
  const pid_t shell = start_shell({"KORVEL_CLIENT_VERSION=9.9.9"});
  std::string seen;
  const auto window = wait_for_title("Korvel [S] v0.3.0", 60s, seen);
  ASSERT_TRUE(window.has_value()) << "last Korvel title seen: \"" << seen << "\"";

  const auto [version, server, args] = started();
  EXPECT_EQ(version, "0.3.0");
  EXPECT_EQ(args, 0);
  ASSERT_GT(server, 0);

  close_window(*window);
  const auto closed = wait_exit(shell, 20s);
  ASSERT_TRUE(closed.has_value()) << "shell did not end after its window closed";
  EXPECT_TRUE(WIFEXITED(*closed) && WEXITSTATUS(*closed) == 0) << "status " << *closed;
  // The shell waited for its server, so the process is gone, not a zombie.
  EXPECT_NE(kill(static_cast<pid_t>(server), 0), 0);
  EXPECT_FALSE(port_answers());
}

// A session that ends or a service manager stops the shell with a signal: the same as closing
// the window, in the window and while the shell still waits for its server. A shell killed
// outright, or by SIGQUIT, runs none of its own stopping: its server gets the same SIGTERM from
// the kernel as the shell dies.
TEST_F(DesktopE2E, SignalsToTheShellEndTheServerItStarted) {
  fs::copy_file(KORVEL_FAKE_POS_BIN, bin() / "korvel-pos");
  struct Case {
    int sig;
    bool silent;  // the server never answers: the signal comes during the start-up wait
    bool fatal;   // the shell cannot catch it
  };
  for (const Case c : {Case{SIGTERM, false, false}, Case{SIGINT, false, false},
                       Case{SIGHUP, false, false}, Case{SIGTERM, true, false},
                       Case{SIGKILL, false, true}, Case{SIGQUIT, false, true},
                       Case{SIGKILL, true, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) +
                 (c.silent ? " during the wait" : " in the window"));
    fs::remove(bin() / "started");
    fs::remove(bin() / "stopped");
    const pid_t shell = start_shell(c.silent ? std::vector<std::string>{"KORVEL_FAKE_SILENT=1"}
                                             : std::vector<std::string>{});
    if (c.silent) {
      for (int i = 0; i < 100 && !fs::exists(bin() / "started"); ++i) {
        std::this_thread::sleep_for(50ms);
      }
      std::this_thread::sleep_for(300ms);
    } else {
      std::string seen;
      const auto window = wait_for_title("Korvel [S] v0.3.0", 60s, seen);
      ASSERT_TRUE(window.has_value()) << "last Korvel title seen: \"" << seen << "\"";
    }
    const auto server = static_cast<pid_t>(started().pid);
    ASSERT_GT(server, 0);

    kill(shell, c.sig);
    const auto ended = wait_exit(shell, 10s);
    ASSERT_TRUE(ended.has_value()) << "the shell did not end on the signal";
    if (c.fatal) {
      EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == c.sig) << "status " << *ended;
      // The orphaned server is this test's child now (the test is the subreaper).
      const bool gone = wait_exit(server, 5s).has_value();
      EXPECT_TRUE(gone) << "the server outlived the shell";
      if (!gone) kill(server, SIGKILL);
    } else {
      EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended;
      EXPECT_NE(kill(server, 0), 0) << "the server outlived the shell";
    }
    EXPECT_TRUE(fs::exists(bin() / "stopped")) << "the server was not asked to stop";
    EXPECT_FALSE(port_answers());
    end_descendants();
  }
}

TEST_F(DesktopE2E, TerminatingSignalLeavesAServerItDidNotStart) {
  Listener listener;
  START_LISTENER(listener.start([](const std::string&) { return page("T"); }));
  fs::copy_file(KORVEL_FAKE_POS_BIN, bin() / "korvel-pos");
  const pid_t shell = start_shell();
  std::string seen;
  ASSERT_TRUE(wait_for_title("Korvel [T] v0.3.0", 60s, seen).has_value())
      << "last Korvel title seen: \"" << seen << "\"";
  kill(shell, SIGTERM);
  const auto ended = wait_exit(shell, 10s);
  ASSERT_TRUE(ended.has_value()) << "the shell did not end on the signal";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended;
  EXPECT_FALSE(fs::exists(bin() / "started"));
  EXPECT_TRUE(port_answers()) << "the server the shell did not start must keep running";
}

}  // namespace

namespace {

// The page checks the injected bridge and hot keys from inside the web view and reports in its
// title: whether window.ipc is frozen and survives being replaced, and which key presses the
// hot-key script claimed (1) or let through (0).
constexpr const char* kProbePage = R"(<script>
var frozen = !!window.ipc && Object.isFrozen(window.ipc);
try { window.ipc = { postMessage: function () {} }; } catch (e) {}
var kept = Object.isFrozen(window.ipc);
var keys = [
  {key: 'F12'}, {key: 'I', ctrlKey: true, shiftKey: true}, {key: 'i', ctrlKey: true, shiftKey: true},
  {key: 'I', metaKey: true, shiftKey: true}, {key: 'I', metaKey: true, altKey: true},
  {key: 'I', ctrlKey: true, altKey: true}, {key: 'I', shiftKey: true}, {key: 'i', ctrlKey: true},
  {key: 'F11'}];
var claimed = keys.map(function (k) {
  k.cancelable = true;
  var e = new KeyboardEvent('keydown', k);
  window.dispatchEvent(e);
  return e.defaultPrevented ? '1' : '0';
}).join('');
document.title = 'ipc ' + frozen + ' ' + kept + ' keys ' + claimed;
</script>)";

bool inspector_open() {
  for (Window w : top_windows(xserver.dpy)) {
    const std::string name = window_name(xserver.dpy, w);
    if (name.find("Inspector") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST_F(DesktopE2E, PageBridgeAndHotKeysOpenTheDeveloperTools) {
  Listener listener;
  START_LISTENER(listener.start([](const std::string&) { return page("probe", kProbePage); }));
  const pid_t shell = start_shell();
  std::string seen;
  const auto window =
      wait_for_title("Korvel [ipc true true keys 111110000] v0.3.0", 60s, seen);
  ASSERT_TRUE(window.has_value()) << "last Korvel title seen: \"" << seen << "\"";
  bool open = false;
  // The inspector is a web page of its own: on a busy machine it takes a while to appear.
  for (int i = 0; i < 300 && !open; ++i) {
    XSync(xserver.dpy, False);
    open = inspector_open();
    if (!open) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(open) << "the developer tools did not open";
  close_window(*window);
  const auto closed = wait_exit(shell, 20s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(WIFEXITED(*closed) && WEXITSTATUS(*closed) == 0);
}

TEST_F(DesktopE2E, DownloadLandsInDownloadsAndIsShownInTheFileManager) {
  const std::string csv = "order_id,total\n1,1250\n";
  Listener listener;
  START_LISTENER(listener.start([&csv](const std::string& path) {
    if (path == "/export.csv") {
      return http_reply("Content-Type: text/csv\r\n"
                        "Content-Disposition: attachment; filename=\"../satis.csv\"\r\n",
                        csv);
    }
    return page("D", "<script>setTimeout(function () { location.href = '/export.csv'; }, 50);"
                     "</script>");
  }));
  const pid_t shell = start_shell();
  std::string seen;
  const auto window = wait_for_title("Korvel [D] v0.3.0", 60s, seen);
  ASSERT_TRUE(window.has_value()) << "last Korvel title seen: \"" << seen << "\"";

  const auto downloads = root_ / "home" / "Downloads";
  const auto log = root_ / "xdg-open.log";
  for (int i = 0; i < 150 && !fs::exists(log); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_file(downloads / "satis.csv"), csv);
  EXPECT_EQ(read_file(log), downloads.string() + "\n");
  EXPECT_FALSE(fs::exists(root_ / "home" / "satis.csv"));

  close_window(*window);
  ASSERT_TRUE(wait_exit(shell, 20s).has_value());
}

TEST_F(DesktopE2E, ServerThatNeverAnswersGetsTheErrorPageAndIsStoppedOnClose) {
  fs::copy_file(KORVEL_FAKE_POS_BIN, bin() / "korvel-pos");
  const auto t0 = Clock::now();
  const pid_t shell = start_shell({"KORVEL_FAKE_SILENT=1"});
  std::string seen;
  const auto window =
      wait_for_title("Korvel [Korvel — Bağlantı Hatası] v0.3.0", 60s, seen);
  ASSERT_TRUE(window.has_value()) << "last Korvel title seen: \"" << seen << "\"";
  EXPECT_GE(Clock::now() - t0, 20s) << "the error page must wait for the full limit";

  const long server = started().pid;
  ASSERT_GT(server, 0);
  EXPECT_EQ(kill(static_cast<pid_t>(server), 0), 0) << "the slow server is left running";

  close_window(*window);
  const auto closed = wait_exit(shell, 20s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(WIFEXITED(*closed) && WEXITSTATUS(*closed) == 0);
  EXPECT_NE(kill(static_cast<pid_t>(server), 0), 0) << "closing stops the server it started";
}
