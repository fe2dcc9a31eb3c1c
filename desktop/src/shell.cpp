#include "shell.hpp"

#include "pages.hpp"

namespace korvel::desktop {
namespace {

// Decodes one UTF-8 sequence at `s[i]`; a malformed byte counts as one code point of its own
// that is never white space.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = decode_utf8(text, i);
    if (!is_unicode_space(cp)) {
      if (begin == text.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string window_title(std::string_view page_title) {
  const std::string trimmed = trim_unicode(page_title);
  std::string title = "Korvel ";
  if (!trimmed.empty()) title += "[" + trimmed + "] ";
  title += "v";
  title += kVersion;
  return title;
}

bool is_web_url(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon + 3 >= url.size()) return false;
  const std::string scheme = lower_ascii(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

std::optional<std::filesystem::path> user_data_folder(const Platform& p) {
  const auto set = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (auto local = p.getenv("LOCALAPPDATA"); set(local)) {
    return std::filesystem::path(*local) / "Korvel" / "WebView2";
  }
  std::filesystem::path base;
  if (auto data_home = p.getenv("XDG_DATA_HOME"); set(data_home)) {
    base = *data_home;
  } else if (auto home = p.getenv("HOME"); set(home)) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "Korvel" / "WebView2";
}

const std::vector<std::filesystem::path>& app_browsers() {
  static const std::vector<std::filesystem::path> paths = {
      "/usr/bin/chromium",
      "/usr/bin/chromium-browser",
      "/snap/bin/chromium",
      "/usr/bin/google-chrome-stable",
      "/usr/bin/google-chrome",
      "/opt/google/chrome/chrome",
      "/usr/bin/microsoft-edge-stable",
      "/usr/bin/microsoft-edge",
      "/opt/microsoft/msedge/msedge",
  };
  return paths;
}

void open_in_browser(const Platform& p, const std::string& url) {
  // A page decides which URL arrives here; anything but a web address could make a helper
  // program open a local file or run a handler, so it is dropped.
  if (!is_web_url(url)) return;
  const std::string app_arg = "--app=" + url;
  for (const auto& browser : app_browsers()) {
    if (p.exists(browser) && p.launch_detached({browser.string(), app_arg})) return;
  }
  p.launch_detached({"xdg-open", url});
}

std::optional<std::filesystem::path> download_path(const Platform& p,
                                                   const std::filesystem::path& folder,
                                                   std::string_view suggested) {
  // The suggestion comes from the server's headers: only its last component is used, so it can
  // never point outside the Downloads folder.
  const auto slash = suggested.find_last_of('/');
  const std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::filesystem::path target = folder / name;
  if (!p.exists(target)) return target;
  const auto dot = name.find_last_of('.');
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  for (int n = 1; n < 1000; ++n) {
    auto candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!p.exists(candidate)) return candidate;
  }
  return target;
}

bool server_reachable(const Platform& p) {
  return p.tcp_connect(kServerHost, kServerPort, kProbeTimeout);
}

std::optional<Child> start_server(const Platform& p) {
  const auto self = p.own_executable();
  if (!self) return std::nullopt;
  const auto folder = self->parent_path();
  if (folder.empty()) return std::nullopt;
  const auto program = folder / kServerExecutable;
  if (!p.exists(program)) return std::nullopt;
  return p.start_process(program, {{std::string(kClientVersionVar), std::string(kVersion)}});
}

bool wait_for_server(const Platform& p) {
  const auto deadline = p.now() + kWaitLimit;
  while (p.now() < deadline && !p.stop_requested()) {
    if (server_reachable(p)) return true;
    p.sleep(kProbeInterval);
  }
  return false;
}

int run_shell(const Platform& p) {
  if (p.acquire_instance() == InstanceState::second) {
    p.activate_running_shell();
    return 0;
  }

  std::optional<Child> server;  // only a server this shell started; stopped when it closes
  bool ready = server_reachable(p);
  if (!ready) {
    server = start_server(p);
    ready = wait_for_server(p);  // also without a server: one may come up on its own
  }
  // Asked to end before there was a window: the same as closing it.
  if (p.stop_requested()) {
    if (server) p.stop_process(*server);
    return 0;
  }

  WindowPlan plan;
  plan.title = window_title("");
  if (ready) {
    plan.url = std::string(kServerUrl);
  } else {
    plan.html = std::string(error_page_html());
  }
  if (auto data = user_data_folder(p)) {
    p.make_private_dir(*data);
    plan.data_dir = *data;
  }
  plan.document_script = std::string(document_script());

  WindowHooks hooks;
  hooks.title_for = [](std::string_view t) { return window_title(t); };
  hooks.wants_devtools = [](std::string_view m) { return m == "devtools"; };
  hooks.open_new_window = [&p](const std::string& url) { open_in_browser(p, url); };
  hooks.download_target =
      [&p](std::string_view suggested) -> std::optional<std::filesystem::path> {
    const auto folder = p.downloads_dir();
    if (!folder) return std::nullopt;
    p.make_dir(*folder);
    return download_path(p, *folder, suggested);
  };
  hooks.download_finished = [&p](const std::filesystem::path& path) {
    p.show_in_file_manager(path);
  };
  hooks.closing = [&p, &server] {
    if (server) {
      const Child child = *server;
      server.reset();
      p.stop_process(child);
    }
  };

  const WindowResult result = p.run_window(plan, hooks);
  switch (result.end) {
    case WindowEnd::closed:
      return 0;
    case WindowEnd::window_failed:
      // Nothing is stopped here; a server this shell started still ends with the shell, by
      // the death signal it was started with.
      p.print_error("Failed to create Korvel window: " + result.error);
      return 1;
    case WindowEnd::webview_failed:
      p.print_error("Korvel Desktop WebView2 error: " + result.error +
                    "; falling back to browser");
      open_in_browser(p, std::string(kServerUrl));
      // The server is left to end on its own, unless the shell is asked to end first: then
      // it goes with the shell, as it would with the window.
      if (server && !p.wait_process(*server)) p.stop_process(*server);
      return 0;
  }
  return 0;
}

}  // namespace korvel::desktop
