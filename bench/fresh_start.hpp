#pragma once
// The program's own start-up, as the benchmarks that drive a whole server run it: on an empty
// folder `dir` (removed first when left over), with file databases and logs in that folder, the
// cloud off and the listener on a free loopback port.

#include <cstdlib>
#include <filesystem>

#include "app/startup.hpp"

namespace korvel::bench {

inline app::Prepared fresh_start(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("KORVEL_DATA_DIR", (dir / "data").c_str(), 1);
    ::setenv("KORVEL_BIND", "127.0.0.1:0", 1);
    ::setenv("KORVEL_SYNC_API_URL", "", 1);
    return app::prepare(dir);
}

}  // namespace korvel::bench
