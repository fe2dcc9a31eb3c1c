#include "printer/ticket_text.hpp"

#include <vector>

#include "printer/utf8_decode.hpp"
#include "records/utf8.hpp"

namespace korvel::printer {

namespace {

bool is_line_break(std::uint32_t cp) {
    return cp == 0x0A || cp == 0x0B || cp == 0x0C || cp == 0x0D || cp == 0x85 || cp == 0x2028 ||
           cp == 0x2029;
}

bool is_control(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The blanks of Unicode (space separators): each prints as an empty column.
bool is_blank(std::uint32_t cp) {
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Every run of blanks as one blank: padding in a one-line field could otherwise push what
// follows it past the paper's edge, where the printer wraps it to a line of its own.
std::string one_blank_per_run(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool after_blank = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        auto cp = detail::next_code_point(text, i);
        const bool blank = cp && is_blank(*cp);
        if (blank) {
            if (!after_blank) out += ' ';
        } else {
            out.append(text.substr(start, i - start));
        }
        after_blank = blank;
    }
    return out;
}

// The text's lines, split at line breaks (CR LF counts once), with every control dropped.
std::vector<std::string> clean_lines(std::string_view text) {
    std::vector<std::string> lines(1);
    std::size_t i = 0;
    while (i < text.size()) {
        auto cp = detail::next_code_point(text, i);
        if (!cp) {
            lines.back() += '?';
        } else if (is_line_break(*cp)) {
            if (*cp == 0x0D && i < text.size() && text[i] == '\n') ++i;
            lines.emplace_back();
        } else if (*cp == '\t') {
            lines.back() += ' ';
        } else if (!is_control(*cp)) {
            records::append_utf8(lines.back(), *cp);
        }
    }
    return lines;
}

// The lines joined by `between`; blank lines left out when `skip_blank`.
std::string joined(const std::vector<std::string>& lines, std::string_view between,
                   bool skip_blank) {
    std::string out;
    bool first = true;
    for (const auto& line : lines) {
        if (skip_blank && line.find_first_not_of(' ') == std::string::npos) continue;
        if (!first) out += between;
        out += line;
        first = false;
    }
    return out;
}

// The footer is the venue's own text and may hold lines; they print as lines, not indented.
std::string footer_lines(std::string_view text) { return joined(clean_lines(text), "\n", false); }

}  // namespace

std::string ticket_line(std::string_view text) {
    return one_blank_per_run(joined(clean_lines(text), " ", false));
}

std::string ticket_note(std::string_view text, std::size_t indent) {
    return joined(clean_lines(text), "\n" + std::string(indent, ' '), true);
}

db::OrderLine printable(const db::OrderLine& line) {
    db::OrderLine l = line;
    l.name = ticket_line(l.name);
    l.options_text = ticket_line(l.options_text);
    l.item_note = ticket_note(l.item_note);
    l.line_total_display = ticket_line(l.line_total_display);
    return l;
}

db::ReceiptOrder printable(const db::ReceiptOrder& order) {
    db::ReceiptOrder o = order;
    for (std::string* s : {&o.table_name, &o.server_name, &o.guest_name, &o.payment_method,
                           &o.venue_name, &o.currency_symbol, &o.subtotal_display,
                           &o.discount_display, &o.tip_display, &o.tax_display, &o.total_display})
        *s = ticket_line(*s);
    o.note = ticket_note(o.note);
    o.receipt_footer = footer_lines(o.receipt_footer);
    for (auto& l : o.lines) l = printable(l);
    return o;
}

db::KitchenTicket printable(const db::KitchenTicket& ticket) {
    db::KitchenTicket t = ticket;
    t.table_name = ticket_line(t.table_name);
    t.server_name = ticket_line(t.server_name);
    t.note = ticket_note(t.note);
    for (auto& l : t.items) l = printable(l);
    return t;
}

db::OnlineOrder printable(const db::OnlineOrder& order) {
    db::OnlineOrder o = order;
    for (std::string* s : {&o.order_type, &o.customer_name, &o.customer_phone,
                           &o.delivery_address, &o.payment_method, &o.total_display})
        *s = ticket_line(*s);
    o.note = ticket_note(o.note);
    for (auto& it : o.items) {
        it.name = ticket_line(it.name);
        it.options_text = ticket_line(it.options_text);
        it.line_total = ticket_line(it.line_total);
    }
    return o;
}

}  // namespace korvel::printer
