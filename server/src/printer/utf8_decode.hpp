#pragma once
// Code point reading for the ticket conversions of this module.

#include "records/utf8.hpp"

namespace korvel::printer::detail {

using records::next_code_point;

}  // namespace korvel::printer::detail
