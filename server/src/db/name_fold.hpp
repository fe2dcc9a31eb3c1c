#pragma once
// The folded form of a customer name, by Turkish case rules: I is the capital of ı and İ that
// of i, the other Turkish capitals (and the circumflexed vowels) become their small letters,
// then ASCII is lowered. Built of SQLite's own functions, so the index over it
// (idx_customers_name_fold) is kept by every write, on any connection, and a lookup that
// writes the same expression is one index search.
#define KORVEL_NAME_FOLD(x)                                                                       \
    "lower(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(" x     \
    ", 'I', 'ı'), 'İ', 'i'), 'Ç', 'ç'), 'Ğ', 'ğ'), 'Ö', 'ö'), 'Ş', 'ş'), 'Ü', 'ü'), 'Â', 'â'), "  \
    "'Î', 'î'), 'Û', 'û'))"

// The condition "the stored name matches the parameter" (the stored name as stored, the
// parameter trimmed by the caller).
#define KORVEL_CUSTOMER_NAME_IS(param) KORVEL_NAME_FOLD("name") " = " KORVEL_NAME_FOLD(param)
