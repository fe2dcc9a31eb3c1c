// Shared page script against a page frame with the shell's hooks and faked endpoints.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBench, browser, bench, shellPage, until, watchDialogs } from "./lib/harness.mjs";

useBench();

const FRAME = `
<header class="topbar">
  <select id="branch-select"><option value="merkez" selected>Merkez</option><option value="kadikoy">Kadıköy</option></select>
  <div class="notif-wrap">
    <button id="notif-bell-btn">bell <span id="notif-badge" hidden>0</span></button>
    <div id="notif-popover" hidden><button id="notif-clear-btn">Temizle</button><div id="notif-list"></div></div>
  </div>
  <select id="active-server-select">
    <option value="Yönetici" data-role="Manager" data-has-pin="false" selected>Yönetici (Manager)</option>
    <option value="Ayşe" data-role="Cashier" data-has-pin="true">Ayşe (Cashier)</option>
    <option value="Can" data-role="Waiter" data-has-pin="false">Can (Waiter)</option>
    <option value="Usta" data-role="Kitchen" data-has-pin="false">Usta (Kitchen)</option>
    <option value="Anon">Anon</option>
  </select>
  <div id="sync-status-badge"><span id="sync-status-dot" class="status-dot"></span><span id="sync-status-text">LOCAL (0)</span></div>
  <a id="link-reports" href="/reports">Reports</a><a id="link-self" href="/p">Self</a>
  <a id="link-new" href="/online" target="_blank">New</a>
</header>
<button id="pk" data-print-kitchen="12">Kitchen</button>
<button id="pr" data-print-receipt="12"><span id="pr-inner">Receipt</span></button>
<button id="pz" data-print-receipt="0">Zero</button>
<button data-global-pref="theme" data-global-val="dark" id="theme-dark">Dark</button>
<button data-global-pref="theme" data-global-val="light" id="theme-light">Light</button>
<button id="global-theme-reset-btn">Reset Theme</button>
<dialog id="pin-dialog"><button id="pin-modal-cancel">x</button>
  <p>Authentication required to switch to <strong id="pin-staff-label"></strong></p>
  <form id="pin-dialog-form"><input id="pin-input" type="password"><p id="pin-error" hidden>Incorrect password / PIN.</p><button>Unlock</button></form>
</dialog>
<dialog id="d2"><form method="dialog"><button id="d2-ok" value="ok">OK</button></form></dialog>
<script>window.toasts = []; window.korvelShowToast = function (t) { window.toasts.push(t); };</script>`;

const UPDATE = `
<dialog id="update-dialog"><span id="update-title-text">Yeni Sürüm Bulundu</span><button id="update-close-btn">x</button>
  <p id="update-body-text"><strong id="update-version-badge"></strong></p><pre id="update-notes-text" hidden></pre>
  <button id="update-later-btn">Daha Sonra</button><a id="update-download-link" href="https://example.invalid/" target="_blank" rel="noopener">Yükle / İndir</a>
</dialog>`;

async function open(pathname = "/p", opts = {}) {
  bench.page(pathname, shellPage({ body: FRAME + (opts.extra || ""), ...opts }));
  if (!bench.routes.has("GET /api/sync-status")) bench.route("GET /api/sync-status", { json: { configured: false, pending: 0 } });
  const context = opts.context || await browser.newContext();
  if (opts.init) await context.addInitScript(opts.init, opts.initArg);
  const page = await context.newPage();
  const dialogs = watchDialogs(page);
  await page.goto(bench.url + pathname);
  await page.waitForLoadState("load");
  return { page, dialogs, context };
}

function pageLoads(pathname) { return bench.seen("GET " + pathname).length; }

