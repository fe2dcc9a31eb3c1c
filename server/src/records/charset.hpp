#pragma once
// Character encodings of form bodies, by their labels in the WHATWG Encoding Standard.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::records {

// The encoding's canonical name ("UTF-8", "windows-1254", ...) for a label, matched without
// ASCII case and surrounding white space; nullopt for a label the standard does not define.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Converts bytes in that encoding to UTF-8 without BOM handling and without replacement:
// nullopt when any byte sequence is invalid in the encoding.
std::optional<std::string> decode_strict(std::string_view encoding, std::string_view bytes);

}  // namespace korvel::records
