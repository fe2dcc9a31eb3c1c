/*
 * Routes log lines from per-target spdlog loggers to rotating files or the console. Each logger
 * drops levels its filter excludes, then hands the message to one shared sink, which loads the
 * current output, formats the line and writes it under a mutex. The registry holds the loggers,
 * the filter and the sink; installing a new set-up swaps the sink's output and resets the levels
 * of existing loggers, so callers may keep the loggers they took earlier. Log files are held by
 * shared handles and close when the last handle goes.
 */
#include "util/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

namespace korvel::util {

namespace {

constexpr std::string_view kPrinterPrefix = "korvel_pos::printer";
constexpr std::string_view kSyncPrefix = "korvel_pos::sync";

// Writes the whole buffer; retries interrupted writes and drops the rest on any other error.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A write may take only part of the data; the loop goes on with what is left.
        data.remove_prefix(static_cast<size_t>(n));
    }
}

std::filesystem::path rotated_path(const std::filesystem::path& p, int n) {
    std::filesystem::path r = p;
    r += "." + std::to_string(n);
    return r;
}

// Moves name.1.. up by one (the last kept one is dropped), the file itself to name.1, and opens
// a new file under the name. Failures are ignored: at worst the file goes on growing, and
// lines keep being written to whatever fd is open.
void rotate(LogFile& f) {
    std::error_code ec;
    // With three files kept, name.3 is removed, then name.2 becomes name.3 and name.1 becomes
    // name.2. Going from the highest number down keeps a rename from overwriting a file that has
    // not moved yet.
    std::filesystem::remove(rotated_path(f.path, kLogFilesKept), ec);
    for (int n = kLogFilesKept - 1; n >= 1; --n)
        std::filesystem::rename(rotated_path(f.path, n), rotated_path(f.path, n + 1), ec);
    std::filesystem::rename(f.path, rotated_path(f.path, 1), ec);
    // Only the last rename decides, since each call resets ec; a missing name.1 or name.2 is
    // normal for a young log.
    if (ec) return;
    // The new file is opened before the old descriptor is closed, so f.fd stays usable if the open
    // fails.
    int fd = ::open(f.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::close(f.fd);
    f.fd = fd;
    f.size = 0;
}

// The mutex covers the write, the size and the rotation together, because rotate replaces f.fd.
// Rotation is tested after the write, so a line is not split between two files and a file may
// exceed max_bytes by part of its last line. A LogFile without a path is not rotated.
void write_line(LogFile& f, std::string_view line) {
    std::lock_guard lock(f.mu);
    write_all(f.fd, line);
    f.size += line.size();
    if (!f.path.empty() && f.size >= f.max_bytes) rotate(f);
}

// Every text is five characters wide, so the targets line up. Critical falls under the default and
// reads as ERROR.
std::string_view level_text(spdlog::level::level_enum l) {
    switch (l) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return " INFO";
        case spdlog::level::warn: return " WARN";
        default: return "ERROR";
    }
}

std::string_view level_colour(spdlog::level::level_enum l) {
    switch (l) {
        case spdlog::level::trace: return "\x1b[35m";
        case spdlog::level::debug: return "\x1b[34m";
        case spdlog::level::info: return "\x1b[32m";
        case spdlog::level::warn: return "\x1b[33m";
        default: return "\x1b[31m";
    }
}

// Accepts names in any letter case and the digits 0 (off) to 5 (trace); a higher digit lets more
// through.
std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
    std::string l;
    for (char c : s) l.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    if (l == "trace" || l == "5") return spdlog::level::trace;
    if (l == "debug" || l == "4") return spdlog::level::debug;
    if (l == "info" || l == "3") return spdlog::level::info;
    if (l == "warn" || l == "2") return spdlog::level::warn;
    if (l == "error" || l == "1") return spdlog::level::err;
    if (l == "off" || l == "0") return spdlog::level::off;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        unsigned char u = static_cast<unsigned char>(c);
        // Refuses blanks and control characters along with the listed punctuation; bytes from 0x80
        // up pass.
        if (u <= ' ' || c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"' ||
            u == 0x7f)
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decodes each sequence instead of only checking its byte pattern, so that values with a
// well-formed pattern but a forbidden code point are refused too. An empty text is valid.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        // The lead byte asks for n more bytes; a sequence cut off by the end of the text is
        // refused before they are read.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C5 9F starts with 5 and gives 5 * 64 + 31 =
            // 0x15F.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses overlong forms, values past the Unicode range and surrogates. C0 80, for
        // example, decodes to 0, which belongs in a single byte.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Where lines go: the files, or the console.
