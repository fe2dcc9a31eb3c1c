/*
 * Reads environment variables and fills in missing ones from the nearest ".env" file. The loader
 * climbs from a directory to the root, then feeds the file line by line through the parser and
 * puts each accepted pair into the process environment, where later reads find it. Because it
 * changes the environment, which is shared by the whole process, it has to run before other
 * threads read variables.
 */
#include "util/env.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "util/strings.hpp"

namespace korvel::util {

std::optional<std::string> env_raw(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied at once, because a later setenv may invalidate the pointer getenv returned.
    return std::string(v);
}

std::optional<std::string> env_var(const char* name) {
    auto v = env_raw(name);
    if (!v || !valid_utf8(*v)) return std::nullopt;
    return v;
}

namespace {

bool key_char(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    return !first && ((c >= '0' && c <= '9') || c == '.');
}

std::string_view ascii_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // The carriage return is stripped only at the back, where a CR LF file leaves it after
    // getline.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Parses one line; false when it does not parse. `skip` is set for blank and comment lines.
bool parse_line(std::string_view line, std::string& key, std::string& value, bool& skip) {
    skip = false;
    line = ascii_trim(line);
    if (line.empty() || line.front() == '#') {
        skip = true;
        return true;
    }
    if (line.substr(0, 7) == "export ") line = ascii_trim(line.substr(7));
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view k = ascii_trim(line.substr(0, eq));
    if (k.empty()) return false;
    for (std::size_t i = 0; i < k.size(); ++i)
        if (!key_char(k[i], i == 0)) return false;
    std::string_view v = ascii_trim(line.substr(eq + 1));
    value.clear();
    if (!v.empty() && (v.front() == '\'' || v.front() == '"')) {
        char q = v.front();
        std::size_t i = 1;
        bool closed = false;
        for (; i < v.size(); ++i) {
            char c = v[i];
            // The first matching quote ends the value. Inside double quotes an escaped quote does
            // not get here, because the escape branch below consumes both characters.
            if (c == q) {
                closed = true;
                ++i;
                break;
            }
            if (q == '"' && c == '\\' && i + 1 < v.size()) {
                char n = v[++i];
                switch (n) {
                    case 'n': value += '\n'; break;
                    case 't': value += '\t'; break;
                    case 'r': value += '\r'; break;
                    default: value += n; break;
                }
                continue;
            }
            value += c;
        }
        if (!closed) return false;
        std::string_view rest = ascii_trim(v.substr(i));
        // After the closing quote only blanks or a comment may follow: "a b" # note is accepted,
        // "a"b is not.
        if (!rest.empty() && rest.front() != '#') return false;
    } else {
        // The blank is part of the mark, so a#b stays whole while a #b is cut to a.
        std::size_t hash = v.find(" #");
        if (hash != std::string_view::npos) v = ascii_trim(v.substr(0, hash));
        value.assign(v);
    }
    key.assign(k);
    return true;
}

}  // namespace

std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Made absolute so that the climb through parent_path can reach the root even from a relative
    // start.
    fs::path dir = fs::absolute(start, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> found;
    while (true) {
        fs::path candidate = dir / ".env";
        if (fs::is_regular_file(candidate, ec)) {
            found = candidate;
            break;
        }
        // The parent of the root is the root itself; without this test the loop would not end.
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    if (!found) return std::nullopt;
    std::ifstream in(*found, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line, key, value;
    while (std::getline(in, line)) {
        bool skip;
        if (!parse_line(line, key, value, skip)) break;
        if (skip) continue;
        // Lines applied earlier count too, so the first of two equal keys wins. A present value
        // that is not valid UTF-8 does not stop the line, which is why setenv is told to
        // overwrite.
        if (env_var(key.c_str())) continue;  // the environment wins
        ::setenv(key.c_str(), value.c_str(), 1);
    }
    return found;
}

std::optional<std::filesystem::path> load_dotenv() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return load_dotenv(cwd);
}

}  // namespace korvel::util
