#pragma once
// Starting a child program by argument vector (never through a shell) and waiting for it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform {

struct Command {
    std::string program;  // looked up on PATH when it holds no "/"
    std::vector<std::string> args;  // without the program name
};

struct ProcessOutcome {
    bool started = false;
    std::string start_error;  // why the program could not be started (when !started)
    int exit_code = -1;       // the exit status; 128 + signal number for a killed child
    std::string stderr_text;  // everything the child wrote to standard error
    std::string stdout_text;  // its standard output, only when asked for
    bool timed_out = false;   // the time limit passed and the child was killed
};

// Runs the command to its end: standard input is inherited, standard output is discarded
// (or captured when `capture_stdout`), standard error is captured; the environment and working
// directory are the server's. Blocks the calling thread until the child has exited and its
// output is read, so call it only on a thread that may block. Never throws.
// With a time limit the child runs in a process group of its own; when the limit passes, the
// whole group is killed (SIGKILL), reaped, and the outcome says `timed_out` with exit code
// 128 + 9 and whatever output came before.
ProcessOutcome run_process(const Command& cmd, bool capture_stdout = false,
                           std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace korvel::platform