struct Output {
    LogFiles files;
    bool to_files = false;
    int console_fd = 1;
    bool colour = true;
};

// Kept outside Output so that writers holding the old and the new output during a swap still take
// turns on the console.
std::mutex console_mu;

// The one sink shared by every logger. Formats each line in a buffer of the calling thread,
// outside any lock, then writes it under the chosen file's mutex only.
class RoutingSink final : public spdlog::sinks::sink {
public:
    explicit RoutingSink(std::shared_ptr<const Output> out) : out_(std::move(out)) {}

    void set_output(std::shared_ptr<const Output> out) { out_.store(std::move(out)); }

    void log(const spdlog::details::log_msg& msg) override {
        // This copy keeps the output and its files alive until the line is written, even if
        // set_output replaces them meanwhile. The level is not tested here, as the logger has
        // already done so.
        auto out = out_.load();
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        std::string_view text(msg.payload.data(), msg.payload.size());
        if (out->to_files) {
            LogFileHandle f = writer_for_target(out->files, target);
            // Reached when the main file is not open but another one is: the line is dropped
            // rather than sent to the console.
            if (!f) return;
            write_line(*f, format_log_line(msg.time, msg.level, target, text, false));
        } else {
            std::string line = format_log_line(msg.time, msg.level, target, text, out->colour);
            std::lock_guard lock(console_mu);
            write_all(out->console_fd, line);
        }
    }
    // Nothing to flush, since lines go straight to write. The pattern and formatter setters are
    // ignored too, so the line format cannot be changed through spdlog.
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::atomic<std::shared_ptr<const Output>> out_;
};

bool colour_from_env() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0';
}

struct Registry {
    std::mutex mu;
    std::shared_ptr<RoutingSink> sink;
    LogFilter filter;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    Registry() {
        auto out = std::make_shared<Output>();
        out->colour = colour_from_env();
        sink = std::make_shared<RoutingSink>(std::move(out));
        // Bad directives are passed over silently here, because init_logging parses the same
        // variable again and reports them then.
        filter = parse_log_filter(log_directives_from_env(), [](std::string_view) {});
    }
};

Registry& registry() {
    // Built on first use, which the language makes thread-safe, so loggers can be taken even
    // during static initialisation.
    static Registry r;
    return r;
}

}  // namespace

LogFile::~LogFile() {
    if (fd >= 0) ::close(fd);
}

LogFileHandle open_log_file(const std::filesystem::path& dir, std::string_view name,
                            std::uint64_t max_bytes) {
    std::filesystem::path p = dir / std::filesystem::path(std::string(name));
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    auto f = std::make_shared<LogFile>();
    f->fd = fd;
    f->path = std::move(p);
    f->max_bytes = max_bytes;
    // Appending after a restart: what the file already holds counts towards its size.
    struct stat info {};
    // If the size cannot be read, counting starts at 0.
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        f->size = static_cast<std::uint64_t>(info.st_size);
    return f;
}

LogFiles open_log_files(const std::filesystem::path& logs_dir, std::uint64_t max_bytes) {
    std::error_code ec;
    std::filesystem::create_directories(logs_dir, ec);
    LogFiles files;
    files.main_log = open_log_file(logs_dir, "korvel.log", max_bytes);
    files.printer_log = open_log_file(logs_dir, "printer.log", max_bytes);
    files.sync_log = open_log_file(logs_dir, "sync.log", max_bytes);
    return files;
}

