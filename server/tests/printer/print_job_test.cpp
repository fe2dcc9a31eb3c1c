// Delivery of print jobs: bytes at a network printer, the system printer command, the one log
// line of every job, and jobs that cannot hold each other up.
#include <gtest/gtest.h>
#include <thread>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "printer/print_job.hpp"
#include "printer_log.hpp"
#include "support/fake_printer.hpp"

namespace korvel::printer {
namespace {

using namespace std::chrono_literals;
using testing::PrinterLog;
using testsupport::FakePrinter;

const std::string kHeader("\x1B\x40\x1B\x74\x0D", 5);
const std::string kTrailer("\n\n\n\n\x1D\x56\x42\x00", 8);

TEST(NetworkJob, BytesArriveExactlyAndOneInfoLine) {
    PrinterLog log;
    FakePrinter printer;
    run_print_job({"  tcp://" + printer.address() + " ", "Çay ₺5.00\nÑ€\n"});
    auto got = printer.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kHeader + "\x80\x61\x79\x20\x54\x35\x2E\x30\x30\n\xA5" "EUR\n" + kTrailer);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"INFO Sent raw ESC/POS print job to '" + printer.address() + "'"});
}

TEST(NetworkJob, RefusedConnectionIsOneWarning) {
    PrinterLog log;
    std::string addr = "127.0.0.1:" + std::to_string(testsupport::refused_port());
    run_print_job({addr, "x"});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN TCP print connect failed for '" + addr +
                                                    "': Connection refused"});
}

TEST(NetworkJob, UnansweredConnectGivesUpAfterThreeSeconds) {
    testsupport::UnansweredPort port;
    if (!port.ready()) GTEST_SKIP() << "this kernel answers connections beyond the backlog";
    PrinterLog log;
    auto t0 = std::chrono::steady_clock::now();
    run_print_job({port.address(), "x"});
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 30s);  // the kernel's own connect wait is minutes
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN TCP print connect timed out for '" +
                                                    port.address() + "'"});
}

TEST(SpawnPrintJob, DeadPrintersDoNotHoldUpAWorkingOne) {
    PrinterLog log;
    auto stalled = std::make_unique<testsupport::StalledPrinter>();
    std::string stalled_addr = stalled->address();
    testsupport::UnansweredPort unanswered;
    FakePrinter working;
    std::string refused = "127.0.0.1:" + std::to_string(testsupport::refused_port());

    // Far more than the loopback socket buffers hold: this job stays in its write. Built
    // before the clock starts, so only the spawns themselves are timed.
    std::string huge(8 << 20, 'x');
    auto t0 = std::chrono::steady_clock::now();
    spawn_print_job(stalled_addr, std::move(huge));
    spawn_print_job(unanswered.address(), "never connects");
    spawn_print_job(refused, "refused");
    spawn_print_job(working.address(), "ok");
    // Waiting on the dead ones would take their 3 s connect limit; alone this is a few ms.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms) << "the caller waited";

    auto got = working.wait_for(1, 2500ms);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kHeader + "ok" + kTrailer);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
    EXPECT_EQ(log.wait_line(working.address(), 10s),
              "INFO Sent raw ESC/POS print job to '" + working.address() + "'");
    EXPECT_EQ(log.wait_line(refused, 10s),
              "WARN TCP print connect failed for '" + refused + "': Connection refused");
    // Its accept runs on its own thread; under load it can trail the other jobs a little.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         stalled->accepted() < 1 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(stalled->accepted(), 1);
    EXPECT_EQ(log.wait_line(stalled_addr, 0ms), "") << "the stalled job cannot have ended";

    // The unanswered job ends by its deadline; the stalled one when its printer goes away.
    if (unanswered.ready()) {
        EXPECT_EQ(log.wait_line(unanswered.address(), 20s),
                  "WARN TCP print connect timed out for '" + unanswered.address() + "'");
    }
    stalled.reset();
    EXPECT_EQ(log.wait_line(stalled_addr, 4s).rfind("WARN TCP print write failed for '" + stalled_addr + "': ", 0), 0u);
}

