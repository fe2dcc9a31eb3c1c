// Menu pictures: decoding the data URL the settings page sends, storing it under a fresh name
// in the picture folder, and serving the files back.
#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "db/menu.hpp"
#include "records/json_write.hpp"
#include "records/requests.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "routes/settings/menu/menu_frame.hpp"
#include "util/trim.hpp"
#include "util/uuid.hpp"

namespace korvel::routes::settings {

namespace fs = std::filesystem;

namespace {

// Limit on the decoded bytes (2 * 1024 * 1024); the base64 text that carries them is about a third
// longer.
constexpr std::size_t kMaxPictureBytes = 2'097'152;
const char* const kPictureFolder = "menu_images";

// Compares the whole head without regard to ASCII case, so "DATA:IMAGE/PNG" passes, while a head
// with a further parameter, such as "data:image/png;name=a", is refused. Both jpeg spellings share
// the extension "jpg".
std::optional<std::string> extension_of_head(std::string head) {
    for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (head == "data:image/png") return "png";
    if (head == "data:image/jpeg" || head == "data:image/jpg") return "jpg";
    if (head == "data:image/webp") return "webp";
    if (head == "data:image/gif") return "gif";
    return std::nullopt;
}

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard alphabet; line breaks, blanks and "=" are skipped wherever they stand; a single
// trailing symbol and the leftover bits of a partial group are dropped.
std::optional<std::string> decode_base64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '=') continue;
        const int v = base64_value(c);
        if (v < 0) return std::nullopt;
        // Each symbol adds 6 bits and a byte leaves as soon as 8 are waiting. For "TWFu" the
        // values are 19, 22, 5, 46: after the second, 12 bits wait, the top 8 give 77 ("M") and 4
        // stay, and the next two symbols complete "a" and "n". Old bits shifted out of the top of
        // `acc` were already written, as no more than 12 are ever pending.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// The served content type, by the end of the file name (lower case exactly).
std::string picture_type(std::string_view name) {
    auto ends = [&](std::string_view e) {
        return name.size() >= e.size() && name.substr(name.size() - e.size()) == e;
    };
    // A name with none of these endings is served as jpeg, which covers ".jpg" but also an
    // upper-case ".PNG".
    if (ends(".png")) return "image/png";
    if (ends(".webp")) return "image/webp";
    if (ends(".gif")) return "image/gif";
    return "image/jpeg";
}

// One file name of the picture folder: never a path of its own, never a way out of it.
bool safe_picture_name(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    // Slashes, backslashes, blanks and non-ASCII bytes all fail here. A lone "." passes, and
    // serve_menu_image answers it with 404 because a folder is not a regular file.
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

http::Response json_answer(const nlohmann::json& j, int status = 200) {
    return http::Response::json_text(records::dump_compact(j), status);
}

}  // namespace

std::optional<std::string> save_menu_image(const fs::path& data_dir, std::string_view data_url) {
    const std::string_view text = util::trim(data_url);
    if (text.empty()) return std::nullopt;
    const std::size_t marker = text.find(";base64,");
    if (marker == std::string_view::npos) return std::nullopt;
    auto ext = extension_of_head(std::string(text.substr(0, marker)));
    if (!ext) return std::nullopt;
    // 8 is the length of ";base64,", so decoding starts right after the comma.
    auto bytes = decode_base64(text.substr(marker + 8));
    if (!bytes || bytes->empty() || bytes->size() > kMaxPictureBytes) return std::nullopt;

    const fs::path folder = data_dir / kPictureFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::nullopt;
    const std::string file = util::new_uuid_v4() + "." + *ext;
    std::ofstream out(folder / file, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    // Closing before the test flushes what is still buffered, so the one check below covers a
    // failed open, write or flush.
    out.close();
    if (!out) return std::nullopt;
    return "/media/menu/" + file;
}

http::Response menu_upload_image(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto item_id = app::extract_path_i64(req, "item_id");
    if (!item_id) return item_id.failure;
    auto body = app::extract_json<records::UploadImageReq>(req);
    if (!body) return body.failure;
    if (!can_settings(*state, req))
        return json_answer({{"ok", false}, {"error", "Manager access required"}}, 403);

    db::Db db = accounts::request_db(*state, req);
    std::string path;  // blank data removes the picture
    // Blank data has to be told apart first: save_menu_image returns nothing for it as well, and
    // removing a picture would end in the 400.
    if (!util::trim(body->image_data).empty()) {
        auto saved = save_menu_image(state->data_dir, body->image_data);
        if (!saved) return json_answer({{"ok", false}, {"error", "Invalid image"}}, 400);
        path = *saved;
    }
    menu_statements(db, [&](db::Connection& c) {
        c.execute("UPDATE menu_items SET image_path = ?1 WHERE id = ?2", path, *item_id);
    });
    return json_answer({{"ok", true}, {"image_path", path}});
}

http::Response serve_menu_image(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    const std::string name(req.param("filename"));
    if (!safe_picture_name(name)) return http::Response::empty(400);
    const fs::path file = state->data_dir / kPictureFolder / name;
    // With the error code passed in, a failing file lookup gives false and so a 404 instead of an
    // exception.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return http::Response::empty(404);
    std::ifstream in(file, std::ios::binary);
    if (!in) return http::Response::empty(404);
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return http::Response::empty(404);
    http::Response r;
    r.body = std::move(bytes);
    r.set_header("Content-Type", picture_type(name));
    // Browsers may keep a picture for a day (86400 seconds). A new upload gets a new file name and
    // so a new address, which means a cached copy does not stand in for it.
    r.set_header("Cache-Control", "public, max-age=86400");
    return r;
}

}  // namespace korvel::routes::settings