LogFileHandle writer_for_target(const LogFiles& files, std::string_view target) {
    // A plain prefix test, so "korvel_pos::sync::config" goes to the sync file as well.
    if (target.starts_with(kPrinterPrefix) && files.printer_log) return files.printer_log;
    if (target.starts_with(kSyncPrefix) && files.sync_log) return files.sync_log;
    return files.main_log;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
    if (directives.empty()) return spdlog::level::err;
    const LogDirective* best = nullptr;
    const LogDirective* bare = nullptr;
    for (const auto& d : directives) {
        if (d.target.empty()) {
            // Of several bare levels the last one counts. For targets, >= lets a later directive
            // replace an earlier one of equal length. With
            // "warn,korvel_pos=info,korvel_pos::sync=debug", the target "korvel_pos::sync::outbox"
            // gets debug, "korvel_pos::printer" gets info and "korvel_web" gets warn.
            bare = &d;
        } else if (target.starts_with(d.target) &&
                   (best == nullptr || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    if (best) return best->level;
    if (bare) return bare->level;
    return spdlog::level::off;
}

LogFilter parse_log_filter(std::string_view text,
                           const std::function<void(std::string_view)>& on_bad) {
    LogFilter f;
    auto bad = [&](std::string_view d) {
        if (on_bad) {
            on_bad(d);
        } else {
            std::fprintf(stderr, "ignoring invalid log filter directive '%.*s'\n",
                         static_cast<int>(d.size()), d.data());
        }
    };
    while (true) {
        size_t comma = text.find(',');
        // Without a comma the count is npos, and substr then takes the whole remainder.
        std::string_view item = trim(text.substr(0, comma));
        if (!item.empty()) {
            size_t eq = item.find('=');
            if (eq == std::string_view::npos) {
                // A level is tried before a target, so "info" or "3" alone sets the bare level.
                // Any other valid word is a target let through from trace up.
                if (auto l = parse_level(item)) {
                    f.directives.push_back({"", *l});
                } else if (valid_target(item)) {
                    f.directives.push_back({std::string(item), spdlog::level::trace});
                } else {
                    bad(item);
                }
            } else {
                // Neither side of "=" is trimmed, so "korvel_pos = info" is refused because of its
                // blanks.
                std::string_view t = item.substr(0, eq);
                auto l = parse_level(item.substr(eq + 1));
                if (valid_target(t) && l) {
                    f.directives.push_back({std::string(t), *l});
                } else {
                    bad(item);
                }
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return f;
}

std::string log_directives_from_env() {
    const char* v = std::getenv(kLogFilterVar);
    if (v != nullptr && valid_utf8(v)) return v;
    return std::string(kDefaultLogDirectives);
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    Registry& r = registry();
    // Held from the lookup to the insertion, so two threads asking for the same new target get the
    // same logger, and install_logging cannot change the filter in between.
    std::lock_guard lock(r.mu);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto lg = std::make_shared<spdlog::logger>(std::string(target), r.sink);
    lg->set_level(r.filter.level_for(target));
    r.loggers.emplace(std::string(target), lg);
    return lg;
}

void install_logging(LogFiles files, const LogFilter& filter, bool colour, int console_fd) {
    auto out = std::make_shared<Output>();
    // Has to be read before the move below empties files.
    out->to_files = files.any_open();
    out->files = std::move(files);
    out->console_fd = console_fd;
    out->colour = colour;
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.filter = filter;
    r.sink->set_output(std::move(out));
    // Loggers made later take their level from r.filter, so this loop only has to reach those
    // already handed out.
    for (auto& [name, lg] : r.loggers) lg->set_level(r.filter.level_for(name));
}

std::uint64_t log_max_bytes_from_env() {
    const char* v = std::getenv(kLogMaxBytesVar);
    if (v == nullptr || *v == '\0') return kDefaultLogMaxBytes;
    std::uint64_t n = 0;
    const char* end = v + std::strlen(v);
    auto [p, ec] = std::from_chars(v, end, n);
    // The whole text must be a number: "10M" stops at the M, so p differs from end and the default
    // applies. A number too large for 64 bits sets ec and ends the same way.
    if (ec != std::errc() || p != end || n < 4096) return kDefaultLogMaxBytes;
    return n;
}

LogFiles init_logging(const std::filesystem::path& logs_dir) {
    LogFiles files = open_log_files(logs_dir, log_max_bytes_from_env());
    // The handles are copied, so the caller and the sink share the same open files. The filter is
    // parsed with the default notice, which prints bad directives to standard error.
    install_logging(files, parse_log_filter(log_directives_from_env()), colour_from_env());
    return files;
}

std::string format_log_line(std::chrono::system_clock::time_point t, spdlog::level::level_enum lvl,
                            std::string_view target, std::string_view message, bool colour) {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    // Rounds down for times before 1970 too, which keeps frac between 0 and 999999: -1 us gives
    // second -1 and fraction 999999, where plain division would give second 0 and fraction -1.
    auto secs = static_cast<std::time_t>(us >= 0 ? us / 1000000 : (us - 999999) / 1000000);
    auto frac = static_cast<long>(us - static_cast<long long>(secs) * 1000000);
    std::tm tm{};
    // The reentrant form fills a local tm, as lines are formatted on several threads without a
    // lock.
    gmtime_r(&secs, &tm);
    char stamp[100];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac));
    std::string line;
    // The fixed parts take 46 characters with colour (28 of them the time stamp), so 48 spares the
    // string from growing.
    line.reserve(48 + target.size() + message.size());
    line.append(stamp);
    if (colour) line.append(level_colour(lvl));
    line.append(level_text(lvl));
    if (colour) line.append("\x1b[0m");
    line.push_back(' ');
    line.append(target);
    line.append(": ");
    line.append(message);
    line.push_back('\n');
    return line;
}

}  // namespace korvel::util
