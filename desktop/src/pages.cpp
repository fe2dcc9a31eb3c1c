/*
 * Supplies two fixed texts for the shell's web view: a Turkish error page and a script that adds a
 * message channel and a developer tools shortcut. Both are returned as views of static data, so
 * they stay valid for the whole run and the caller has nothing to free.
 */
#include "pages.hpp"

namespace korvel::desktop {

// The styles are inline and nothing is fetched, so the page displays without a server. The host
// and port appear twice, in the text and in the retry link, and have to be changed together.
std::string_view error_page_html() {
  static constexpr std::string_view html = R"html(<!doctype html>
<html lang="tr">
<head>
<meta charset="utf-8">
<title>Korvel — Bağlantı Hatası</title>
<style>
html,body{height:100%;margin:0}
body{min-height:100vh;box-sizing:border-box;background:#f5f7fa;color:#1e293b;font-family:"Segoe UI",system-ui,sans-serif;display:flex;align-items:center;justify-content:center;padding:24px}
.card{width:min(460px,100%);box-sizing:border-box;background:#fff;border:1px solid #e2e8f0;border-radius:14px;padding:28px;box-shadow:0 10px 30px rgba(15,23,42,.08);display:flex;flex-direction:column;gap:14px;text-align:center;align-items:center}
.badge{display:inline-block;border-radius:999px;padding:4px 12px;background:#fef2f2;border:1px solid #fecaca;color:#dc2626;font-size:12px;font-weight:700}
h1{margin:0;font-size:20px;font-weight:800}
p{margin:0;font-size:13.5px;color:#64748b;line-height:1.5}
code{background:#f1f5f9;font-size:12px;color:#0f172a;border-radius:4px;padding:1px 5px}
.retry{display:inline-block;background:#243242;color:#fff;font-size:13.5px;font-weight:700;text-decoration:none;border-radius:8px;padding:10px 18px;cursor:pointer}
.retry:hover{background:#1a2533}
</style>
</head>
<body>
<div class="card">
<span class="badge">Yerel Servis Başlatılamadı</span>
<h1>Korvel Sunucusuna Ulaşılamıyor</h1>
<p>Yerel POS sunucusu (<code>127.0.0.1:47820</code>) henüz yanıt vermiyor. <code>korvel-pos</code> dosyasının aynı klasörde olduğundan emin olun veya <code>logs/korvel.log</code> dosyasını kontrol edin.</p>
<a class="retry" role="button" href="http://127.0.0.1:47820/">Yeniden Dene</a>
</div>
</body>
</html>
)html";
  return html;
}

std::string_view document_script() {
  // The web view delivers messages on window.webkit.messageHandlers.ipc; pages only ever see the
  // small frozen window.ipc object, which passes on text and nothing else.
  static constexpr std::string_view script = R"js((function () {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!h || window.ipc) return;
  var ipc = Object.freeze({ postMessage: function (m) { if (typeof m === 'string') h.postMessage(m); } });
  Object.defineProperty(window, 'ipc', { value: ipc, writable: false, configurable: false, enumerable: false });
})();
window.addEventListener('keydown', function (e) {
  var i = e.key === 'I' || e.key === 'i';
  if (e.key === 'F12' || (i && e.shiftKey && (e.ctrlKey || e.metaKey)) || (i && e.metaKey && e.altKey)) {
    e.preventDefault();
    if (window.ipc) window.ipc.postMessage('devtools');
  }
}, true);
)js";
  return script;
}

}  // namespace korvel::desktop
