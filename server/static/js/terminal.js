// Terminal page script: makes the server-rendered table grid and cart interactive. Every change
// is sent to the server and then the cart and grid fragments are loaded again, so the page
// always shows what the server holds. Does nothing on pages without the table grid.
(function () {
  "use strict";

  var grid = document.getElementById("tables-grid");
  if (!grid || !window.korvelPage) return;

  var body = document.body;
  var root = document.documentElement;

  function byId(id) { return document.getElementById(id); }

  // Helpers shared with the shared page script, which the pages load just before this one.
  var shared = window.korvelPage;
  var tr = shared.tr;
  var postJson = shared.postJson;
  var readJson = shared.readJson;
  var show = shared.show;
  var hide = shared.hide;

  function getList(url) {
    return fetch(url, { credentials: "same-origin" }).then(function (res) {
      if (!res.ok) return null;
      return readJson(res).then(function (v) { return Array.isArray(v) ? v : []; });
    });
  }

  function num(value) {
    var n = parseFloat(value);
    return isFinite(n) ? n : 0;
  }

  function round2(n) { return Math.round(n * 100) / 100; }
  function money(n) { return round2(n).toFixed(2); }

  // The amount a money field holds (a decimal comma or point): its number, null when empty, NaN
  // for a text that is no amount, which marks the field invalid.
  var parseMoney = shared.parseMoney;
  function moneyField(input) {
    if (!input) return null;
    var n = parseMoney(input.value);
    input.setAttribute("aria-invalid", n !== n ? "true" : "false");
    return n;
  }
  function isBad(n) { return n !== n; }
  function cents(n) { return Math.round(n * 100); }

  // A money field left with a good amount shows it as read, so the cashier sees what is sent.
  function normaliseOnLeave(input) {
    if (!input) return;
    input.addEventListener("change", function () {
      var n = moneyField(input);
      if (n !== null && !isBad(n)) input.value = money(n);
    });
  }

  // A dialog opened while a toast shows puts the toast back on top, so it is not left dimmed
  // under the new backdrop.
  function openDialog(dialog) {
    if (!dialog || dialog.open) return;
    dialog.showModal();
    var toast = byId("pos-toast");
    if (toast && toast.hasAttribute("popover") && toast.matches(":popover-open")) {
      toast.hidePopover();
      toast.showPopover();
    }
  }
  function closeDialog(dialog) { if (dialog && dialog.open) dialog.close(); }

  // Case-blind comparison form of a text, with the Turkish i's folded to one letter.
  var fold = shared.fold;

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text != null) node.textContent = String(text);
    return node;
  }

  // The cart keeps to the screen below the header (the style sheet needs the header's height,
  // which changes as it wraps).
  var topbar = document.querySelector(".topbar");
  function measureTopbar() {
    if (topbar) root.style.setProperty("--pos-topbar-h", Math.ceil(topbar.getBoundingClientRect().height) + "px");
  }
  measureTopbar();
  if (topbar && window.ResizeObserver) new ResizeObserver(measureTopbar).observe(topbar);

  // ---- Page state ------------------------------------------------------------------------

  var activeTable = parseInt(body.getAttribute("data-active-table-id"), 10) || 0;
  var zoneFilter = "all";
  var zoneTabs = byId("zone-filter-tabs");
  if (zoneTabs) {
    var chosenZone = zoneTabs.querySelector("[data-zone-filter].active") || zoneTabs.querySelector("[data-zone-filter]");
    if (chosenZone) zoneFilter = chosenZone.getAttribute("data-zone-filter");
  }
  var categoryFilter = "all";
  var editingLine = 0;
  var pendingItem = null;
  var checkout = { table: 0, itemMode: false, remaining: 0, orderTotal: 0, items: [] };
  var splits = {};           // table id -> { divisor }; forgotten on reload
  var tabCustomer = null;    // { name, phone } chosen in the open-account dialog

  function cartPanel() { return byId("cart-panel"); }
  function cartLines() {
    var panel = cartPanel();
    return panel ? Array.prototype.slice.call(panel.querySelectorAll("[data-edit-item]")) : [];
  }
  function tableCards() { return Array.prototype.slice.call(grid.querySelectorAll(".table-card")); }
  function cardId(card) { return parseInt(card.getAttribute("data-table-id"), 10) || 0; }

  // ---- Toast -----------------------------------------------------------------------------

  var toastTimer = null;
  function showToast(text) {
    var toast = byId("pos-toast");
    if (!toast) return;
    toast.textContent = text;
    show(toast);
    toast.classList.add("show");
    // Shown in the top layer, so a refusal is read above an open dialog and its backdrop too.
    if (typeof toast.showPopover === "function") {
      if (!toast.hasAttribute("popover")) toast.setAttribute("popover", "manual");
      if (toast.matches(":popover-open")) toast.hidePopover();
      toast.showPopover();
    }
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () {
      toast.classList.remove("show");
      if (toast.hasAttribute("popover") && toast.matches(":popover-open")) toast.hidePopover();
      hide(toast);
    }, 2200);
  }

  function cartFailed() {
    showToast(tr("The cart could not be loaded. Check the connection and try again.",
      "Sepet yüklenemedi. Bağlantıyı kontrol edip tekrar deneyin."));
  }

  // ---- Fragments -------------------------------------------------------------------------

  // Slow Wi-Fi answers out of order. Every cart request takes a number; an answer is put in
  // place only while it is still the newest request and its table is still the one meant, so a
  // late cart of another table can never sit under the pay buttons. The active table (where
  // every order request goes) changes only once its cart has arrived; until then `opening`
  // holds the table being opened and what to go back to when it fails.
  var cartSeq = 0;
  var opening = null;        // { id, seq, back: { url, view } } while a table's cart is on its way
  var gridSeq = 0;

  // Resolves the fragment's HTML, or null for a refused or failed request.
  function fetchFragment(url) {
    return fetch(url, { credentials: "same-origin" }).then(function (res) {
      return res.ok ? res.text() : null;
    }, function () { return null; });
  }

  var cartHtml = null;       // the fragment now in the panel, as it came
  function putCart(html) {
    var panel = cartPanel();
    // A reload that brings the same cart leaves the panel (and the focus in it) alone.
    if (panel && html !== cartHtml) panel.innerHTML = html;
    cartHtml = html;
    updateMobileBar();
    followCart();
  }

  // Reloads the active table's cart. Resolves true once the newest cart asked for is in place
  // (an older request that a newer one overtook waits for the newer one's answer).
  var cartLatest = null;
  function loadCart() {
    // A table that is being opened replaces the panel anyway; its answer must not be dropped.
    if (opening || !(activeTable > 0)) return Promise.resolve(false);
    var id = activeTable;
    var seq = ++cartSeq;
    var request = fetchFragment("/partials/cart/" + id).then(function (html) {
      if (seq !== cartSeq) return cartLatest && cartLatest !== request ? cartLatest : false;
      if (opening || id !== activeTable) return false;
      if (html === null) {
        cartFailed();
        return false;
      }
      putCart(html);
      return true;
    });
    cartLatest = request;
    return request;
  }

  function loadTables() {
    var selected = activeTable;
    var seq = ++gridSeq;
    return fetchFragment("/partials/tables?selected=" + selected).then(function (html) {
      if (html === null || seq !== gridSeq) return;
      // Drawn for a table that is no longer active: ask again for the one that is.
      if (selected !== activeTable) return loadTables();
      grid.innerHTML = html;
      markCards();
      applyZoneFilter();
    });
  }

  function reload() {
    return Promise.all([loadCart(), loadTables()]);
  }

  function currentView() {
    var shell = document.querySelector(".pos-shell");
    return shell ? shell.getAttribute("data-pos-view") || "tables" : "tables";
  }

  function setView(view) {
    document.querySelectorAll(".pos-shell").forEach(function (shell) { shell.setAttribute("data-pos-view", view); });
  }

  function markCards() {
    tableCards().forEach(function (card) { card.classList.toggle("selected", cardId(card) === activeTable); });
  }

  // While another table's cart is on its way the shown cart is not the one the waiter just
  // chose: its money and line buttons and the menu stay shut until the cart has arrived.
  function setOpening(next) {
    opening = next;
    var busy = !!next;
    body.classList.toggle("cart-switching", busy);
    var panel = cartPanel();
    if (panel) {
      panel.inert = busy;
      panel.setAttribute("aria-busy", busy ? "true" : "false");
    }
    document.querySelectorAll(".menu-btn").forEach(function (btn) {
      if (busy && !btn.disabled) {
        btn.disabled = true;
        btn.setAttribute("data-switch-disabled", "");
      } else if (!busy && btn.hasAttribute("data-switch-disabled")) {
        btn.disabled = false;
        btn.removeAttribute("data-switch-disabled");
      }
    });
  }

  // Resolves true once the table's cart is shown and the table is active.
  function openTable(id) {
    // A second tap while a cart is on its way goes back to the same starting point on failure.
    var back = opening ? opening.back : { url: location.pathname + location.search, view: currentView() };
    var seq = ++cartSeq;
    cartLatest = null;
    setOpening({ id: id, seq: seq, back: back });
    setView("order");
    history.replaceState(history.state, "", "/terminal?table=" + id);
    return fetchFragment("/partials/cart/" + id).then(function (html) {
      if (!opening || opening.seq !== seq) return false; // another table was chosen, or back
      setOpening(null);
      if (html === null) {
        history.replaceState(history.state, "", back.url);
        setView(back.view);
        cartFailed();
        return false;
      }
      activeTable = id;
      body.setAttribute("data-active-table-id", String(id));
      putCart(html);
      markCards();
      return true;
    });
  }

  // The shown cart belongs to the active table and no other table is on its way.
  function cartIsCurrent() { return !opening && activeTable > 0; }

  // ---- Filters ---------------------------------------------------------------------------

  function applyZoneFilter() {
    tableCards().forEach(function (card) {
      var visible = card.getAttribute("data-custom") === "true" || zoneFilter === "all" ||
        card.getAttribute("data-zone") === zoneFilter;
      card.style.display = visible ? "" : "none";
    });
  }

  // The menu search's form of a text: folded (case and the Turkish i's, as the other searches
  // fold), the invisible characters a paste brings (zero-width spaces, soft hyphens, direction
  // marks) dropped and every run of blanks one space, so "Adana<ZWSP> Kebap" is found as typed.
  var INVISIBLE = /[\u00AD\u034F\u061C\u115F\u1160\u17B4\u17B5\u180B-\u180F\u200B-\u200F\u202A-\u202E\u2060-\u206F\uFEFF]/g;
  function searchKey(text) {
    var s = String(text == null ? "" : text);
    if (s.normalize) s = s.normalize("NFC");
    return fold(s.replace(INVISIBLE, "")).replace(/\s+/g, " ");
  }

  // A small menu is drawn whole by the server and filtered by showing and hiding its buttons. A
  // big one comes as its first buttons and the rest as data (#menu-data): its search runs over a
  // prepared index of every item and the grid holds only the buttons of the result drawn so far,
  // a page at a time as the list scrolls near its end, so neither a keystroke nor clearing the
  // search touches thousands of buttons. Buttons once built are kept for the next time.
  var menuGrid = document.querySelector(".menu-grid");
  var menuData = byId("menu-data");
  var MENU_PAGE = 240;         // buttons drawn at a time
  var menuIndex = null;        // per item in menu order: { btn, key, category, row, shown }
  var menuCategories = [];
  var menuHits = [];           // big menu: indexes of the items the filters let through
  var menuDrawn = 0;           // big menu: how many of them are in the grid
  var menuMore = null;         // big menu: the mark after the last drawn button
  var menuMoreWatch = null;

  function readMenuIndex() {
    if (menuIndex) return menuIndex;
    menuIndex = Array.prototype.map.call(document.querySelectorAll(".menu-btn"), function (btn) {
      return { btn: btn, key: searchKey(btn.getAttribute("data-item-name")),
        category: btn.getAttribute("data-category"), row: null, shown: btn.style.display !== "none" };
    });
    if (!menuData || !menuGrid) return menuIndex;
    var data = null;
    try { data = JSON.parse(menuData.textContent); } catch (e) { data = null; }
    if (!data || !Array.isArray(data.items)) {
      menuData = null; // the rendered buttons are the menu then
      if (menuMore) menuMore.remove();
      return menuIndex;
    }
    menuCategories = Array.isArray(data.categories) ? data.categories : [];
    data.items.forEach(function (row) {
      if (!Array.isArray(row)) return;
      menuIndex.push({ btn: null, key: searchKey(row[1]), category: String(menuCategories[row[3]]), row: row, shown: false });
    });
    menuHits = menuIndex.map(function (item, i) { return i; });
    menuDrawn = Math.min(menuHits.length, menuGrid.querySelectorAll(".menu-btn").length);
    return menuIndex;
  }

  // Amounts as the server writes them: cents / 100 with two decimals.
  function centsText(c) {
    var n = Math.abs(c), rest = n % 100;
    return (c < 0 ? "-" : "") + Math.floor(n / 100) + "." + (rest < 10 ? "0" : "") + rest;
  }

  // The button of one data row, the same as the server draws it: [id, name, price cents,
  // category, available, stock, image, groups [id, title, required, max select, options
  // [id, name, extra cents]]].
  function menuButtonOf(row) {
    var name = row[1] == null ? "" : String(row[1]);
    var category = menuCategories[row[3]] == null ? "" : String(menuCategories[row[3]]);
    var available = row[4] === 1, stock = row[5];
    var groups = Array.isArray(row[7]) ? row[7] : [];
    var soldOut = !available || stock === 0;
    var low = !soldOut && stock >= 1 && stock <= 5;
    var btn = el("button", "menu-btn");
    btn.type = "button";
    btn.setAttribute("data-item-id", String(row[0]));
    btn.setAttribute("data-item-name", name);
    btn.setAttribute("data-item-price-cents", String(row[2]));
    btn.setAttribute("data-category", category);
    btn.setAttribute("data-has-options", groups.length ? "true" : "false");
    btn.setAttribute("data-options", JSON.stringify(groups.map(function (g) {
      return { id: g[0], menu_item_id: row[0], title: g[1], is_required: g[2] === 1, max_select: g[3],
        items: (g[4] || []).map(function (o) {
          return { id: o[0], group_id: g[0], name: o[1], extra_price_cents: o[2], extra_price_display: centsText(o[2]) };
        }) };
    })));
    if (!available) {
      btn.disabled = true;
      btn.setAttribute("style", "opacity: 0.45");
    }
    if (row[6]) {
      var img = document.createElement("img");
      img.src = String(row[6]);
      img.alt = name;
      img.height = 48;
      btn.appendChild(img);
    }
    var tag = soldOut ? el("span", "menu-btn-tag", "SOLD OUT")
      : low ? el("strong", "menu-btn-low", "Azaldı: " + stock)
      : groups.length ? el("span", "menu-btn-tag", "Options") : null;
    var cat = el("span", "menu-btn-cat", tag ? category + " \u2022 " : category);
    if (tag) cat.appendChild(tag);
    btn.appendChild(cat);
    btn.appendChild(el("span", "menu-btn-name", name));
    btn.appendChild(el("span", "menu-btn-price", centsText(row[2])));
    return btn;
  }

  function placeMenuMore() {
    menuGrid.appendChild(menuMore);
    if (!menuMoreWatch) return;
    // Watched afresh, so a mark still in reach after a page was drawn draws the next one.
    menuMoreWatch.unobserve(menuMore);
    menuMoreWatch.observe(menuMore);
  }

  // The next page of the result; a button drawn while another table's cart is on its way stays
  // shut as the drawn ones are.
  function drawMoreMenu() {
    var end = menuMoreWatch ? Math.min(menuHits.length, menuDrawn + MENU_PAGE) : menuHits.length;
    var frag = document.createDocumentFragment();
    for (var i = menuDrawn; i < end; i++) {
      var item = menuIndex[menuHits[i]];
      if (!item.btn) item.btn = menuButtonOf(item.row);
      var btn = item.btn;
      if (opening && !btn.disabled) {
        btn.disabled = true;
        btn.setAttribute("data-switch-disabled", "");
      } else if (!opening && btn.hasAttribute("data-switch-disabled")) {
        btn.disabled = false;
        btn.removeAttribute("data-switch-disabled");
      }
      frag.appendChild(btn);
    }
    menuDrawn = end;
    if (menuMore.parentNode) menuMore.remove();
    menuGrid.appendChild(frag);
    if (menuDrawn < menuHits.length) placeMenuMore();
  }

  function applyMenuFilter() {
    var search = byId("menu-search-input");
    var q = search ? searchKey(search.value).trim() : "";
    var index = readMenuIndex();
    var i, item;
    if (menuData) {
      var hits = [];
      for (i = 0; i < index.length; i++) {
        item = index[i];
        if ((categoryFilter === "all" || item.category === categoryFilter) && (!q || item.key.indexOf(q) !== -1)) hits.push(i);
      }
      menuHits = hits;
      menuDrawn = 0;
      menuGrid.textContent = "";
      drawMoreMenu();
      return;
    }
    for (i = 0; i < index.length; i++) {
      item = index[i];
      var inCategory = categoryFilter === "all" || item.category === categoryFilter;
      var show = inCategory && (!q || item.key.indexOf(q) !== -1);
      if (show === item.shown) continue;
      item.btn.style.display = show ? "" : "none";
      item.shown = show;
    }
  }

  // A big menu's index is made while the page is idle, before the first keystroke needs it; the
  // mark after the rendered buttons is watched from the start, so a waiter scrolling at once
  // gets the next buttons too.
  if (menuData && menuGrid) {
    menuMore = el("div", "menu-more");
    menuMore.setAttribute("aria-hidden", "true");
    if (window.IntersectionObserver) {
      menuMoreWatch = new IntersectionObserver(function (entries) {
        if (!entries.some(function (e) { return e.isIntersecting; })) return;
        readMenuIndex();
        if (menuData) drawMoreMenu();
      }, { rootMargin: "0px 0px 1200px 0px" });
    }
    placeMenuMore();
    if (window.requestIdleCallback) window.requestIdleCallback(readMenuIndex, { timeout: 1500 });
    else setTimeout(readMenuIndex, 200);
  }

  function markActive(selector, chosen) {
    document.querySelectorAll(selector).forEach(function (b) { b.classList.toggle("active", b === chosen); });
  }

  var searchInput = byId("menu-search-input");
  if (searchInput) searchInput.addEventListener("input", applyMenuFilter);

  // ---- Small-screen cart bar -------------------------------------------------------------

  function updateMobileBar() {
    var totalEl = document.querySelector("#cart-panel .summary-total") || document.querySelector(".summary-total");
    var spans = totalEl ? totalEl.querySelectorAll("span") : [];
    var totalText = spans.length ? spans[spans.length - 1].textContent.trim() : "0.00";
    var mobileTotal = byId("mobile-cart-total");
    if (mobileTotal) mobileTotal.textContent = totalText;
    var count = cartLines().reduce(function (sum, line) {
      return sum + Math.max(0, parseInt(line.getAttribute("data-item-qty"), 10) || 0);
    }, 0);
    var label = byId("mobile-cart-label");
    if (!label) return;
    if (body.classList.contains("mobile-cart-open")) label.textContent = "Menüye Dön";
    else if (count > 0) label.textContent = "Sepeti Gör (" + count + " ürün)";
    else label.textContent = "Sepeti Gör (Boş)";
  }

  var mobileToggle = byId("mobile-cart-toggle");
  if (mobileToggle) {
    mobileToggle.addEventListener("click", function () {
      body.classList.toggle("mobile-cart-open");
      updateMobileBar();
    });
  }
  var backBtn = byId("back-to-tables-btn");
  if (backBtn) {
    backBtn.addEventListener("click", function (e) {
      e.preventDefault();
      // A cart still on its way is for a table the waiter has left: drop it.
      if (opening) {
        cartSeq++;
        setOpening(null);
      }
      body.classList.remove("mobile-cart-open");
      setView("tables");
      history.replaceState(history.state, "", "/terminal");
      updateMobileBar();
      loadTables();
    });
  }

  // ---- Adding items ----------------------------------------------------------------------

  function serverName() {
    var select = byId("active-server-select");
    return select ? select.value : "Cashier";
  }

  // A whole answer of the server as the dictionary has it, else as it came: its patterns are
  // for the pages' own texts and would half-translate a sentence.
  function serverWords(text) {
    var locales = window.KORVEL_LOCALES || {};
    var locale = locales[body.getAttribute("data-lang") || "tr"];
    return locale && Object.prototype.hasOwnProperty.call(locale.exact, text) ? locale.exact[text] : text;
  }

  // The server's own words for a refused request: the "error" of a JSON answer, else the
  // answer's text, else the fallback; in the page language when the dictionary knows them.
  function refusalText(res, fallback) {
    return res.text().then(function (text) {
      var said = "";
      try {
        var value = JSON.parse(text);
        if (value && typeof value === "object") said = value.error || value.message || "";
      } catch (e) {
        said = text;
      }
      said = String(said || "").trim().slice(0, 200);
      return said ? serverWords(said) : fallback;
    }, function () { return fallback; });
  }

  // Posts and hands a successful answer to `done`. A refusal shows the server's own words in
  // the toast, a lost connection `fallback`, and `failed` (when given) runs after either, so no
  // refused change is silent.
  function send(path, data, fallback, done, failed) {
    return postJson(path, data).then(function (res) {
      if (res.ok) return done(res);
      return refusalText(res, fallback).then(function (text) {
        showToast(text);
        if (failed) failed(text, res);
      });
    }, function () {
      showToast(fallback);
      if (failed) failed(fallback);
    });
  }

  function addItem(itemId, optionIds, note) {
    if (!cartIsCurrent()) return Promise.resolve();
    return send("/api/orders/" + activeTable + "/items", {
      menu_item_id: itemId,
      delta: 1,
      option_ids: optionIds,
      item_note: note,
      server_name: serverName()
    }, tr("The item could not be added.", "Ürün eklenemedi."), reload);
  }

  // Resolves true when a table is active, choosing the first visible card when none is.
  function ensureTable() {
    if (opening) return Promise.resolve(false);
    if (activeTable > 0) return Promise.resolve(true);
    var first = tableCards().filter(function (card) { return card.getClientRects().length > 0; })[0];
    if (!first) {
      showToast(tr("Select a table or room first", "Önce bir masa veya oda seçin"));
      return Promise.resolve(false);
    }
    return openTable(cardId(first));
  }

  function menuClick(btn) {
    ensureTable().then(function (ready) {
      if (!ready) return;
      if (btn.getAttribute("data-has-options") === "true") openOptions(btn);
      else addItem(parseInt(btn.getAttribute("data-item-id"), 10) || 0, [], null);
    });
  }

  // ---- Options panel ---------------------------------------------------------------------

  var optionsPanel = byId("inline-options-panel");
  var optionsForm = byId("options-dialog-form");
  var optionsGroups = byId("options-groups-container");

  function checkedOptions() {
    if (!optionsGroups) return [];
    return Array.prototype.slice.call(optionsGroups.querySelectorAll("input:checked"));
  }

  function updateOptionsPreview() {
    var preview = byId("options-total-preview");
    if (!preview || !pendingItem) return;
    var cents = checkedOptions().reduce(function (sum, input) {
      return sum + (parseInt(input.getAttribute("data-extra-cents"), 10) || 0);
    }, pendingItem.priceCents);
    preview.textContent = (cents / 100).toFixed(2);
  }

  function openOptions(btn) {
    var groups = [];
    try { groups = JSON.parse(btn.getAttribute("data-options") || ""); } catch (e) { groups = []; }
    if (!Array.isArray(groups)) groups = [];
    pendingItem = {
      id: parseInt(btn.getAttribute("data-item-id"), 10) || 0,
      priceCents: parseInt(btn.getAttribute("data-item-price-cents"), 10) || 0
    };
    var title = byId("options-dialog-title");
    if (title) title.textContent = btn.getAttribute("data-item-name") || tr("Customize Item", "Ürünü Özelleştir");
    if (optionsGroups) {
      optionsGroups.textContent = "";
      groups.forEach(function (group) {
        if (!group || typeof group !== "object") return;
        var box = el("fieldset", "options-group");
        var legend = el("legend", "options-group-title", group.title == null ? "" : group.title);
        if (group.is_required) legend.textContent += tr(" (Required)", " (Zorunlu)");
        box.appendChild(legend);
        var single = group.max_select === 1;
        (Array.isArray(group.items) ? group.items : []).forEach(function (option, i) {
          var label = el("label", "options-choice");
          var input = document.createElement("input");
          input.type = single ? "radio" : "checkbox";
          input.name = "opt_group_" + group.id;
          input.value = String(option.id);
          input.setAttribute("data-extra-cents", String(parseInt(option.extra_price_cents, 10) || 0));
          if (single && group.is_required && i === 0) input.checked = true;
          label.appendChild(input);
          label.appendChild(el("span", "options-choice-name", option.name == null ? "" : option.name));
          if (option.extra_price_cents > 0) {
            label.appendChild(el("span", "options-choice-price", "+" + (option.extra_price_display == null ? "" : option.extra_price_display)));
          }
          box.appendChild(label);
        });
        optionsGroups.appendChild(box);
      });
    }
    updateOptionsPreview();
    optionsOpener = btn;
    show(optionsPanel);
    // The panel sits above the menu grid: on a tablet or a phone scrolled far down the menu it
    // would open off screen, so it is brought into view with its first choice in hand.
    if (optionsPanel) {
      optionsPanel.scrollIntoView({ block: "start" });
      var first = optionsPanel.querySelector("#options-groups-container input, #options-item-note-input");
      if (first) first.focus({ preventScroll: true });
    }
  }

  // Closing the panel hands the waiter back to the menu button it was opened from, scrolled
  // into view again, so their place in a long menu is kept.
  var optionsOpener = null;
  function closeOptions() {
    pendingItem = null;
    hide(optionsPanel);
    var opener = optionsOpener;
    optionsOpener = null;
    if (opener && opener.isConnected && opener.getClientRects().length) opener.focus();
  }
  // Escape closes it wherever the focus is, unless a dialog above takes the key itself.
  if (optionsPanel) {
    document.addEventListener("keydown", function (e) {
      if (e.key !== "Escape" || optionsPanel.hidden || document.querySelector("dialog[open]")) return;
      e.preventDefault();
      closeOptions();
    });
  }

  if (optionsGroups) optionsGroups.addEventListener("change", updateOptionsPreview);
  if (optionsForm) {
    optionsForm.addEventListener("submit", function (e) {
      e.preventDefault();
      if (!pendingItem) return;
      var item = pendingItem;
      var ids = checkedOptions().map(function (input) { return parseInt(input.value, 10); });
      var noteInput = byId("options-item-note-input");
      var note = noteInput ? noteInput.value : "";
      if (noteInput) noteInput.value = "";
      closeOptions();
      addItem(item.id, ids, note.trim() ? note : null);
    });
  }
  var optionsCancel = byId("options-modal-cancel");
  if (optionsCancel) {
    optionsCancel.addEventListener("click", function (e) {
      e.preventDefault();
      closeOptions();
    });
  }

  // ---- Order lines -----------------------------------------------------------------------

  function stepLine(lineId, delta) {
    if (!cartIsCurrent() || !lineId) return;
    send("/api/orders/" + activeTable + "/items", { order_item_id: lineId, delta: delta },
      tr("The line could not be changed.", "Satır değiştirilemedi."), reload);
  }

  var qtyDialog = byId("qty-dialog");
  var qtyInput = byId("qty-custom-input");
  var qtyNote = byId("qty-item-note-input");
  var qtyComp = byId("qty-item-comp-input");

  function openQty(line) {
    editingLine = parseInt(line.getAttribute("data-order-item-id"), 10) || 0;
    var name = byId("qty-item-name");
    if (name) name.textContent = line.getAttribute("data-item-name") || tr("Item", "Ürün");
    var price = byId("qty-item-price");
    var unit = line.getAttribute("data-item-price");
    if (price) price.textContent = unit ? money(num(unit)) : "0.00";
    if (qtyNote) qtyNote.value = line.getAttribute("data-item-note") || "";
    if (qtyComp) qtyComp.checked = line.getAttribute("data-item-comp") === "true";
    if (qtyInput) qtyInput.value = String(parseInt(line.getAttribute("data-item-qty"), 10) || 0);
    openDialog(qtyDialog);
    if (qtyInput) { qtyInput.focus(); qtyInput.select(); }
  }

  function setLine(quantity, note, comp) {
    if (!cartIsCurrent() || !editingLine) return;
    send("/api/orders/" + activeTable + "/items", {
      order_item_id: editingLine, quantity: quantity, item_note: note, is_comp: comp
    }, tr("The line could not be changed.", "Satır değiştirilemedi."), reload);
  }

  function qtyStep(delta) {
    if (!qtyInput) return;
    qtyInput.value = String(Math.max(0, (parseInt(qtyInput.value, 10) || 0) + delta));
  }

  function onClick(id, handler) {
    var node = byId(id);
    if (node) node.addEventListener("click", function (e) { e.preventDefault(); handler(e); });
  }

  onClick("qty-modal-minus", function () { qtyStep(-1); });
  onClick("qty-modal-plus", function () { qtyStep(1); });
  onClick("qty-modal-remove", function () {
    closeDialog(qtyDialog);
    setLine(0, null, null);
  });
  onClick("qty-modal-cancel", function () { closeDialog(qtyDialog); });
  var qtyForm = byId("qty-dialog-form");
  if (qtyForm) {
    qtyForm.addEventListener("submit", function (e) {
      e.preventDefault();
      var quantity = Math.max(0, parseInt(qtyInput ? qtyInput.value : "", 10) || 0);
      closeDialog(qtyDialog);
      setLine(quantity, qtyNote ? qtyNote.value : "", qtyComp ? qtyComp.checked : false);
    });
  }

  document.addEventListener("keydown", function (e) {
    if ((e.key === "Enter" || e.key === " ") && e.target instanceof Element && e.target.matches("[data-edit-item]")) {
      e.preventDefault();
      openQty(e.target);
    }
  });

  // ---- Send to kitchen -------------------------------------------------------------------

  function sendKitchen() {
    if (!cartIsCurrent()) return;
    send("/api/orders/" + activeTable + "/send-kitchen", undefined,
      tr("The order could not be sent to the kitchen.", "Sipariş mutfağa gönderilemedi."), function (res) {
      return readJson(res).then(function (answer) {
        if (answer.no_printer === true) {
          window.alert(tr("No active Kitchen printer connected! Please add and activate a Windows printer in Settings -> Printers.",
            "Aktif mutfak yazıcısı bulunamadı! Ayarlar -> Yazıcılar bölümünden bir yazıcı ekleyin."));
        }
        // The kitchen already had every line: say so rather than "sent".
        showToast(answer.sent === false
          ? tr("Nothing new to send to the kitchen", "Mutfağa gönderilecek yeni ürün yok")
          : tr("Sent to Kitchen", "Mutfağa Gönderildi"));
        return reload();
      });
    });
  }

  // ---- Checkout --------------------------------------------------------------------------

  var checkoutDialog = byId("checkout-dialog");
  var totalLabel = byId("checkout-total-label");
  var payAmount = byId("checkout-pay-amount");
  var splitSelect = byId("checkout-split-select");
  var cashInput = byId("cash-received-input");
  var changeLabel = byId("cash-change-label");
  var itemsBox = byId("checkout-items-box");
  var otherPayDialog = byId("other-pay-dialog");
  var tabDialog = byId("open-tab-dialog");

  function setAmount(n) {
    if (!payAmount) return;
    payAmount.value = money(n);
    payAmount.setAttribute("aria-invalid", "false");
  }

  var AMOUNT_HINT = ["Amount: write a number such as 150,50.", "Tutar: 150,50 gibi bir sayı yazın."];
  var CASH_HINT = ["Cash given: write a number such as 500,00.", "Verilen nakit: 500,00 gibi bir sayı yazın."];
  var moneyHintShown = false;

  // The change to give, from the two fields as read (an empty amount pays what remains). A
  // field holding no amount is named under the fields and no change is shown.
  function updateChange() {
    var cash = moneyField(cashInput);
    var amount = moneyField(payAmount);
    var hint = isBad(amount) ? AMOUNT_HINT : isBad(cash) ? CASH_HINT : null;
    if (hint) {
      showCheckoutError(tr(hint[0], hint[1]));
      moneyHintShown = true;
    } else if (moneyHintShown) {
      showCheckoutError("");
      moneyHintShown = false;
    }
    if (!changeLabel) return;
    if (hint) {
      changeLabel.textContent = "—";
      return;
    }
    var due = amount === null ? checkout.remaining : amount;
    changeLabel.textContent = money(Math.max(0, (cash || 0) - due));
  }

  function taxRate() {
    var actions = document.querySelector(".cart-actions[data-tax-rate]");
    return actions ? num(actions.getAttribute("data-tax-rate")) : 0;
  }

  function itemsAmountChanged() {
    var total = 0;
    var any = false;
    checkout.items.forEach(function (row) {
      total += row.selected * row.unit;
      if (row.selected > 0) any = true;
    });
    setAmount(any ? Math.min(checkout.remaining, round2(total)) : checkout.remaining);
    if (any) {
      if (splitSelect) splitSelect.value = "0";
      delete splits[activeTable];
      showCheckoutError("");
    }
    updateChange();
  }

  function buildItemsBox() {
    checkout.items = [];
    if (!itemsBox) return;
    itemsBox.textContent = "";
    var rate = taxRate();
    cartLines().forEach(function (line) {
      var quantity = parseInt(line.getAttribute("data-item-qty"), 10) || 0;
      var paid = parseInt(line.getAttribute("data-item-paid-qty"), 10) || 0;
      var open = Math.max(0, Math.max(1, quantity) - Math.max(0, paid));
      var comp = line.getAttribute("data-item-comp") === "true";
      var unit = comp ? 0 : num(line.getAttribute("data-item-price")) * (1 + rate / 100);
      var item = { id: parseInt(line.getAttribute("data-order-item-id"), 10) || 0, open: open, unit: unit, selected: 0 };
      var row = el("div", "checkout-item-row");
      row.setAttribute("data-order-item-id", String(item.id));
      row.appendChild(el("span", "checkout-item-name", line.getAttribute("data-item-name") || ""));
      row.appendChild(el("span", "checkout-item-unit", money(unit)));
      if (open > 0) {
        var stepper = el("span", "checkout-item-stepper");
        var minus = el("button", "checkout-item-minus", "-");
        var count = el("span", "checkout-item-count", "0/" + open);
        var plus = el("button", "checkout-item-plus", "+");
        minus.type = plus.type = "button";
        minus.setAttribute("aria-label", "Decrease quantity");
        plus.setAttribute("aria-label", "Increase quantity");
        var step = function (delta) {
          item.selected = Math.min(item.open, Math.max(0, item.selected + delta));
          count.textContent = item.selected + "/" + item.open;
          row.classList.toggle("selected", item.selected > 0);
          itemsAmountChanged();
        };
        minus.addEventListener("click", function () { step(-1); });
        plus.addEventListener("click", function () { step(1); });
        stepper.appendChild(minus);
        stepper.appendChild(count);
        stepper.appendChild(plus);
        row.appendChild(stepper);
      } else {
        row.appendChild(el("span", "checkout-item-paid badge", "Ödendi"));
      }
      itemsBox.appendChild(row);
      checkout.items.push(item);
    });
  }

  // The cart's own pay button of the mode: what the order comes to as the cart was drawn.
  function checkoutButton(itemMode) {
    var panel = cartPanel();
    return panel ? panel.querySelector(itemMode ? "[data-open-checkout-items]" : "[data-open-checkout]") : null;
  }
  function shownCents(btn) {
    return { total: cents(num(btn.getAttribute("data-order-total"))), remaining: cents(num(btn.getAttribute("data-total"))) };
  }

  // Fills the dialog from a pay button of the cart now in the panel.
  function fillCheckout(btn, itemMode) {
    // The dialog pays for the table whose cart it was opened from, never for a later one.
    checkout.table = activeTable;
    checkout.itemMode = itemMode;
    showCheckoutError("");
    moneyHintShown = false;
    checkout.remaining = num(btn.getAttribute("data-total"));
    checkout.orderTotal = num(btn.getAttribute("data-order-total")) || checkout.remaining;
    // The server refuses the payment when the order is no longer what these say.
    checkout.shown = shownCents(btn);
    checkout.items = [];
    if (totalLabel) totalLabel.textContent = money(checkout.remaining);
    var saved = splits[activeTable];
    if (itemMode) {
      if (splitSelect) splitSelect.value = "0";
      if (payAmount) payAmount.value = "0.00";
    } else if (saved && checkout.remaining > 0) {
      if (splitSelect) splitSelect.value = saved.divisor;
      setAmount(saved.divisor === "1" ? checkout.remaining : splitShare(parseInt(saved.divisor, 10)));
    } else {
      if (splitSelect) splitSelect.value = "1";
      setAmount(checkout.remaining);
    }
    if (cashInput) cashInput.value = "";
    if (changeLabel) changeLabel.textContent = "0.00";
    if (itemMode) {
      buildItemsBox();
      show(itemsBox);
    } else {
      if (itemsBox) itemsBox.textContent = "";
      hide(itemsBox);
    }
    if (payAmount) payAmount.setAttribute("aria-invalid", "false");
    if (cashInput) cashInput.setAttribute("aria-invalid", "false");
  }

  // The cart on screen may be older than the order (another terminal changed it): the dialog
  // opens on the order as the server holds it now, with the amount ready to type over.
  var checkoutOpening = false;
  function openCheckout(btn) {
    if (!cartIsCurrent() || checkoutOpening) return;
    var itemMode = btn.hasAttribute("data-open-checkout-items");
    var tableId = activeTable;
    checkoutOpening = true;
    loadCart().then(function (fresh) {
      checkoutOpening = false;
      if (!fresh || !cartIsCurrent() || activeTable !== tableId) return;
      var current = checkoutButton(itemMode);
      if (!current || current.disabled) {
        showToast(tr("This order has nothing left to pay.", "Bu siparişte ödenecek bir şey kalmadı."));
        return;
      }
      fillCheckout(current, itemMode);
      openDialog(checkoutDialog);
      if (payAmount) {
        payAmount.focus();
        payAmount.select();
      }
    });
  }

  // A cart that arrives while the checkout is open (another terminal changed the order) brings
  // the dialog along: it offers the new amount and says so, or closes when nothing is left.
  // While this terminal's own payment is on its way the dialog holds still; a cart that came
  // meanwhile is followed once the answer is in (see pay).
  var cartWhilePaying = false;
  function followCart() {
    if (!checkoutDialog || !checkoutDialog.open || checkout.table !== activeTable || !checkout.shown) return;
    if (paying) {
      cartWhilePaying = true;
      return;
    }
    var btn = checkoutButton(checkout.itemMode);
    if (!btn || btn.disabled) {
      closeDialog(tabDialog);
      closeDialog(otherPayDialog);
      closeDialog(checkoutDialog);
      // The cart of a table without an order has no void button: the order was paid off or
      // voided elsewhere, not merely emptied.
      var panel = cartPanel();
      var gone = !panel || !panel.querySelector("[data-open-void]");
      showToast(gone ? tr("This table was closed on another terminal.", "Bu masa başka bir terminalde kapatıldı.")
        : tr("The order was changed on another terminal; nothing is left to pay.",
          "Sipariş başka bir terminalde değişti; ödenecek bir şey kalmadı."));
      return;
    }
    var now = shownCents(btn);
    if (now.total === checkout.shown.total && now.remaining === checkout.shown.remaining) return;
    // The cash the guest handed over is still what it was; the change follows the new amount.
    var given = cashInput ? cashInput.value : "";
    fillCheckout(btn, checkout.itemMode);
    if (cashInput) cashInput.value = given;
    updateChange();
    showCheckoutError(tr("The order was changed on another terminal. The amount shown is the new one.",
      "Sipariş başka bir terminalde değişti. Gösterilen tutar yenisidir."));
  }

  // The dialog's own "Select Items" switches between paying an amount and paying chosen lines.
  onClick("checkout-items-toggle", function () {
    if (checkout.table !== activeTable || !checkoutDialog || !checkoutDialog.open) return;
    checkout.itemMode = !checkout.itemMode;
    showCheckoutError("");
    if (checkout.itemMode) {
      buildItemsBox();
      show(itemsBox);
      if (splitSelect) splitSelect.value = "0";
      if (payAmount) payAmount.value = "0.00";
    } else {
      checkout.items = [];
      if (itemsBox) itemsBox.textContent = "";
      hide(itemsBox);
      if (splitSelect) splitSelect.value = "1";
      setAmount(checkout.remaining);
    }
    updateChange();
  });

  // One guest's part of an even split, in whole cents: the share rounded down for each guest
  // but the last, who pays what remains, so the parts add up to the total exactly. The guests
  // already paid are counted from what the order has taken.
  function splitShare(divisor) {
    var total = Math.round(checkout.orderTotal * 100);
    var remaining = Math.round(checkout.remaining * 100);
    var share = Math.floor(total / divisor);
    var paidGuests = share > 0 ? Math.floor(Math.max(0, total - remaining) / share) : divisor;
    return (paidGuests >= divisor - 1 ? remaining : Math.min(remaining, share)) / 100;
  }

  if (splitSelect) {
    splitSelect.addEventListener("change", function () {
      var divisor = parseInt(splitSelect.value, 10) || 0;
      var remaining = checkout.remaining || num(totalLabel ? totalLabel.textContent : "");
      if (divisor <= 0) {
        delete splits[activeTable];
        if (payAmount) { payAmount.focus(); payAmount.select(); }
      } else if (divisor === 1) {
        delete splits[activeTable];
        setAmount(remaining);
      } else if (checkout.orderTotal > 0) {
        splits[activeTable] = { divisor: splitSelect.value };
        setAmount(splitShare(divisor));
      }
      updateChange();
    });
  }
  if (cashInput) cashInput.addEventListener("input", updateChange);
  if (payAmount) payAmount.addEventListener("input", updateChange);
  normaliseOnLeave(cashInput);
  normaliseOnLeave(payAmount);
  onClick("cash-exact-btn", function () {
    var amount = moneyField(payAmount);
    if (cashInput) cashInput.value = money(amount === null || isBad(amount) ? checkout.remaining : amount);
    updateChange();
  });
  onClick("open-other-pay-btn", function () { openDialog(otherPayDialog); });

  // A dialog's own error line (the toast where the page has none); "" hides it.
  function dialogError(id, text) {
    var note = byId(id);
    if (!note) {
      if (text) showToast(text);
      return;
    }
    note.textContent = text;
    if (text) show(note); else hide(note);
  }
  function showCheckoutError(text) { dialogError("checkout-error", text); }

  function selectedItems() {
    return checkout.items.filter(function (row) { return row.selected > 0; })
      .map(function (row) { return { order_item_id: row.id, qty: row.selected }; });
  }

  // True when the checkout dialog may take a payment: it belongs to the table on screen, and in
  // item mode something is chosen (else the waiter is told and nothing is sent).
  function checkoutReady() {
    if (!cartIsCurrent() || checkout.table !== activeTable) return false;
    if (checkout.itemMode && !selectedItems().length) {
      closeDialog(tabDialog);
      closeDialog(otherPayDialog);
      showCheckoutError(tr("No item selected. Choose the items to pay for.", "Ürün seçilmedi. Ödenecek ürünleri seçin."));
      return false;
    }
    return true;
  }

  var paying = false;       // a payment is on its way: the pay buttons wait for its answer

  function pay(method, customer) {
    if (paying || !checkoutReady()) return;
    // Only an amount as typed is paid: a text that is no amount is named and nothing is sent.
    var amount = moneyField(payAmount);
    var cash = moneyField(cashInput);
    if (isBad(amount) || isBad(cash)) {
      closeDialog(tabDialog);
      closeDialog(otherPayDialog);
      updateChange();
      var wrong = isBad(amount) ? payAmount : cashInput;
      wrong.focus();
      wrong.select();
      return;
    }
    var tableId = checkout.table;
    var shown = checkout.shown;
    var items = selectedItems();
    var data = {
      payment_method: method,
      amount: amount,
      item_payments: items.length ? items : null,
      expected_total_cents: shown.total,
      expected_remaining_cents: shown.remaining
    };
    if (customer) {
      data.customer_name = customer.name;
      data.customer_phone = customer.phone || "";
    }
    // The dialogs stay until the server has answered: a refused payment leaves the checkout
    // open with its amounts and the server's reason, so the cashier knows nothing was recorded.
    paying = true;
    cartWhilePaying = false;
    if (checkoutDialog) checkoutDialog.setAttribute("aria-busy", "true");
    showCheckoutError("");
    var settled = function () {
      paying = false;
      if (checkoutDialog) checkoutDialog.setAttribute("aria-busy", "false");
    };
    send("/api/orders/" + tableId + "/pay", data, tr("The payment could not be recorded.", "Ödeme kaydedilemedi."), function (res) {
      settled();
      closeDialog(tabDialog);
      closeDialog(otherPayDialog);
      closeDialog(checkoutDialog);
      return readJson(res).then(function (answer) {
        if (answer.closed === true) delete splits[tableId];
        var done = answer.closed === true ? tr("Payment Complete", "Ödeme Tamamlandı")
          : tr("Partial Payment Recorded", "Parçalı Ödeme Kaydedildi");
        // The order was as shown, so what it took is what was due less what is still due; an
        // amount above what was due is not taken whole, and the cashier is told what was.
        var taken = typeof answer.remaining_cents === "number" ? shown.remaining - answer.remaining_cents : null;
        if (amount !== null && taken !== null && taken >= 0 && taken < cents(amount)) {
          done += tr(" — " + money(taken / 100) + " taken (the amount due), not " + money(amount),
            " — " + money(amount) + " değil, kalan tutar " + money(taken / 100) + " alındı");
        }
        showToast(done);
        if (answer.closed === true && answer.no_printer === true) {
          window.alert(tr("No active Receipt printer connected! Please add and activate a Windows printer in Settings -> Printers.",
            "Aktif müşteri fişi yazıcısı bulunamadı! Ayarlar -> Yazıcılar bölümünden bir yazıcı ekleyin."));
        }
        return reload();
      });
    }, function (text) {
      settled();
      closeDialog(tabDialog);
      closeDialog(otherPayDialog);
      showCheckoutError(text);
      // Whatever the refusal (out of date, no open order any more, a lost answer), the order may
      // not be what the dialog shows: the cart that came meanwhile is followed now, and the
      // order is loaded again, so the dialog takes the new amount or closes with the reason.
      if (cartWhilePaying) followCart();
      cartWhilePaying = false;
      reload();
    });
  }

  // ---- Open account (customer tab) -------------------------------------------------------

  var tabList = byId("open-tab-customer-list");
  var tabConfirm = byId("open-tab-confirm-btn");
  var tabAddForm = byId("open-tab-add-form");
  var tabNewName = byId("open-tab-new-name");
  var tabNewPhone = byId("open-tab-new-phone");

  function tabMessage(text) {
    if (!tabList) return;
    tabList.textContent = "";
    tabList.appendChild(el("div", "open-tab-empty", text));
  }

  function chooseCustomer(row, customer) {
    tabCustomer = { name: customer.name == null ? "" : String(customer.name), phone: customer.phone == null ? "" : String(customer.phone) };
    if (tabList) {
      tabList.querySelectorAll(".open-tab-customer").forEach(function (r) {
        r.classList.toggle("selected", r === row);
        r.setAttribute("aria-pressed", r === row ? "true" : "false");
      });
    }
    if (tabConfirm) tabConfirm.disabled = false;
  }

  function loadCustomers(preselect) {
    tabMessage("Yükleniyor...");
    return getList("/api/tabs/customers").then(function (list) {
      if (!list || !list.length) {
        tabMessage("Kayıtlı müşteri yok. Sağ üstteki + Yeni Müşteri butonuna basın.");
        return;
      }
      tabList.textContent = "";
      list.forEach(function (customer) {
        if (!customer || typeof customer !== "object") return;
        var row = el("button", "open-tab-customer");
        row.type = "button";
        row.setAttribute("aria-pressed", "false");
        row.appendChild(el("span", "open-tab-customer-name", customer.name == null ? "" : customer.name));
        row.appendChild(el("span", "open-tab-customer-phone", customer.phone || "Telefon yok"));
        row.appendChild(el("span", "open-tab-customer-balance", customer.open_balance_display || "0.00"));
        row.addEventListener("click", function () { chooseCustomer(row, customer); });
        tabList.appendChild(row);
        if (preselect && fold(customer.name) === fold(preselect)) chooseCustomer(row, customer);
      });
    }, function () {
      tabMessage("Müşteri listesi yüklenemedi.");
    });
  }

  function openTabDialog() {
    tabCustomer = null;
    if (tabConfirm) tabConfirm.disabled = true;
    hide(tabAddForm);
    openDialog(tabDialog);
    loadCustomers(null);
  }

  onClick("open-tab-add-toggle", function () {
    if (!tabAddForm) return;
    if (tabAddForm.hidden || tabAddForm.style.display === "none") {
      show(tabAddForm);
      if (tabNewName) tabNewName.focus();
    } else {
      hide(tabAddForm);
    }
  });
  onClick("open-tab-add-cancel", function () { hide(tabAddForm); });

  function addCustomer() {
    var name = tabNewName ? tabNewName.value.trim() : "";
    var phone = tabNewPhone ? tabNewPhone.value.trim() : "";
    if (!name) {
      if (tabNewName) tabNewName.focus();
      showToast("Lütfen müşteri ad soyad girin.");
      return;
    }
    send("/api/tabs/customers", { name: name, phone: phone }, "Müşteri kaydedilemedi.", function () {
      if (tabNewName) tabNewName.value = "";
      if (tabNewPhone) tabNewPhone.value = "";
      hide(tabAddForm);
      return loadCustomers(name);
    });
  }
  onClick("open-tab-add-submit", addCustomer);
  if (tabAddForm && tabAddForm.tagName === "FORM") {
    tabAddForm.addEventListener("submit", function (e) { e.preventDefault(); addCustomer(); });
  }

  onClick("open-tab-confirm-btn", function () {
    if (!tabCustomer) {
      showToast("Lütfen listeden bir müşteri seçin.");
      return;
    }
    pay("Açık Hesap", tabCustomer);
  });

  // ---- Transfer and merge ----------------------------------------------------------------

  var transferDialog = byId("transfer-dialog");
  var transferTarget = byId("transfer-target-select");
  var transferItems = byId("transfer-items-box");

  function openTransfer() {
    if (transferItems) {
      transferItems.textContent = "";
      cartLines().forEach(function (line) {
        var label = el("label", "transfer-item");
        var box = document.createElement("input");
        box.type = "checkbox";
        box.checked = true;
        box.value = line.getAttribute("data-order-item-id") || "";
        label.appendChild(box);
        label.appendChild(el("span", null, (line.getAttribute("data-item-qty") || "") + "× " + (line.getAttribute("data-item-name") || "")));
        transferItems.appendChild(label);
      });
    }
    if (transferTarget) {
      transferTarget.textContent = "";
      tableCards().forEach(function (card) {
        var id = cardId(card);
        if (!id || id === activeTable) return;
        var nameEl = card.querySelector(".table-name");
        var name = (nameEl && nameEl.textContent.trim()) || "Table " + id;
        var occupied = card.classList.contains("occupied");
        var option = document.createElement("option");
        option.value = String(id);
        option.setAttribute("data-occupied", occupied ? "true" : "false");
        if (occupied) {
          var totalEl = card.querySelector(".table-total");
          var total = totalEl ? totalEl.textContent.trim() : "";
          option.textContent = name + tr(" — MERGE into Occupied (", " — DOLU MASAYA BİRLEŞTİR (") + total + ")";
        } else {
          option.textContent = name + tr(" — TRANSFER to Available", " — BOŞ MASAYA AKTAR");
        }
        transferTarget.appendChild(option);
      });
    }
    openDialog(transferDialog);
  }

  var transferForm = byId("transfer-dialog-form");
  if (transferForm) {
    transferForm.addEventListener("submit", function (e) {
      e.preventDefault();
      closeDialog(transferDialog);
      if (!cartIsCurrent()) return;
      var source = activeTable;
      var target = transferTarget ? parseInt(transferTarget.value, 10) || 0 : 0;
      if (!(source > 0) || !(target > 0) || target === source) return;
      var boxes = transferItems ? Array.prototype.slice.call(transferItems.querySelectorAll("input[type=checkbox]")) : [];
      var checked = boxes.filter(function (b) { return b.checked; });
      if (boxes.length && !checked.length) return;
      var partial = checked.length > 0 && checked.length < boxes.length;
      var option = transferTarget.selectedOptions[0];
      var occupied = !!option && option.getAttribute("data-occupied") === "true";
      var path = !partial && occupied ? "merge" : "transfer";
      var card = tableCards().filter(function (c) { return cardId(c) === target; })[0];
      var nameEl = card && card.querySelector(".table-name");
      var targetName = (nameEl && nameEl.textContent.trim()) || "Table " + target;
      send("/api/orders/" + source + "/" + path, {
        target_table_id: target,
        order_item_ids: partial ? checked.map(function (b) { return parseInt(b.value, 10); }) : null
      }, tr("The order could not be moved.", "Sipariş aktarılamadı."), function () {
        showToast(partial ? tr("The chosen items were moved to " + targetName, "Seçilen ürünler aktarıldı: " + targetName)
          : path === "merge" ? tr("Merged into " + targetName, "Masalar birleştirildi: " + targetName)
          : tr("The order was moved to " + targetName, "Sipariş aktarıldı: " + targetName));
        if (partial) return reload();
        return openTable(target).then(loadTables);
      });
    });
  }
  onClick("transfer-modal-cancel", function () { closeDialog(transferDialog); });

  // ---- Reservation -----------------------------------------------------------------------

  function reserve() {
    if (!cartIsCurrent()) return;
    var tableId = activeTable;
    var card = tableCards().filter(function (c) { return cardId(c) === tableId; })[0];
    var note = window.prompt("Rezervasyon notu girin (iptal etmek için boş bırakıp Tamam deyin):",
      (card && card.getAttribute("data-reserved-note")) || "");
    if (note === null) return;
    send("/api/tables/" + tableId + "/reserve", { reserved_note: note },
      tr("The reservation could not be saved.", "Rezervasyon kaydedilemedi."), function () {
      showToast(note.trim() ? "Masa rezerve edildi" : "Rezervasyon kaldırıldı");
      return reload();
    });
  }

  // ---- Order details ---------------------------------------------------------------------

  var metaDialog = byId("meta-dialog");
  var metaSearch = byId("meta-customer-search");
  var metaResults = byId("meta-customer-results");
  var searchTimer = null;
  var searchSeq = 0;

  // Every field opens with the active order's own value (the cart button carries them), so
  // nothing typed for the last table is sent for this one.
  var META_FIELDS = [["meta-note-input", "data-note"], ["meta-guest-input", "data-guest"],
    ["meta-phone-input", "data-phone"], ["meta-address-input", "data-address"],
    ["meta-discount-input", "data-discount"], ["meta-tip-input", "data-tip"]];
  var metaShown = {};        // field id -> the value it opened with
  var metaOpening = false;

  function metaError(text) { dialogError("meta-error", text); }

  // Opens on the order as the server holds it now: a guest name or note another terminal has
  // just set is shown, not the cart's older copy.
  function openMeta() {
    if (!cartIsCurrent() || metaOpening) return;
    var tableId = activeTable;
    metaOpening = true;
    loadCart().then(function (fresh) {
      metaOpening = false;
      var panel = cartPanel();
      var btn = panel && panel.querySelector("[data-open-meta]");
      if (!fresh || !btn || btn.disabled || !cartIsCurrent() || activeTable !== tableId) return;
      metaShown = {};
      META_FIELDS.forEach(function (pair) {
        var f = byId(pair[0]);
        if (!f) return;
        f.value = btn.getAttribute(pair[1]) || "";
        f.removeAttribute("aria-invalid");
        metaShown[pair[0]] = f.value;
      });
      if (metaSearch) metaSearch.value = "";
      searchSeq++;
      hide(metaResults);
      metaError("");
      openDialog(metaDialog);
    });
  }

  // A field left as it opened is sent as null, so what another terminal stored meanwhile stays
  // (and a money amount stays to the cent: the percent shown is rounded). An emptied money
  // field takes the amount off (0).
  function changedText(id) {
    var f = byId(id);
    return !f || f.value === metaShown[id] ? null : f.value;
  }
  function changedNumber(id) {
    var f = byId(id);
    if (!f || f.value === metaShown[id]) return null;
    var n = moneyField(f);
    return n === null ? 0 : n;
  }

  function fillCustomer(c) {
    var pairs = [["meta-guest-input", c.name], ["meta-phone-input", c.phone], ["meta-address-input", c.address]];
    pairs.forEach(function (p) {
      var f = byId(p[0]);
      if (f) f.value = p[1] == null ? "" : String(p[1]);
    });
    hide(metaResults);
  }

  function searchCustomers() {
    var q = metaSearch.value.trim();
    var seq = ++searchSeq;
    if (!q) {
      hide(metaResults);
      return;
    }
    getList("/api/customers/search?q=" + encodeURIComponent(q)).then(function (list) {
      if (seq !== searchSeq || !metaResults) return; // a newer search is under way
      metaResults.textContent = "";
      if (!list || !list.length) {
        hide(metaResults);
        return;
      }
      list.forEach(function (c) {
        if (!c || typeof c !== "object") return;
        var label = [c.name, c.phone, c.address].filter(function (v) { return v != null && String(v) !== ""; }).join(" • ");
        var btn = el("button", "meta-customer-result", label);
        btn.type = "button";
        btn.addEventListener("click", function () { fillCustomer(c); });
        metaResults.appendChild(btn);
      });
      show(metaResults);
    }, function () {});
  }

  if (metaSearch) {
    metaSearch.addEventListener("input", function () {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(searchCustomers, 180);
    });
    // Enter in the search box searches at once; it does not apply the dialog.
    metaSearch.addEventListener("keydown", function (e) {
      if (e.key !== "Enter") return;
      e.preventDefault();
      clearTimeout(searchTimer);
      searchCustomers();
    });
  }
  normaliseOnLeave(byId("meta-tip-input"));
  var metaForm = byId("meta-dialog-form");
  if (metaForm) {
    metaForm.addEventListener("submit", function (e) {
      e.preventDefault();
      var discount = changedNumber("meta-discount-input");
      var tip = changedNumber("meta-tip-input");
      // Only amounts as typed are saved: the dialog stays open and names the field otherwise.
      if (isBad(discount) || (discount !== null && discount > 100)) {
        byId("meta-discount-input").setAttribute("aria-invalid", "true");
        metaError(tr("Discount (%): write a number from 0 to 100, such as 12,5.", "İndirim (%): 0 ile 100 arasında, 12,5 gibi bir sayı yazın."));
        byId("meta-discount-input").focus();
        return;
      }
      if (isBad(tip)) {
        metaError(tr("Tip: write an amount such as 20,50.", "Bahşiş: 20,50 gibi bir tutar yazın."));
        byId("meta-tip-input").focus();
        return;
      }
      closeDialog(metaDialog);
      if (!cartIsCurrent()) return;
      send("/api/orders/" + activeTable + "/meta", {
        discount_percent: discount,
        tip_amount: tip,
        guest_name: changedText("meta-guest-input"),
        customer_phone: changedText("meta-phone-input"),
        delivery_address: changedText("meta-address-input"),
        note: changedText("meta-note-input")
      }, tr("The order details could not be saved.", "Sipariş bilgileri kaydedilemedi."), function () {
        showToast(tr("Order Updated", "Sipariş Güncellendi"));
        return reload();
      });
    });
  }
  onClick("meta-modal-cancel", function () { closeDialog(metaDialog); });

  // ---- Money handed back -----------------------------------------------------------------

  // After a refund or a void: how much goes back to the guest, and in which method.
  var handBackDialog = byId("handback-dialog");
  function methodLabel(method) {
    if (method === "Cash") return tr("Cash", "Nakit");
    if (method === "Card") return tr("Card", "Kart");
    return method;
  }
  function showHandBack(res) {
    return res.json().then(function (body) {
      var rows = body && Array.isArray(body.hand_back) ? body.hand_back : [];
      var list = byId("handback-list");
      if (!rows.length || !handBackDialog || !list) return;
      var title = byId("handback-title");
      if (title) title.textContent = tr("Give Back to the Guest", "Müşteriye Geri Verin");
      list.textContent = "";
      rows.forEach(function (r) {
        if (!r || typeof r !== "object") return;
        var item = document.createElement("li");
        item.appendChild(el("span", "handback-method", methodLabel(String(r.method))));
        item.appendChild(el("strong", "handback-amount", String(r.amount_text)));
        list.appendChild(item);
      });
      openDialog(handBackDialog);
    }, function () {});
  }
  onClick("handback-modal-close", function () { closeDialog(handBackDialog); });

  // ---- Void ------------------------------------------------------------------------------

  var voidDialog = byId("void-dialog");
  onClick("void-modal-confirm", function () {
    closeDialog(voidDialog);
    if (!cartIsCurrent()) return;
    var reason = byId("void-reason-select");
    send("/api/orders/" + activeTable + "/void", { void_reason: reason ? reason.value : "" },
      tr("The order could not be voided.", "Sipariş iptal edilemedi."), function (res) {
      showToast(tr("Order Voided", "Sipariş İptal Edildi"));
      showHandBack(res);
      return reload();
    });
  });
  onClick("void-modal-cancel", function () { closeDialog(voidDialog); });

  // ---- Payment history -------------------------------------------------------------------

  var historyDialog = byId("history-dialog");
  var historyBody = byId("history-tbody");

  function historyMessage(text) {
    if (!historyBody) return;
    historyBody.textContent = "";
    var row = document.createElement("tr");
    var cell = el("td", "history-message", text);
    cell.colSpan = 7;
    row.appendChild(cell);
    historyBody.appendChild(row);
  }

  // What the list shows of each closed order, for the refund's confirmation.
  var historyOrders = {};

  function loadHistory() {
    return getList("/api/payments/recent").then(function (list) {
      if (!historyBody) return;
      if (list === null) {
        historyMessage(tr("Failed to load payments.", "Ödemeler yüklenemedi."));
        return;
      }
      if (!list.length) {
        historyMessage(tr("No payments recorded yet.", "Henüz kayıtlı ödeme yok."));
        return;
      }
      historyBody.textContent = "";
      historyOrders = {};
      list.forEach(function (p) {
        if (!p || typeof p !== "object") return;
        var text = function (v) { return v == null ? "" : v; };
        var row = document.createElement("tr");
        row.appendChild(el("td", null, "#" + text(p.order_id)));
        row.appendChild(el("td", null, text(p.table_name)));
        row.appendChild(el("td", null, text(p.server_name)));
        var method = el("td");
        method.appendChild(el("span", "badge", text(p.payment_method)));
        row.appendChild(method);
        var amount = el("td");
        amount.appendChild(el("strong", null, text(p.amount_display)));
        row.appendChild(amount);
        var status = el("td");
        status.appendChild(el("span", "badge", text(p.order_status)));
        row.appendChild(status);
        var actions = el("td", "history-actions");
        var print = el("button", "btn history-print", "Print");
        print.type = "button";
        print.setAttribute("data-print-receipt", String(text(p.order_id)));
        actions.appendChild(print);
        // A refund takes back the whole order, so it is offered once, on the order's newest
        // payment, not beside each of its payments.
        var key = String(text(p.order_id));
        if (p.order_status === "closed" && !historyOrders[key]) {
          historyOrders[key] = {
            table: String(text(p.table_name)),
            total: String(text(p.order_total_text)),
            handBack: Array.isArray(p.refund_hand_back) ? p.refund_hand_back : []
          };
          var refund = el("button", "btn btn-danger history-refund", "Refund");
          refund.type = "button";
          refund.setAttribute("data-refund-order", key);
          actions.appendChild(refund);
        }
        row.appendChild(actions);
        historyBody.appendChild(row);
      });
    }, function () {
      historyMessage(tr("Failed to load payments.", "Ödemeler yüklenemedi."));
    });
  }

  onClick("open-history-btn", function () {
    historyMessage(tr("Loading payments...", "Ödemeler yükleniyor..."));
    openDialog(historyDialog);
    loadHistory();
  });
  onClick("history-modal-close", function () { closeDialog(historyDialog); });

  // The refund asks first: the dialog names the order, what it came to and what goes back to
  // the guest in which method, and nothing is sent until the cashier confirms.
  var refundDialog = null;
  var refundPending = 0;
  function refundConfirmDialog() {
    if (refundDialog) return refundDialog;
    refundDialog = el("dialog", "modal");
    refundDialog.id = "refund-dialog";
    refundDialog.setAttribute("closedby", "any");
    refundDialog.setAttribute("aria-labelledby", "refund-title");
    var head = el("div", "modal-head");
    var title = el("h3");
    title.id = "refund-title";
    head.appendChild(title);
    refundDialog.appendChild(head);
    var summary = el("p", "refund-summary");
    summary.id = "refund-summary";
    refundDialog.appendChild(summary);
    var list = el("ul", "handback-list");
    list.id = "refund-list";
    refundDialog.appendChild(list);
    var actions = el("div", "modal-actions");
    var keep = el("button", "btn", tr("Keep Order", "Vazgeç"));
    keep.type = "button";
    keep.id = "refund-modal-cancel";
    var confirm = el("button", "btn btn-danger", tr("Refund", "İade Et"));
    confirm.type = "button";
    confirm.id = "refund-modal-confirm";
    actions.appendChild(keep);
    actions.appendChild(confirm);
    refundDialog.appendChild(actions);
    document.body.appendChild(refundDialog);
    refundDialog.addEventListener("close", function () { refundPending = 0; });
    keep.addEventListener("click", function () { closeDialog(refundDialog); });
    confirm.addEventListener("click", function () {
      var orderId = refundPending;
      refundPending = 0;
      closeDialog(refundDialog);
      refund(orderId);
    });
    return refundDialog;
  }

  function confirmRefund(orderId) {
    var order = historyOrders[String(orderId)];
    if (!(orderId > 0) || !order) return;
    var dialog = refundConfirmDialog();
    byId("refund-title").textContent = tr("Refund order #" + orderId + "?", "Sipariş #" + orderId + " iade edilsin mi?");
    byId("refund-summary").textContent =
      tr(order.table + " · Total " + order.total + " · Give back to the guest:",
        order.table + " · Toplam " + order.total + " · Müşteriye geri verilecek:");
    var list = byId("refund-list");
    list.textContent = "";
    order.handBack.forEach(function (r) {
      if (!r || typeof r !== "object") return;
      var item = document.createElement("li");
      item.appendChild(el("span", "handback-method", methodLabel(String(r.method))));
      item.appendChild(document.createTextNode(" "));
      item.appendChild(el("strong", "handback-amount", String(r.amount_text)));
      list.appendChild(item);
    });
    if (!list.children.length)
      list.appendChild(el("li", null, tr("Nothing: the order was put on the open account, whose tab is cancelled.",
        "Hiçbir şey: sipariş açık hesaba yazılmıştı, hesap kaydı kapatılır.")));
    refundPending = orderId;
    openDialog(dialog);
  }

  function refund(orderId) {
    if (!(orderId > 0)) return;
    send("/api/orders/" + orderId + "/refund", undefined,
      tr("The refund could not be recorded.", "İade kaydedilemedi."), function (res) {
      showToast(tr("Order #" + orderId + " Refunded", "Sipariş #" + orderId + " iade edildi"));
      showHandBack(res);
      return loadHistory();
    });
  }

  // ---- Layout customizer -----------------------------------------------------------------

  var UI_KEY = "korvel_pos_ui_prefs";
  var UI_DEFAULTS = {
    tableSize: "balanced", tableCols: "auto", tableRadius: "soft", tableFont: "normal",
    zoneSize: "balanced", menuSize: "balanced", cartWidth: "standard", cartSide: "left",
    menuCols: "auto", compactCart: "normal",
    showTableMeta: true, showCustomStrip: true, highlightOccupied: true,
    showZoneBar: true, showMenuCat: true, showMenuPrice: true
  };
  var TABLE_SIZES = { compact: ["130px", "56px"], balanced: ["150px", "68px"], large: ["175px", "88px"] };
  var ZONE_SIZES = { compact: ["38px", "16px", "13px"], balanced: ["46px", "24px", "15px"], large: ["54px", "30px", "17px"] };
  var MENU_SIZES = { compact: ["150px", "86px"], balanced: ["185px", "112px"], large: ["215px", "138px"] };
  var CART_WIDTHS = { narrow: "310px", standard: "360px", wide: "410px" };
  var UI_CHECKS = {
    "ui-pref-table-meta": "showTableMeta",
    "ui-pref-custom-strip": "showCustomStrip",
    "ui-pref-highlight-occ": "highlightOccupied",
    "ui-pref-zone-bar": "showZoneBar",
    "ui-pref-menu-cat": "showMenuCat",
    "ui-pref-menu-price": "showMenuPrice"
  };
  var own = Object.prototype.hasOwnProperty;

  function preset(table, name, fallback) { return own.call(table, name) ? table[name] : table[fallback]; }

  function readUiPrefs() {
    var prefs = Object.assign({}, UI_DEFAULTS);
    try {
      var stored = JSON.parse(localStorage.getItem(UI_KEY));
      if (stored && typeof stored === "object" && !Array.isArray(stored)) Object.assign(prefs, stored);
    } catch (e) { /* not JSON: defaults */ }
    return prefs;
  }

  function storeUiPrefs(prefs) {
    try { localStorage.setItem(UI_KEY, JSON.stringify(prefs)); } catch (e) { /* storage off */ }
    applyUiPrefs(prefs);
  }

  function applyUiPrefs(p) {
    var table = preset(TABLE_SIZES, p.tableSize, "balanced");
    var zone = preset(ZONE_SIZES, p.zoneSize, "balanced");
    var menu = preset(MENU_SIZES, p.menuSize, "balanced");
    var style = root.style;
    style.setProperty("--pos-table-min", table[0]);
    style.setProperty("--pos-table-h", table[1]);
    style.setProperty("--pos-zone-h", zone[0]);
    style.setProperty("--pos-zone-px", zone[1]);
    style.setProperty("--pos-zone-font", zone[2]);
    style.setProperty("--pos-menu-min", menu[0]);
    style.setProperty("--pos-menu-h", menu[1]);
    style.setProperty("--pos-cart-w", preset(CART_WIDTHS, p.cartWidth, "standard"));

    body.setAttribute("data-pos-cart-side", String(p.cartSide));
    body.setAttribute("data-pos-table-cols", String(p.tableCols));
    body.setAttribute("data-pos-table-radius", String(p.tableRadius));
    body.setAttribute("data-pos-table-font", String(p.tableFont));
    body.setAttribute("data-pos-menu-cols", String(p.menuCols));
    body.setAttribute("data-pos-compact-cart", String(p.compactCart));
    body.setAttribute("data-pos-hide-table-meta", String(p.showTableMeta === false));
    body.setAttribute("data-pos-hide-custom-strip", String(p.showCustomStrip === false));
    body.setAttribute("data-pos-hide-zone-bar", String(p.showZoneBar === false));
    body.setAttribute("data-pos-hide-menu-cat", String(p.showMenuCat === false));
    body.setAttribute("data-pos-hide-menu-price", String(p.showMenuPrice === false));
    body.setAttribute("data-pos-highlight-occ", String(p.highlightOccupied !== false));

    document.querySelectorAll("[data-ui-pref]").forEach(function (btn) {
      btn.classList.toggle("active", String(p[btn.getAttribute("data-ui-pref")]) === btn.getAttribute("data-ui-val"));
    });
    Object.keys(UI_CHECKS).forEach(function (id) {
      var box = byId(id);
      if (box) box.checked = p[UI_CHECKS[id]] !== false;
    });
  }

  var customizeDialog = byId("customize-dialog");
  onClick("open-customize-btn", function () {
    if (!customizeDialog) return;
    var shell = document.querySelector(".pos-shell");
    var mode = shell && shell.getAttribute("data-pos-view") === "order" ? "order" : "tables";
    var lang = body.getAttribute("data-lang");
    var turkish = !lang || lang === "tr";
    customizeDialog.setAttribute("data-customize-mode", mode);
    var title = byId("customize-dialog-title");
    if (title) {
      title.textContent = mode === "order" ? (turkish ? "Terminali Özelleştir" : "Customize Terminal")
        : (turkish ? "Masaları Özelleştir" : "Customize Tables");
    }
    applyUiPrefs(readUiPrefs());
    openDialog(customizeDialog);
  });
  if (customizeDialog) {
    customizeDialog.addEventListener("click", function (e) {
      var btn = e.target instanceof Element && e.target.closest("[data-ui-pref]");
      if (!btn) return;
      e.preventDefault();
      var prefs = readUiPrefs();
      prefs[btn.getAttribute("data-ui-pref")] = btn.getAttribute("data-ui-val");
      storeUiPrefs(prefs);
    });
  }
  Object.keys(UI_CHECKS).forEach(function (id) {
    var box = byId(id);
    if (!box) return;
    box.addEventListener("change", function () {
      var prefs = readUiPrefs();
      prefs[UI_CHECKS[id]] = box.checked;
      storeUiPrefs(prefs);
    });
  });
  onClick("customize-reset-btn", function () {
    storeUiPrefs(Object.assign({}, UI_DEFAULTS));
    showToast(tr("UI Preferences Reset", "Görünüm Tercihleri Sıfırlandı"));
  });
  onClick("customize-modal-close", function () { closeDialog(customizeDialog); });
  onClick("customize-done-btn", function () { closeDialog(customizeDialog); });

  // ---- One click listener for the page and its fragments ---------------------------------

  document.addEventListener("click", function (e) {
    if (!(e.target instanceof Element)) return;
    var t = e.target;
    var hit;
    if ((hit = t.closest("[data-qty-delta][data-order-item-id]"))) {
      e.preventDefault();
      stepLine(parseInt(hit.getAttribute("data-order-item-id"), 10) || 0, parseInt(hit.getAttribute("data-qty-delta"), 10) || 0);
    } else if (t.closest("[data-send-kitchen]")) {
      e.preventDefault();
      sendKitchen();
    } else if (t.closest("[data-open-void]")) {
      e.preventDefault();
      openDialog(voidDialog);
    } else if (t.closest("[data-open-transfer]")) {
      e.preventDefault();
      openTransfer();
    } else if (t.closest("[data-reserve-table]")) {
      e.preventDefault();
      reserve();
    } else if (t.closest("[data-open-meta]")) {
      e.preventDefault();
      openMeta();
    } else if ((hit = t.closest("[data-open-checkout], [data-open-checkout-items]"))) {
      e.preventDefault();
      openCheckout(hit);
    } else if ((hit = t.closest("[data-pay-method]"))) {
      e.preventDefault();
      if (!checkoutReady()) return;
      var method = hit.getAttribute("data-pay-method");
      if (method === "Açık Hesap") {
        closeDialog(otherPayDialog);
        openTabDialog();
      } else {
        pay(method, null);
      }
    } else if ((hit = t.closest("[data-refund-order]"))) {
      e.preventDefault();
      confirmRefund(parseInt(hit.getAttribute("data-refund-order"), 10) || 0);
    } else if ((hit = t.closest("[data-zone-filter]"))) {
      zoneFilter = hit.getAttribute("data-zone-filter");
      markActive("[data-zone-filter]", hit);
      applyZoneFilter();
    } else if ((hit = t.closest("[data-cat-filter]"))) {
      categoryFilter = hit.getAttribute("data-cat-filter");
      markActive("[data-cat-filter]", hit);
      applyMenuFilter();
    } else if ((hit = t.closest(".menu-btn"))) {
      e.preventDefault();
      menuClick(hit);
    } else if ((hit = t.closest(".table-card"))) {
      e.preventDefault();
      var id = cardId(hit);
      if (id > 0) openTable(id);
    } else if ((hit = t.closest("[data-open-qty], [data-edit-item]"))) {
      openQty(hit);
    }
  });

  // ---- For the shared page script --------------------------------------------------------

  window.korvelShowToast = showToast;
  window.korvelRefreshTables = loadTables;
  // With a table id, that table's cart when it is the one open; without, the open cart (an
  // event that names no table may still be about this one).
  window.korvelRefreshCart = function (tableId) {
    if (tableId === undefined) return loadCart();
    var id = parseInt(tableId, 10) || 0;
    if (id > 0 && id === activeTable) return loadCart();
  };

  applyZoneFilter();
  updateMobileBar();
  applyUiPrefs(readUiPrefs());
})();
