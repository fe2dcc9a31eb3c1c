#pragma once
// The first-run setup of a venue: settings, floor plan and a small starter menu in one go, and
// the flag that says the venue has been set up.

#include <cstdint>
#include <span>
#include <string_view>

#include "db/db.hpp"
#include "records/requests.hpp"

namespace korvel::db {

// One item of a concept's starter menu.
struct WizardStarterItem {
    std::string_view name;
    std::string_view category;
    std::int64_t price_cents;
    std::string_view station;
};

// The starter menu of a concept, chosen by its exact text ("restaurant", "cafe", "bakery",
// "fastfood"; case counts, nothing trimmed); empty for any other text.
std::span<const WizardStarterItem> wizard_starter_menu(std::string_view concept_key);

// Applies a finished wizard under one hold of the connection lock and in one transaction:
// - row 1 of pos_settings gets the texts trimmed (a blank name becomes "Korvel İşletme", a
//   blank currency "₺"), the tax rate limited to 0..50, the happy hour percent to 1..90, the
//   module flags, and setup_completed = 1;
// - while no order is active and `zones` is not empty, the floor is rebuilt: regular tables no
//   order refers to are deleted, then each zone (name trimmed; skipped when blank or without
//   tables) gets "<zone> 1".."<zone> n", n limited to 60, seats to 1..20, reusing a table of
//   the same name and zone compared ignoring case;
// - an empty menu (inactive items count) gets the concept's starter menu.
// A failing statement rolls everything back and is thrown as DbError; the caches then still
// hold what the database holds. After a success the settings and menu caches are emptied,
// once the lock is released.
void complete_setup(const Db& db, const records::SetupWizardReq& wizard);

// Sets setup_completed = 1 on row 1 of pos_settings. Takes the connection lock; throws
// DbError.
void mark_setup_completed(const Db& db);

}  // namespace korvel::db
