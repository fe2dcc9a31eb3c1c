#pragma once
// Ticket texts and their routing to printers: the customer receipt, the kitchen tickets of a
// table order and the station tickets of an online order.
//
// The three print_* functions are what the rest of the server calls. Each reads the routing
// rule of its ticket type and the printers it needs (every read takes and releases the
// connection lock by itself, so never call them while holding lock_conn), then starts one
// detached print job per printer with no lock held (printer/print_job.hpp). They return the
// number of jobs started; 0 means no printer was found and the caller answers that no printer
// is available. A started job counts as printed: delivery failures reach only printer.log.
// Database read failures count as "no rule" or "no printers"; these functions never throw a
// DbError. Safe from any thread; they do not wait for the printers.
//
// Every text a ticket prints is cleaned on its way (printer/ticket_text.hpp): no control
// bytes, one-line fields on one line, notes with indented continuation lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/kitchen.hpp"
#include "db/online_orders.hpp"
#include "db/orders.hpp"
#include "db/printer_settings.hpp"
#include "printer/print_job.hpp"

namespace korvel::printer {

// The customer receipt of an order (venue name, lines, totals, footer), each line ending in LF.
std::string receipt_text(const db::ReceiptOrder& order);

// Prints the receipt on the "payment" rule's target when it has one (not blank), else on every
// active printer of role "Receipt" in id order.
std::size_t print_payment_receipt(const db::Db& db, const db::ReceiptOrder& order);

// The mark under the head of an addition's ticket, in the venue's language ("tr" or "en"):
// "+++ EK SİPARİŞ +++", or "+++ ADDITION +++" for an English venue.
std::string_view addition_mark(std::string_view language);

// One kitchen ticket headed "======= <TITLE> TICKET =======" with the given lines; nothing when
// `lines` is empty. The ticket of an addition says so under its head (addition_mark in the
// venue's `language`) and gives each quantity a "+".
std::optional<std::string> format_kitchen_ticket(const db::KitchenTicket& ticket,
                                                 std::string_view title,
                                                 const std::vector<db::OrderLine>& lines,
                                                 std::string_view language = "tr");

// The lines of a ticket that one printer receives, in order: the line's station equals the
// printer's role ignoring ASCII case; a blank category only with `print_other_items`; and with
// a rule whose category matrix is not empty, the key "<category>::<printer id>" must not be
// false.
std::vector<db::OrderLine> items_for_printer(const std::vector<db::OrderLine>& lines,
                                             std::int64_t printer_id, std::string_view role,
                                             bool print_other_items,
                                             const db::ReceiptRoutingRule* rule);

// Prints the kitchen tickets of an order by the "kitchen" rule: without a rule one ticket per
// active non-"Receipt" printer with its station's lines; a rule without category split sends
// one whole-order "KITCHEN" ticket to its target (or to every active "Kitchen" printer); a
// split rule filters per printer by its matrix and falls back to its target when no printer
// got anything. Reads the venue's language from the settings (cached) for the addition mark.
std::size_t print_kitchen_tickets(const db::Db& db, const db::KitchenTicket& ticket);

// The ticket of one station ("Kitchen", "Bar", "Pastry") of an online order; nothing when no
// item belongs to the station (compared ignoring ASCII case).
std::optional<std::string> format_online_station_ticket(const db::OnlineOrder& order,
                                                        std::string_view currency_symbol,
                                                        std::string_view station);

// Prints an online order's station tickets on the printers of each station's role, or, by the
// "online" rule, the joined tickets to the rule's target (see the routing table in the .cpp).
std::size_t print_online_order(const db::Db& db, const db::OnlineOrder& order,
                               std::string_view currency_symbol);

// The jobs the three print_* functions start, without starting them: same reads, same order.
std::vector<PrintJob> payment_receipt_jobs(const db::Db& db, const db::ReceiptOrder& order);
std::vector<PrintJob> kitchen_ticket_jobs(const db::Db& db, const db::KitchenTicket& ticket);
std::vector<PrintJob> online_order_jobs(const db::Db& db, const db::OnlineOrder& order,
                                        std::string_view currency_symbol);

// Text upper-cased by the Unicode simple case mapping (ı and i both become I), ß as "SS".
std::string upper_text(std::string_view text);

}  // namespace korvel::printer
