// Stands in for korvel-pos in the end-to-end tests: records what it was started with beside its
// own executable ("started": KORVEL_CLIENT_VERSION, pid, argument count), comes up after a short
// delay like a real server, answers every request with a page titled "S", and notes a SIGTERM
// ("stopped") before it ends. It sets no death signal of its own: whether it goes with a shell
// that dies is the shell's doing.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <thread>

namespace {

std::string stopped_file;

// A SIGTERM is how the shell stops its server; it leaves "stopped" beside the executable, so a
// test can tell it from the end the test's own safety net brings.
void on_term(int) {
  const int fd = open(stopped_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Never outlive the test, whatever happens to the shell.
  alarm(120);

  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  stopped_file = (self.parent_path() / "stopped").string();
  signal(SIGTERM, on_term);
  const char* version = std::getenv("KORVEL_CLIENT_VERSION");
  {
    std::ofstream out(self.parent_path() / "started.tmp");
    out << (version ? version : "(unset)") << "\n" << getpid() << "\n" << argc - 1 << "\n";
  }
  std::filesystem::rename(self.parent_path() / "started.tmp", self.parent_path() / "started", ec);
  (void)argv;

  // KORVEL_FAKE_SILENT: a server that never comes up.
  if (std::getenv("KORVEL_FAKE_SILENT")) {
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(47820);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) return 3;

  const std::string body = "<!doctype html><html><head><title>S</title></head><body>started</body></html>";
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Content-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body;
  for (;;) {
    const int c = accept(s, nullptr, nullptr);
    if (c < 0) continue;
    char buf[4096];
    std::string req;
    pollfd pfd{c, POLLIN, 0};
    while (req.find("\r\n\r\n") == std::string::npos && poll(&pfd, 1, 2000) == 1) {
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    if (!req.empty()) (void)!write(c, reply.data(), reply.size());
    close(c);
  }
}
