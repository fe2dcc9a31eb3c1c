/*
 * Spawns a child with its output wired to pipes, reads them to their end, then reaps the child and
 * turns its wait status into an outcome. Reading comes before waiting because a child blocked on a
 * full pipe would never exit. One optional deadline covers both phases; when it passes, the
 * child's process group is killed and the child is still reaped.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace korvel::platform {

namespace {

// Owns one descriptor, with -1 for none. It cannot be copied, so no descriptor is closed twice,
// and the early returns in run_process close their pipes through it.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

ProcessOutcome start_failure(int err) {
    ProcessOutcome o;
    o.start_error = std::strerror(err);
    return o;
}

using Clock = std::chrono::steady_clock;

// Reads both pipes to their end without letting a full one stall the child. Returns false
// when the deadline passed first (the pipes may still be open then).
bool drain(Fd& err_fd, std::string& err, Fd& out_fd, std::string& out,
           std::optional<Clock::time_point> deadline) {
    char buf[4096];
    for (;;) {
        pollfd fds[2];
        nfds_t n = 0;
        // A pipe closed at its end drops out of the set, and an uncaptured stdout is never in it;
        // the loop ends when neither is left.
        if (err_fd.fd >= 0) fds[n++] = {err_fd.fd, POLLIN, 0};
        if (out_fd.fd >= 0) fds[n++] = {out_fd.fd, POLLIN, 0};
        if (n == 0) return true;
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return false;
            // Rounding cuts 3.7 ms to 3, so one is added to keep poll from waking just short of
            // the deadline. The 60 s cap keeps the value within int; a longer wait simply goes
            // round again.
            wait_ms = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000));
        }
        int ready = ::poll(fds, n, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (ready == 0) continue;
        for (nfds_t i = 0; i < n; ++i) {
            // A hangup can arrive with bytes still in the pipe, so it leads to a read too; only a
            // read of 0 or a real error closes the descriptor.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Fd& f = fds[i].fd == err_fd.fd ? err_fd : out_fd;
            std::string& into = fds[i].fd == err_fd.fd ? err : out;
            ssize_t got = ::read(f.fd, buf, sizeof buf);
            if (got > 0)
                into.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                f.reset();
        }
    }
}

}  // namespace

ProcessOutcome run_process(const Command& cmd, bool capture_stdout,
                           std::optional<std::chrono::milliseconds> limit) {
    int errpipe[2];
    // O_CLOEXEC keeps these descriptors from leaking into children that other threads start, where
    // a stray write end would hold back end of file. The copies dup2 makes for the child lack the
    // flag and survive its exec.
    if (::pipe2(errpipe, O_CLOEXEC) != 0) return start_failure(errno);
    Fd err_read{errpipe[0]};
    Fd err_write{errpipe[1]};
    Fd out_read, out_write;
    if (capture_stdout) {
        int outpipe[2];
        if (::pipe2(outpipe, O_CLOEXEC) != 0) return start_failure(errno);
        out_read.fd = outpipe[0];
        out_write.fd = outpipe[1];
    }

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return start_failure(rc);
    if (capture_stdout)
        posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);

    // The child starts with default signal handling and an empty mask, whatever the server
    // ignores or blocks (SIGPIPE, for one).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A child that may be killed gets its own process group, so that a helper it started
    // (a shell's child holding our pipe) goes with it.
    if (limit) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group numbered like the child's pid, which is what lets kill(-pid)
        // reach the whole group.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    argv.reserve(cmd.args.size() + 2);
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    // The list must end in a null pointer. The entries borrow the strings of cmd, which outlives
    // the spawn.
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, cmd.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return start_failure(rc);
    // The parent's write ends must go before draining: while they are open, the pipes never report
    // end of file.
    err_write.reset();
    out_write.reset();

    ProcessOutcome out;
    out.started = true;
    std::optional<Clock::time_point> deadline;
    // The time starts once the child is spawned; a limit of 0 has already passed when drain first
    // checks it.
    if (limit) deadline = Clock::now() + *limit;
    if (!drain(err_read, out.stderr_text, out_read, out.stdout_text, deadline)) {
        ::kill(-pid, SIGKILL);
        out.timed_out = true;
    }
    int status = 0;
    // A child may close its pipes and still run on: the limit holds for its exit too.
    while (deadline && !out.timed_out) {
        // waitpid takes no timeout, so the exit is polled every 5 ms; 0 means the child is still
        // running.
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return out;
        if (Clock::now() >= *deadline) {
            ::kill(-pid, SIGKILL);
            out.timed_out = true;
            break;
        }
        ::usleep(5'000);
    }
    // Blocks to reap the child when there is no limit or it was just killed. After a successful
    // poll above it is skipped, as the child is already reaped and status is filled in.
    if (!deadline || out.timed_out) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return out;
        }
    }
    // An exit with 3 gives 3, and a SIGKILL gives 128 + 9 = 137. A child that had exited before
    // the group was killed keeps its own status.
    if (WIFEXITED(status))
        out.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        out.exit_code = 128 + WTERMSIG(status);
    return out;
}

}  // namespace korvel::platform
