#pragma once
// The JSON request bodies and query strings of the interface, declared for the record reader
// (record.hpp): read a body with read_json_body<T>(request.body), a query with
// read_query<T>(request.query). Optional fields are none when absent or null; fields with a
// stated value take it when absent (null is refused for them); keys not listed are ignored and
// a key given twice refuses the body. Every record may also arrive as a JSON array of its
// fields in declaration order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/form.hpp"
#include "records/record.hpp"

namespace korvel::records {

// POST /api/orders/{table_id}/transfer and /merge. No item list (absent or null) moves the
// whole order.
struct TransferOrderReq {
    std::int64_t target_table_id = 0;
    std::optional<std::vector<std::int64_t>> order_item_ids;

    static constexpr std::string_view record_name = "TransferOrderReq";
    static auto fields() {
        return std::tuple{field("target_table_id", &TransferOrderReq::target_table_id),
                          field("order_item_ids", &TransferOrderReq::order_item_ids)};
    }
};

// Query of the option routes: ?menu_item_id=N, none when absent.
struct MenuItemQuery {
    std::optional<std::int64_t> menu_item_id;

    static constexpr std::string_view record_name = "MenuItemQuery";
    static auto fields() {
        return std::tuple{field("menu_item_id", &MenuItemQuery::menu_item_id)};
    }
};

// One element of PayOrderReq.item_payments: which line, and how many of it. Negative
// quantities are read unchanged.
struct PayItemQtyReq {
    std::int64_t order_item_id = 0;
    std::int64_t qty = 0;

    static constexpr std::string_view record_name = "PayItemQtyReq";
    static auto fields() {
        return std::tuple{field("order_item_id", &PayItemQtyReq::order_item_id),
                          field("qty", &PayItemQtyReq::qty)};
    }
};

// POST /api/orders/{table_id}/pay. `amount` in currency units; absent pays the whole rest.
// The two `expected_` fields are the order's total and due as the paying screen showed them
// (cents); given, a payment of an order that has changed since is refused.
struct PayOrderReq {
    std::string payment_method;
    std::optional<double> amount;
    std::optional<std::string> customer_name;
    std::optional<std::string> customer_phone;
    std::optional<std::vector<PayItemQtyReq>> item_payments;
    std::optional<std::int64_t> expected_total_cents;
    std::optional<std::int64_t> expected_remaining_cents;

    static constexpr std::string_view record_name = "PayOrderReq";
    static auto fields() {
        return std::tuple{field("payment_method", &PayOrderReq::payment_method),
                          field("amount", &PayOrderReq::amount),
                          field("customer_name", &PayOrderReq::customer_name),
                          field("customer_phone", &PayOrderReq::customer_phone),
                          field("item_payments", &PayOrderReq::item_payments),
                          field("expected_total_cents", &PayOrderReq::expected_total_cents),
                          field("expected_remaining_cents", &PayOrderReq::expected_remaining_cents)};
    }
};

// One element of SetupWizardReq.zones: tables to create in a zone (numbers unchanged,
// negative ones included).
struct SetupWizardZone {
    std::string name;
    std::int64_t table_count = 0;
    std::int64_t seats = 0;

    static constexpr std::string_view record_name = "SetupWizardZone";
    static auto fields() {
        return std::tuple{field("name", &SetupWizardZone::name),
                          field("table_count", &SetupWizardZone::table_count),
                          field("seats", &SetupWizardZone::seats)};
    }
};

// POST /api/setup/complete; every key required.
struct SetupWizardReq {
    std::string venue_name;
    std::string concept_;  // key "concept" (a C++ keyword)
    std::int64_t tax_rate_percent = 0;
    std::string currency_symbol;
    std::vector<SetupWizardZone> zones;
    bool kds_enabled = false;
    bool cash_register_enabled = false;
    bool custom_section_enabled = false;
    bool happy_hour_enabled = false;
    std::int64_t happy_hour_percent = 0;
    std::string wifi_ssid;
    std::string wifi_password;
    std::string google_review_url;

    static constexpr std::string_view record_name = "SetupWizardReq";
    static auto fields() {
        return std::tuple{field("venue_name", &SetupWizardReq::venue_name),
                          field("concept", &SetupWizardReq::concept_),
                          field("tax_rate_percent", &SetupWizardReq::tax_rate_percent),
                          field("currency_symbol", &SetupWizardReq::currency_symbol),
                          field("zones", &SetupWizardReq::zones),
                          field("kds_enabled", &SetupWizardReq::kds_enabled),
                          field("cash_register_enabled", &SetupWizardReq::cash_register_enabled),
                          field("custom_section_enabled", &SetupWizardReq::custom_section_enabled),
                          field("happy_hour_enabled", &SetupWizardReq::happy_hour_enabled),
                          field("happy_hour_percent", &SetupWizardReq::happy_hour_percent),
                          field("wifi_ssid", &SetupWizardReq::wifi_ssid),
                          field("wifi_password", &SetupWizardReq::wifi_password),
                          field("google_review_url", &SetupWizardReq::google_review_url)};
    }
};

// POST /api/session/staff. No PIN when absent or null.
struct SetStaffReq {
    std::string name;
    std::optional<std::string> pin;