describe("staff switch", () => {
  it("switches a member without PIN at once and reverts the select when refused", async () => {
    bench.route("POST /api/session/staff", { status: 403, json: { error: "no" } });
    const { page, context } = await open();
    await page.selectOption("#active-server-select", "Can");
    await until(() => bench.seen("POST /api/session/staff").length === 1, "staff post");
    assert.deepEqual(bench.seen("POST /api/session/staff")[0].json, { name: "Can", pin: null });
    await page.waitForFunction(() => document.getElementById("active-server-select").value === "Yönetici");
    assert.equal(await page.evaluate(() => document.getElementById("pin-dialog").open), false);
    await context.close();
  });

  it("asks the PIN of a member who has one: a wrong PIN keeps the dialog, cancel restores the select", async () => {
    bench.route("POST /api/session/staff", (r) => (r.json.pin === "4321" ? { json: { home: "/terminal" } } : { status: 403 }));
    const { page, context } = await open();
    await page.evaluate(() => { document.getElementById("pin-input").value = "stale"; });
    await page.selectOption("#active-server-select", "Ayşe");
    await page.waitForFunction(() => document.getElementById("pin-dialog").open);
    assert.deepEqual(await page.evaluate(() => [document.getElementById("pin-staff-label").textContent,
      document.getElementById("pin-input").value, document.getElementById("pin-error").hidden]), ["Ayşe (Kasiyer)", "", true]);
    assert.equal(bench.seen("POST /api/session/staff").length, 0);

    await page.fill("#pin-input", "1111");
    await page.press("#pin-input", "Enter");
    await page.waitForFunction(() => !document.getElementById("pin-error").hidden);
    assert.deepEqual(bench.seen("POST /api/session/staff")[0].json, { name: "Ayşe", pin: "1111" });
    assert.equal(await page.evaluate(() => document.getElementById("pin-dialog").open), true);

    await page.click("#pin-modal-cancel");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("pin-dialog").open,
      document.getElementById("active-server-select").value]), [false, "Yönetici"]);

    // The right PIN stores the member and reloads the page.
    await page.selectOption("#active-server-select", "Ayşe");
    await page.fill("#pin-input", "4321");
    await page.click("#pin-dialog-form button");
    await until(() => pageLoads("/p") === 2, "reload after the switch");
    await until(() => page.evaluate(() => localStorage.getItem("korvel_server") === "Ayşe").catch(() => false), "stored member");
    await context.close();
  });

  it("shows a lockout's own text in the PIN dialog and the page's text for a wrong PIN", async () => {
    const locked = "Çok fazla hatalı PIN. 30 saniye sonra tekrar deneyin.";
    bench.route("POST /api/session/staff", (r) => (r.json.pin === "9"
      ? { status: 401, json: { error: locked } }
      : { status: 401, json: { error: "Invalid password / PIN" } }));
    const { page, context } = await open();
    const errorAfter = async (pin) => {
      const before = bench.seen("POST /api/session/staff").length;
      await page.evaluate(() => { document.getElementById("pin-error").hidden = true; });
      await page.fill("#pin-input", pin);
      await page.press("#pin-input", "Enter");
      await until(() => bench.seen("POST /api/session/staff").length === before + 1, "pin post");
      await page.waitForFunction(() => !document.getElementById("pin-error").hidden);
      return page.evaluate(() => document.getElementById("pin-error").textContent);
    };
    await page.selectOption("#active-server-select", "Ayşe");
    await page.waitForFunction(() => document.getElementById("pin-dialog").open);
    assert.equal(await errorAfter("9"), locked);
    assert.equal(await errorAfter("1"), "Hatalı şifre / PIN."); // the page's own, in its language
    assert.equal(await page.evaluate(() => document.getElementById("pin-dialog").open), true);
    await context.close();
  });

  // [page, member, where the page goes]
  const MOVES = [
    ["/p", "Usta", "/kds"],
    ["/reports/daily", "Can", "/home-of-member"],
    ["/settings", "Can", "/home-of-member"],
    ["/settings", "Anon", "/home-of-member"], // no data-role counts as Waiter
    ["/reports", "Yönetici", "/reports"],     // reload in place
    ["/settings/printers", "Yönetici", "/settings/printers"],
  ];
  for (const [start, member, dest] of MOVES) {
    it(`${member} chosen on ${start} lands on ${dest}`, async () => {
      bench.route("POST /api/session/staff", { json: { home: "/home-of-member" } });
      for (const p of ["/kds", "/home-of-member"]) bench.page(p, "<!doctype html><body>next</body>");
      const { page, context } = await open(start);
      if (start === dest) {
        // selecting the current member does not fire change; pick it through another option first
        await page.evaluate(() => { document.getElementById("active-server-select").value = "Can"; });
      }
      await page.selectOption("#active-server-select", member);
      await until(() => (start === dest ? pageLoads(start) === 2 : pageLoads(dest) === 1), "navigation to " + dest);
      await page.waitForURL((u) => u.pathname === dest);
      await context.close();
    });
  }
});

