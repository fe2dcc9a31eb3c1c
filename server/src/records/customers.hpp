#pragma once
// The customer list answer of the customer search and the tab customer list: a bare JSON
// array, one object per customer in the given order with the keys id, name, phone, address,
// open_count, open_balance_display, stamps.
//
// Templates over the database layer's CustomerBalance (and the HTTP layer's Response), so this
// library depends on neither: any record with those field names fits. Cannot fail.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "records/json_write.hpp"

namespace korvel::records {

template <class Customer>
std::string customer_list_json(const std::vector<Customer>& customers) {
    std::string out = "[";
    bool first = true;
    for (const auto& c : customers) {
        if (!first) out += ',';
        first = false;
        out += "{\"id\":";
        fmt::format_to(std::back_inserter(out), "{}", c.id);
        out += ",\"name\":";
        append_json_string(out, c.name);
        out += ",\"phone\":";
        append_json_string(out, c.phone);
        out += ",\"address\":";
        append_json_string(out, c.address);
        out += ",\"open_count\":";
        fmt::format_to(std::back_inserter(out), "{}", c.open_count);
        out += ",\"open_balance_display\":";
        append_json_string(out, c.open_balance_display);
        out += ",\"stamps\":";
        fmt::format_to(std::back_inserter(out), "{}", c.stamps);
        out += '}';
    }
    out += ']';
    return out;
}

// Writes the list as the body of the response the handler is building (status already
// chosen) and gives it "Content-Type: application/json" unless the handler set one.
template <class Response, class Customer>
void json_customer_list(Response& resp, const std::vector<Customer>& customers) {
    resp.body = customer_list_json(customers);
    if (!resp.header("Content-Type")) resp.set_header("Content-Type", "application/json");
}

}  // namespace korvel::records
