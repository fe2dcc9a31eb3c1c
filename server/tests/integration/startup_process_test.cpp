// korvel-pos started as a child process: environment, ".env", data directory chain, logs and
// the fatal start-up messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/http_client.hpp"

namespace fs = std::filesystem;
using namespace korvel::testsupport;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened yields an empty string. start_and_wait relies on this while the log
// does not exist yet, but it also means that a check for absent text holds when the whole file is
// absent.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// A private copy of the binary in base/, so the folder beside the executable is ours.
struct Install {
    // root comes first because base, exe and work are built from its path during member
    // initialisation. Tests declare the child after the Install, so the process object is
    // destroyed before the folder it uses.
    TempDir root{"korvel_start"};
    fs::path base = root.path / "app";
    fs::path exe = base / "korvel-pos";
    fs::path work = root.path / "work";  // working directory of the child
    int port = free_port();
    std::map<std::string, std::string> env = minimal_env();

    // Both folders are needed before the copy, as copy_file does not create parents. Each Install
    // binds to a port of its own, and TMPDIR lies inside root so that the last step of the data
    // directory chain can be observed there.
    Install() {
        fs::create_directories(base);
        fs::create_directories(work);
        fs::copy_file(KORVEL_BINARY_DIR "/server/korvel-pos", exe);
        env["KORVEL_BIND"] = "127.0.0.1:" + std::to_string(port);
        env["TMPDIR"] = (root.path / "tmp").string();
        fs::create_directories(root.path / "tmp");
    }

    // Returns without waiting, for tests that expect the child to end by itself. exe, work and env
    // are read at this call, so a test has to make its changes to them beforehand.
    std::unique_ptr<ChildProcess> start() {
        return std::make_unique<ChildProcess>(ChildOptions{exe, work, env});
    }

    // Starts the server and waits until it logged its start line (or ended); the process is
    // left running for the test to look at.
    std::unique_ptr<ChildProcess> start_and_wait() {
        // Polls the log every 20 ms for at most 20 seconds. The start line is written before the
        // port is bound, so tests that connect must also call wait_for_port.
        auto child = start();
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (contains(read(base / "logs" / "korvel.log"), "Korvel local server starting"))
                return child;
            // A zero timeout only asks whether the child has ended. Returning it then spares the
            // full 20 seconds and leaves the caller's own checks to report what is missing.
            if (child->wait_exit(0ms)) return child;
            std::this_thread::sleep_for(20ms);
        }
        // Records the failure without leaving the function, so the caller still gets a valid
        // pointer to work with.
        ADD_FAILURE() << "no start line; stderr: " << child->errors();
        return child;
    }
};

}  // namespace

TEST(StartupProcess, DefaultsDataBesideTheExecutableThreeLogsAndLocalOnlyMode) {
    Install in;
    auto child = in.start_and_wait();
    const fs::path data = in.base / "data";
    EXPECT_TRUE(fs::exists(data / "korvel.db"));
    EXPECT_TRUE(fs::exists(data / "korvel_accounts.db"));
    EXPECT_TRUE(fs::exists(data / ".cookie_key"));
    // The probe file used to test whether the directory is writable must not stay behind.
    EXPECT_FALSE(fs::exists(data / ".write_test"));
    for (const char* f : {"korvel.log", "printer.log", "sync.log"})
        EXPECT_TRUE(fs::exists(in.base / "logs" / f)) << f;

    const std::string main_log = read(in.base / "logs" / "korvel.log");
    // The number is the count of static assets the server loads, so adding or removing one means
    // changing it here too.
    EXPECT_TRUE(contains(main_log, " INFO korvel_pos: Loaded 38 static assets into RAM cache"))
        << main_log;
    EXPECT_TRUE(contains(main_log, "Korvel local server starting at http://127.0.0.1:" +
                                       std::to_string(in.port)));
    const std::string local_only =
        "KORVEL_SYNC_API_URL not set; running in 100% local-only mode.";
    // The message belongs to sync.log only, and the check after it makes sure that it is not
    // repeated in the main log.
    EXPECT_TRUE(contains(read(in.base / "logs" / "sync.log"), local_only));
    EXPECT_FALSE(contains(main_log, local_only));
    EXPECT_EQ(child->output(), "");  // with the files open nothing goes to the console
}