describe("branch switch", () => {
  it("a refusal alerts and shows the current branch again; success reloads", async () => {
    let refuse = true;
    bench.route("POST /api/session/branch", () => (refuse ? { status: 502 } : { status: 200 }));
    const { page, dialogs, context } = await open();
    await page.selectOption("#branch-select", "kadikoy");
    await until(() => dialogs.alerts.length === 1, "alert");
    assert.deepEqual(dialogs.alerts, ["Şube değiştirilemedi."]);
    await page.waitForFunction(() => !document.getElementById("branch-select").disabled);
    assert.equal(await page.inputValue("#branch-select"), "merkez");
    assert.equal(pageLoads("/p"), 1);
    refuse = false;
    await page.selectOption("#branch-select", "kadikoy");
    await until(() => pageLoads("/p") === 2, "reload");
    await context.close();
  });
});

describe("print buttons", () => {
  // [button, lang, answer of the print route, expected alert or toast]
  const CASES = [
    ["#pr", "tr", { json: { ok: false, no_printer: true, message: "Yazıcı kapalı" } }, { alert: "Yazıcı kapalı" }],
    ["#pr", "tr", { json: { ok: true, no_printer: true } },
      { alert: "Aktif müşteri fişi yazıcısı bulunamadı! Ayarlar -> Yazıcılar bölümünden bir Windows yazıcısı ekleyin." }],
    ["#pr", "en", { status: 500, text: "db down" },
      { alert: "No active Receipt printer connected! Please add and activate a Windows printer in Settings -> Printers." }],
    ["#pr-inner", "en", { json: { ok: true, printed: 2 } }, { toast: "Sent to 2 printer(s)" }],
    ["#pr", "tr", { json: { ok: true } }, { toast: "1 yazıcıya gönderildi" }],
    ["#pr", "en", { destroy: true }, { alert: "Failed to send print job to printer." }],
    ["#pk", "en", { json: { ok: false } },
      { alert: "Aktif mutfak yazıcısı bulunamadı! Ayarlar -> Yazıcılar bölümünden mutfak yazıcısı ekleyin." }],
    ["#pk", "en", { json: { ok: true, printed: 3 } }, { toast: "Mutfak fişi 3 yazıcıya gönderildi" }],
    ["#pk", "tr", { destroy: true }, { alert: "Mutfak fişi yazıcıya gönderilemedi." }],
  ];
  for (const [button, lang, answer, want] of CASES) {
    it(`${button} on ${lang} answered ${JSON.stringify(answer)}`, async () => {
      const kind = button === "#pk" ? "print-kitchen" : "print-receipt";
      bench.route(`POST /api/orders/12/${kind}`, answer);
      const { page, dialogs, context } = await open("/p", { lang });
      await page.click(button);
      if (want.alert) {
        await until(() => dialogs.alerts.length === 1, "alert");
        assert.equal(dialogs.alerts[0], want.alert);
      } else {
        await page.waitForFunction(() => window.toasts.length === 1);
        assert.deepEqual(await page.evaluate(() => window.toasts), [want.toast]);
        assert.deepEqual(dialogs.alerts, []);
      }
      await context.close();
    });
  }

  it("keeps a button disabled while its print runs, so a second click sends nothing; id 0 sends nothing", async () => {
    let release;
    bench.route("POST /api/orders/12/print-receipt", () => new Promise((r) => { release = () => r({ json: { ok: true, printed: 1 } }); }));
    const { page, context } = await open();
    await page.click("#pz");
    await page.click("#pr");
    await until(() => release, "print request");
    assert.equal(await page.evaluate(() => document.getElementById("pr").disabled), true);
    await page.click("#pr", { force: true });
    release();
    await page.waitForFunction(() => !document.getElementById("pr").disabled);
    assert.equal(bench.requests.filter((r) => r.path.includes("/print-")).length, 1);
    await context.close();
  });
});

