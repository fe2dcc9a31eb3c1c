#pragma once

namespace korvel::app {

// Runs the whole server process: environment, logs, databases, HTTP server. Returns the
// process exit code (1 with an "Error: " line on standard error when start-up fails).
int run_main();

}  // namespace korvel::app