// Started from a desktop session's soft limit of 1024 open files, the server takes the hard
// limit for itself.
TEST(StartupProcess, RaisesItsOpenFileLimitToTheHardLimit) {
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    // With a hard limit of 1024 or less, a soft limit of 1024 would leave nothing to raise, so the
    // test could not show anything.
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 1024)
        GTEST_SKIP() << "the hard limit here is " << own.rlim_max;
    // The child inherits the limits of this process, so the soft limit is lowered here before the
    // start and put back afterwards. The hard limit is left alone because an unprivileged process
    // could not raise it again.
    rlimit low = own;
    low.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    Install in;
    auto child = in.start_and_wait();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    // Has to be read while the child is alive, since its /proc entry goes away with it.
    std::istringstream limits(read("/proc/" + std::to_string(child->pid()) + "/limits"));
    // The label "Max open files" is 14 characters long and contains blanks itself, so it is cut
    // off before the two numbers are read. From "Max open files 4096 8192 files" the remainder
    // gives soft 4096 and hard 8192.
    std::string line, soft, hard;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0) std::istringstream(line.substr(14)) >> soft >> hard;
    EXPECT_EQ(soft, hard);
    // Also guards the comparison above: had no line matched, soft and hard would both be empty and
    // equal, but would not match the real limit.
    EXPECT_EQ(hard, own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max));
}

