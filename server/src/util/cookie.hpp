#pragma once
// Reading the Cookie request header: "name=value; other=value2".

#include <optional>
#include <string>
#include <string_view>

namespace korvel::util {

// Value of the first cookie called `name` in one Cookie header value, or nullopt. Pairs are
// separated by ";" with optional blanks; a value wrapped in double quotes is returned without
// them. Pairs without "=" are skipped. Names compare exactly (case-sensitive).
std::optional<std::string> find_cookie(std::string_view header, std::string_view name);

}  // namespace korvel::util