    static constexpr std::string_view record_name = "SetStaffReq";
    static auto fields() {
        return std::tuple{field("name", &SetStaffReq::name),
                          field("pin", &SetStaffReq::pin)};
    }
};

// POST /api/session/branch.
struct SwitchBranchSessionReq {
    std::string target_slug;

    static constexpr std::string_view record_name = "SwitchBranchSessionReq";
    static auto fields() {
        return std::tuple{field("target_slug", &SwitchBranchSessionReq::target_slug)};
    }
};

// POST /api/support/ticket. No note when absent or null.
struct SupportTicketReq {
    std::string title;
    std::optional<std::string> note;

    static constexpr std::string_view record_name = "SupportTicketReq";
    static auto fields() {
        return std::tuple{field("title", &SupportTicketReq::title),
                          field("note", &SupportTicketReq::note)};
    }
};

// POST /api/update/install.
struct InstallUpdateReq {
    std::string download_url;

    static constexpr std::string_view record_name = "InstallUpdateReq";
    static auto fields() {
        return std::tuple{field("download_url", &InstallUpdateReq::download_url)};
    }
};

// POST /api/orders/{table_id}/items; every field optional (absent or null = not given).
struct UpdateOrderItemReq {
    std::optional<std::int64_t> order_item_id;
    std::optional<std::int64_t> menu_item_id;
    std::optional<std::int64_t> delta;
    std::optional<std::int64_t> quantity;
    std::optional<std::vector<std::int64_t>> option_ids;
    std::optional<std::string> item_note;
    std::optional<std::string> server_name;
    std::optional<bool> is_comp;

    static constexpr std::string_view record_name = "UpdateOrderItemReq";
    static auto fields() {
        return std::tuple{field("order_item_id", &UpdateOrderItemReq::order_item_id),
                          field("menu_item_id", &UpdateOrderItemReq::menu_item_id),
                          field("delta", &UpdateOrderItemReq::delta),
                          field("quantity", &UpdateOrderItemReq::quantity),
                          field("option_ids", &UpdateOrderItemReq::option_ids),
                          field("item_note", &UpdateOrderItemReq::item_note),
                          field("server_name", &UpdateOrderItemReq::server_name),
                          field("is_comp", &UpdateOrderItemReq::is_comp)};
    }
};

// POST /api/orders/{table_id}/void (the whole body is optional for that handler).
struct VoidOrderReq {
    std::optional<std::string> void_reason;

    static constexpr std::string_view record_name = "VoidOrderReq";
    static auto fields() {
        return std::tuple{field("void_reason", &VoidOrderReq::void_reason)};
    }
};

// POST /api/orders/{table_id}/meta; every field optional. The two numbers also take JSON
// integers.
struct UpdateOrderMetaReq {
    std::optional<double> discount_percent;
    std::optional<double> tip_amount;
    std::optional<std::string> guest_name;
    std::optional<std::string> customer_phone;
    std::optional<std::string> delivery_address;
    std::optional<std::string> note;

    static constexpr std::string_view record_name = "UpdateOrderMetaReq";
    static auto fields() {
        return std::tuple{field("discount_percent", &UpdateOrderMetaReq::discount_percent),
                          field("tip_amount", &UpdateOrderMetaReq::tip_amount),
                          field("guest_name", &UpdateOrderMetaReq::guest_name),
                          field("customer_phone", &UpdateOrderMetaReq::customer_phone),
                          field("delivery_address", &UpdateOrderMetaReq::delivery_address),
                          field("note", &UpdateOrderMetaReq::note)};
    }
};

// POST /api/tables/{table_id}/reserve. Null is refused.
struct ReserveTableReq {
    std::string reserved_note;

    static constexpr std::string_view record_name = "ReserveTableReq";
    static auto fields() {
        return std::tuple{field("reserved_note", &ReserveTableReq::reserved_note)};
    }
};

// One element of PublicOrderReq.items. An empty option_ids array is a present, empty list.
struct QrOrderItemReq {
    std::int64_t menu_item_id = 0;
    std::int64_t quantity = 0;
    std::optional<std::vector<std::int64_t>> option_ids;
    std::optional<std::string> item_note;

