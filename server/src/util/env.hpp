#pragma once
// Process environment: reading variables the way the server counts them as set, and the
// ".env" loader of the start-up.

#include <filesystem>
#include <optional>
#include <string>

namespace korvel::util {

// The variable's value when it is present and valid UTF-8; nullopt otherwise (a value that is
// not valid text counts as absent). An empty value is a value.
std::optional<std::string> env_var(const char* name);

// The variable's raw bytes when present, whatever their encoding.
std::optional<std::string> env_raw(const char* name);

// Looks for a file named ".env" in `start` and then in each parent directory and loads the
// first one found; returns its path, or nullopt when there is none or it cannot be read.
// Lines are KEY=VALUE; blank lines and lines starting with '#' are skipped, an "export " prefix
// is allowed, and a value may be quoted ('...' taken literally, "..." with backslash
// escapes for n, t, r, quote and backslash); an unquoted value ends at " #" and is trimmed. A variable already present with a
// valid UTF-8 value is left unchanged. Loading stops at the first line that does not parse;
// the lines before it stay applied.
std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start);

// The same, starting in the working directory (nothing happens when it cannot be read).
std::optional<std::filesystem::path> load_dotenv();

}  // namespace korvel::util
