/*
 * Brings the server process up and runs it until it stops. prepare turns the environment into
 * paths, opens both databases and fills the AppState, which the HTTP handlers and the sync worker
 * then share. run_main fixes the order: environment, prepare, listening socket, cloud tasks,
 * serving, and the cloud stopped last. A FatalStartup or a ServerError from starting the server
 * ends in a message on stderr and exit code 1.
 */
#include "app/startup.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "accounts/cookies.hpp"
#include "accounts/registry.hpp"
#include "accounts/store.hpp"
#include "app/gate.hpp"
#include "app/route_table.hpp"
#include "db/db.hpp"
#include "platform/limits.hpp"
#include "sync/sync_worker.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

#ifndef KORVEL_DEFAULT_SYNC_API_URL
#define KORVEL_DEFAULT_SYNC_API_URL ""
#endif

namespace korvel::app {

namespace fs = std::filesystem;

namespace {

bool blank(std::string_view s) { return util::trim(s).empty(); }

// A path variable that counts as set only when it holds more than white space: an empty path
// would open a throwaway database and lose the venue's data at exit.
std::optional<std::string> path_var(const char* name) {
    auto v = util::env_var(name);
    if (!v || blank(*v)) return std::nullopt;
    return v;
}

// Tries a real write, since a directory can exist and still refuse files. The inner block closes
// the probe before it is removed.
bool probe_writable(const fs::path& dir) {
    const fs::path probe = dir / ".write_test";
    {
        std::ofstream f(probe, std::ios::app);  // an existing probe is opened, not truncated
        if (!f) return false;
    }
    std::error_code ec;
    fs::remove(probe, ec);  // a probe that stays behind does no harm
    return true;
}

}  // namespace

// Follows the link to the running program, so the result does not depend on the working directory;
// "." is the fallback when the link cannot be read.
fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return ".";
    return exe.parent_path();
}

// Tries KORVEL_DATA_DIR, then "data" beside the program, then a per-user or temporary directory. A
// directory that cannot be created passes the choice on to the next without an error.
fs::path choose_data_dir(const fs::path& base_dir) {
    std::error_code ec;
    if (auto v = util::env_var("KORVEL_DATA_DIR")) {
        std::string dir = util::trimmed(*v);
        if (!dir.empty()) {
            fs::create_directories(dir, ec);
            if (!ec && fs::is_directory(dir, ec)) return dir;
        }
    }
    fs::path beside = base_dir / "data";
    ec.clear();
    fs::create_directories(beside, ec);
    if (!ec && fs::is_directory(beside, ec) && probe_writable(beside)) return beside;

    fs::path root;
    if (auto local = util::env_raw("LOCALAPPDATA")) {
        root = *local;
    } else {
        root = fs::temp_directory_path(ec);
        if (ec) root = "/tmp";
    }
    fs::path last = root / "Korvel" / "data";
    fs::create_directories(last, ec);  // a later database open reports a failure
    return last;
}

// A blank address comes back as an empty string, which prepare reads as cloud sync off.
std::string cloud_base_url() {
    std::string v = util::env_var("KORVEL_SYNC_API_URL").value_or(KORVEL_DEFAULT_SYNC_API_URL);
    if (blank(v)) return "";
    return v;
}

