// Built-in documents and scripts of the shell's web view.
#pragma once

#include <string_view>

namespace korvel::desktop {

// The page shown when the local server never answered; its button retries the server's URL.
std::string_view error_page_html();

// Runs at the start of every main-frame document: gives the page a frozen `window.ipc` whose
// `postMessage(text)` reaches the shell, then opens the developer tools on F12, Ctrl+Shift+I,
// Meta+Shift+I and Meta+Alt+I.
std::string_view document_script();

}  // namespace korvel::desktop
