#pragma once
// Process-wide logging: one spdlog logger per log target, all writing through one routing sink.
//
// With at least one log file open, a line goes by its target to printer.log
// ("korvel_pos::printer..."), sync.log ("korvel_pos::sync...") or korvel.log (everything else,
// and the fall-back of the other two); nothing reaches the console and no colour codes are
// written. With no file open, lines go to standard output, coloured unless NO_COLOR is
// non-empty. Every line reads
//   2025-03-01T09:15:02.123456Z  INFO korvel_pos: message
// and is written with one unbuffered write per line.
//
// Which levels pass is decided per target by the directives in SPDLOG_LEVEL (comma-separated:
// "target", "target=level" or a bare "level"; the longest matching target wins, a bare level
// covers the rest). Loggers may be taken before init_logging runs: they write to the console
// with the default directives until then and follow the installed set-up afterwards.

#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::util {

// Targets of the program.
inline constexpr std::string_view kLogMain = "korvel_pos";
inline constexpr std::string_view kLogFiscal = "korvel_pos::fiscal";
inline constexpr std::string_view kLogPrinter = "korvel_pos::printer";
inline constexpr std::string_view kLogSync = "korvel_pos::sync";
inline constexpr std::string_view kLogSyncConfig = "korvel_pos::sync::config";
inline constexpr std::string_view kLogSyncOutbox = "korvel_pos::sync::outbox";
// Targets of the HTTP layer: its application layer (router, body readers, compression), shown
// from warn by default, and its server and connection layers, off by default.
inline constexpr std::string_view kLogHttpApp = "korvel_web";
inline constexpr std::string_view kLogHttpServer = "korvel_server";
inline constexpr std::string_view kLogHttpConn = "korvel_conn";

// The filter variable and the directives used when it is unset (or not valid UTF-8).
inline constexpr const char* kLogFilterVar = "SPDLOG_LEVEL";
inline constexpr std::string_view kDefaultLogDirectives = "korvel_pos=info,korvel_web=warn";

// The logger of one target, created on first use and shared afterwards. Safe from any thread,
// before or after init_logging.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// How large a log file grows before it is rotated, and how many rotated files are kept
// (name.1 the newest .. name.N the oldest; the oldest beyond that is removed). A server that
// runs for months, or a cloud that fails every few seconds, must not fill the disk.
inline constexpr std::uint64_t kDefaultLogMaxBytes = 10ull * 1024 * 1024;
inline constexpr int kLogFilesKept = 3;
// Overrides kDefaultLogMaxBytes: a whole number of bytes, at least 4096 (smaller or unreadable
// values keep the default).
inline constexpr const char* kLogMaxBytesVar = "KORVEL_LOG_MAX_BYTES";
std::uint64_t log_max_bytes_from_env();

// One log file opened for appending; lines are written whole under its own mutex. Once it
// holds max_bytes or more, the line that crossed the mark is followed by a rotation: the file
// becomes name.1 (the older ones move up by one) and a new, empty file takes the name.
struct LogFile {
    int fd = -1;
    std::mutex mu;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t max_bytes = kDefaultLogMaxBytes;
    ~LogFile();
};
using LogFileHandle = std::shared_ptr<LogFile>;

struct LogFiles {
    LogFileHandle main_log;     // korvel.log
    LogFileHandle printer_log;  // printer.log
    LogFileHandle sync_log;     // sync.log
    bool any_open() const { return main_log || printer_log || sync_log; }
};

// Opens dir/name for appending, creating it when missing, rotated at `max_bytes`; nullptr on
// any error (not reported: logging is not installed yet).
LogFileHandle open_log_file(const std::filesystem::path& dir, std::string_view name,
                            std::uint64_t max_bytes = kDefaultLogMaxBytes);
// Creates logs_dir with its parents (a failure is ignored) and opens korvel.log, printer.log
// and sync.log, each independently, each rotated at `max_bytes`.
LogFiles open_log_files(const std::filesystem::path& logs_dir,
                        std::uint64_t max_bytes = kDefaultLogMaxBytes);
// The file that receives lines of `target`: the printer or sync file for their prefixes when
// open, else the main file; nullptr when that is missing too.
LogFileHandle writer_for_target(const LogFiles& files, std::string_view target);

// Parsed filter directives.
struct LogDirective {
    std::string target;  // empty for a bare level
    spdlog::level::level_enum level;
};
struct LogFilter {
    std::vector<LogDirective> directives;
    // The most specific directive for the target; a bare level when no target matches; off
    // when neither exists. An empty directive list lets errors through for every target.
    spdlog::level::level_enum level_for(std::string_view target) const;
};
// Parses a comma-separated directive list. A directive that does not parse is skipped and
// `on_bad` is called with it (by default a notice on standard error); empty items are ignored.
LogFilter parse_log_filter(std::string_view text,
                           const std::function<void(std::string_view)>& on_bad = {});
// SPDLOG_LEVEL unchanged (an empty value stays empty) when set and valid UTF-8, else the
// default directives.
std::string log_directives_from_env();

// Installs the routing: to `files` when any is open, else to console_fd (colour codes when
// `colour`). Re-applies the filter to every logger already taken. Called once by start-up;
// tests may call it again.
void install_logging(LogFiles files, const LogFilter& filter, bool colour, int console_fd = 1);

// Start-up's entry: opens the files under logs_dir (rotated at KORVEL_LOG_MAX_BYTES), reads
// SPDLOG_LEVEL and NO_COLOR, installs the logging and returns the files (which of them opened).
LogFiles init_logging(const std::filesystem::path& logs_dir);

// The line format, exposed for tests: time, level, target, message, LF; colour codes around
// the level only when `colour`.
std::string format_log_line(std::chrono::system_clock::time_point t, spdlog::level::level_enum lvl,
                            std::string_view target, std::string_view message, bool colour);

}  // namespace korvel::util
