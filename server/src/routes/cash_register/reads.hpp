#pragma once
// The pages and the Z report show what they can: one failed read leaves its figure at the
// default already in place and the rest is still read.

#include "db/sqlite.hpp"

namespace korvel::routes::cash_register {

template <class F>
void read_or_keep(F&& read) {
    try {
        read();
    } catch (const db::DbError&) {
    }
}

}  // namespace korvel::routes::cash_register
