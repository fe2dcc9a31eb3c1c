#include "app/startup.hpp"

#include <cstdio>

namespace korvel::app {

int run_main() {
    std::fprintf(stderr, "Error: the HTTP server is not built yet\n");
    return 1;
}

}  // namespace korvel::app
