#pragma once
// The form posts that open and close the cash drawer shift and record cash put into or taken
// out of the drawer.
//
// All five need (`can_pos` or `can_reports`) and the venue's cash register module; otherwise
// they change nothing and answer 303 to the staff member's first permitted module. Every other
// answer is 303 back to the page the form came from, also when the database write fails: the
// page shows the stored state, so a lost write is visible there, and korvel.log keeps a
// warning with the error. An amount that is not finite or lies beyond 10^15 cents is refused
// the same way: nothing written, nothing sent, the same redirect. Only the form reader's
// refusal (400) differs.
//
// The /cash-register twins wake the sync worker with "sync_needed" after an open or close
// (whether or not a shift changed); the /reports twins send nothing.

#include "accounts/staff.hpp"
#include "http/types.hpp"

namespace korvel::routes::cash_register {

// (can_pos or can_reports) and the cash register module switched on.
bool cash_register_admitted(const accounts::StaffSession& staff);

http::Response cash_register_open(http::Request& req);      // -> /cash-register
http::Response cash_register_close(http::Request& req);     // -> /cash-register
http::Response cash_register_movement(http::Request& req);  // -> /cash-register
http::Response shift_open(http::Request& req);              // -> /reports
http::Response shift_close(http::Request& req);             // -> /reports

}  // namespace korvel::routes::cash_register
