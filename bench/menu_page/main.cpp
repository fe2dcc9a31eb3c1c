// Big menus: GET /terminal and GET /order with 500, 5,000 and 20,000 active menu items, over
// keep-alive HTTP on loopback against the server as the program starts it (file database).
// For each size and page: the first answer after the menu changed (cold) and the median and
// worst of the answers after it (warm), the page's bytes and a hash of them, so a change of the
// page's content shows; the first /terminal answer after a change of the 20,000-item menu has a
// target. Then headless Chromium opens the terminal page of 5,000 and of 20,000 items and
// measures its load event, three search keystrokes and clearing the search, each against its
// target (bench/menu_page/browser.mjs; skipped with a note when node or Chromium is missing).
//
// usage: bench_menu_page [warm requests per page = 15]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "../fresh_start.hpp"
#include "../keep_alive.hpp"
#include "accounts/cookies.hpp"
#include "app/startup.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "http/server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace korvel;

namespace {

constexpr const char* kDishes[] = {
    "Adana Kebap", "Lahmacun", "Mercimek Çorbası", "Künefe", "Ayran", "Türk Kahvesi",
    "Baklava", "İskender", "Mantı", "Kıymalı Pide", "Gözleme", "Şiş Tavuk", "Sütlaç", "Çay",
    "Limonata", "Izgara Köfte", "Hünkâr Beğendi", "Karnıyarık", "Çoban Salata", "Menemen"};

// Replaces the venue's menu by `count` generated items in 40 categories: every eighth item
// with an option group of three options, some with low or no stock, a few unavailable.
void fill_menu(const db::Db& d, int count) {
    {
        auto c = db::lock_conn(d);
        db::Transaction tx(*c);
        c->exec("DELETE FROM menu_option_items; DELETE FROM menu_option_groups;");
        c->exec("DELETE FROM menu_items WHERE id NOT IN (SELECT menu_item_id FROM order_items)");
        c->exec("UPDATE menu_items SET active = 0");
        db::Statement item = c->prepare(
            "INSERT INTO menu_items (name, category, price_cents, is_available, stock_qty) "
            "VALUES (?1, ?2, ?3, ?4, ?5)");
        db::Statement group = c->prepare(
            "INSERT INTO menu_option_groups (menu_item_id, title, is_required, max_select) "
            "VALUES (?1, 'Porsiyon', 1, 1)");
        db::Statement option = c->prepare(
            "INSERT INTO menu_option_items (group_id, name, extra_price_cents) VALUES (?1, ?2, ?3)");
        for (int i = 0; i < count; ++i) {
            const std::string name =
                fmt::format("{} {}", kDishes[i % std::size(kDishes)], i + 1);
            const std::string category = fmt::format("Kategori {:02}", i % 40);
            std::int64_t stock = -1;  // not tracked
            if (i % 50 == 7) stock = 3;
            if (i % 97 == 11) stock = 0;
            item.reset();
            item.bind_all(name, category, 500 + (i * 37) % 20000, i % 61 != 5, stock).run();
            if (i % 8 != 0) continue;
            const std::int64_t item_id = c->last_insert_rowid();
            group.reset();
            group.bind_all(item_id).run();
            const std::int64_t group_id = c->last_insert_rowid();
            const char* sizes[] = {"Küçük \"mini\"", "Orta & Büyük", "Duble <XL>"};
            for (int k = 0; k < 3; ++k) {
                option.reset();
                option.bind_all(group_id, sizes[k], k * 250).run();
            }
        }
        tx.commit();
    }
    db::invalidate_menu_cache(d);
}

// A blocking keep-alive client.
struct Client {
    bench::KeepAlive conn;
    std::string cookie;

    Client(const std::string& port, std::string c) : conn(port), cookie(std::move(c)) {}

    // Milliseconds until the whole answer was read; the body in `body`.
    double get(const std::string& target, std::string& body) {
        bh::request<bh::empty_body> req{bh::verb::get, target, 11};
        req.set(bh::field::host, "127.0.0.1");
        req.set(bh::field::cookie, cookie);
        req.keep_alive(true);
        bh::response_parser<bh::string_body> p;
        p.body_limit(256u << 20);
        auto t0 = Clock::now();
        bh::write(conn.stream, req);
        bh::read(conn.stream, conn.buf, p);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (p.get().result_int() != 200) {
            std::fprintf(stderr, "GET %s answered %d\n", target.c_str(), p.get().result_int());
            std::exit(1);
        }
        body = std::move(p.get().body());
        return ms;
    }
};

std::uint64_t fnv1a(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char ch : s) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    return h;
}