describe("theme preferences", () => {
  it("reads older keys, applies and stores a choice, resets to defaults", async () => {
    const { page, context } = await open("/p", {
      init: () => localStorage.setItem("korvel_global_ui_prefs", JSON.stringify({ surface: "dark", fontScale: "large", accent: "" })),
    });
    const attrs = () => page.evaluate(() => ["theme", "accent", "radius", "scale"].map((k) => document.documentElement.getAttribute("data-" + k))
      .concat(document.getElementById("theme-dark").classList.contains("active")));
    assert.deepEqual(await attrs(), ["dark", "slate", "soft", "large", true]);
    await page.click("#theme-light");
    assert.deepEqual(await attrs(), ["light", "slate", "soft", "large", false]);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("korvel_global_ui_prefs"))),
      { theme: "light", accent: "slate", radius: "soft", scale: "large" });
    await page.click("#global-theme-reset-btn");
    assert.deepEqual(await attrs(), ["light", "slate", "soft", "normal", false]);
    await context.close();
  });

  it("gives the defaults for stored text that is not JSON", async () => {
    const { page, context } = await open("/p", { init: () => localStorage.setItem("korvel_global_ui_prefs", "{oops") });
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "light");
    await context.close();
  });
});

describe("event stream and notifications", () => {
  const LIVE = `<script>window.calls = []; window.korvelRefreshTables = function () { calls.push("tables"); };
    window.korvelRefreshCart = function (id) { calls.push("cart " + id); };</script>`;

  async function live(lang = "tr", extra = "", init, initArg) {
    const opened = await open("/p", { sse: true, lang, extra: LIVE + extra, init, initArg });
    await until(() => bench.streams.size === 1, "event stream");
    return opened;
  }
  const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("korvel_notifications_v1") || "[]"));

  it("a kitchen-ready message chimes, shows the banner and an unread notice, refreshes cart, grid and badge", async () => {
    const { page, context } = await live("tr", "", () => {
      window.tones = [];
      const Real = window.AudioContext;
      window.AudioContext = function () {
        const ctx = new Real();
        const make = ctx.createOscillator.bind(ctx);
        ctx.createOscillator = () => { const o = make(); const start = o.start.bind(o); o.start = (t) => { tones.push(Math.round(o.frequency.value * 100) / 100); start(t); }; return o; };
        return ctx;
      };
    });
    const syncBefore = bench.seen("GET /api/sync-status").length;
    bench.send(JSON.stringify({ order_id: 7, table_id: 3, table_name: "Masa 3", type: "kitchen_ready" }));
    await page.waitForSelector("#kds-ready-banner");
    assert.equal(await page.textContent("#kds-ready-banner"), "Sipariş Hazır: Masa 3 (#7) — Kapatmak için tıklayın");
    await page.waitForFunction(() => calls.length === 2);
    assert.deepEqual(await page.evaluate(() => [calls, tones]), [["cart 3", "tables"], [880, 1174.66]]);
    await until(() => bench.seen("GET /api/sync-status").length > syncBefore, "badge refresh");
    const [n] = await stored(page);
    assert.deepEqual({ title: n.title, body: n.body, href: n.href, unread: n.unread }, { title: "Mutfak Hazır · Masa 3", body: "#7", href: "/terminal?table=3", unread: true });
    assert.match(n.time, /^\d\d:\d\d$/);
    assert.deepEqual(await page.evaluate(() => [document.getElementById("notif-badge").textContent, document.getElementById("notif-badge").hidden]), ["1", false]);

    // Opening the bell marks everything read; a click outside the bell's box closes it.
    await page.click("#notif-bell-btn");
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("notif-popover")).display), "flex");
    assert.equal(await page.evaluate(() => document.getElementById("notif-badge").hidden), true);
    assert.equal(await page.getAttribute("#notif-list a", "href"), "/terminal?table=3");
    assert.equal((await stored(page))[0].unread, false);
    await page.click("#pz");
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("notif-popover")).display), "none");
    await page.click("#kds-ready-banner");
    assert.equal(await page.$("#kds-ready-banner"), null);
    await context.close();
  });

  // [lang, message, banner, notification {title, body, href}, cart refreshed]
  const NOTICES = [
    ["en", { type: "kitchen_ready", order_id: 9 }, "Order Ready: Order (#9) — Click to dismiss",
      { title: "Order Ready · Table", body: "#9", href: "/terminal" }, false],
    ["tr", { type: "qr_action", table_id: 4, table_name: "", action: "call_waiter" }, "Sipariş Hazır: Masa 4: Garson Çağırıyor (#) — Kapatmak için tıklayın",
      { title: "Masa 4 · Garson Çağırıyor", body: "Müşteri QR menüden bildirim gönderdi", href: "/terminal?table=4" }, false],
    ["en", { type: "qr_action", table_id: 4, table_name: "Bahçe 1", action: "wave" }, "Order Ready: Bahçe 1: Table Request (#) — Click to dismiss",
      { title: "Bahçe 1 · Table Request", body: "Customer sent a request from QR menu", href: "/terminal?table=4" }, false],
    ["en", { type: "qr_order", table_id: 5, table_name: "Masa 5", summary: "2x Çay", order_id: 3 }, "Order Ready: QR Sipariş: Masa 5 (#2x Çay) — Click to dismiss",
      { title: "QR Order · Masa 5", body: "2x Çay", href: "/terminal?table=5" }, true],
    ["tr", { type: "qr_order", table_id: 5, table_name: "Masa 5", summary: "", order_id: 3 }, "Sipariş Hazır: QR Sipariş: Masa 5 (#) — Kapatmak için tıklayın",
      { title: "QR Sipariş · Masa 5", body: "Masaya yeni QR sipariş düştü", href: "/terminal?table=5" }, true],
    // Items the server could not put on the table's order come last, as their own notice.
    ["en", { type: "qr_order", table_id: 5, table_name: "Masa 5", summary: "2x Çay", order_id: 3, refused: [{ item: "2x Çay", error: "This item is not on the menu" }] }, "Order Ready: QR Sipariş: Masa 5 (#2x Çay) — Click to dismiss",
      { title: "QR Order Not Added · Masa 5", body: "2x Çay: This item is not on the menu", href: "/terminal?table=5" }, true],
    ["tr", { type: "qr_order", table_id: 5, table_name: "Masa 5", summary: "", order_id: 3, refused: [{ item: "1x Su", error: "This item is not on the menu" }, { item: "2x <b>", error: "x" }] }, "Sipariş Hazır: QR Sipariş: Masa 5 (#) — Kapatmak için tıklayın",
      { title: "QR Sipariş Eklenemedi · Masa 5", body: "1x Su: Bu ürün menüde yok; 2x <b>: x", href: "/terminal?table=5" }, true],
    ["tr", { type: "online_order", order_id: 11, order_type: "Pickup", customer_name: "Deniz" }, "Sipariş Hazır: New Pickup: Deniz (#11) — Kapatmak için tıklayın",
      { title: "Online Sipariş · Deniz", body: "#11", href: "/online" }, false],
    ["en", { type: "online_order", order_id: 11, customer_name: "", summary: "1x Pide" }, "Order Ready: New Online:  (#11) — Click to dismiss",
      { title: "Online Order · Customer", body: "1x Pide", href: "/online" }, false],
    // A storefront order the server refused: the guest's order is gone from the cloud.
    ["en", { type: "online_order_refused", entry_id: 90, customer_name: "Ayşe", customer_phone: "0555", reason: "too many items", summary: "1x Simit" },
      "Order Ready: Online Order Not Taken · Ayşe (#90) — Click to dismiss",
      { title: "Online Order Not Taken · Ayşe", body: "too many items · 0555 · 1x Simit", href: "/online" }, false],
    ["tr", { type: "online_order_refused", entry_id: 91, customer_name: "", customer_phone: "", reason: "total out of range", summary: "" },
      "Sipariş Hazır: Online Sipariş Alınamadı · Müşteri (#91) — Kapatmak için tıklayın",
      { title: "Online Sipariş Alınamadı · Müşteri", body: "toplam tutar geçerli aralığın dışında", href: "/online" }, false],
  ];
  for (const [lang, msg, banner, notice, cart] of NOTICES) {
    it(`${msg.type} on ${lang}: ${notice.title}`, async () => {
      const { page, context } = await live(lang);
      bench.send(JSON.stringify(msg));
      await page.waitForFunction(() => calls.includes("tables"));
      assert.equal(await page.textContent("#kds-ready-banner"), banner);
      const [n] = await stored(page);
      assert.deepEqual({ title: n.title, body: n.body, href: n.href }, notice);
      assert.equal((await page.evaluate(() => calls)).some((c) => c.startsWith("cart")), cart);
      await context.close();
    });
  }

  it("a plain message only refreshes the grid and the badge", async () => {
    const { page, context } = await live();
    bench.send("order_updated");
    await page.waitForFunction(() => calls.includes("tables"));
    assert.equal(await page.$("#kds-ready-banner"), null);
    assert.deepEqual(await stored(page), []);
    await context.close();
  });

  it("shows stored texts as text, keeps the newest 30, and shows the empty list in the page language", async () => {
    const thirty = Array.from({ length: 30 }, (_, i) => ({ id: i, title: "n" + i, body: "<img src=x onerror=window.hacked=1>", href: "", time: "10:00", unread: false }));
    const { page, context } = await live("en", "", (list) => localStorage.setItem("korvel_notifications_v1", JSON.stringify(list)), thirty);
    assert.equal(await page.$("#notif-list img"), null);
    assert.equal(await page.getAttribute("#notif-list a", "href"), "/terminal");
    bench.send(JSON.stringify({ type: "kitchen_ready", order_id: 1, table_id: 2, table_name: "T2" }));
    await page.waitForFunction(() => calls.includes("tables"));
    const list = await stored(page);
    assert.equal(list.length, 30);
    assert.deepEqual([list[0].title, list[1].title, list[29].title], ["Order Ready · T2", "n0", "n28"]);
    await page.click("#notif-bell-btn");
    await page.click("#notif-clear-btn");
    assert.equal(await page.textContent("#notif-list"), "No notifications yet.");
    assert.equal(await page.evaluate(() => window.hacked), undefined);
    await context.close();
  });

  it("reloads the kitchen display on any message, and the online terminal on online_updated", async () => {
    let { page, context } = await live("tr", `<div id="kds-board"></div>`);
    bench.send("order_updated");
    await until(() => pageLoads("/p") === 2, "kitchen display reload");
    await context.close();

    bench.reset();
    ({ page, context } = await live("tr", `<div id="online-terminal"></div>`));
    bench.send("kitchen_ticket");
    await page.waitForFunction(() => calls.includes("tables"));
    bench.send("online_updated");
    await until(() => pageLoads("/p") === 2, "online terminal reload");
    await context.close();
  });

  it("a page without live updates never opens the stream but polls the badge every 5 s", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.clock.install();
    bench.route("GET /api/sync-status", { json: { configured: true, online: true, pending: 1 } });
    bench.page("/p", shellPage({ body: FRAME, sse: false, mode: "web" }));
    await page.goto(bench.url + "/p");
    await until(() => bench.seen("GET /api/sync-status").length === 1, "first badge request");
    await page.clock.runFor(10000);
    await until(() => bench.seen("GET /api/sync-status").length >= 3, "badge requests at 5 s and 10 s");
    assert.equal(bench.seen("GET /api/sync-status").length, 3);
    assert.equal(bench.seen("GET /api/events").length, 0);
    assert.equal(bench.seen("POST /api/sync/pull-orders").length, 0);
    await context.close();
  });

  it("web mode with live updates pulls storefront orders at once and every 45 s", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.clock.install();
    bench.route("GET /api/sync-status", { json: { configured: false } });
    bench.page("/p", shellPage({ body: FRAME, sse: true, mode: "web" }));
    await page.goto(bench.url + "/p");
    await until(() => bench.seen("POST /api/sync/pull-orders").length === 1, "first pull");
    await page.clock.runFor(45000);
    await until(() => bench.seen("POST /api/sync/pull-orders").length === 2, "second pull");
    await context.close();
  });
});

