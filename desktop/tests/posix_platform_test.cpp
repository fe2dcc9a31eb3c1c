// The Linux layer's services that need no display: instance lock, activation socket, TCP probe,
// processes and folders.
#include "posix_platform.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvel::desktop::posix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the platform layer against the real kernel rather than fakes: actual lock files, sockets,
// child processes and folder modes. Tests that need files work in a temporary folder that is
// deleted when the test scope ends. Small shell scripts play the server and report back by writing
// files there, which the test reads after waiting for the process or polling for the file.
// Descriptors and processes are not covered by that cleanup, so the tests close or end them
// themselves.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvel-desktop-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's writable buffer rather than
    // c_str().
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_script(const fs::path& file, const std::string& body) {
  // The unnamed stream closes at the end of this statement. Linux refuses to execute a file that
  // is still open for writing, so the close must come before a test starts the script.
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Signal 0 delivers nothing and only checks that the pid exists. An unreaped zombie still counts
// as existing, so false after a stop also shows that the child was collected.
bool alive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0; }

TEST(Instance, OneLockHolderAndLaterStartsReachItsSocket) {
  TempDir dir;
  std::ofstream(dir.path / "korvel-desktop.sock") << "left by a shell that died";

  Instance first = acquire_instance(dir.path);
  ASSERT_EQ(first.state, InstanceState::first);
  ASSERT_GE(first.listen_fd, 0);
  EXPECT_EQ(fs::status(dir.path / "korvel-desktop.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Both calls come from one process, so the lock has to conflict between two separate opens, not
  // just between two processes.
  Instance second = acquire_instance(dir.path);
  EXPECT_EQ(second.state, InstanceState::second);
  EXPECT_EQ(second.listen_fd, -1);

  // Nothing is pending at first, one signal gives one true, and the next call is false again
  // because the activation was consumed.
  EXPECT_FALSE(take_activations(first.listen_fd));
  signal_running_shell(dir.path);
  EXPECT_TRUE(take_activations(first.listen_fd));
  EXPECT_FALSE(take_activations(first.listen_fd));

  // The lock goes with its holder.
  close(first.lock_fd);
  close(first.listen_fd);
  Instance next = acquire_instance(dir.path);
  EXPECT_EQ(next.state, InstanceState::first);
  close(next.lock_fd);
  close(next.listen_fd);
}

TEST(Instance, NoFolderOrNoListenerNeverBlocks) {
  EXPECT_EQ(acquire_instance(std::nullopt).state, InstanceState::unguarded);
  EXPECT_EQ(acquire_instance(fs::path("/nonexistent/korvel")).state, InstanceState::unguarded);
  TempDir dir;
  const auto t0 = std::chrono::steady_clock::now();
  signal_running_shell(dir.path);  // nobody listens
  signal_running_shell(std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(Probe, ConnectsOnlyWhereSomeoneListens) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the kernel picks a free one, and getsockname reads it back.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto port = ntohs(addr.sin_port);
  EXPECT_FALSE(tcp_connect("127.0.0.1", port, 250ms)) << "bound but not listening";
  ASSERT_EQ(listen(s, 4), 0);
  EXPECT_TRUE(tcp_connect("127.0.0.1", port, 250ms));
  EXPECT_FALSE(tcp_connect("not-an-address", port, 250ms));
  close(s);
  EXPECT_FALSE(tcp_connect("127.0.0.1", port, 250ms));
}

TEST(Process, ServerGetsTheShellVersionWhateverWasInherited) {
  TempDir dir;
  const auto prog = dir.path / "korvel-pos";
  write_script(prog, "echo \"$KORVEL_CLIENT_VERSION|$KORVEL_TEST_KEEP|$#\" > \"$(dirname \"$0\")/seen\"");
  setenv("KORVEL_CLIENT_VERSION", "9.9.9", 1);
  setenv("KORVEL_TEST_KEEP", "kept", 1);
  auto child = start_process(prog, {{"KORVEL_CLIENT_VERSION", "0.3.0"}});
  unsetenv("KORVEL_CLIENT_VERSION");
  unsetenv("KORVEL_TEST_KEEP");
  ASSERT_TRUE(child.has_value());
  wait_process(*child);
  EXPECT_EQ(read_all(dir.path / "seen"), "0.3.0|kept|0\n");

  EXPECT_FALSE(start_process(dir.path / "missing", {}).has_value());
}

TEST(Process, StopEndsTheServerEvenWhenItIgnoresTheRequest) {
  TempDir dir;
  const auto polite = dir.path / "polite";
  // exec turns the script's own process into sleep, so stopping that pid leaves no separate sleep
  // behind.
  write_script(polite, "exec sleep 30");
  auto a = start_process(polite, {});
  ASSERT_TRUE(a.has_value());
  const auto t0 = std::chrono::steady_clock::now();
  stop_process(*a);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(alive(a->id));

  const auto stubborn = dir.path / "stubborn";
  // An ignored SIGTERM is inherited by the sleep children too, so a polite request alone can't end
  // this script.
  write_script(stubborn, "trap '' TERM\nwhile :; do sleep 0.1; done");
  auto b = start_process(stubborn, {});
  ASSERT_TRUE(b.has_value());
  std::this_thread::sleep_for(200ms);  // let the shell install its trap
  stop_process(*b);
  EXPECT_FALSE(alive(b->id));
}

// The shell killed outright runs no stop of its own; the server still gets its SIGTERM.
TEST(Process, ServerEndsWhenTheShellThatStartedItIsKilled) {
  TempDir dir;
  const auto prog = dir.path / "korvel-pos";
  // The trap is set before the pid file appears, so a visible pid means SIGTERM will be handled.
  // Renaming the finished file keeps the test from reading half a number.
  write_script(prog, "d=\"$(dirname \"$0\")\"\ntrap 'touch \"$d/stopped\"; exit 0' TERM\n"
                     "echo $$ > \"$d/pid.tmp\"; mv \"$d/pid.tmp\" \"$d/pid\"\n"
                     "while :; do sleep 0.1; done");
  // Without this the orphan would go to another reaper, and waitpid on the server would fail.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan comes to this test
  const pid_t shell = fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    // The forked copy must leave through _exit or a signal; returning would run the rest of the
    // test and delete the folder twice.
    if (!start_process(prog, {})) _exit(1);
    for (;;) pause();
  }
  for (int i = 0; i < 200 && !fs::exists(dir.path / "pid"); ++i) std::this_thread::sleep_for(10ms);
  const auto server = static_cast<pid_t>(std::stol(read_all(dir.path / "pid")));
  kill(shell, SIGKILL);
  ASSERT_EQ(waitpid(shell, nullptr, 0), shell);
  int status = 0;
  pid_t r = 0;
  // Polls for up to 5 seconds (500 times 10 ms); waitpid gives 0 while the server still runs.
  for (int i = 0; i < 500 && r == 0; ++i) {
    r = waitpid(server, &status, WNOHANG);
    if (r == 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(r, server) << "the server outlived the shell";
  EXPECT_TRUE(fs::exists(dir.path / "stopped"));
  if (r != server) kill(server, SIGKILL);
}

TEST(Process, DetachedLaunchReportsWhetherTheProgramStarted) {
  TempDir dir;
  const auto marker = dir.path / "ran";
  // With sh -c the first extra argument becomes $0, which is how the script receives the marker
  // path.
  EXPECT_TRUE(launch_detached({"sh", "-c", "touch \"$0\"", marker.string()}));
  EXPECT_FALSE(launch_detached({(dir.path / "no-such-browser").string(), "--app=http://x/"}));
  EXPECT_FALSE(launch_detached({}));
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(marker));
}

TEST(Folders, PrivateFolderIsOwnerOnlyAlsoWhenItExisted) {
  TempDir dir;
  const auto data = dir.path / "share" / "Korvel" / "WebView2";
  make_private_dir(data);
  for (const auto& p : {dir.path / "share" / "Korvel", data}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // Widens the existing folder so the second call has a mode to tighten, not just a folder to
  // find.
  chmod(data.c_str(), 0755);
  make_private_dir(data);
  struct stat st {};
  stat(data.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace korvel::desktop::posix