struct PageFigures {
    double cold_ms = 0, warm_p50_ms = 0, warm_max_ms = 0;
    std::size_t bytes = 0;
    std::uint64_t hash = 0;
};

PageFigures measure(Client& client, const db::Db& d, const std::string& target, int warm) {
    PageFigures f;
    std::string body;
    db::invalidate_menu_cache(d);  // the first answer after a menu change
    f.cold_ms = client.get(target, body);
    f.bytes = body.size();
    f.hash = fnv1a(body);
    std::vector<double> ms;
    for (int i = 0; i < warm; ++i) {
        ms.push_back(client.get(target, body));
        if (fnv1a(body) != f.hash) {
            std::fprintf(stderr, "GET %s: a warm answer differs from the cold one\n", target.c_str());
            std::exit(1);
        }
    }
    std::sort(ms.begin(), ms.end());
    f.warm_p50_ms = ms[ms.size() / 2];
    f.warm_max_ms = ms.back();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int warm = argc > 1 ? std::atoi(argv[1]) : 15;
    if (warm < 1) {
        std::fprintf(stderr, "usage: bench_menu_page [warm requests per page]\n");
        return 2;
    }

    const fs::path dir = fs::temp_directory_path() / fmt::format("korvel_menu_page_{}", ::getpid());
    app::Prepared prepared = bench::fresh_start(dir);
    const db::Db& d = prepared.state->db;
    std::int64_t table_id = 0;
    {
        auto c = db::lock_conn(d);
        table_id = c->query_int64("SELECT id FROM tables_rooms ORDER BY id LIMIT 1");
    }

    http::ServerOptions opts = app::server_options(prepared);
    opts.workers = 2;
    http::Server server(std::move(opts));
    const std::string port = std::to_string(server.start().at(0));
    std::thread runner([&] { server.run(); });
    const std::string cookie_value = accounts::protect_cookie_value("korvel_biz", "demo-restoran");
    Client client(port, "korvel_biz=" + cookie_value);
    const std::string terminal = fmt::format("/terminal?table={}", table_id);

    std::printf("menu pages over keep-alive HTTP on loopback, %d warm answers per page\n", warm);
    std::printf("%-10s %7s %10s %12s %12s %10s  %s\n", "page", "items", "cold ms", "warm p50 ms",
                "warm max ms", "bytes", "hash");
    bool met = true;
    for (int count : {500, 5000, 20000}) {
        fill_menu(d, count);
        for (const std::string& target : {terminal, std::string("/order")}) {
            PageFigures f = measure(client, d, target, warm);
            const bool is_terminal = target == terminal;
            std::string goal;
            if (is_terminal && count == 5000) {
                goal = fmt::format("target < 30 ms: {}", f.warm_p50_ms < 30 ? "met" : "NOT met");
                met = met && f.warm_p50_ms < 30;
            } else if (is_terminal && count == 20000) {
                const bool ok = f.warm_p50_ms < 100 && f.cold_ms < 300;
                goal = fmt::format("target warm < 100 ms, cold < 300 ms: {}", ok ? "met" : "NOT met");
                met = met && ok;
            }
            std::printf("%-10s %7d %10.2f %12.2f %12.2f %10zu  %016llx  %s\n",
                        is_terminal ? "/terminal" : "/order", count, f.cold_ms, f.warm_p50_ms,
                        f.warm_max_ms, f.bytes, static_cast<unsigned long long>(f.hash),
                        goal.c_str());
        }
    }

    // The browser half, on the 5,000- and the 20,000-item menu.
    int rc = 0;
    for (int count : {5000, 20000}) {
        fill_menu(d, count);
        const std::string script =
            std::string(KORVEL_SOURCE_DIR) + "/bench/menu_page/browser.mjs";
        const std::string command = fmt::format(
            "NODE_PATH='{0}/node_modules' KORVEL_URL='http://127.0.0.1:{1}' KORVEL_TARGET='{2}' "
            "KORVEL_BIZ_COOKIE='{3}' KORVEL_ITEMS='{5}' node '{4}'",
            KORVEL_SOURCE_DIR, port, terminal, cookie_value, script, count);
        std::fflush(stdout);
        if (std::system(command.c_str()) != 0) rc = 1;
    }

    server.stop();
    runner.join();
    fs::remove_all(dir);
    std::printf("server targets: %s\n", met ? "met" : "NOT met");
    return rc == 0 ? 0 : 1;
}
