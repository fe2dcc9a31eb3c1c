#pragma once
// Watches a database's write-ahead log from beside the server, without asking it anything: the
// log file's size, and from the shared-memory index SQLite keeps beside it (the "-shm" file,
// mapped read-only) the frames in the log, the frames the checkpointer has moved into the
// database file, the readers' snapshot marks and the log's restarts (its salt changes). One
// row every `every` (100 ms by default), with what the caller says is in flight (the manager's
// current report), so a peak can be read against the reads and passes around it.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace korvel::bench {

class WalWatch {
public:
    struct Row {
        double t_ms = 0;         // since the watch started
        double file_mb = 0;      // the log file's size
        double log_mb = 0;       // frames in the log (the index's last valid frame)
        double moved_mb = 0;     // frames already moved into the database file
        double marks_mb[5] = {}; // the readers' snapshot marks (-1: unused)
        int restarts = 0;        // restarts since the previous row
        int passes = 0;          // passes that moved frames since the previous row
        const char* reading = nullptr;  // what the caller had in flight
        double reading_ms = 0;          // and for how long
    };

    // `in_flight` and `since` are the caller's: what it is reading now (nullptr: nothing) and
    // when that began.
    WalWatch(std::filesystem::path wal, const std::atomic<const char*>* in_flight = nullptr,
             const std::atomic<std::int64_t>* since_ns = nullptr,
             std::chrono::milliseconds every = std::chrono::milliseconds(100))
        : wal_(std::move(wal)), in_flight_(in_flight), since_ns_(since_ns), every_(every) {
        thread_ = std::thread([this] { run(); });
    }
    ~WalWatch() { stop(); }
    WalWatch(const WalWatch&) = delete;
    WalWatch& operator=(const WalWatch&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (map_) ::munmap(map_, kMapBytes);
        map_ = nullptr;
    }
    const std::vector<Row>& rows() const { return rows_; }
    double peak_mb() const { return peak_mb_; }
    int restarts() const { return restarts_; }

    // The rows from `before` ahead of the log file's peak to `after` past it.
    static void print_around_peak(const std::vector<Row>& rows_, const char* indent = "    ", int before = 20,
                                  int after = 5) {
        if (rows_.empty()) return;
        std::size_t at = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].file_mb > rows_[at].file_mb) at = i;
        std::printf("%s%8s %8s %8s %8s  %-34s %4s %5s  %s\n", indent, "t ms", "file MB", "log MB", "moved",
                    "reader marks MB", "rst", "pass", "manager reading");
        const std::size_t from = at > static_cast<std::size_t>(before) ? at - before : 0;
        const std::size_t to = std::min(rows_.size(), at + after + 1);
        for (std::size_t i = from; i < to; ++i) print_row(rows_[i], indent);
    }
    // Every row, as CSV, to `path`.
    static void write_csv(const std::vector<Row>& rows_, const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return;
        std::fprintf(f, "t_ms,file_mb,log_mb,moved_mb,mark1,mark2,mark3,mark4,restarts,passes,reading,reading_ms\n");
        for (const Row& r : rows_)
            std::fprintf(f, "%.0f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%d,%d,%s,%.0f\n", r.t_ms, r.file_mb, r.log_mb,
                         r.moved_mb, r.marks_mb[1], r.marks_mb[2], r.marks_mb[3], r.marks_mb[4], r.restarts,
                         r.passes, r.reading ? r.reading : "", r.reading_ms);
        std::fclose(f);
    }

private:
    // The index's first header holds the page size (offset 14) and the last valid frame (16) and
    // salts (32); the checkpoint record after the two header copies, the frames moved in (96),
    // the readers' marks (100, five of them) and the passes' last attempted frame (128).
    static constexpr std::size_t kMapBytes = 136;
    static constexpr std::uint32_t kUnusedMark = 0xffffffffu;

    std::uint32_t word(std::size_t off) const {
        std::uint32_t v;
        std::memcpy(&v, static_cast<const char*>(map_) + off, sizeof v);
        return v;
    }
    bool mapped() {
        if (map_) return true;
        const std::string shm = wal_.string().substr(0, wal_.string().size() - 4) + "-shm";
        const int fd = ::open(shm.c_str(), O_RDONLY);
        if (fd < 0) return false;
        void* p = ::mmap(nullptr, kMapBytes, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) return false;
        map_ = p;
        return true;
    }
    void run() {
        const auto t0 = std::chrono::steady_clock::now();
        std::uint32_t last_salt = 0, last_attempt = 0;
        bool first = true;
        while (!stop_) {
            Row r;
            r.t_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            std::error_code ec;
            const auto size = std::filesystem::file_size(wal_, ec);
            if (!ec) r.file_mb = static_cast<double>(size) / (1024.0 * 1024.0);
            peak_mb_ = std::max(peak_mb_, r.file_mb);
            if (mapped()) {
                std::uint32_t page = word(12) >> 16;  // szPage, a u16 at offset 14 (little-endian)
                if (page == 1) page = 65536;
                const double mb = (page ? page : 4096) / (1024.0 * 1024.0);
                r.log_mb = word(16) * mb;
                r.moved_mb = word(96) * mb;
                for (int i = 0; i < 5; ++i) {
                    const std::uint32_t m = word(100 + 4 * static_cast<std::size_t>(i));
                    r.marks_mb[i] = m == kUnusedMark ? -1 : m * mb;
                }
                const std::uint32_t salt = word(32), attempt = word(128);
                if (!first && salt != last_salt) r.restarts = 1;
                if (!first && attempt != last_attempt) r.passes = 1;
                restarts_ += r.restarts;
                last_salt = salt;
                last_attempt = attempt;
                first = false;
            }
            if (in_flight_) {
                r.reading = in_flight_->load();
                if (r.reading && since_ns_)
                    r.reading_ms = (std::chrono::steady_clock::now().time_since_epoch().count() - since_ns_->load()) / 1e6;
            }
            rows_.push_back(r);
            std::this_thread::sleep_for(every_);
        }
    }
    static void print_row(const Row& r, const char* indent) {
        char marks[64] = {};
        int n = 0;
        for (int i = 1; i < 5; ++i) {
            const std::size_t room = sizeof marks - static_cast<std::size_t>(n);
            n += r.marks_mb[i] < 0 ? std::snprintf(marks + n, room, "%8s", "-")
                                   : std::snprintf(marks + n, room, "%8.1f", r.marks_mb[i]);
        }
        std::printf("%s%8.0f %8.1f %8.1f %8.1f  %-34s %4d %5d  %s", indent, r.t_ms, r.file_mb, r.log_mb, r.moved_mb, marks,
                    r.restarts, r.passes, r.reading ? r.reading : "-");
        if (r.reading) std::printf(" (%.0f ms)", r.reading_ms);
        std::printf("\n");
    }

    std::filesystem::path wal_;
    const std::atomic<const char*>* in_flight_;
    const std::atomic<std::int64_t>* since_ns_;
    std::chrono::milliseconds every_;
    void* map_ = nullptr;
    std::atomic<bool> stop_{false};
    std::vector<Row> rows_;
    double peak_mb_ = 0;
    int restarts_ = 0;
    std::thread thread_;
};

}  // namespace korvel::bench
