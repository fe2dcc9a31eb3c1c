// Start-up cost of a business database and the price of a settings read.
//
//   bench_db_core [rounds]
//
// open fresh    : open_database on a new file (create, migrate, seed)
// open migrated : open_database on a file that is already up to date (every start does this)
// settings hit  : load_settings served from the settings cache
// settings miss : load_settings after the cache was emptied (one query under the lock)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/settings.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
    double median_us, p90_us, min_us;
};

Stats measure(int rounds, const std::function<void(int)>& body) {
    std::vector<double> us;
    us.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        body(i);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 9 / 10], us.front()};
}

void report(const char* name, const Stats& s, const char* unit_note = "") {
    std::printf("%-16s median %10.2f us   p90 %10.2f us   min %10.2f us %s\n", name, s.median_us,
                s.p90_us, s.min_us, unit_note);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvel::db;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("korvel-bench-db-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);

    report("open fresh", measure(rounds, [&](int i) {
               open_database((dir / ("fresh-" + std::to_string(i) + ".db")).string());
           }));

    const std::string path = (dir / "migrated.db").string();
    open_database(path);
    report("open migrated", measure(rounds, [&](int) { open_database(path); }));

    Db db = open_database(path);
    load_settings(db);
    // Many calls per sample: one cache hit is far below the clock's resolution.
    constexpr int kBatch = 1000;
    Stats hit = measure(rounds, [&](int) {
        for (int k = 0; k < kBatch; ++k) {
            PosSettings s = load_settings(db);
            if (s.tax_rate_percent < -1) std::abort();
        }
    });
    hit = {hit.median_us / kBatch, hit.p90_us / kBatch, hit.min_us / kBatch};
    report("settings hit", hit, "(per call)");
    Stats miss = measure(rounds, [&](int) {
        for (int k = 0; k < kBatch; ++k) {
            invalidate_settings_cache(db);
            PosSettings s = load_settings(db);
            if (s.tax_rate_percent < -1) std::abort();
        }
    });
    miss = {miss.median_us / kBatch, miss.p90_us / kBatch, miss.min_us / kBatch};
    report("settings miss", miss, "(per call)");

    fs::remove_all(dir);
    return 0;
}