describe("sync badge", () => {
  // [lang, answer, text, dot classes]
  const CASES = [
    ["en", { json: { configured: false, pending: 3 } }, "LOCAL (3)", "status-dot is-local"],
    ["tr", { json: { configured: true, online: true } }, "SENKRON (0)", "status-dot"],
    ["tr", { json: { configured: true, online: false, pending: 2 } }, "ÇEVRİMDIŞI (2)", "status-dot is-offline"],
    ["de", { json: { configured: true, online: false, pending: 2 } }, "OFFLINE (2)", "status-dot is-offline"],
    [null, { json: { configured: true, online: true, pending: 5 } }, "SENKRON (5)", "status-dot"],
    ["en", { status: 500, json: { configured: false, pending: 9 } }, "LOCAL (0)", "status-dot"],
    ["en", { destroy: true }, "LOCAL (0)", "status-dot is-offline"],
  ];
  for (const [lang, answer, text, cls] of CASES) {
    it(`${lang} ${JSON.stringify(answer)} → ${text}`, async () => {
      bench.route("GET /api/sync-status", answer);
      const { page, context } = await open("/p", { lang });
      await until(() => bench.seen("GET /api/sync-status").length >= 1, "badge request");
      await page.waitForFunction(([t, c]) => document.getElementById("sync-status-text").textContent === t &&
        document.getElementById("sync-status-dot").className === c, [text, cls]).catch(() => {});
      assert.deepEqual(await page.evaluate(() => [document.getElementById("sync-status-text").textContent,
        document.getElementById("sync-status-dot").className]), [text, cls]);
      await context.close();
    });
  }
});