// The order is KORVEL_DATA_DIR, data beside the executable, LOCALAPPDATA, then the temporary
// directory. A step that cannot be used is passed over without ending the server. Trimming removes
// outer blanks only: "  .../d d/x \t" becomes ".../d d/x" with its inner blank kept.
TEST(StartupProcess, DataDirectoryChain) {
    struct Case {
        const char* name;
        std::function<void(Install&)> setup;
        std::function<fs::path(Install&)> expected;
    } cases[] = {
        {"KORVEL_DATA_DIR trimmed and created",
         [](Install& i) { i.env["KORVEL_DATA_DIR"] = "  " + (i.root.path / "d d/x").string() + " \t"; },
         [](Install& i) { return i.root.path / "d d/x"; }},
        {"KORVEL_DATA_DIR relative to the working directory",
         [](Install& i) { i.env["KORVEL_DATA_DIR"] = "rel/data"; },
         [](Install& i) { return i.work / "rel/data"; }},
        {"KORVEL_DATA_DIR of blanks counts as unset",
         [](Install& i) { i.env["KORVEL_DATA_DIR"] = "   "; },
         [](Install& i) { return i.base / "data"; }},
        {"KORVEL_DATA_DIR that cannot be created",
         [](Install& i) {
             // A regular file as the parent makes creating "file/sub" impossible.
             std::ofstream(i.root.path / "file");
             i.env["KORVEL_DATA_DIR"] = (i.root.path / "file/sub").string();
         },
         [](Install& i) { return i.base / "data"; }},
        {"probe left behind is reused and removed",
         [](Install& i) {
             // A probe file left from an earlier run must not make the directory count as
             // unusable.
             fs::create_directories(i.base / "data");
             std::ofstream(i.base / "data" / ".write_test") << "old";
         },
         [](Install& i) { return i.base / "data"; }},
        {"data beside the executable cannot be created: LOCALAPPDATA",
         [](Install& i) {
             std::ofstream(i.base / "data");  // a file where the folder should be
             i.env["LOCALAPPDATA"] = (i.root.path / "local").string();
         },
         [](Install& i) { return i.root.path / "local/Korvel/data"; }},
        {"probe cannot be created, no LOCALAPPDATA: the temporary directory",
         [](Install& i) { fs::create_directories(i.base / "data" / ".write_test"); },
         [](Install& i) { return i.root.path / "tmp/Korvel/data"; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh Install, as the setups leave files and folders in base that would
        // change the outcome of the next row. The expected path is a function because it depends
        // on this Install's root.
        Install in;
        c.setup(in);
        auto child = in.start_and_wait();
        fs::path want = c.expected(in);
        EXPECT_TRUE(fs::exists(want / "korvel_accounts.db")) << want;
        EXPECT_TRUE(fs::exists(want / "korvel.db")) << want;
        EXPECT_FALSE(fs::is_regular_file(want / ".write_test"));
    }
}

// KORVEL_DATA_DIR stands only in the file and is taken from there, while KORVEL_DB_PATH stands in
// both places and the environment's value is used.
TEST(StartupProcess, DotEnvFromAParentFolderAndTheEnvironmentWins) {
    Install in;
    fs::create_directories(in.work / "sub");
    std::ofstream(in.work / ".env") << "KORVEL_DATA_DIR=" << (in.root.path / "from-env-file").string()
                                    << "\nKORVEL_DB_PATH=" << (in.root.path / "file-default.db").string()
                                    << "\n";
    // Moves the child one level below the folder with the .env, so the file is found only if
    // parent folders are searched.
    in.work = in.work / "sub";
    in.env["KORVEL_DB_PATH"] = (in.root.path / "env-default.db").string();
    auto child = in.start_and_wait();
    EXPECT_TRUE(fs::exists(in.root.path / "from-env-file" / "korvel_accounts.db"));
    EXPECT_TRUE(fs::exists(in.root.path / "env-default.db"));
    EXPECT_FALSE(fs::exists(in.root.path / "file-default.db"));
}

TEST(StartupProcess, BlankDatabasePathsCountAsUnset) {
    Install in;
    // One variable is empty and the other holds only blanks; both lead to the default file names
    // in the data directory.
    in.env["KORVEL_DB_PATH"] = "";
    in.env["KORVEL_ACCOUNTS_DB"] = "  ";
    auto child = in.start_and_wait();
    EXPECT_TRUE(fs::exists(in.base / "data" / "korvel.db"));
    EXPECT_TRUE(fs::exists(in.base / "data" / "korvel_accounts.db"));
}

// The mode is compared without regard to case but is not trimmed, so "wEb" counts and " web" does
// not. Both database paths are set explicitly to show that web mode ignores even those.
TEST(StartupProcess, WebModeKeepsBothDatabasesInMemory) {
    struct Case {
        const char* mode;
        bool web;
    } cases[] = {{"WEB", true}, {"wEb", true}, {" web", false}, {"webb", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Install in;
        in.env["KORVEL_APP_MODE"] = c.mode;
        in.env["KORVEL_DB_PATH"] = (in.root.path / "default.db").string();
        in.env["KORVEL_ACCOUNTS_DB"] = (in.root.path / "accounts.db").string();
        auto child = in.start_and_wait();
        EXPECT_EQ(fs::exists(in.root.path / "default.db"), !c.web);
        EXPECT_EQ(fs::exists(in.root.path / "accounts.db"), !c.web);
        EXPECT_TRUE(fs::exists(in.base / "data"));  // the data directory is still chosen
    }
}

// A URL of blanks counts as unset, while one with blanks around it counts as set. The brackets in
// the trace make such values visible in a failure message.
TEST(StartupProcess, CloudUrlRule) {
    const std::string local_only = "running in 100% local-only mode.";
    struct Case {
        const char* url;
        bool local;
    } cases[] = {{"", true}, {"  \t", true}, {" https://cloud.invalid ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.url + "]");
        Install in;
        in.env["KORVEL_SYNC_API_URL"] = c.url;
        auto child = in.start_and_wait();
        EXPECT_EQ(contains(read(in.base / "logs" / "sync.log"), local_only), c.local);
    }
}

TEST(StartupProcess, FatalDatabaseFailuresGoToStandardErrorOnly) {
    struct Case {
        const char* var;
        const char* message;
    } cases[] = {{"KORVEL_ACCOUNTS_DB", "Error: Failed to open Korvel accounts database: "},
                 {"KORVEL_DB_PATH", "Error: Failed to open local SQLite database: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.var);
        Install in;
        // The folder is deliberately not created: the server does not make the parent of a
        // configured database path, so opening fails.
        in.env[c.var] = (in.root.path / "missing-folder" / "x.db").string();
        // Uses start, since this child is meant to end on its own before it serves anything.
        auto child = in.start();
        auto code = child->wait_exit(20s);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 1);
        // Searching at position 0 only makes this a prefix test: the message has to be the first
        // thing on standard error, and the cause that follows is left open.
        EXPECT_EQ(child->errors().rfind(c.message, 0), 0u) << child->errors();
        EXPECT_FALSE(contains(read(in.base / "logs" / "korvel.log"), "Failed to open"));
    }
}

TEST(StartupProcess, ServesUntilCtrlC) {
    Install in;
    auto child = in.start_and_wait();
    // The logged start line does not mean that the port is open yet, so the request has to wait
    // for it.
    ASSERT_TRUE(wait_for_port(in.port, 10s));
    auto r = http_get("http://127.0.0.1:" + std::to_string(in.port), "/");
    EXPECT_EQ(r.status, 303);
    child->signal(SIGINT);
    auto code = child->wait_exit(5s);
    ASSERT_TRUE(code);
    // The default action of SIGINT would end the process by signal, so exit code 0 shows that the
    // server handles it and shuts down in order.
    EXPECT_EQ(*code, 0);
}

TEST(StartupProcess, BindFailuresEndWithAnErrorLine) {
    Install first;
    auto running = first.start_and_wait();
    // The first server must really hold the port before the second one starts, or the second could
    // win it and the test would hang on the wrong process.
    ASSERT_TRUE(wait_for_port(first.port, 10s));

    Install taken;
    taken.env["KORVEL_BIND"] = "127.0.0.1:" + std::to_string(first.port);
    auto child = taken.start();
    auto code = child->wait_exit(20s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(child->errors().rfind("Error: ", 0), 0u);
    EXPECT_TRUE(contains(child->errors(), "AddrInUse")) << child->errors();
    // The start line appears even though binding failed, which shows that it is logged before the
    // attempt.
    EXPECT_TRUE(contains(read(taken.base / "logs" / "korvel.log"),
                         "Korvel local server starting at http://127.0.0.1:"));

    // An address that cannot be parsed ends the same way as a port in use: exit code 1 and a line
    // beginning with "Error: ".
    Install garbage;
    garbage.env["KORVEL_BIND"] = "not an address";
    auto bad = garbage.start();
    code = bad->wait_exit(20s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(bad->errors().rfind("Error: ", 0), 0u) << bad->errors();
}
