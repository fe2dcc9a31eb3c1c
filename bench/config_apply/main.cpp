// A cloud configuration update of a large menu beside eight tills: on a file database (the
// demo venue as a first start leaves it), the apply of 20,000 items in four cases one after
// the other (a first sync onto the demo menu, every item renamed, every price changed, a tenth
// of the prices changed), while eight tills add an item to their table's order and read the
// order back, back to back. Prints for each case how long the apply took and the tills' p99 and
// slowest request meanwhile, beside their slowest alone, against the target: no till waits
// 250 ms or more.
//
// usage: bench_config_apply [items = 20000] [rows per slice = 1000; 0 applies each whole]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/config_sync.hpp"
#include "db/db.hpp"
#include "db/orders.hpp"

namespace fs = std::filesystem;
using namespace korvel;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTills = 8;
// The verdict compares with a strict less-than, so a slowest request of exactly 250 ms counts as
// not met.
constexpr double kTargetMs = 250;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes the samples by value, so the sort leaves the caller's list as it was. The rank is rounded
// to the nearest sample: with 200 samples, p = 0.99 gives 0.99 * 199 + 0.5 = 197.51, so index 197.
// With p = 1.0 it gives the last one, the maximum; an empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// Item i is the same in every menu except for the prefix and the price function, so two menus with
// the same prefix differ in nothing but prices.
json menu(int items, const std::string& prefix, auto price) {
    const json sizes = json::array(
        {{{"title", "Boy"},
          {"options", json::array({{{"name", "Küçük"}}, {{"name", "Büyük"}, {"extra_price_cents", 500}}})}}});
    json m = json::array();
    for (int i = 0; i < items; ++i)
        m.push_back({{"name", prefix + std::to_string(i)},
                     {"category", "Kategori " + std::to_string(i % 40)},
                     {"price_cents", price(i)},
                     {"station", i % 3 ? "Mutfak" : "Bar"},
                     {"option_groups", sizes}});
    return m;
}

// The constructor starts the threads, and finish() must run once before the object goes:
// destroying a joinable thread ends the program, and joining one twice throws.
struct Tills {
    std::atomic<bool> stop{false};
    // One list per till, so each thread appends to its own without a lock; finish() reads them
    // only after the joins.
    std::vector<std::vector<double>> ms = std::vector<std::vector<double>>(kTills);
    std::vector<std::thread> threads;
    std::atomic<long> errors{0};

    Tills(const db::Db& d, const std::vector<std::int64_t>& tables, std::int64_t item) {
        for (int i = 0; i < kTills; ++i)
            threads.emplace_back([&, i] {
                while (!stop) {
                    const auto t0 = Clock::now();
                    try {
                        db::add_order_item(d, tables[static_cast<std::size_t>(i)], item, 1, {},
                                           std::nullopt, std::nullopt);
                        (void)db::load_table_order(d, tables[static_cast<std::size_t>(i)]);
                    } catch (const std::exception&) {
                        ++errors;
                    }
                    // One sample covers the add and the read together, and a request that threw is
                    // timed as well.
                    ms[static_cast<std::size_t>(i)].push_back(ms_since(t0));
                }
            });
    }
    std::vector<double> finish() {
        // A request under way when the flag is set still runs to its end and is counted.
        stop = true;
        for (auto& t : threads) t.join();
        std::vector<double> all;
        for (auto& v : ms) all.insert(all.end(), v.begin(), v.end());
        return all;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 20'000;
    const long slice = argc > 2 ? std::atol(argv[2]) : static_cast<long>(db::kConfigApplySliceRows);
    // atoi gives 0 for text that is no number, so such an item count ends here as well.
    if (items <= 0 || slice < 0) {
        std::fprintf(stderr, "usage: bench_config_apply [items] [rows per slice, 0: whole]\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("korvel_config_apply_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The block below closes over the database handle, so that it is gone before the folder is
    // removed.
    int failed = 0;
    {
        db::Db d = db::open_database((dir / "venue.db").string());
        std::vector<std::int64_t> tables;
        std::int64_t item = 0;
        {
            auto c = db::lock_conn(d);
            auto st = c->prepare("SELECT id FROM tables_rooms ORDER BY id LIMIT 8");
            while (st.step()) tables.push_back(st.int64(0));
            item = c->query_int64("SELECT MIN(id) FROM menu_items WHERE active = 1");
        }
        // Till i uses tables[i], so fewer than kTills ids would be read past the end.
        if (tables.size() < kTills) {
            std::fprintf(stderr, "the demo venue has fewer than %d tables\n", kTills);
            return 1;
        }
        std::printf("%d items, %s, %d tills back to back\n", items,
                    slice ? ("slices of " + std::to_string(slice) + " rows").c_str() : "each apply whole",
                    kTills);
        // The four menus build on each other and must be applied in this order. Item 10 costs 1010
        // in the first two, 1011 in the third and 1012 in the last; item 11 goes from 1011 to 1012
        // and then stays there, because only multiples of 10 change in the last case.
        const json first = menu(items, "Ürün ", [](int i) { return 1000 + i; });
        const json renamed = menu(items, "Yemek ", [](int i) { return 1000 + i; });
        const json prices = menu(items, "Yemek ", [](int i) { return 1001 + i; });
        const json tenth = menu(items, "Yemek ", [](int i) { return 1001 + i + (i % 10 == 0); });
        const struct {
            const char* name;
            const json* menu;
        } cases[] = {{"first sync onto the demo menu", &first},
                     {"every item renamed", &renamed},
                     {"every price changed", &prices},
                     {"a tenth of the prices changed", &tenth}};
        std::int64_t version = 0;
        for (const auto& c : cases) {
            ++version;
            // Measured anew for every case, so that the comparison figure comes from the database
            // as the previous case left it.
            Tills alone(d, tables, item);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double alone_max = percentile(alone.finish(), 1.0);

            // Copies the whole menu, which is why it is done before the tills and the clock start.
            const json config = {{"menu", *c.menu}};
            Tills beside(d, tables, item);
            // Lets the tills get going before the apply begins. The samples from this lead and
            // from the pause after the apply also enter the p99.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto t0 = Clock::now();
            const bool applied = db::apply_config_snapshot_in_slices(
                d, version, config, slice ? static_cast<std::size_t>(slice) : SIZE_MAX);
            const double took = ms_since(t0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::vector<double> ms = beside.finish();
            const double worst = percentile(ms, 1.0);
            // An error in either run of the tills fails the case, even when the times are good.
            const bool met = applied && worst < kTargetMs && alone.errors + beside.errors == 0;
            if (!met) ++failed;
            std::printf("  %-30s apply %7.1f ms%s  tills p99 %6.1f ms, slowest %6.1f ms (alone %5.1f ms)"
                        "  target < %.0f ms: %s\n",
                        c.name, took, applied ? "" : " (NOT applied)", percentile(ms, 0.99), worst,
                        alone_max, kTargetMs, met ? "met" : "NOT met");
        }
    }
    fs::remove_all(dir);
    return failed ? 1 : 0;
}
