/*
 * Turns orders into ticket text and decides which printers get it. For each kind of ticket one
 * function reads the routing rule, formats the text and returns the print jobs without starting
 * them; its print_ counterpart hands those jobs to start_all and returns their number. The
 * formatters work on copies cleaned by printable, while the choice of printers compares station
 * and category as stored. A database read that fails with DbError becomes a default here (no rule,
 * no printers, Turkish), so it does not stop the printing.
 */
#include "printer/tickets.hpp"

#include <locale.h>
#include <wctype.h>

#include <fmt/format.h>

#include "db/reference.hpp"
#include "db/settings.hpp"
#include "printer/ticket_text.hpp"
#include "printer/utf8_decode.hpp"
#include "records/utf8.hpp"
#include "util/strings.hpp"
#include "util/trim.hpp"

namespace korvel::printer {

namespace {

// Receipts and online tickets use 32-character rules, kitchen tickets 30.
const std::string kRule(32, '-');
const std::string kKitchenDash(30, '-');
const std::string kKitchenEnd(30, '=');
// This is also the order of the parts in a joined ticket and of the jobs an online order makes.
constexpr std::string_view kOnlineStations[] = {"Kitchen", "Bar", "Pastry"};

// A failed read counts as no rule: printing must go on with the defaults.
std::optional<db::ReceiptRoutingRule> read_rule(const db::Db& db, std::string_view type) {
    try {
        return db::load_routing_rule(db, type);
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

std::vector<std::string> names_by_role(const db::Db& db, std::string_view role) {
    try {
        return db::active_printer_names_by_role(db, role);
    } catch (const db::DbError&) {
        return {};
    }
}

std::vector<db::PrinterEntry> all_printers(const db::Db& db) {
    try {
        return db::list_printers(db);
    } catch (const db::DbError&) {
        return {};
    }
}

void add_copies(std::vector<PrintJob>& jobs, const std::vector<std::string>& names,
                const std::string& text) {
    for (const auto& n : names) jobs.push_back(PrintJob{n, text});
}

std::size_t start_all(std::vector<PrintJob> jobs) {
    // Only the strings are moved out; the vector keeps its elements, so size() below still counts
    // the jobs. That is the number handed over, not the number printed.
    for (auto& j : jobs) spawn_print_job(std::move(j.printer), std::move(j.text));
    return jobs.size();
}

// The venue's language for the words of our own on its tickets; a failed read counts as the
// default venue's Turkish, so the kitchen still gets its ticket.
std::string venue_language(const db::Db& db) {
    try {
        return db::load_settings(db).language;
    } catch (const db::DbError&) {
        return "tr";
    }
}

// One ticket per active printer that is not a receipt printer, holding the lines it receives.
std::vector<PrintJob> per_printer_jobs(const db::Db& db, const db::KitchenTicket& ticket,
                                       bool print_other_items, const db::ReceiptRoutingRule* rule,
                                       std::string_view language) {
    std::vector<PrintJob> jobs;
    for (const auto& p : all_printers(db)) {
        if (!p.active || p.role == "Receipt") continue;
        auto lines = items_for_printer(ticket.items, p.id, p.role, print_other_items, rule);
        // A printer that no line was chosen for yields no text and so no job; two printers of one
        // role each get their own ticket.
        if (auto text = format_kitchen_ticket(ticket, p.role, lines, language))
            jobs.push_back(PrintJob{p.name, std::move(*text)});
    }
    return jobs;
}

std::string joined_online_ticket(const db::OnlineOrder& order, std::string_view currency) {
    // Each station's part keeps its own header and total, so the result is whole tickets in a row;
    // it is empty when no item belongs to a station.
    std::string out;
    for (auto station : kOnlineStations)
        if (auto t = format_online_station_ticket(order, currency, station)) out += *t;
    return out;
}

locale_t utf8_ctype() {
    // Made once and kept for the life of the process, without touching the process's own locale.
    // It is null where the system has no C.UTF-8; upper_text then changes only ASCII letters and
    // ß.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string upper_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t loc = utf8_ctype();
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t at = i;
        auto cp = detail::next_code_point(text, i);
        if (!cp) {
            out.append(text.substr(at, i - at));
            continue;
        }
        if (*cp == 0xDF) {  // ß has no single upper-case letter
            out += "SS";
            continue;
        }
        std::uint32_t up = *cp;
        // ASCII is mapped without the locale: 'i' becomes 'I', without a dot. Other letters go
        // through the locale's table, so "şiş" becomes "ŞIŞ".
        if (up < 0x80) {
            if (up >= 'a' && up <= 'z') up -= 32;
        } else if (loc) {
            up = static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(up), loc));
        }
        records::append_utf8(out, up);
    }
    return out;
}

std::string receipt_text(const db::ReceiptOrder& order) {
    const db::ReceiptOrder o = printable(order);
    const std::string& cur = o.currency_symbol;
    std::string s;
    auto line = [&s](std::string_view text) {
        s += text;
        s += '\n';
    };
    line(fmt::format("        {}", o.venue_name));
    line(fmt::format("Order #{} | {}", o.order_id, o.table_name));
    if (!o.guest_name.empty()) line(fmt::format("Guest: {}", o.guest_name));
    line(fmt::format("Server: {}", o.server_name));
    line(kRule);
    for (const auto& l : o.lines) {
        line(fmt::format("{}x {}  {}{}", l.quantity, l.name, cur, l.line_total_display));
        if (!l.options_text.empty()) line(fmt::format("   + {}", l.options_text));
        // ticket_note has indented the further lines of a note by six blanks, so they stay under
        // this one.
        if (!l.item_note.empty()) line(fmt::format("   * Note: {}", l.item_note));
    }
    if (!o.note.empty()) line(fmt::format("Order Note: {}", o.note));
    line(kRule);
    line(fmt::format("Subtotal: {}{}", cur, o.subtotal_display));
    // The amount in cents decides whether the line appears; the text printed is the display field,
    // which is not checked.
    if (o.discount_cents > 0) line(fmt::format("Discount: -{}{}", cur, o.discount_display));
    line(fmt::format("Tax ({}%): {}{}", o.tax_rate_percent, cur, o.tax_display));
    if (o.tip_cents > 0) line(fmt::format("Tip/Service: +{}{}", cur, o.tip_display));
    line(fmt::format("TOTAL: {}{}", cur, o.total_display));
    if (!o.payment_method.empty()) line(fmt::format("Paid via: {}", o.payment_method));
    line(kRule);
    s += o.receipt_footer;
    s += "\n\n\n";
    return s;
}

std::vector<PrintJob> payment_receipt_jobs(const db::Db& db, const db::ReceiptOrder& order) {
    std::vector<PrintJob> jobs;
    std::string text = receipt_text(order);
    auto rule = read_rule(db, "payment");
    // A target of nothing but blanks counts as none. A real one takes the only copy, and the
    // printers with the Receipt role are not looked up.
    if (rule && !util::trim(rule->target_printer).empty()) {
        jobs.push_back(PrintJob{rule->target_printer, std::move(text)});
        return jobs;
    }
    add_copies(jobs, names_by_role(db, "Receipt"), text);
    return jobs;
}

std::size_t print_payment_receipt(const db::Db& db, const db::ReceiptOrder& order) {
    return start_all(payment_receipt_jobs(db, order));
}

std::string_view addition_mark(std::string_view language) {
    return language == "en" ? "+++ ADDITION +++" : "+++ EK SİPARİŞ +++";
}

std::optional<std::string> format_kitchen_ticket(const db::KitchenTicket& ticket,
                                                 std::string_view role,
                                                 const std::vector<db::OrderLine>& selected,
                                                 std::string_view language) {
    // No lines means no ticket, which is how the callers leave a printer out.
    if (selected.empty()) return std::nullopt;
    const db::KitchenTicket t = printable(ticket);
    const std::string title = ticket_line(role);
    std::vector<db::OrderLine> lines;
    // The lines come from the caller and not from t, so cleaning the ticket above has not cleaned
    // them.
    for (const auto& l : selected) lines.push_back(printable(l));
    std::string s;
    auto line = [&s](std::string_view text) {
        s += text;
        s += '\n';
    };
    line(fmt::format("======= {} TICKET =======", upper_text(title)));
    // A later round of an order the kitchen already has: it must not be read as a new order.
    if (t.addition) line(addition_mark(language));
    line(fmt::format("Order #{} | {}", t.order_id, t.table_name));
    line(fmt::format("Server: {}", t.server_name));
    if (!t.note.empty()) line(fmt::format("ORDER NOTE: {}", t.note));
    line(kKitchenDash);
    for (const auto& l : lines) {
        // An added round marks each line as well: "+2x Ayran" instead of "2x Ayran".
        line(fmt::format("{}{}x {}", t.addition ? "+" : "", l.quantity, l.name));
        if (!l.options_text.empty()) line(fmt::format("   > {}", l.options_text));
        if (!l.item_note.empty()) line(fmt::format("   * NOTE: {}", l.item_note));
    }
    s += kKitchenEnd;
    s += "\n\n\n";
    return s;
}

// A line must pass three tests in turn: its station is the role, it has a category or other items
// are allowed, and the matrix does not bar it from this printer. Pass the lines uncleaned, because
// the matrix keys are compared with the category byte for byte.
std::vector<db::OrderLine> items_for_printer(const std::vector<db::OrderLine>& lines,
                                             std::int64_t printer_id, std::string_view role,
                                             bool print_other_items,
                                             const db::ReceiptRoutingRule* rule) {
    std::vector<db::OrderLine> out;
    for (const auto& l : lines) {
        if (!util::iequals_ascii(l.station, role)) continue;
        if (util::trim(l.category).empty() && !print_other_items) continue;
        if (rule && !rule->category_matrix.empty()) {
            // With category "Drinks" and printer 3 the key is "Drinks::3". Only an entry set to
            // false holds the line back; a missing one lets it through, so a new category or
            // printer prints until it is switched off.
            auto it = rule->category_matrix.find(l.category + "::" + std::to_string(printer_id));
            if (it != rule->category_matrix.end() && !it->second) continue;
        }
        out.push_back(l);
    }
    return out;
}

std::vector<PrintJob> kitchen_ticket_jobs(const db::Db& db, const db::KitchenTicket& ticket) {
    auto rule = read_rule(db, "kitchen");
    const std::string language = venue_language(db);
    // Without a rule the tickets are split by station, lines without a category included, and no
    // matrix applies.
    if (!rule) return per_printer_jobs(db, ticket, true, nullptr, language);
    std::string target = util::trimmed(rule->target_printer);
    std::vector<PrintJob> jobs;
    // Unsplit, one ticket holds every line under the title KITCHEN, whatever its station; the
    // target gets it, or without a target the printers with the Kitchen role.
    if (!rule->split_by_category) {
        auto text = format_kitchen_ticket(ticket, "KITCHEN", ticket.items, language);
        if (!text) return jobs;
        if (!target.empty())
            jobs.push_back(PrintJob{target, std::move(*text)});
        else
            add_copies(jobs, names_by_role(db, "Kitchen"), *text);
        return jobs;
    }
    jobs = per_printer_jobs(db, ticket, rule->print_other_items, &*rule, language);
    // The target steps in only when no printer took a line; one job from any printer is enough to
    // keep it out.
    if (jobs.empty() && !target.empty()) {
        if (auto text = format_kitchen_ticket(ticket, "KITCHEN", ticket.items, language))
            jobs.push_back(PrintJob{target, std::move(*text)});
    }
    return jobs;
}

std::size_t print_kitchen_tickets(const db::Db& db, const db::KitchenTicket& ticket) {
    return start_all(kitchen_ticket_jobs(db, ticket));
}

std::optional<std::string> format_online_station_ticket(const db::OnlineOrder& order,
                                                        std::string_view currency_symbol,
                                                        std::string_view station) {
    const db::OnlineOrder o = printable(order);
    const std::string currency = ticket_line(currency_symbol);
    // Collected before the header, since a station without items must give no ticket at all rather
    // than an empty frame.
    std::string items;
    for (const auto& it : o.items) {
        if (!util::iequals_ascii(it.station, station)) continue;
        items += fmt::format("{}x {}  {}{}\n", it.quantity, it.name, currency, it.line_total);
        if (!it.options_text.empty()) items += fmt::format("   [{}]\n", it.options_text);
    }
    if (items.empty()) return std::nullopt;
    std::string s = fmt::format("=== ONLINE {} [{}] #{} ===\n", upper_text(o.order_type),
                                upper_text(ticket_line(station)), o.id);
    s += fmt::format("Customer: {}\n", o.customer_name);
    s += fmt::format("Phone: {}\n", o.customer_phone);
    if (!o.delivery_address.empty()) s += fmt::format("Address: {}\n", o.delivery_address);
    if (!o.note.empty()) s += fmt::format("Note: {}\n", o.note);
    s += kRule + "\n";
    s += items;
    s += kRule + "\n";
    // The total is that of the whole order, so it is the same on each station's ticket, whatever
    // items stand above it.
    s += fmt::format("Total: {}{} ({})\n\n\n", currency, o.total_display, o.payment_method);
    return s;
}

// rule "online"      trimmed target   split   printing
// none / failed read                          each station ticket to its role's printers
// present            empty            any     the same
// present            not empty        false   the joined tickets to the target (1)
// present            not empty        true    station printers; none started: joined to target
// An order with no item of the three stations prints nothing.
std::vector<PrintJob> online_order_jobs(const db::Db& db, const db::OnlineOrder& order,
                                        std::string_view currency) {
    auto rule = read_rule(db, "online");
    std::string target = rule ? util::trimmed(rule->target_printer) : std::string();
    std::vector<PrintJob> jobs;
    // A target that is not empty can only come from a rule, so rule may be dereferenced here.
    if (!target.empty() && !rule->split_by_category) {
        std::string joined = joined_online_ticket(order, currency);
        // Empty only when no item belongs to a station; the loop below then finds nothing either
        // and the result stays empty.
        if (!joined.empty()) {
            jobs.push_back(PrintJob{target, std::move(joined)});
            return jobs;
        }
    }
    for (auto station : kOnlineStations)
        if (auto t = format_online_station_ticket(order, currency, station))
            add_copies(jobs, names_by_role(db, station), *t);
    if (!jobs.empty() || target.empty()) return jobs;
    // With a split rule this is reached when no printer was found for the stations that have
    // items; the order then goes to the target as one job.
    std::string joined = joined_online_ticket(order, currency);
    if (!joined.empty()) jobs.push_back(PrintJob{target, std::move(joined)});
    return jobs;
}

std::size_t print_online_order(const db::Db& db, const db::OnlineOrder& order,
                               std::string_view currency_symbol) {
    return start_all(online_order_jobs(db, order, currency_symbol));
}

}  // namespace korvel::printer