    static constexpr std::string_view record_name = "QrOrderItemReq";
    static auto fields() {
        return std::tuple{field("menu_item_id", &QrOrderItemReq::menu_item_id),
                          field("quantity", &QrOrderItemReq::quantity),
                          field("option_ids", &QrOrderItemReq::option_ids),
                          field("item_note", &QrOrderItemReq::item_note)};
    }
};

// POST /api/public/order.
struct PublicOrderReq {
    std::string order_type;
    std::string customer_name;
    std::string customer_phone;
    std::optional<std::string> delivery_address;
    std::optional<std::string> note;
    std::optional<std::string> payment_method;
    std::vector<QrOrderItemReq> items;

    static constexpr std::string_view record_name = "PublicOrderReq";
    static auto fields() {
        return std::tuple{field("order_type", &PublicOrderReq::order_type),
                          field("customer_name", &PublicOrderReq::customer_name),
                          field("customer_phone", &PublicOrderReq::customer_phone),
                          field("delivery_address", &PublicOrderReq::delivery_address),
                          field("note", &PublicOrderReq::note),
                          field("payment_method", &PublicOrderReq::payment_method),
                          field("items", &PublicOrderReq::items)};
    }
};

// POST /api/online/{order_id}/status.
struct UpdateOnlineStatusReq {
    std::string status;

    static constexpr std::string_view record_name = "UpdateOnlineStatusReq";
    static auto fields() {
        return std::tuple{field("status", &UpdateOnlineStatusReq::status)};
    }
};

// POST /api/online/storefront-settings: all eight keys required.
struct StorefrontSettings {
    bool enabled = false;
    bool auto_accept = false;
    std::int64_t eta_minutes = 0;
    std::int64_t min_order_cents = 0;
    std::int64_t delivery_fee_cents = 0;
    bool allow_delivery = false;
    bool allow_pickup = false;
    std::string banner_note;

    static constexpr std::string_view record_name = "StorefrontSettings";
    static auto fields() {
        return std::tuple{field("enabled", &StorefrontSettings::enabled),
                          field("auto_accept", &StorefrontSettings::auto_accept),
                          field("eta_minutes", &StorefrontSettings::eta_minutes),
                          field("min_order_cents", &StorefrontSettings::min_order_cents),
                          field("delivery_fee_cents", &StorefrontSettings::delivery_fee_cents),
                          field("allow_delivery", &StorefrontSettings::allow_delivery),
                          field("allow_pickup", &StorefrontSettings::allow_pickup),
                          field("banner_note", &StorefrontSettings::banner_note)};
    }
};

// POST /settings/printers/routing. Absent fields take the values below; null is refused
// everywhere. Matrix keys are "category::printer_id"; a key not in the map counts as true.
struct ReceiptRoutingRule {
    std::string ticket_type;
    std::string target_printer;
    std::string layout_style = "table";
    bool split_by_category = true;
    bool print_other_items = true;
    std::map<std::string, bool> category_matrix;

    static constexpr std::string_view record_name = "ReceiptRoutingRule";
    static auto fields() {
        return std::tuple{field("ticket_type", &ReceiptRoutingRule::ticket_type),
                          field("target_printer", &ReceiptRoutingRule::target_printer, ""),
                          field("layout_style", &ReceiptRoutingRule::layout_style, "table"),
                          field("split_by_category", &ReceiptRoutingRule::split_by_category, true),
                          field("print_other_items", &ReceiptRoutingRule::print_other_items, true),
                          field("category_matrix", &ReceiptRoutingRule::category_matrix,
                                std::map<std::string, bool>{})};
    }
};

// POST /api/tabs/customers. No phone when absent or null.
struct CreateCustomerReq {
    std::string name;
    std::optional<std::string> phone;

    static constexpr std::string_view record_name = "CreateCustomerReq";
    static auto fields() {
        return std::tuple{field("name", &CreateCustomerReq::name),
                          field("phone", &CreateCustomerReq::phone)};
    }
};

// POST /settings/menu/{item_id}/image: a data URL.
struct UploadImageReq {
    std::string image_data;

    static constexpr std::string_view record_name = "UploadImageReq";
    static auto fields() {
        return std::tuple{field("image_data", &UploadImageReq::image_data)};
    }
};

// The extractors of the transfer and merge routes and of the option routes: the request body
// (or query text) read into its record, or the refusal to answer with.
inline Read<TransferOrderReq> extract_transfer_order_req(std::string_view body) {
    return read_json_body<TransferOrderReq>(body);
}
inline Read<MenuItemQuery> extract_menu_item_query(std::string_view query) {
    return read_query<MenuItemQuery>(query);
}

}  // namespace korvel::records
