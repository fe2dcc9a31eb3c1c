// Menu designer of the settings page: the category buttons filter the item cards.
(function () {
  "use strict";
  document.addEventListener("click", function (e) {
    if (!(e.target instanceof Element)) return;
    var button = e.target.closest("[data-designer-cat]");
    if (!button) return;
    var category = button.getAttribute("data-designer-cat");
    document.querySelectorAll("[data-designer-cat]").forEach(function (b) {
      b.classList.toggle("active", b === button);
    });
    document.querySelectorAll(".menu-designer-card").forEach(function (card) {
      var match = category === "all" || card.getAttribute("data-category") === category;
      card.style.display = match ? "flex" : "none";
    });
  });
})();

// Sub-tabs of the general and tables sections: a container names its button attribute, the
// id prefix of its panels, its storage key and its first panel. The address's `sub` wins, then
// the last choice of this browser session; an unknown key shows the first panel.
(function () {
  "use strict";
  document.querySelectorAll("[data-subnav-attr]").forEach(function (nav) {
    var attr = nav.getAttribute("data-subnav-attr");
    var prefix = nav.getAttribute("data-subnav-prefix");
    var storeKey = nav.getAttribute("data-subnav-store");
    var buttons = Array.prototype.slice.call(nav.querySelectorAll("[" + attr + "]"));
    var keys = buttons.map(function (b) { return b.getAttribute(attr); });
    function show(key) {
      if (keys.indexOf(key) < 0) key = keys[0];
      keys.forEach(function (k) {
        var panel = document.getElementById(prefix + k);
        if (panel) panel.hidden = k !== key;
      });
      buttons.forEach(function (b) { b.classList.toggle("active", b.getAttribute(attr) === key); });
      try { sessionStorage.setItem(storeKey, key); } catch (e) { /* private mode: not kept */ }
    }
    var stored = null;
    try { stored = sessionStorage.getItem(storeKey); } catch (e) { stored = null; }
    buttons.forEach(function (b) {
      b.addEventListener("click", function () { show(b.getAttribute(attr)); });
    });
    show(new URLSearchParams(window.location.search).get("sub") || stored || keys[0]);
  });
})();
