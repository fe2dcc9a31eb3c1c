#pragma once
// Starting a child program by argument vector (never through a shell) and waiting for it.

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
};

// Runs the command to its end: standard input is inherited, standard output is discarded
// (or captured when `capture_stdout`), standard error is captured; the environment and working
// directory are the server's. Blocks the calling thread until the child has exited and its
// output is read, so call it only on a thread that may block. Never throws.
ProcessOutcome run_process(const Command& cmd, bool capture_stdout = false);

}  // namespace korvel::platform
