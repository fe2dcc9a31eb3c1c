#pragma once
// The database side of the venue configuration that installations of one business share
// through the cloud: the six sections as JSON, the apply of a whole configuration received from
// the cloud, and the configuration version with the test for a local change still waiting.
//
// Section values are nlohmann::json, so every object keeps its keys in ascending byte order;
// written with records::dump_compact they are the exact text the cloud and the outbox carry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/db.hpp"

namespace korvel::db {

// The six section names, in the order every walk over all of them uses.
inline constexpr std::array<std::string_view, 6> kConfigSections = {
    "general", "payments", "tables", "staff", "menu", "storefront"};

// Builds one section from the database (general and menu may come from their caches):
//   "general" {17 settings}, "payments" [{active,name}], "tables" [{is_custom,name,zone}],
//   "staff" [active members], "menu" [active items with their option groups],
//   "storefront" {8 settings}.
// A name that is not one of the six, compared exactly, gives {}. Nothing when the database
// read fails: an empty list in its place would remove the other installations' rows, so a
// section that cannot be read is never sent. The menu item's "active" carries its
// `is_available` flag (items taken off the menu are not listed at all). Takes the connection
// lock for each read, so never call it while holding lock_conn.
std::optional<nlohmann::json> build_config_section(const Db& db, std::string_view section);

// The body of a section's PATCH and the payload of its "config_patch" outbox row:
// {"data":<section>,"section":"<name>"} as compact text.
std::string config_patch_text(std::string_view section, const nlohmann::json& data);

// A list section longer than this is passed over with a warning: no venue holds so many
// items, tables, staff or payment methods, and applying it would hold the tills for nothing.
inline constexpr std::size_t kMaxConfigSectionElements = 50'000;

// Writes a configuration received from the cloud ({"general": {...}, "menu": [...], ...}; any
// section may be missing, other members and sections of the wrong JSON type are skipped) and
// stores `version` as the configuration version, in slices under short holds of the connection
// lock (apply_config_snapshot_in_slices below); the caches are emptied after the last commit.
// The configuration is read before the lock is taken, names are resolved through maps built
// once per apply, and only rows that differ are written. The stored version is read again under
// the lock: when it is no longer below `version` (a push answered meanwhile stored a newer one)
// nothing is written and false is returned, so an older copy can never undo a local change.
// True when applied. Mistyped members take their defaults. Menu items the configuration names
// stay on the menu with its "active" as their availability; items it does not name are taken
// off the menu. Amounts are held to 0..kMaxAmountCents and stock to kMaxStockQty: a menu item
// or option beyond them is passed over (an item of that name stays as it was), a storefront
// amount beyond them keeps its stored value, and each is logged as a warning after the commit.
// Throws the DbError of the first failing statement; nothing of a configuration of one slice
// is stored then, and of a larger one what the slices before the failing one wrote (never the
// version), and the error is then a ConfigApplyCutShort.
bool apply_config_snapshot(const Db& db, std::int64_t version, const nlohmann::json& config);

// The error of an apply whose failing slice came after others were committed: the venue holds
// part of the configuration under the old version, and another apply of it makes it whole.
struct ConfigApplyCutShort : DbError {
    explicit ConfigApplyCutShort(const DbError& e) : DbError(e) {}
};

// How many rows one slice of an apply writes at most (a little more when one menu item with
// its option groups is larger).
inline constexpr std::size_t kConfigApplySliceRows = 1000;

// The apply as apply_config_snapshot runs it, in slices of `slice_rows`: a large menu is written
// in slices that each are a transaction of their own under a short hold of the connection lock,
// so the tills wait for one slice at most, never for the whole menu. The other sections and the
// version are written with the last slice; until then the stored version is the old one, so an
// apply cut short (a crash, a failing slice) is made whole by the next pull, and a configuration
// smaller than one slice lands in one transaction. A local change of the configuration queued
// while the slices run (or a newer version stored meanwhile) ends the apply with false before
// the next slice: what the slices before wrote stays, the version does not, and the pull made
// after the push applies the cloud's copy again. `between_slices`, when given, runs after each
// slice but the last with the lock released (tests change the database there).
bool apply_config_snapshot_in_slices(const Db& db, std::int64_t version,
                                     const nlohmann::json& config, std::size_t slice_rows,
                                     const std::function<void()>& between_slices = {});

// pos_settings.config_version; 0 when it cannot be read.
std::int64_t get_config_version(const Db& db);
// Stores the configuration version; a failed write is ignored (the next pull or push that
// gets a version writes it again).
void set_config_version(const Db& db, std::int64_t version);
// Whether an unsynced "config_patch" row waits in the outbox; false when that cannot be told.
// While one waits, no configuration is pulled, so the cloud's older copy cannot undo it.
bool count_pending_config_patches(const Db& db);

// Queues the section's ConfigPatch (exactly config_patch_text) as a "config_patch" outbox row:
// a new event id, synced 0, `created_at` as given. Takes the connection lock; throws DbError.
void queue_config_patch(const Db& db, std::string_view section, const nlohmann::json& data,
                        std::string_view created_at);

}  // namespace korvel::db
