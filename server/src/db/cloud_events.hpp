#pragma once
// Recording the money-moving events of the business's other installations, as the cloud hands
// them out page by page in its id order: closed and refunded orders, opened and closed shifts,
// opened and settled customer tabs. The position reached (pos_settings.last_cloud_event_id)
// only grows and is raised in the same transaction that records a page.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "db/db.hpp"

namespace korvel::db {

// Limits on what one cloud event may carry. An event beyond them is passed over with a
// warning (its id still counts for the position), so a corrupt or hostile event can neither
// store absurd money nor block the catch-up.
inline constexpr std::size_t kCloudEventPageLimit = 50;     // events read from one page
inline constexpr std::size_t kCloudEventMaxLines = 500;     // "i" entries of an order
inline constexpr std::size_t kCloudEventMaxPayments = 64;   // "p" entries of an order
inline constexpr std::int64_t kCloudEventMaxQuantity = 100'000;
// Any amount of cents, in either direction (a billion in currency units).
inline constexpr std::int64_t kCloudMaxCents = 100'000'000'000;

// The stored position (0 when unreadable). Takes the connection lock.
std::int64_t last_cloud_event_id(const Db& db);

// Records one page (the first kCloudEventPageLimit elements of `events`) in one transaction
// under the connection lock. The stored position is read again inside the transaction, and
// every event whose id is not above it is passed over: runs that overlap (start-up, sign-in,
// periodic) may fetch the same page, and a tab payment must never land twice. Events produced
// here (their event_id is in sync_outbox) or applied before (their event_id is in
// applied_cloud_events, or an order holds it as cloud_event_id) are passed over too, whatever
// cloud id carries them: the outbox resends, so a cloud may hold one event under several ids.
// An order event falls back to the lowest table id when its table is unknown, and is passed
// over with a warning when there is no table at all.
//
// Returns the position after the page: the larger of the stored position and the page's
// highest id (0 when below 1). Throws DbError when a statement that must not fail does (begin,
// customer, order or payment insert, position update, commit): the page is rolled back and the
// position stays where it was.
std::int64_t apply_cloud_events(const Db& db, const nlohmann::json::array_t& events);

}  // namespace korvel::db
