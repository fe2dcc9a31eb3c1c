#pragma once
// The support page (the business's tickets, which only the cloud keeps) and the submission of
// a new ticket. Neither writes anything locally or logs; their cloud calls run off the HTTP
// workers on clients of their own (4 s for the list, 6 s for a submission).

#include <string>
#include <vector>

#include "http/types.hpp"
#include "records/cloud.hpp"

namespace korvel::routes::support {

// The tickets as the page shows them: not exactly "done" (open, in the cloud's order), exactly
// "done", and how many are exactly "in_progress".
struct TicketLists {
    std::vector<records::SupportTicketItem> open;
    std::vector<records::SupportTicketItem> done;
    std::size_t in_progress = 0;
};
TicketLists split_tickets(std::vector<records::SupportTicketItem> tickets);

// GET /support: 200 with the page, also when the cloud cannot be reached (a notice says so).
http::Response support_page(http::Request& req);

// POST /api/support/ticket: forwards {"venue_id","title","note"} to the cloud; JSON answers
// with "ok" and, on failure, "error".
http::Response submit_support_ticket(http::Request& req);

}  // namespace korvel::routes::support
