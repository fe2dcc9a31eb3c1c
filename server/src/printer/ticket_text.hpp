#pragma once
// What a ticket may print of a text that came from outside (a guest's order, a terminal's
// note, a cloud order, the venue's own names). A printer takes control bytes in the text as
// commands: ESC p opens the cash drawer, GS V cuts, ESC @ resets the code page, and a line
// break lets a note print a line of its own. So every text goes through here on its way onto a
// ticket, and the frame's own commands (print_job.hpp) stay the only control bytes a ticket
// holds. Texts are also cleaned where they come in (records/intake.hpp), but rows stored before
// that, and line breaks that notes keep, still reach here, so the ticket is cleaned again.
//
// Both functions drop C0 controls (U+0000-U+001F), DEL and C1 controls (U+0080-U+009F); a tab
// becomes a blank; a byte that starts no valid UTF-8 sequence becomes "?". Line breaks are LF,
// CR, CR LF, VT, FF, NEL, U+2028 and U+2029.

#include <cstddef>
#include <string>
#include <string_view>

#include "db/kitchen.hpp"
#include "db/online_orders.hpp"
#include "db/orders.hpp"

namespace korvel::printer {

// Continuation lines of a note start with this many blanks, so that nothing a note holds can
// pass for a line of the ticket's own.
inline constexpr std::size_t kNoteIndent = 6;

// A one-line field (a name, a phone, an address, a table name): a line break becomes a blank,
// and every run of blanks (any Unicode space) one blank.
std::string ticket_line(std::string_view text);

// A note: each line break starts a continuation line indented by `indent` blanks; empty lines
// are left out, and no line break is left at the end.
std::string ticket_note(std::string_view text, std::size_t indent = kNoteIndent);

// The records as their tickets print them: every text field cleaned as above (notes as notes,
// the receipt footer as lines of its own without indent, everything else as one line).
db::ReceiptOrder printable(const db::ReceiptOrder& order);
db::KitchenTicket printable(const db::KitchenTicket& ticket);
db::OrderLine printable(const db::OrderLine& line);
db::OnlineOrder printable(const db::OnlineOrder& order);

}  // namespace korvel::printer
