/*
 * Checks the logging path from a directive string to lines in files. parse_log_filter decides
 * which targets and levels pass, open_log_files supplies the file handles, and install_logging
 * puts both in force for the loggers returned by logger(). The installation is shared by the
 * process and each routing test replaces it, so tests install their own before they log. Files are
 * read back straight after logging, with no flush or shutdown between, so a line must have reached
 * its file when the logging call returns.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace korvel::util;

namespace {

std::string slurp(const fs::path& p) {
    // A file that cannot be opened gives an empty string, the same result as an empty file.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/korvel_log_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A console stand-in: a temp file whose descriptor replaces standard output.
struct ConsoleFile {
    TempDir dir;
    int fd;
    ConsoleFile() { fd = ::open((dir.path / "console").c_str(), O_RDWR | O_CREAT, 0644); }
    // The destructor body runs before members are destroyed, so the descriptor is closed before
    // TempDir deletes the directory that holds the file.
    ~ConsoleFile() { ::close(fd); }
    std::string text() const { return slurp(dir.path / "console"); }
};

LogFilter all_on() { return parse_log_filter("trace"); }

}  // namespace

// The level is padded to five characters, critical is printed as ERROR, and the fraction keeps six
// digits even when it is zero. With colour on, the escape codes enclose the padded level,
// including its leading space.
TEST(LogFormat, ExactLineForEveryLevel) {
    using namespace std::chrono;
    // 2025-03-01T09:15:02.123456Z
    sys_time<microseconds> t = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{15} + seconds{2} +
                               microseconds{123456};
    struct Case { spdlog::level::level_enum lvl; const char* text; };
    for (auto c : {Case{spdlog::level::trace, "TRACE"}, Case{spdlog::level::debug, "DEBUG"},
                   Case{spdlog::level::info, " INFO"}, Case{spdlog::level::warn, " WARN"},
                   Case{spdlog::level::err, "ERROR"}, Case{spdlog::level::critical, "ERROR"}}) {
        EXPECT_EQ(format_log_line(t, c.lvl, "korvel_pos::printer", "job done id=7", false),
                  std::string("2025-03-01T09:15:02.123456Z ") + c.text +
                      " korvel_pos::printer: job done id=7\n");
    }
    EXPECT_EQ(format_log_line(sys_days{year{2025} / 3 / 1}, spdlog::level::info, "korvel_pos", "x",
                              true),
              "2025-03-01T00:00:00.000000Z \x1b[32m INFO\x1b[0m korvel_pos: x\n");
}

TEST(LogRouting, WriterForTargetWithFallbacks) {
    TempDir d;
    LogFiles all = open_log_files(d.path / "logs");
    ASSERT_TRUE(all.main_log && all.printer_log && all.sync_log);
    // These sets reuse the handles opened above, so the cases can tell by handle equality which
    // file was chosen.
    LogFiles no_side{all.main_log, nullptr, nullptr};
    LogFiles no_main{nullptr, all.printer_log, all.sync_log};
    // A missing side log falls back to the main log, but not the other way round: without a main
    // log, a main target gets null while the printer target keeps its own file.
    struct Case { const LogFiles* files; const char* target; LogFileHandle want; };
    Case cases[] = {
        {&all, "korvel_pos", all.main_log},
        {&all, "korvel_pos::fiscal", all.main_log},
        {&all, "korvel_pos::printer", all.printer_log},
        {&all, "korvel_pos::printerfoo", all.printer_log},  // plain byte prefix
        {&all, "korvel_pos::sync", all.sync_log},
        {&all, "korvel_pos::sync::outbox", all.sync_log},
        {&all, "korvel_pos::synchro", all.sync_log},
        {&all, "korvel_web", all.main_log},
        {&all, "korvel_pos::print", all.main_log},
        {&no_side, "korvel_pos::printer", all.main_log},
        {&no_side, "korvel_pos::sync::config", all.main_log},
        {&no_main, "korvel_pos", nullptr},
        {&no_main, "korvel_pos::printer", all.printer_log},
    };
    for (const auto& c : cases) EXPECT_EQ(writer_for_target(*c.files, c.target), c.want) << c.target;
}

TEST(LogRouting, LinesGoOnlyToTheirFileAndNeverToTheConsole) {
    TempDir d;
    ConsoleFile console;
    fs::path logs = d.path / "a" / "logs";  // missing parents are created
    // A logger taken before the installation follows it.
    auto early = logger("korvel_pos");
    install_logging(open_log_files(logs), all_on(), true, console.fd);
    early->info("Korvel local server starting at http://{}", "0.0.0.0:47820");
    logger("korvel_pos::printer")->info("printed");
    logger("korvel_pos::sync::outbox")->warn("pushed n=3");
    logger("korvel_web")->error("router");

    std::string main = slurp(logs / "korvel.log");
    std::string printer = slurp(logs / "printer.log");
    std::string sync = slurp(logs / "sync.log");
    // regex_match has to cover the whole text, so this also proves that the main log holds exactly
    // these two lines in this order. The two blanks before INFO are the separator and the level
    // padding.
    std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO korvel_pos: Korvel local server starting at http://0\.0\.0\.0:47820\n)"
                    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR korvel_web: router\n)");
    EXPECT_TRUE(std::regex_match(main, line)) << main;
    EXPECT_NE(printer.find(" INFO korvel_pos::printer: printed\n"), std::string::npos) << printer;
    EXPECT_EQ(std::count(printer.begin(), printer.end(), '\n'), 1);
    EXPECT_NE(sync.find(" WARN korvel_pos::sync::outbox: pushed n=3\n"), std::string::npos) << sync;
    EXPECT_EQ(std::count(sync.begin(), sync.end(), '\n'), 1);
    EXPECT_EQ(main.find('\x1b'), std::string::npos);
    EXPECT_EQ(console.text(), "");

    // A second installation (another process) appends; nothing is truncated.
    install_logging(open_log_files(logs), all_on(), true, console.fd);
    logger("korvel_pos")->info("again");
    // rfind with position 0 tests for a prefix: the earlier content must still stand unchanged at
    // the start of the file.
    EXPECT_EQ(slurp(logs / "korvel.log").rfind(main, 0), 0u);
}

TEST(LogRouting, UnopenableFilesFallBack) {
    TempDir d;
    ConsoleFile console;
    fs::path logs = d.path / "logs";
    // A directory in the place of a file makes that file unopenable.
    fs::create_directories(logs / "printer.log");
    LogFiles files = open_log_files(logs);
    EXPECT_TRUE(files.main_log && files.sync_log);
    EXPECT_FALSE(files.printer_log);
    // The printer handle is null here, so the printer line below has to land in the main log.
    install_logging(files, all_on(), false, console.fd);
    logger("korvel_pos::printer")->info("to main");
    EXPECT_NE(slurp(logs / "korvel.log").find("korvel_pos::printer: to main\n"), std::string::npos);

    TempDir d2;
    fs::path logs2 = d2.path / "logs";
    fs::create_directories(logs2 / "korvel.log");
    // Now the main log is the one that cannot be opened. Its lines are dropped rather than sent to
    // the console, because other log files are open; the sync log goes on working.
    install_logging(open_log_files(logs2), all_on(), false, console.fd);
    logger("korvel_pos")->info("dropped");
    logger("korvel_pos::sync")->info("kept");
    EXPECT_NE(slurp(logs2 / "sync.log").find("korvel_pos::sync: kept\n"), std::string::npos);
    EXPECT_EQ(console.text(), "");
}

TEST(LogRouting, NoFileMeansConsoleColouredUnlessNoColor) {
    TempDir d;
    std::ofstream(d.path / "plain") << "x";
    fs::path logs = d.path / "plain" / "logs";  // cannot be created: a file is in the way
    struct Case { const char* no_color; bool colour; };
    // An empty NO_COLOR counts as unset and keeps colour on; the value "1" turns it off.
    for (auto c : {Case{nullptr, true}, Case{"1", false}, Case{"", true}}) {
        if (c.no_color) ::setenv("NO_COLOR", c.no_color, 1); else ::unsetenv("NO_COLOR");
        // Capture starts before init_logging, so standard output is already redirected when
        // logging is set up on it.
        testing::internal::CaptureStdout();
        LogFiles files = init_logging(logs);
        logger("korvel_pos")->info("to console");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(files.any_open());
        EXPECT_NE(out.find("korvel_pos: to console\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("\x1b[32m INFO\x1b[0m") != std::string::npos, c.colour)
            << (c.no_color ? c.no_color : "(unset)");
    }
    ::unsetenv("NO_COLOR");
}

// The longest matching target prefix wins, whatever the order of the directives. A bare level is
// the default for all targets, and a bare target means trace. A target that matches nothing is off
// once some directive was accepted; if none was, errors still pass. So "korvel_pos::printer=warn"
// turns korvel_pos off, while an empty string leaves it at err.
TEST(LogFilter, Directives) {
    using L = spdlog::level::level_enum;
    struct Case { const char* text; const char* target; L want; };
    Case cases[] = {
        {"korvel_pos=info,korvel_web=warn", "korvel_pos", L::info},
        {"korvel_pos=info,korvel_web=warn", "korvel_pos::sync::outbox", L::info},
        {"korvel_pos=info,korvel_web=warn", "korvel_web", L::warn},
        {"korvel_pos=info,korvel_web=warn", "korvel_server", L::off},
        {"korvel_pos=info,korvel_web=warn", "korvel_conn", L::off},
        {"korvel_pos=info,korvel_web=warn", "korvel_webx", L::warn},  // plain prefix
        {"korvel_pos=info,korvel_pos::printer=debug", "korvel_pos::printer", L::debug},
        {"korvel_pos::printer=debug,korvel_pos=info", "korvel_pos::printer", L::debug},
        {"korvel_pos::printer=debug,korvel_pos=info", "korvel_pos::sync", L::info},
        {"korvel_pos::printer=warn", "korvel_pos", L::off},
        {"warn", "anything", L::warn},
        {"warn,korvel_pos=debug", "korvel_pos", L::debug},
        {"warn,korvel_pos=debug", "korvel_web", L::warn},
        {"korvel_pos", "korvel_pos::fiscal", L::trace},
        {"korvel_pos=OFF", "korvel_pos", L::off},
        {" korvel_pos = info ", "korvel_pos", L::err},  // "korvel_pos " is no target: skipped
        {"korvel_pos=info,", "korvel_pos", L::info},
        {"", "korvel_pos", L::err},  // nothing added: errors only
    };
    // The empty callback swallows the notices about skipped directives, which otherwise go to
    // standard error.
    for (const auto& c : cases)
        EXPECT_EQ(parse_log_filter(c.text, [](std::string_view) {}).level_for(c.target), c.want)
            << '"' << c.text << "\" " << c.target;
}

TEST(LogFilter, BadDirectiveSkippedWithNoticeOthersApply) {
    std::vector<std::string> bad;
    // Of the five directives only korvel_pos::sync=debug is accepted. The refused ones are
    // reported in input order with their full text. Since one was accepted, korvel_pos itself ends
    // up off rather than at err.
    LogFilter f = parse_log_filter("korvel_pos=loud,korvel_pos::sync=debug,=info,a b,x[span]=info",
                                   [&](std::string_view d) { bad.emplace_back(d); });
    EXPECT_EQ(bad, (std::vector<std::string>{"korvel_pos=loud", "=info", "a b", "x[span]=info"}));
    EXPECT_EQ(f.level_for("korvel_pos::sync"), spdlog::level::debug);
    EXPECT_EQ(f.level_for("korvel_pos"), spdlog::level::off);

    testing::internal::CaptureStderr();
    parse_log_filter("korvel_pos=loud");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("korvel_pos=loud"), std::string::npos);
}

TEST(LogFilter, AppliesToLoggersAndEnvironment) {
    TempDir d;
    ConsoleFile console;
    fs::path logs = d.path / "logs";
    ::setenv("SPDLOG_LEVEL", "korvel_pos::printer=warn", 1);
    EXPECT_EQ(log_directives_from_env(), "korvel_pos::printer=warn");
    install_logging(open_log_files(logs), parse_log_filter(log_directives_from_env()), false,
                    console.fd);
    logger("korvel_pos")->info("start-up line");
    logger("korvel_pos::printer")->info("quiet");
    logger("korvel_pos::printer")->warn("loud");
    // The only directive names the printer target, so korvel_pos is off and its start-up line is
    // not written.
    EXPECT_EQ(slurp(logs / "korvel.log"), "");
    std::string printer = slurp(logs / "printer.log");
    EXPECT_EQ(printer.find("quiet"), std::string::npos);
    EXPECT_NE(printer.find(" WARN korvel_pos::printer: loud\n"), std::string::npos);

    ::setenv("SPDLOG_LEVEL", "", 1);
    // An empty variable is passed on as it is; the default directives replace it only when it is
    // unset or not UTF-8.
    EXPECT_EQ(log_directives_from_env(), "");
    ::setenv("SPDLOG_LEVEL", "korvel_pos=\xff", 1);  // not UTF-8
    EXPECT_EQ(log_directives_from_env(), kDefaultLogDirectives);
    ::unsetenv("SPDLOG_LEVEL");
    EXPECT_EQ(log_directives_from_env(), kDefaultLogDirectives);
}

// A log that grows for months (a failing cloud writes a warning every few seconds) is cut at
// its configured size: the file starts over, the older text moves to .1, .2, .3, and nothing
// older is kept. A restart counts what the file already holds.
TEST(LogRotation, FilesRotateAtTheirSizeKeepingAFew) {
    TempDir d;
    ConsoleFile console;
    fs::path logs = d.path / "logs";
    fs::create_directories(logs);
    std::ofstream(logs / "sync.log") << std::string(3000, 'x') << "\n";
    ::setenv(kLogMaxBytesVar, "4096", 1);
    EXPECT_EQ(log_max_bytes_from_env(), 4096u);
    install_logging(open_log_files(logs, log_max_bytes_from_env()), all_on(), false, console.fd);
    const std::string text(200, 'a');
    for (int i = 0; i < 200; ++i) logger("korvel_pos::sync")->warn("line {} {}", i, text);

    const std::string now = slurp(logs / "sync.log");
    EXPECT_LT(now.size(), 4096u);
    EXPECT_NE(now.find("line 199 "), std::string::npos);
    std::vector<std::string> kept;
    for (int n = 1; n <= kLogFilesKept; ++n) {
        kept.push_back(slurp(logs / ("sync.log." + std::to_string(n))));
        EXPECT_GE(kept.back().size(), 4096u) << n;
        // A file passes the limit by less than one line, as lines are not split between files; 300
        // is more than the longest line of 262 bytes.
        EXPECT_LT(kept.back().size(), 4096u + 300) << n;
    }
    EXPECT_FALSE(fs::exists(logs / ("sync.log." + std::to_string(kLogFilesKept + 1))));
    // Newest first: .1 ends where the current file begins; the oldest text is gone.
    const auto at = now.find("line ") + 5;
    const int first = std::stoi(now.substr(at, now.find(' ', at) - at));
    EXPECT_NE(kept[0].find("line " + std::to_string(first - 1) + " "), std::string::npos);
    for (const auto& k : kept) {
        EXPECT_EQ(k.find("line 0 "), std::string::npos);
        EXPECT_EQ(k.find("xxx"), std::string::npos);
    }
    // Rotation of the sync log must not send anything to the main log.
    EXPECT_EQ(slurp(logs / "korvel.log"), "");
    EXPECT_EQ(console.text(), "");

    // "12" is a valid number but still gives the default, so a size that is too small is refused
    // just like text or a negative value.
    for (const char* bad : {"", "12", "4k", "-5000"}) {
        ::setenv(kLogMaxBytesVar, bad, 1);
        EXPECT_EQ(log_max_bytes_from_env(), kDefaultLogMaxBytes) << bad;
    }
    ::unsetenv(kLogMaxBytesVar);
    EXPECT_EQ(log_max_bytes_from_env(), kDefaultLogMaxBytes);
}
