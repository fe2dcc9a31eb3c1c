#pragma once
// Handlers of the first-run setup wizard. Each needs the settings right of the acting staff
// member and works on the request's database.

#include "http/types.hpp"

namespace korvel::accounts {

// GET /setup: the wizard page, its name field filled with the business's (else the venue's)
// name; 303 to "/" without the settings right.
http::Response setup_page(http::Request& req);
// POST /api/setup/complete (SetupWizardReq): 200 {"ok":true}; 403 {"ok":false} without the
// right; 500 {"error","ok":false} when the database refuses, with nothing written.
http::Response setup_complete(http::Request& req);
// POST /api/setup/skip: marks the venue as set up (with the right) and answers 303 to "/".
http::Response setup_skip(http::Request& req);

}  // namespace korvel::accounts
