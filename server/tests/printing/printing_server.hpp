/*
 * Constructing PrintingServer builds a temporary folder tree, writes the cookie key and the fake
 * lp script into it, points the process environment there, and only then prepares the app and
 * starts a real HTTP server on a loopback port. The server runs on a background thread while the
 * test sends signed requests to `url`. Fixtures and checks go through the database taken from the
 * prepared state, and what was printed is read back from the files in `lp_dir` and from the
 * printer log under `base`. The destructor stops the server and joins its thread before any member
 * is destroyed.
 */
#pragma once
// The server started inside the test for the printing routes, as start-up prepares it: its own
// data folder with a cookie key known to the test (so the test can sign its session cookies),
// local-only mode, a fake `lp` first on PATH, and the default database for fixtures.

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "accounts/cookies.hpp"
#include "app/gate.hpp"
#include "app/route_table.hpp"
#include "app/startup.hpp"
#include "db/db.hpp"
#include "http/server.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"

namespace korvel::printing_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, so wait_log can poll before the log exists.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct PrintingServer {
    // Declared first because the paths below are initialised from root.path. Members are destroyed
    // in reverse order, so it also outlives the server and the database.
    testsupport::TempDir root{"korvel_printing"};
    fs::path base = root.path / "app";
    fs::path data = root.path / "data";
    fs::path bin = root.path / "bin";   // the fake lp
    fs::path tmp = root.path / "tmp";   // the temporary folder of print jobs
    fs::path lp_dir = root.path / "lp"; // what the fake lp recorded
    app::Prepared prepared;
    std::unique_ptr<http::Server> server;
    std::thread runner;
    std::string url;
    db::Db db;

    PrintingServer() {
        for (const auto& d : {base, data, bin, tmp, lp_dir}) fs::create_directories(d);
        accounts::CookieKey key{};
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
        // The temporary stream closes at the end of the statement, so the key is on disk before
        // app::prepare runs.
        std::ofstream(data / accounts::kCookieKeyFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(key.data()), key.size());

        // Writes its arguments one per line to `args` and copies the file named by the last one to
        // `content`, each call replacing the previous record. The shell expands $# before eval
        // runs, so with three arguments eval sees last=${3}.
        std::ofstream(bin / "lp") << "#!/bin/sh\n"
                                     "printf '%s\\n' \"$@\" > \"" << lp_dir.string() << "/args\"\n"
                                     "eval last=\\${$#}\n"
                                     "cat -- \"$last\" > \"" << lp_dir.string() << "/content\"\n"
                                     "exit 0\n";
        fs::permissions(bin / "lp", fs::perms::owner_all);

        // May be null, hence the fallback. The new value is built as a complete string before
        // setenv changes the environment this pointer refers to.
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("KORVEL_DATA_DIR", data.c_str(), 1);
        ::setenv("KORVEL_SYNC_API_URL", "", 1);
        prepared = app::prepare(base);
        db = prepared.state->db;

        http::ServerOptions o;
        // Port 0 lets the system choose a free port; start() returns the real one, which goes into
        // `url`.
        o.listen = "127.0.0.1:0";
        o.routes = app::build_routes(app::all_handlers());
        o.gate = app::session_gate;
        o.app_data = std::make_shared<const http::AppData>(app::app_data(prepared));
        o.workers = 2;
        server = std::make_unique<http::Server>(std::move(o));
        url = "http://127.0.0.1:" + std::to_string(server->start().at(0));
        // The thread keeps `this`, so the object has to stay at one address until the destructor
        // has joined it.
        runner = std::thread([this] { server->run(); });
    }
    ~PrintingServer() {
        // stop() comes first so that run() can return; destroying a thread that was not joined
        // would end the process.
        server->stop();
        runner.join();
    }

    // The Cookie header of the demo business's session, acting as `staff` when given.
    std::pair<std::string, std::string> session(const std::string& staff = "") const {
        testsupport::HeaderList cookies = {
            {"korvel_biz", accounts::protect_cookie_value("korvel_biz", "demo-restoran")}};
        // The staff cookie is protected with the same business slug as the cookie above, so the
        // two must be changed together.
        if (!staff.empty())
            cookies.push_back({"korvel_staff", accounts::protect_cookie_value("korvel_staff", staff, "demo-restoran")});
        return testsupport::cookie_header(cookies);
    }

    testsupport::HttpResponse post(const std::string& target, const std::string& staff = "") const {
        return testsupport::http_request(url, "POST", target, "", {session(staff)});
    }
    testsupport::HttpResponse post_form(const std::string& target, const std::string& form,
                                        const std::string& staff = "") const {
        return testsupport::http_post_form(url, target, form, {session(staff)});
    }
    testsupport::HttpResponse post_json(const std::string& target, const std::string& json,
                                        const std::string& staff = "") const {
        return testsupport::http_post_json(url, target, json, {session(staff)});
    }

    // The lock is a temporary that ends with the statement, so it is not held while a later
    // request is served.
    void exec(const std::string& sql) const { db::lock_conn(db)->exec(sql); }
    template <class... A>
    void run(const std::string& sql, const A&... args) const {
        db::lock_conn(db)->execute(sql, args...);
    }
    std::string text(const std::string& sql) const { return db::lock_conn(db)->query_text(sql); }
    std::int64_t number(const std::string& sql) const { return db::lock_conn(db)->query_int64(sql); }

    std::string printer_log() const { return read_file(base / "logs" / "printer.log"); }
    // Waits until printer.log mentions `part`.
    bool wait_log(const std::string& part, std::chrono::milliseconds timeout = 5s) const {
        auto until = std::chrono::steady_clock::now() + timeout;
        // Reads the whole log again every 10 ms, so text left by an earlier job also matches. A
        // timeout of zero returns false without reading at all.
        while (std::chrono::steady_clock::now() < until) {
            if (printer_log().find(part) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

}  // namespace korvel::printing_test
