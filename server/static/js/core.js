// Shared page script: wires the shell every page has in common (dialogs, branch and staff
// switch, print buttons, theme, notifications, live events, sync badge, link prefetch, update
// dialog). It only knows the page through ids, classes and data attributes, and every hook is
// optional: a page without an element simply does not get that feature.
(function () {
  "use strict";

  var body = document.body;
  var root = document.documentElement;

  function byId(id) { return document.getElementById(id); }

  function tr(en, trText) {
    if (typeof window.korvelTr === "function") return window.korvelTr(en, trText);
    return body.getAttribute("data-lang") === "en" ? en : trText;
  }

  function postJson(url, data) {
    var init = { method: "POST", credentials: "same-origin", headers: {} };
    if (data !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(data);
    }
    return fetch(url, init);
  }

  // An answer that is not a JSON object counts as an empty one.
  function readJson(res) {
    return res.text().then(function (text) {
      try {
        var value = JSON.parse(text);
        return value && typeof value === "object" ? value : {};
      } catch (e) {
        return {};
      }
    });
  }

  function show(el, display) {
    if (!el) return;
    el.hidden = false;
    el.style.display = display || "";
  }

  function hide(el) {
    if (!el) return;
    el.hidden = true;
    el.style.display = "none";
  }

  function toast(text) {
    if (typeof window.korvelShowToast === "function") window.korvelShowToast(text);
  }

  function storageGet(store, key) {
    try { return store.getItem(key); } catch (e) { return null; }
  }

  function storageSet(store, key, value) {
    try { store.setItem(key, value); } catch (e) { /* full or disabled storage */ }
  }

  // Case-blind comparison form of a text for the pages' search boxes. Turkish has four i's: İ
  // and I upper-case to i and ı only in Turkish, so a waiter typing "iskender" or "ızgara" must
  // match "İskender" and "Izgara" whatever the browser's language; all four fold to one letter on
  // both sides. The server's customer search folds the same way.
  function fold(text) {
    return String(text == null ? "" : text).replace(/[İIı]/g, "i").toLowerCase();
  }

  // An amount of money as staff type it: digits with a decimal comma or point and at most two
  // decimals, so "150,50" and "150.50" are the same amount (a number field would read the comma
  // as a thousands mark and make it 15050). Returns the number, null for an empty text, and NaN
  // for any other text: a sign, letters, blanks, a thousands mark, a third decimal.
  function parseMoney(text) {
    var s = String(text == null ? "" : text).trim();
    if (s === "") return null;
    var m = /^(\d{0,13})(?:[.,](\d{1,2}))?$/.exec(s);
    if (!m || (m[1] === "" && m[2] === undefined)) return NaN;
    return Number((m[1] || "0") + "." + (m[2] || "0"));
  }

  // For the terminal page script and the settings page's own scripts.
  window.korvelPage = { tr: tr, postJson: postJson, readJson: readJson, show: show, hide: hide, fold: fold,
    parseMoney: parseMoney };

  // ---- Dialogs ---------------------------------------------------------------------------

  // A closed dialog never keeps the value of the button that closed it.
  document.addEventListener("close", function (e) {
    if (e.target instanceof HTMLDialogElement) e.target.returnValue = "";
  }, true);

  if (!("closedBy" in HTMLDialogElement.prototype)) {
    var pressOutside = null;
    var outside = function (dialog, e) {
      var r = dialog.getBoundingClientRect();
      return e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom;
    };
    var lightDismissable = function () {
      return Array.prototype.filter.call(document.querySelectorAll("dialog[open]"), function (d) {
        return (d.getAttribute("closedby") || "").toLowerCase() === "any";
      });
    };
    document.addEventListener("pointerdown", function (e) {
      pressOutside = lightDismissable().filter(function (d) { return outside(d, e); });
    }, true);
    document.addEventListener("pointerup", function (e) {
      var pressed = pressOutside || [];
      pressOutside = null;
      pressed.forEach(function (d) {
        if (d.open && outside(d, e)) d.close();
      });
    }, true);
  }

  // ---- Branch switch ---------------------------------------------------------------------

  var branchSelect = byId("branch-select");
  if (branchSelect) {
    // The branch this page was drawn for; a refused switch shows it again.
    var branchNow = branchSelect.value;
    var refused = function () {
      branchSelect.value = branchNow;
      window.alert("Şube değiştirilemedi.");
    };
    branchSelect.addEventListener("change", function () {
      branchSelect.disabled = true;
      postJson("/api/session/branch", { target_slug: branchSelect.value })
        .then(function (res) {
          if (res.ok) window.location.reload();
          else refused();
        }, refused)
        .then(function () { branchSelect.disabled = false; });
    });
  }

  // ---- Staff switch ----------------------------------------------------------------------

  var staffSelect = byId("active-server-select");
  if (staffSelect) {
    var staffBefore = staffSelect.value;
    var pinDialog = byId("pin-dialog");
    var pinForm = byId("pin-dialog-form");
    var pinInput = byId("pin-input");
    var pinError = byId("pin-error");
    var pinLabel = byId("pin-staff-label");
    var pending = null;
    var pinErrorText = null;

    var restoreStaff = function () { staffSelect.value = staffBefore; };

    // Resolves true when the server took the switch (the page is then leaving); otherwise
    // false, or the server's refusal text when it says more than a wrong PIN (a lockout).
    var switchStaff = function (name, pin, role) {
      return postJson("/api/session/staff", { name: name, pin: pin }).then(function (res) {
        if (!res.ok) {
          return readJson(res).then(function (answer) {
            var text = typeof answer.error === "string" ? answer.error : "";
            return text && text !== "Invalid password / PIN" ? text : false;
          });
        }
        return readJson(res).then(function (answer) {
          storageSet(localStorage, "korvel_server", name);
          var path = window.location.pathname;
          var home = answer.home || "/";
          if (role === "Kitchen") window.location.href = "/kds";
          else if (path.indexOf("/settings") === 0 && role !== "Manager") window.location.href = home;
          else if (path.indexOf("/reports") === 0 && role === "Waiter") window.location.href = home;
          else window.location.reload();
          return true;
        });
      }, function () { return false; });
    };

    staffSelect.addEventListener("change", function () {
      var option = staffSelect.selectedOptions[0];
      var name = staffSelect.value;
      var role = (option && option.getAttribute("data-role")) || "Waiter";
      var hasPin = !!option && option.getAttribute("data-has-pin") === "true";
      if (hasPin && pinDialog) {
        pending = { name: name, role: role };
        // The role is a stored English word: shown in the page language ("Ayşe (Garson)").
        var roleText = typeof window.korvelText === "function" ? window.korvelText(role) : role;
        if (pinLabel) pinLabel.textContent = name + " (" + roleText + ")";
        if (pinInput) pinInput.value = "";
        hide(pinError);
        if (!pinDialog.open) pinDialog.showModal();
        if (pinInput) pinInput.focus();
        return;
      }
      switchStaff(name, null, role).then(function (ok) { if (ok !== true) restoreStaff(); });
    });

    var cancelPin = function () {
      pending = null;
      restoreStaff();
      if (pinDialog && pinDialog.open) pinDialog.close();
    };
    var pinCancel = byId("pin-modal-cancel");
    if (pinCancel) pinCancel.addEventListener("click", function (e) { e.preventDefault(); cancelPin(); });
    if (pinDialog) pinDialog.addEventListener("cancel", function () { if (pending) cancelPin(); });

    if (pinForm) {
      pinForm.addEventListener("submit", function (e) {
        e.preventDefault();
        if (!pending) return;
        var chosen = pending;
        switchStaff(chosen.name, pinInput ? pinInput.value : "", chosen.role).then(function (ok) {
          if (ok === true) return;
          if (pinError) {
            // The page's own wrong-PIN text, kept (in the page's language) for the next refusal.
            if (pinErrorText === null) pinErrorText = pinError.textContent;
            pinError.textContent = typeof ok === "string" ? ok : pinErrorText;
          }
          show(pinError);
          if (pinInput) { pinInput.focus(); pinInput.select(); }
        });
      });
    }
  }

  // ---- Direct print buttons --------------------------------------------------------------

  var printKinds = [
    {
      attr: "data-print-kitchen",
      path: "/print-kitchen",
      missing: function () {
        return "Aktif mutfak yazıcısı bulunamadı! Ayarlar -> Yazıcılar bölümünden mutfak yazıcısı ekleyin.";
      },
      sent: function (n) { return "Mutfak fişi " + n + " yazıcıya gönderildi"; },
      failed: function () { return "Mutfak fişi yazıcıya gönderilemedi."; }
    },
    {
      attr: "data-print-receipt",
      path: "/print-receipt",
      missing: function () {
        return tr("No active Receipt printer connected! Please add and activate a Windows printer in Settings -> Printers.",
          "Aktif müşteri fişi yazıcısı bulunamadı! Ayarlar -> Yazıcılar bölümünden bir Windows yazıcısı ekleyin.");
      },
      sent: function (n) { return tr("Sent to " + n + " printer(s)", n + " yazıcıya gönderildi"); },
      failed: function () {
        return tr("Failed to send print job to printer.", "Yazıcıya yazdırma komutu gönderilemedi.");
      }
    }
  ];

  document.addEventListener("click", function (e) {
    if (!(e.target instanceof Element)) return;
    printKinds.forEach(function (kind) {
      var button = e.target.closest("[" + kind.attr + "]");
      if (!button) return;
      var orderId = Number(button.getAttribute(kind.attr));
      if (!(orderId > 0) || button.disabled) return;
      button.disabled = true;
      postJson("/api/orders/" + orderId + kind.path)
        .then(function (res) {
          return readJson(res).then(function (answer) {
            if (!res.ok || answer.ok !== true || answer.no_printer === true) {
              window.alert(answer.message || kind.missing());
            } else {
              toast(kind.sent(answer.printed != null ? answer.printed : 1));
            }
          });
        }, function () {
          window.alert(kind.failed());
        })
        .then(function () { button.disabled = false; });
    });
  });

  // ---- Theme preferences -----------------------------------------------------------------

  var PREFS_KEY = "korvel_global_ui_prefs";
  var PREF_DEFAULTS = { theme: "light", accent: "slate", radius: "soft", scale: "normal" };

  function readPrefs() {
    var stored = {};
    try {
      var parsed = JSON.parse(storageGet(localStorage, PREFS_KEY));
      if (parsed && typeof parsed === "object") stored = parsed;
    } catch (e) { /* not JSON: defaults */ }
    return {
      theme: stored.theme || stored.surface || PREF_DEFAULTS.theme,
      accent: stored.accent || PREF_DEFAULTS.accent,
      radius: stored.radius || PREF_DEFAULTS.radius,
      scale: stored.scale || stored.fontScale || PREF_DEFAULTS.scale
    };
  }

  function applyPrefs(prefs) {
    Object.keys(PREF_DEFAULTS).forEach(function (k) { root.setAttribute("data-" + k, prefs[k]); });
    document.querySelectorAll("[data-global-pref]").forEach(function (btn) {
      var k = btn.getAttribute("data-global-pref");
      btn.classList.toggle("active", prefs[k] === btn.getAttribute("data-global-val"));
    });
  }

  function storePrefs(prefs) {
    storageSet(localStorage, PREFS_KEY, JSON.stringify(prefs));
    applyPrefs(prefs);
  }

  applyPrefs(readPrefs());
  document.addEventListener("click", function (e) {
    if (!(e.target instanceof Element)) return;
    var btn = e.target.closest("[data-global-pref]");
    if (btn) {
      var prefs = readPrefs();
      prefs[btn.getAttribute("data-global-pref")] = btn.getAttribute("data-global-val") || "";
      storePrefs(prefs);
    } else if (e.target.closest("#global-theme-reset-btn")) {
      storePrefs(Object.assign({}, PREF_DEFAULTS));
    }
  });

  // ---- Ready chime and notice banner -----------------------------------------------------

  var audio = null;
  function chime() {
    try {
      var Ctx = window.AudioContext || window.webkitAudioContext;
      if (!Ctx) return;
      audio = audio || new Ctx();
      [880, 1174.66].forEach(function (freq, i) {
        var start = audio.currentTime + i * 0.14;
        var osc = audio.createOscillator();
        var gain = audio.createGain();
        osc.type = "sine";
        osc.frequency.value = freq;
        gain.gain.setValueAtTime(0.14, start);
        gain.gain.exponentialRampToValueAtTime(0.001, start + 0.25);
        osc.connect(gain);
        gain.connect(audio.destination);
        osc.start(start);
        osc.stop(start + 0.26);
      });
    } catch (e) { /* no sound is fine */ }
  }

  var bannerTimer = null;
  function showBanner(title, id) {
    var banner = byId("kds-ready-banner");
    if (!banner) {
      banner = document.createElement("div");
      banner.id = "kds-ready-banner";
      banner.setAttribute("role", "status");
      banner.style.cssText = "position:fixed;top:54px;right:16px;z-index:9999;padding:12px 16px;" +
        "border-radius:10px;background:var(--qz-green,#059669);color:#fff;font-weight:700;" +
        "cursor:pointer;box-shadow:0 6px 20px rgba(0,0,0,.2);max-width:420px";
      banner.addEventListener("click", function () {
        clearTimeout(bannerTimer);
        banner.remove();
      });
      body.appendChild(banner);
    }
    banner.textContent = tr("Order Ready: " + title + " (#" + id + ") — Click to dismiss",
      "Sipariş Hazır: " + title + " (#" + id + ") — Kapatmak için tıklayın");
    clearTimeout(bannerTimer);
    bannerTimer = setTimeout(function () { banner.remove(); }, 9000);
  }

  // ---- Notifications ---------------------------------------------------------------------

  var NOTIF_KEY = "korvel_notifications_v1";
  var NOTIF_MAX = 30;
  var bell = byId("notif-bell-btn");
  var popover = byId("notif-popover");
  var badge = byId("notif-badge");
  var notifList = byId("notif-list");

  function readNotifs() {
    try {
      var list = JSON.parse(storageGet(localStorage, NOTIF_KEY));
      return Array.isArray(list) ? list.filter(Boolean).slice(0, NOTIF_MAX) : [];
    } catch (e) {
      return [];
    }
  }

  function writeNotifs(list) {
    storageSet(localStorage, NOTIF_KEY, JSON.stringify(list.slice(0, NOTIF_MAX)));
  }

  function renderNotifs() {
    var list = readNotifs();
    var unread = list.filter(function (n) { return n.unread; }).length;
    if (badge) {
      badge.textContent = unread > 99 ? "99+" : String(unread);
      if (unread > 0) show(badge); else hide(badge);
    }
    if (!notifList) return;
    notifList.textContent = "";
    if (!list.length) {
      var empty = document.createElement("div");
      empty.className = "notif-empty";
      empty.textContent = tr("No notifications yet.", "Henüz bildirim yok.");
      notifList.appendChild(empty);
      return;
    }
    list.forEach(function (n) {
      var item = document.createElement("a");
      item.className = "notif-item" + (n.unread ? " unread" : "");
      item.href = n.href || "/terminal";
      var head = document.createElement("div");
      head.className = "notif-item-head";
      var title = document.createElement("strong");
      title.className = "notif-title";
      title.textContent = n.title == null ? "" : String(n.title);
      var time = document.createElement("span");
      time.className = "notif-time";
      time.textContent = n.time == null ? "" : " " + String(n.time);
      head.appendChild(title);
      head.appendChild(time);
      var text = document.createElement("div");
      text.className = "notif-body";
      text.textContent = n.body == null ? "" : String(n.body);
      item.appendChild(head);
      item.appendChild(text);
      notifList.appendChild(item);
    });
  }

  function pad2(n) { return (n < 10 ? "0" : "") + n; }

  function pushNotif(title, text, href) {
    var now = new Date();
    var list = readNotifs();
    list.unshift({
      id: now.getTime() + Math.random(),
      title: title,
      body: text,
      href: href,
      time: pad2(now.getHours()) + ":" + pad2(now.getMinutes()),
      unread: true
    });
    writeNotifs(list);
    renderNotifs();
  }

  function popoverOpen() { return !!popover && popover.style.display === "flex"; }

  if (bell && popover) {
    bell.addEventListener("click", function (e) {
      e.preventDefault();
      if (popoverOpen()) {
        hide(popover);
        return;
      }
      show(popover, "flex");
      writeNotifs(readNotifs().map(function (n) { n.unread = false; return n; }));
      renderNotifs();
    });
    document.addEventListener("click", function (e) {
      if (popoverOpen() && e.target instanceof Element && !e.target.closest(".notif-wrap")) hide(popover);
    });
  }
  var clearBtn = byId("notif-clear-btn");
  if (clearBtn) {
    clearBtn.addEventListener("click", function (e) {
      e.preventDefault();
      writeNotifs([]);
      renderNotifs();
    });
  }
  renderNotifs();

  // ---- Sync badge ------------------------------------------------------------------------

  var syncDot = byId("sync-status-dot");
  var syncText = byId("sync-status-text");

  function refreshSyncStatus() {
    if (!syncDot || !syncText) return Promise.resolve();
    return fetch("/api/sync-status", { credentials: "same-origin", cache: "no-store" }).then(function (res) {
      if (!res.ok) return;
      return readJson(res).then(function (s) {
        var lang = body.getAttribute("data-lang");
        var turkish = !lang || lang === "tr";
        var word;
        syncDot.classList.remove("is-offline", "is-local");
        if (!s.configured) {
          syncDot.classList.add("is-local");
          word = turkish ? "YEREL" : "LOCAL";
        } else if (s.online) {
          word = turkish ? "SENKRON" : "SYNC";
        } else {
          syncDot.classList.add("is-offline");
          word = turkish ? "ÇEVRİMDIŞI" : "OFFLINE";
        }
        // The server counts no further than 1000 and answers 1001 for anything more.
        var pending = s.pending != null ? s.pending : 0;
        syncText.textContent = word + " (" + (pending > 1000 ? "1000+" : pending) + ")";
      });
    }, function () {
      syncDot.classList.add("is-offline");
    });
  }
  window.korvelRefreshSyncStatus = refreshSyncStatus;
  if (syncDot && syncText) {
    refreshSyncStatus();
    setInterval(refreshSyncStatus, 5000);
  }

  // ---- Live events -----------------------------------------------------------------------

  var QR_ACTIONS = {
    call_waiter: ["Calling Waiter", "Garson Çağırıyor"],
    request_bill_cash: ["Requesting Cash Bill", "Nakit Hesap İstiyor"],
    request_bill_card: ["Requesting Card Bill", "Kart ile Hesap İstiyor"]
  };

  function tableLink(tableId) {
    return tableId ? "/terminal?table=" + tableId : "/terminal";
  }

  function refreshCart(tableId) {
    if (tableId && typeof window.korvelRefreshCart === "function") window.korvelRefreshCart(tableId);
  }

  // Plain events after which some table's order is not what a page drew: the open cart is
  // loaded again, as it may be that table's.
  var ORDER_EVENTS = ["order_updated", "order_closed", "order_refunded", "order_voided",
    "order_transferred", "order_merged", "kitchen_ticket", "kitchen_ready"];

  function handleEvent(data) {
    if (byId("kds-board")) {
      window.location.reload();
      return;
    }
    var msg = null;
    try {
      msg = JSON.parse(data);
    } catch (e) { /* a plain event name */ }
    if (!msg || typeof msg !== "object") msg = null;
    var type = msg ? msg.type : null;
    var onlineTerminal = !!byId("online-terminal");

    if (type === "kitchen_ready") {
      chime();
      showBanner(msg.table_name || "Order", msg.order_id);
      pushNotif(tr("Order Ready · " + (msg.table_name || "Table"), "Mutfak Hazır · " + (msg.table_name || "Masa")),
        "#" + msg.order_id, tableLink(msg.table_id));
      refreshCart(msg.table_id);
    } else if (type === "qr_action") {
      chime();
      var where = msg.table_name || "Masa " + msg.table_id;
      var labels = QR_ACTIONS[msg.action] || ["Table Request", "Masa Talebi"];
      var label = tr(labels[0], labels[1]);
      showBanner(where + ": " + label, "");
      pushNotif(where + " · " + label,
        tr("Customer sent a request from QR menu", "Müşteri QR menüden bildirim gönderdi"), tableLink(msg.table_id));
    } else if (type === "qr_order") {
      chime();
      var table = msg.table_name || "Masa " + msg.table_id;
      showBanner("QR Sipariş: " + table, msg.summary || "");
      pushNotif(tr("QR Order · ", "QR Sipariş · ") + table,
        msg.summary || tr("New QR order received", "Masaya yeni QR sipariş düştü"), tableLink(msg.table_id));
      // Items the server could not put on the table's order: staff add them by hand.
      var refused = Array.isArray(msg.refused) ? msg.refused : [];
      if (refused.length) {
        var words = refused.map(function (r) {
          var why = r && r.error ? String(r.error) : "";
          if (typeof window.korvelText === "function") why = window.korvelText(why);
          return (r && r.item ? String(r.item) : "") + ": " + why;
        }).join("; ");
        var title = tr("QR Order Not Added · ", "QR Sipariş Eklenemedi · ") + table;
        pushNotif(title, words, tableLink(msg.table_id));
        toast(title + " — " + words);
      }
      refreshCart(msg.table_id);
    } else if (type === "online_order") {
      chime();
      showBanner("New " + (msg.order_type || "Online") + ": " + (msg.customer_name || ""), msg.order_id);
      pushNotif(tr("Online Order · " + (msg.customer_name || "Customer"),
        "Online Sipariş · " + (msg.customer_name || "Müşteri")),
        msg.summary || "#" + msg.order_id, "/online");
      if (onlineTerminal) {
        setTimeout(function () { window.location.reload(); }, 900);
        return;
      }
    } else if (type === "online_order_refused") {
      // A storefront order the server could not take: the cloud has let it go, so staff are
      // the guest's only way to learn of it.
      chime();
      var who = msg.customer_name || tr("Customer", "Müşteri");
      var reason = msg.reason ? String(msg.reason) : "";
      if (typeof window.korvelText === "function") reason = window.korvelText(reason);
      var what = [reason, msg.customer_phone || "", msg.summary || ""].filter(function (s) { return s; }).join(" · ");
      var heading = tr("Online Order Not Taken · ", "Online Sipariş Alınamadı · ") + who;
      showBanner(heading, msg.entry_id);
      pushNotif(heading, what, "/online");
      toast(heading + " — " + what);
    } else if (data === "online_updated" && onlineTerminal) {
      window.location.reload();
      return;
    }

    if (ORDER_EVENTS.indexOf(data) !== -1 && typeof window.korvelRefreshCart === "function") window.korvelRefreshCart();
    if (typeof window.korvelRefreshTables === "function") window.korvelRefreshTables();
    refreshSyncStatus();
  }

  var liveUpdates = body.getAttribute("data-enable-sse") === "true";
  if (liveUpdates && window.EventSource) {
    var events = new EventSource("/api/events");
    events.onmessage = function (e) { handleEvent(e.data); };
  }

  // The hosted web edition pulls storefront orders itself; on the venue's network the server does.
  if (liveUpdates && window.KORVEL_MODE === "web") {
    var lastPull = 0;
    var pull = function () {
      if (document.hidden) return;
      lastPull = Date.now();
      postJson("/api/sync/pull-orders").catch(function () {});
    };
    pull();
    setInterval(pull, 45000);
    window.addEventListener("focus", function () {
      if (Date.now() - lastPull >= 10000) pull();
    });
  }

  // ---- Link prefetch ---------------------------------------------------------------------

  var prefetched = {};
  document.addEventListener("pointerover", function (e) {
    if (!(e.target instanceof Element)) return;
    var link = e.target.closest("a[href]");
    if (!link || link.origin !== window.location.origin) return;
    var target = (link.getAttribute("target") || "").toLowerCase();
    if (target && target !== "_self" && target !== "_top" && target !== "_parent") return;
    if (link.pathname === window.location.pathname || prefetched[link.href]) return;
    prefetched[link.href] = true;
    var hint = document.createElement("link");
    hint.rel = "prefetch";
    hint.href = link.href;
    document.head.appendChild(hint);
  });

  // ---- Update dialog ---------------------------------------------------------------------

  var UPDATE_KEY = "korvel_update_checked";
  var updateDialog = byId("update-dialog");

  function showUpdate(info) {
    var title = byId("update-title-text");
    var text = byId("update-body-text");
    var notes = byId("update-notes-text");
    var later = byId("update-later-btn");
    var link = byId("update-download-link");
    var closeBtn = byId("update-close-btn");
    var url = typeof info.download_url === "string" ? info.download_url : "";

    if (title) title.textContent = tr("New Version Available", "Yeni Sürüm Bulundu");
    if (text) {
      var version = byId("update-version-badge") || document.createElement("strong");
      version.id = "update-version-badge";
      version.textContent = "v" + (info.latest_version == null ? "" : info.latest_version);
      text.textContent = "";
      text.appendChild(document.createTextNode(tr("A new Korvel version (", "Yeni bir Korvel sürümü (")));
      text.appendChild(version);
      text.appendChild(document.createTextNode(tr(") is available. Would you like to download and install it now?",
        ") yayınlandı. Şimdi yüklemek ister misiniz?")));
    }
    if (notes) {
      if (info.release_notes) {
        notes.textContent = String(info.release_notes);
        show(notes);
      } else {
        hide(notes);
      }
    }
    if (later) later.textContent = tr("Later", "Daha Sonra");
    var close = function () { if (updateDialog.open) updateDialog.close(); };
    if (later) later.addEventListener("click", close);
    if (closeBtn) closeBtn.addEventListener("click", close);

    if (link) {
      link.textContent = tr("Download & Install", "Yükle / Güncelle");
      if (url) link.href = url;
      var installing = false;
      link.addEventListener("click", function (e) {
        if (!url || url.slice(-4) !== ".exe") {
          close();
          return;
        }
        e.preventDefault();
        if (installing) return;
        installing = true;
        link.textContent = tr("Downloading...", "İndiriliyor...");
        link.setAttribute("aria-disabled", "true");
        var fallBack = function () {
          installing = false;
          link.removeAttribute("aria-disabled");
          window.open(url, "_blank", "noopener");
          close();
        };
        postJson("/api/update/install", { download_url: url }).then(function (res) {
          if (res.ok) link.textContent = tr("Installing...", "Kuruluyor...");
          else fallBack();
        }, fallBack);
      });
    }
    if (!updateDialog.open) updateDialog.showModal();
  }

  if (updateDialog && storageGet(sessionStorage, UPDATE_KEY) !== "1") {
    fetch("/api/version-check", { credentials: "same-origin" }).then(function (res) {
      if (!res.ok) return;
      return readJson(res).then(function (info) {
        storageSet(sessionStorage, UPDATE_KEY, "1");
        if (info.update_available === true) showUpdate(info);
      });
    }).catch(function () { /* checked again on the next page */ });
  }
})();