Prepared prepare(const fs::path& base_dir) {
    Prepared p;
    p.base_dir = base_dir;
    // Comes first so that the later steps have a log to write to.
    util::init_logging(base_dir / "logs");
    auto log = util::logger(util::kLogMain);

    p.web_mode = accounts::is_web_mode();
    fs::path data_dir = choose_data_dir(base_dir);

    // In web mode both databases live in memory and end with the process; the path variables are
    // not consulted.
    if (p.web_mode) {
        p.db_path = ":memory:";
        p.accounts_path = ":memory:";
    } else {
        p.db_path = path_var("KORVEL_DB_PATH").value_or((data_dir / "korvel.db").string());
        p.accounts_path =
            path_var("KORVEL_ACCOUNTS_DB").value_or((data_dir / "korvel_accounts.db").string());
    }
    p.bind = util::env_var("KORVEL_BIND").value_or("0.0.0.0:47820");
    const std::string cloud = cloud_base_url();
    p.venue_id = util::env_var("KORVEL_VENUE_ID").value_or("demo-venue-1");

    // Sessions last a year, so the key that protects their cookies must outlive restarts.
    accounts::install_cookie_key(accounts::load_or_create_cookie_key(data_dir));

    p.statics = load_static_ram_cache();
    log->info("Loaded {} static assets into RAM cache", p.statics->assets.size());

    accounts::AccountsDb accounts;
    try {
        accounts = accounts::open_accounts_db(p.accounts_path);
    } catch (const std::exception& e) {
        // Rewrapped because run_main catches only FatalStartup around prepare.
        throw FatalStartup(std::string("Failed to open Korvel accounts database: ") + e.what());
    }
    db::Db default_db;
    try {
        default_db = db::open_database(p.db_path);
    } catch (const std::exception& e) {
        throw FatalStartup(std::string("Failed to open local SQLite database: ") + e.what());
    }

    auto state = std::make_shared<AppState>();
    state->data_dir = data_dir;
    // With no cloud this holds a label, not an address; test sync.enabled instead of this text.
    state->cloud_api_url = cloud.empty() ? kCloudOffLabel : cloud;
    state->db = default_db;
    state->accounts = accounts;
    state->business_dbs = accounts::make_registry(default_db, p.db_path);
    // The member's own terminals stay known across restarts.
    accounts::keep_pin_trust_in(*state->pin_lockout, accounts);
    state->events = make_event_bus();
    state->sync.enabled = !cloud.empty();
    // Starts as online whenever an address is set, before any exchange with the cloud.
    state->sync.online->store(state->sync.enabled);

    if (cloud.empty()) {
        util::logger(util::kLogSync)
            ->info("KORVEL_SYNC_API_URL not set; running in 100% local-only mode.");
    }
    p.state = std::move(state);
    log->info("Korvel local server starting at http://{}", p.bind);
    return p;
}

// Null when sync is off, so the caller must test the result before stopping it. The worker is
// added before the runtime starts.
std::unique_ptr<sync::CloudRuntime> start_cloud_tasks(const Prepared& p) {
    if (!p.state || !p.state->sync.enabled) return nullptr;
    auto runtime = std::make_unique<sync::CloudRuntime>();
    sync::spawn_sync_worker(*runtime, p.state, p.venue_id);
    runtime->start();
    return runtime;
}

// Hands out the shared pointers that `p` holds; the EventBus entry is the same bus as
// state->events.
http::AppData app_data(const Prepared& p) {
    http::AppData d;
    d.put<AppState>(p.state);
    d.put<StaticRamCache>(p.statics);
    d.put<EventBus>(p.state->events);
    return d;
}

http::ServerOptions server_options(const Prepared& p) {
    http::ServerOptions o;
    o.listen = p.bind;
    o.routes = build_routes(all_handlers());
    o.gate = session_gate;
    o.app_data = std::make_shared<const http::AppData>(app_data(p));
    return o;
}

int run_main() {
    // Must precede prepare, which reads its settings from the environment.
    util::load_dotenv();
    // Every connection is a file; a desktop session starts programs with a soft limit of 1024.
    const std::uint64_t open_files = platform::raise_open_file_limit();
    std::unique_ptr<http::Server> server;
    Prepared p;
    try {
        p = prepare(executable_dir());
        // Reported only now because prepare sets up the logging.
        if (open_files < 4096)
            util::logger(util::kLogMain)
                ->warn("Open file limit is {}; busy venues may run out of connections",
                       open_files);
        http::ServerOptions o = server_options(p);
        o.stop_on_signals = true;  // Ctrl+C stops at once, open connections are cut
        server = std::make_unique<http::Server>(std::move(o));
    } catch (const FatalStartup& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    try {
        server->start();
    } catch (const http::ServerError& e) {
        std::fprintf(stderr, "Error: %s\n", e.description().c_str());
        return 1;
    }
    // Started only once the server has started, so a failure there, such as a port already in use,
    // exits before any sync work begins.
    std::unique_ptr<sync::CloudRuntime> cloud = start_cloud_tasks(p);
    server->run();
    if (cloud) cloud->stop();
    return 0;
}

}  // namespace korvel::app
