#pragma once
// Process start-up of korvel-pos: environment, data directory, logs, databases, shared state,
// then the HTTP server until it stops.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/state.hpp"
#include "app/static_assets.hpp"
#include "http/server.hpp"
#include "http/types.hpp"
#include "sync/cloud_runtime.hpp"

namespace korvel::app {

// A start-up failure that ends the process: `what()` is the whole message ("Failed to open
// Korvel accounts database: ..."), written to standard error after "Error: ".
struct FatalStartup : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Everything start-up prepares before the server binds.
struct Prepared {
    std::filesystem::path base_dir;
    bool web_mode = false;
    std::string db_path;        // default database: ":memory:" or a path
    std::string accounts_path;  // accounts database: ":memory:" or a path
    std::string bind;           // listen address text, "host:port"
    std::string venue_id;       // preferred business of the sync worker
    std::shared_ptr<AppState> state;
    std::shared_ptr<StaticRamCache> statics;
};

// The folder of the running executable, "." when it cannot be found.
std::filesystem::path executable_dir();

// The data directory chain: KORVEL_DATA_DIR (trimmed, when not blank and creatable); else
// base_dir/data when it can be created and a probe file ".write_test" can be created in it
// (removed at once); else Korvel/data under LOCALAPPDATA (the temporary directory when that is
// unset), whose creation failure is ignored.
std::filesystem::path choose_data_dir(const std::filesystem::path& base_dir);

// Cloud API base URL: KORVEL_SYNC_API_URL when set, else the build default; empty when the
// value is blank (cloud off), otherwise the value unchanged.
std::string cloud_base_url();

// Start-up steps up to the server: reads the environment (".env" must already be loaded),
// installs the logging under base_dir/logs, chooses the data directory, installs its cookie
// key, loads the static assets, opens the accounts and default databases and builds the
// AppState, logging the start-up lines. Throws FatalStartup.
Prepared prepare(const std::filesystem::path& base_dir);

// The cloud tasks of a prepared start-up: the sync worker on a runtime and thread of its own,
// started only while the cloud is enabled (nullptr otherwise). Stop the runtime once the
// server has stopped.
std::unique_ptr<sync::CloudRuntime> start_cloud_tasks(const Prepared& p);

// The application data of every worker: the AppState, the static asset cache and the event
// bus, each registered under its own type.
http::AppData app_data(const Prepared& p);

// The HTTP server's settings: the listen address, every registered route, the session gate
// and app_data(p). Workers and signals keep their defaults (signals off: run_main turns them
// on).
http::ServerOptions server_options(const Prepared& p);

// Runs the whole server process; returns the exit code (1 with an "Error: " line on standard
// error when start-up or binding fails).
int run_main();

}  // namespace korvel::app