describe("update dialog", () => {
  const info = (url) => ({ json: { update_available: true, latest_version: "1.4.0", release_notes: "<b>Fixes</b>", download_url: url } });

  it("opens once per tab in the page language and installs an .exe through the server", async () => {
    bench.route("GET /api/version-check", info("https://dl.invalid/korvel-1.4.0.exe"));
    bench.route("POST /api/update/install", { status: 200 });
    const { page, context } = await open("/p", { lang: "en", extra: UPDATE });
    await page.waitForFunction(() => document.getElementById("update-dialog").open);
    assert.deepEqual(await page.evaluate(() => ["update-title-text", "update-body-text", "update-notes-text", "update-later-btn", "update-download-link"]
      .map((id) => document.getElementById(id).textContent).concat(document.querySelector("#update-body-text strong").textContent)), [
      "New Version Available",
      "A new Korvel version (v1.4.0) is available. Would you like to download and install it now?",
      "<b>Fixes</b>", "Later", "Download & Install", "v1.4.0"]);
    await page.click("#update-download-link");
    await page.waitForFunction(() => document.getElementById("update-download-link").textContent === "Installing...");
    assert.deepEqual(bench.seen("POST /api/update/install")[0].json, { download_url: "https://dl.invalid/korvel-1.4.0.exe" });
    assert.equal(context.pages().length, 1);

    await page.reload();
    await page.waitForLoadState("load");
    assert.equal(bench.seen("GET /api/version-check").length, 1);
    assert.equal(await page.evaluate(() => document.getElementById("update-dialog").open), false);
    await context.close();
  });

  it("a failed install opens the download in a new window and closes the dialog", async () => {
    bench.route("GET /api/version-check", info(bench.url + "/k.exe"));
    bench.route("POST /api/update/install", { status: 500 });
    bench.page("/k.exe", "<!doctype html><body>download</body>");
    const { page, context } = await open("/p", { extra: UPDATE });
    await page.waitForFunction(() => document.getElementById("update-dialog").open);
    const popup = context.waitForEvent("page");
    await page.click("#update-download-link");
    await (await popup).waitForURL(bench.url + "/k.exe");
    await page.waitForFunction(() => !document.getElementById("update-dialog").open);
    await context.close();
  });

  it("a download that is not an .exe only closes the dialog; a failed check is asked again", async () => {
    let fail = true;
    bench.route("GET /api/version-check", () => (fail ? { status: 503 } : info("https://dl.invalid/notes.html")));
    const { page, context } = await open("/p", { extra: UPDATE });
    await until(() => bench.seen("GET /api/version-check").length === 1, "first check");
    fail = false;
    await page.reload();
    await page.waitForFunction(() => document.getElementById("update-dialog").open);
    assert.equal(await page.textContent("#update-later-btn"), "Daha Sonra");
    await page.evaluate(() => document.getElementById("update-download-link").removeAttribute("target"));
    await page.route("https://dl.invalid/**", (route) => route.fulfill({ body: "notes" }));
    await page.click("#update-download-link");
    await page.waitForURL("https://dl.invalid/notes.html");
    assert.equal(bench.seen("POST /api/update/install").length, 0);
    await context.close();
  });
});

describe("small shell behaviours", () => {
  it("resets a dialog's return value when it closes", async () => {
    const { page, context } = await open();
    await page.evaluate(() => document.getElementById("d2").showModal());
    await page.click("#d2-ok");
    // The close event, where the value is reset, is queued after the click.
    await until(async () => !(await page.evaluate(() => document.getElementById("d2").open)), "dialog closes");
    await until(async () => (await page.evaluate(() => document.getElementById("d2").returnValue)) === "",
      "return value reset");
    await context.close();
  });

  it("prefetches a same-origin link once on hover, but not the current page or a new-window link", async () => {
    const { page, context } = await open();
    for (const id of ["#link-reports", "#link-self", "#link-new", "#pz", "#link-reports"]) await page.hover(id);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll("link[rel=prefetch]"), (l) => new URL(l.href).pathname)), ["/reports"]);
    await context.close();
  });
});
