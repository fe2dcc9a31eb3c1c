#pragma once
// Daily figures: the report sums of each past day (closed and refunded orders, discounts, the
// payments per method, the items sold, the figures per server), kept so that a report window
// costs the days it spans rather than every order in it.
//
// Every day up to `through` (report_day_state) has its rows in report_day_rows. A write of an
// order, a line or a payment of such a day (a close, refund, void, settlement, merge, or
// anything else that touches it) marks the day stale through the triggers that the schema
// puts on those tables, on whatever connection writes; a stale day is read from the orders
// again until it is rebuilt. Days after `through` (today among them) are always read from
// the orders. So the stored rows can lag behind, but what a report shows never does.

#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace korvel::db {

// The kinds of rows a day holds, in the order of their `kind` column.
enum class DayKind : int {
    totals = 0,            // v: closed count, closed total, discounts, refunded count, refunded total
    payments = 1,          // label method; v: distinct closed orders, amount
    items = 2,             // label item name; v: quantity, revenue without comp lines
    servers_closed = 3,    // label server; v: closed count, revenue
    servers_refunded = 4,  // label server; v: refunded count
    comps = 5,             // label server; v: comped quantity over all the day's orders
};

// One row of a day. seq is the order in which the labels first appear when the day's orders
// are read as the reports always read them, so equal sums keep the order they had.
struct DayRow {
    std::string day;
    int seq = 0;
    std::string label;
    double v[5] = {0, 0, 0, 0, 0};
};

// The rows of one kind over the days from..to (compared as the first ten characters of
// updated_at), by day and then seq: stored rows where the day is stored and not stale, rows
// read from the orders for the rest. Runs on the locked connection (a read handle serves).
std::vector<DayRow> window_day_rows(Connection& c, DayKind kind, std::string_view from, std::string_view to);

// The schema of the daily figures (tables and triggers); creates what is missing. Returns
// true when the state row was new, that is when the figures were never built in this file.
bool create_daily_figures_schema(Connection& c);

// Forgets every stored day and builds the figures of all days up to last_day again, in one
// transaction (the caller holds the connection lock and no transaction is open). For the
// migration that brings the figures to a file and for a restored database.
void rebuild_daily_figures(Connection& c, std::string_view last_day);

// Brings the stored figures up to last_day: rebuilds the stale days and stores the days from
// `through` on. Each hold of the connection lock does at most a week of days, so the terminals
// wait for no more than that; returns when everything is stored. Throws DbError.
void refresh_daily_figures(const Db& db, std::string_view last_day);

// The local calendar day before today, as "%Y-%m-%d": the last day whose figures are stored.
std::string local_yesterday();

}  // namespace korvel::db