// A stand-in for the system print command, first on PATH: it records its arguments, the
// ticket file's content and mode, writes the chosen standard error and exits with the chosen
// code.
class SystemJob : public ::testing::Test {
protected:
    PrinterLog log;
    std::filesystem::path bin = log.dir() / "bin";
    std::filesystem::path tmp = log.dir() / "tmp";
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";

    SystemJob() {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(tmp);
        std::ofstream(bin / "lp") << "#!/bin/sh\n"
                                     ": > \"$FAKE_LP_DIR/args\"\n"
                                     "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$FAKE_LP_DIR/args\"; done\n"
                                     "eval last=\\${$#}\n"
                                     "cat -- \"$last\" > \"$FAKE_LP_DIR/content\"\n"
                                     "stat -c %a -- \"$last\" > \"$FAKE_LP_DIR/mode\"\n"
                                     "printf '%s' \"$FAKE_LP_STDERR\" >&2\n"
                                     "exit \"${FAKE_LP_EXIT:-0}\"\n";
        std::filesystem::permissions(bin / "lp", std::filesystem::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
        ::setenv("TMPDIR", tmp.string().c_str(), 1);
        ::setenv("FAKE_LP_DIR", log.dir().c_str(), 1);
        ::setenv("FAKE_LP_EXIT", "0", 1);
        ::setenv("FAKE_LP_STDERR", "", 1);
    }
    ~SystemJob() override {
        ::setenv("PATH", old_path.c_str(), 1);
        if (old_tmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_tmp.c_str(), 1);
    }
    std::string slurp(const char* name) {
        std::ifstream in(log.dir() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool tmp_is_empty() { return std::filesystem::is_empty(tmp); }
};

TEST_F(SystemJob, TicketFileGoesToLpAndIsRemoved) {
    run_print_job({"Bar 'Printer' ₺", "Çay ₺5.00\nline 2\n"});
    std::string args = slurp("args");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        args, m,
        std::regex("-d\nBar 'Printer' ₺\n--\n(.*)/korvel_print_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                   "[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.txt\n")))
        << args;
    EXPECT_EQ(std::filesystem::path(m[1].str()), tmp);
    EXPECT_EQ(slurp("content"), "Çay ₺5.00\nline 2\n");  // UTF-8 as it stands, no BOM
    EXPECT_EQ(slurp("mode"), "600\n");
    EXPECT_TRUE(tmp_is_empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"INFO Sent print job to Windows printer 'Bar 'Printer' ₺'"});
}

TEST_F(SystemJob, FailuresLeaveOneWarningAndNoFile) {
    // A failing command: its exit code decides, its standard error is the reason.
    ::setenv("FAKE_LP_EXIT", "3", 1);
    ::setenv("FAKE_LP_STDERR", "lp: The printer or class does not exist.\n", 1);
    run_print_job({"Ghost", "x"});
    EXPECT_EQ(log.lines().back(),
              "WARN Print job to 'Ghost' failed: lp: The printer or class does not exist.");
    EXPECT_TRUE(tmp_is_empty());

    // No print command at all.
    ::setenv("PATH", (log.dir() / "nowhere").c_str(), 1);
    run_print_job({"Ghost", "x"});
    EXPECT_EQ(log.lines().back(),
              "WARN Failed spawning print job for 'Ghost': No such file or directory");
    EXPECT_TRUE(tmp_is_empty());

    // A temporary folder that cannot be written (here: not a folder at all): the command is
    // never started.
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    std::filesystem::remove(log.dir() / "args");
    std::ofstream(log.dir() / "plainfile") << "x";
    ::setenv("TMPDIR", (log.dir() / "plainfile").c_str(), 1);
    run_print_job({"Ghost", "x"});
    EXPECT_EQ(log.lines().back(), "WARN Failed writing temp print file for 'Ghost': Not a directory");
    EXPECT_FALSE(std::filesystem::exists(log.dir() / "args"));
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(SystemJob, SpawnedJobReturnsAtOnce) {
    std::ofstream(bin / "lp") << "#!/bin/sh\nsleep 3\nexit 0\n";
    auto t0 = std::chrono::steady_clock::now();
    spawn_print_job("Slow", "x");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // alone a few ms; waiting is 3 s
    EXPECT_EQ(log.wait_line("'Slow'", 20s), "INFO Sent print job to Windows printer 'Slow'");
    EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace korvel::printer
