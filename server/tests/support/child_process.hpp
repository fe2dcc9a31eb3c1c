#pragma once
// Runs a program (the korvel-pos binary) as a child process for tests of process-level
// behaviour: its environment, its working directory, its exit code and its standard streams.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace korvel::testsupport {

struct ChildOptions {
    std::filesystem::path program;
    std::filesystem::path cwd;  // empty: the test's working directory
    // The child's whole environment (nothing is inherited): name -> value.
    std::map<std::string, std::string> env;
};

class ChildProcess {
public:
    // Starts the program; standard output and error go to files read by output()/errors().
    // Throws std::runtime_error when it cannot be started.
    explicit ChildProcess(ChildOptions opts);
    ~ChildProcess();  // kills the child (SIGKILL) when it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code once the child ended within `timeout` (-signal when killed by a signal),
    // else nullopt.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // Sends a signal (SIGINT for Ctrl+C).
    void signal(int sig);
    std::string output() const;
    std::string errors() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path dir_;
};

// The environment a child gets by default: PATH and HOME of the test, nothing else.
std::map<std::string, std::string> minimal_env();

// Waits until something accepts TCP connections on 127.0.0.1:port; false after `timeout`.
bool wait_for_port(int port, std::chrono::milliseconds timeout);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A new empty directory under the system temporary directory, removed with everything in it
// when the object goes.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "korvel_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace korvel::testsupport
