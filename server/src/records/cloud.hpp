#pragma once
// What the cloud's account service answers about a business, the branch list a business keeps
// in `businesses.branches_json`, and the cloud's support ticket list. All are read strictly
// with parse_json<T> (record.hpp): a duplicate key, a null or mistyped value, a missing
// required key or trailing text refuses the whole document (only `business` may be null).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/record.hpp"

namespace korvel::records {

// The mode a business has when the cloud does not say.
inline std::string default_business_mode() { return "live"; }

// One branch of a business: its display name and the slug a branch switch goes to.
struct BranchItem {
    std::string name;
    std::string slug;

    static constexpr std::string_view record_name = "BranchItem";
    static auto fields() {
        return std::tuple{field("name", &BranchItem::name),
                          field("slug", &BranchItem::slug)};
    }
};

// The business inside a RemoteAuthResp.
struct RemoteAuthBiz {
    std::string name;
    std::string slug;
    std::string email;
    std::string mode = default_business_mode();
    std::string status;
    std::string sync_token;
    std::vector<BranchItem> branches;

    static constexpr std::string_view record_name = "RemoteAuthBiz";
    static auto fields() {
        return std::tuple{field("name", &RemoteAuthBiz::name),
                          field("slug", &RemoteAuthBiz::slug),
                          field("email", &RemoteAuthBiz::email),
                          field("mode", &RemoteAuthBiz::mode, default_business_mode()),
                          field("status", &RemoteAuthBiz::status),
                          field("sync_token", &RemoteAuthBiz::sync_token, ""),
                          field("branches", &RemoteAuthBiz::branches,
                                std::vector<BranchItem>{})};
    }
};

// The cloud's answer to /v1/auth/login, /v1/auth/register and /v1/auth/switch-branch.
// No business when `business` is absent or null.
struct RemoteAuthResp {
    bool ok = false;
    std::string message;
    std::optional<RemoteAuthBiz> business;

    static constexpr std::string_view record_name = "RemoteAuthResp";
    static auto fields() {
        return std::tuple{field("ok", &RemoteAuthResp::ok),
                          field("message", &RemoteAuthResp::message),
                          field("business", &RemoteAuthResp::business)};
    }
};

// One ticket of the cloud's support ticket list.
struct SupportTicketItem {
    std::int64_t id = 0;
    std::string title;
    std::string status;
    std::string note;
    std::string admin_note;
    std::string created_at;
    std::string updated_at;

    static constexpr std::string_view record_name = "SupportTicketItem";
    static auto fields() {
        return std::tuple{field("id", &SupportTicketItem::id),
                          field("title", &SupportTicketItem::title),
                          field("status", &SupportTicketItem::status),
                          field("note", &SupportTicketItem::note),
                          field("admin_note", &SupportTicketItem::admin_note, ""),
                          field("created_at", &SupportTicketItem::created_at),
                          field("updated_at", &SupportTicketItem::updated_at, "")};
    }
};

// The cloud's answer to GET /v1/tickets/{slug}; no "tickets" key gives an empty list.
struct TicketsResp {
    std::vector<SupportTicketItem> tickets;

    static constexpr std::string_view record_name = "TicketsResp";
    static auto fields() {
        return std::tuple{field("tickets", &TicketsResp::tickets,
                                std::vector<SupportTicketItem>{})};
    }
};

// The stored branch list: compact, one {"name","slug"} object per branch in order; [] when
// empty (also the column's default).
std::string branches_json(const std::vector<BranchItem>& branches);

// Reads a stored branch list; refused as a whole (empty text, not one array, a branch missing
// a key or with a non-text value, a duplicate key, trailing text). The accounts store treats a
// refusal as no branches.
Decoded<std::vector<BranchItem>> parse_branch_list(std::string_view text);

}  // namespace korvel::records
