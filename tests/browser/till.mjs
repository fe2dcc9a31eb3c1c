// The terminal as a Turkish cashier works it on a 1366 px till, a 768 px tablet and a 390 px
// phone, with a waiter on a second terminal and a guest on a phone: decimal commas, a cart that
// another terminal changed, the pay button on screen beside a 60-item menu, one guest order per
// tap, the order history's buttons and the smaller things met on the way. The venue gets its
// own tables, items and tab for the run; everything is put back at the end.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { base, email, password, fail, finish, launchBrowser } from "./lib/check.mjs";
import { repoRoot } from "./lib/harness.mjs";

const require = createRequire(path.join(repoRoot, "package.json"));
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const TILL = { width: 1366, height: 768 };
const TABLET = { width: 768, height: 1024 };
const PHONE = { width: 390, height: 844 };
const ZONE = "Kasa Deneme";
const CATEGORY = "Zz Kasa Deneme";
const LONG_TABLE = "Teraskoşesiuzunmasaadıbölünmeyenkelime".repeat(2);

async function form(context, url, fields) {
  const res = await context.request.post(base + url, { form: fields, maxRedirects: 0 });
  if (res.status() >= 400) throw new Error(url + " answered " + res.status() + " " + (await res.text()));
  return res;
}
async function postJson(context, url, data) {
  const res = await context.request.post(base + url, { data });
  if (!res.ok()) throw new Error(url + " answered " + res.status() + " " + (await res.text()));
  return res.json().catch(() => ({}));
}
async function signedIn(browser, viewport) {
  const context = await browser.newContext({ viewport });
  const res = await context.request.post(base + "/login", { form: { email, password }, maxRedirects: 0 });
  if (res.status() !== 303) throw new Error("sign-in answered " + res.status());
  return context;
}
// The cart's pay button money, as the server draws it now.
async function cartMoney(context, table) {
  const html = await (await context.request.get(`${base}/partials/cart/${table}`)).text();
  const m = html.match(/data-open-checkout data-total="([\d.]+)" data-order-total="([\d.]+)"/);
  return m ? { remaining: m[1], total: m[2] } : null;
}
const rounded = (n) => Math.round(n * 100);

const browser = await launchBrowser();
const cleanups = [];
try {
  const context = await signedIn(browser, TILL);

  // Four tables of this check's own, in a zone of their own.
  for (const name of ["Kasa A", "Kasa B", "Kasa C", LONG_TABLE]) await form(context, "/settings/tables/add", { name, zone: ZONE, seats: "4" });
  const chips = await (await context.request.get(base + "/settings?tab=tables")).text();
  const tables = {};
  for (const m of chips.matchAll(/data-table-chip="(\d+)">([^<(]*)/g)) tables[m[2].trim()] = Number(m[1]);
  for (const name of ["Kasa A", "Kasa B", "Kasa C", LONG_TABLE]) {
    if (!tables[name]) throw new Error("table " + name + " was not added");
    const id = tables[name];
    cleanups.push(async () => {
      await context.request.post(`${base}/api/orders/${id}/void`, { data: { void_reason: "Test" } });
      await form(context, `/settings/tables/${id}/delete`, {});
    });
  }

  // A 60-item category; its prices are written with a decimal comma, as a Turkish manager types them.
  await (async () => {
    const page = await context.newPage();
    await page.goto(base + "/settings?tab=menu");
    const station = await page.$eval('#add-product-form select[name="station"]', (s) => s.value);
    await page.close();
    for (let i = 1; i <= 60; i++)
      await form(context, "/settings/menu/add", { name: `Deneme Yemeği ${i}`, category: CATEGORY, price: "115,50", station, image_data: "" });
    cleanups.push(() => form(context, "/settings/menu/category/delete", { category: CATEGORY }));
  })();
  const terminalHtml = await (await context.request.get(base + "/terminal")).text();
  const ours = [...terminalHtml.matchAll(/data-item-id="(\d+)" data-item-name="Deneme Yemeği \d+" data-item-price-cents="(\d+)"/g)];
  if (ours.length !== 60) fail(`the menu shows ${ours.length} of the 60 added items`);
  if (ours.some((m) => m[2] !== "11550")) fail("a price typed 115,50 was not stored as 115.50: " + ours.map((m) => m[2]).join(","));
  const item = Number(ours[0][1]);
  const add = (table, n = 1) => (async () => {
    for (let i = 0; i < n; i++)
      await postJson(context, `/api/orders/${table}/items`, { menu_item_id: item, delta: 1, option_ids: [], item_note: null, server_name: "Yönetici" });
  })();

  // ---- A decimal comma, paid partly ---------------------------------------------------------
  {
    await add(tables["Kasa A"], 4);
    const before = await cartMoney(context, tables["Kasa A"]);
    const page = await context.newPage();
    await page.goto(`${base}/terminal?table=${tables["Kasa A"]}`);
    await page.click("#cart-panel [data-open-checkout]");
    await page.waitForFunction(() => document.getElementById("checkout-dialog").open);
    const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
    if (focused !== "checkout-pay-amount") fail("the checkout opens with the focus on " + focused);
    await page.fill("#checkout-pay-amount", "150,50");
    await page.fill("#cash-received-input", "500,00");
    const change = await page.textContent("#cash-change-label");
    if (change !== "349.50") fail("cash 500,00 for 150,50 shows change " + change);

    // A text that is no amount is named and nothing is posted.
    let posted = 0;
    page.on("request", (r) => { if (r.method() === "POST" && r.url().endsWith("/pay")) posted++; });
    await page.fill("#checkout-pay-amount", "150,50 TL");
    await page.click('#checkout-dialog [data-pay-method="Cash"]');
    await page.waitForTimeout(300);
    if (posted) fail("a bad amount was posted");
    if (!(await page.isVisible("#checkout-error")) || !(await page.textContent("#checkout-error")).includes("150,50"))
      fail("a bad amount is not named: " + (await page.textContent("#checkout-error")));

    await page.fill("#checkout-pay-amount", "150,50");
    const paid = page.waitForRequest((r) => r.method() === "POST" && r.url().endsWith("/pay"));
    await page.click('#checkout-dialog [data-pay-method="Cash"]');
    const request = await paid;
    const answer = await (await request.response()).json();
    if (JSON.parse(request.postData()).amount !== 150.5) fail("150,50 was sent as " + JSON.parse(request.postData()).amount);
    if (answer.closed !== false || answer.remaining_cents !== rounded(Number(before.remaining)) - 15050)
      fail("the drawer did not get exactly 150.50: " + JSON.stringify(answer) + " on " + before.remaining);
    await page.close();
  }

  // ---- The cash register: movement and tab settlement take a decimal comma -------------------
  {
    const page = await context.newPage();
    page.on("dialog", (d) => d.accept());
    await page.goto(base + "/cash-register");
    if (await page.$("form[action='/cash-register/open']")) {
      await page.fill("input[name=opening_cash]", "250,00");
      await Promise.all([page.waitForURL(base + "/cash-register"), page.click("form[action='/cash-register/open'] button[type=submit]")]);
      if (!(await page.textContent(".cr-figures")).includes("250.00")) fail("an opening cash of 250,00 is not 250.00");
      cleanups.push(async () => {
        const reg = await (await context.request.get(base + "/cash-register")).text();
        const expected = (reg.match(/id="closing_cash"[^>]*data-expected="([\d.]+)"/) || [])[1] || "0";
        await form(context, "/cash-register/close", { closing_cash: expected });
      });
    }
    const movement = "form[action='/cash-register/movement']";
    let sent = 0;
    page.on("request", (r) => { if (r.method() === "POST" && r.url().endsWith("/cash-register/movement")) sent++; });
    await page.fill(`${movement} input[name=amount]`, "12,5,0");
    await page.click(`${movement} button[value=in]`);
    await page.waitForTimeout(300);
    if (sent) fail("a bad cash movement amount was posted");
    if (await page.$eval(`${movement} input[name=amount]`, (i) => i.validity.valid)) fail("a bad cash movement amount is not named");
    await page.fill(`${movement} input[name=amount]`, "17,35");
    await page.fill(`${movement} input[name=reason]`, "Virgüllü bozuk para");
    await Promise.all([page.waitForURL(base + "/cash-register"), page.click(`${movement} button[value=in]`)]);
    const row = await page.$$eval(".cr-table-wrap tr", (rs) => rs.map((r) => r.textContent).find((t) => t.includes("Virgüllü bozuk para")) || "");
    if (!row.includes("17.35")) fail("a movement of 17,35 shows as: " + row.replace(/\s+/g, " "));

    // A settlement above the balance says it takes only the balance.
    await add(tables["Kasa C"], 1);
    await postJson(context, "/api/tabs/customers", { name: "Virgül Deneme", phone: "05550001122" });
    await postJson(context, `/api/orders/${tables["Kasa C"]}/pay`, {
      payment_method: "Açık Hesap", amount: null, item_payments: null, customer_name: "Virgül Deneme", customer_phone: "05550001122",
    });
    await page.goto(base + "/cash-register?tab=tabs");
    const settle = (await page.$$("tr")).length && await page.evaluateHandle(() =>
      [...document.querySelectorAll("tr")].find((r) => r.textContent.includes("Virgül Deneme") && r.querySelector("form[action$='/settle']")));
    const balance = await settle.evaluate((r) => r.querySelector("input[name=amount]").value);
    const said = [];
    page.removeAllListeners("dialog");
    page.on("dialog", (d) => { said.push(d.message()); d.accept(); });
    await settle.evaluate((r) => { r.querySelector("input[name=amount]").value = "999,99"; });
    await Promise.all([page.waitForURL(/tab=tabs/), settle.evaluate((r) => r.querySelector("button[type=submit]").click())]);
    if (!said.length || !said[0].includes(balance)) fail("a settlement above the balance says nothing of it: " + JSON.stringify(said));
    await page.close();
  }

  // ---- Two terminals on one table ------------------------------------------------------------
  {
    const table = tables["Kasa B"];
    await add(table, 2);
    const waiter = await signedIn(browser, TILL);
    const page = await context.newPage();
    // The cashier's terminal has lost its live events (a Wi-Fi drop): only the dialog's own
    // fresh load and the server's check stand between it and the stale amount.
    await page.route("**/api/events", (route) => route.abort());
    await page.goto(`${base}/terminal?table=${table}`);
    const shown = await page.getAttribute("#cart-panel [data-open-checkout]", "data-total");
    await postJson(waiter, `/api/orders/${table}/items`, { menu_item_id: item, delta: 1, option_ids: [], item_note: null, server_name: "Garson" });
    const now = await cartMoney(context, table);
    await page.click("#cart-panel [data-open-checkout]");
    await page.waitForFunction(() => document.getElementById("checkout-dialog").open);
    const offered = await page.textContent("#checkout-total-label");
    if (offered !== now.remaining) fail(`after another terminal added a line the checkout offers ${offered} (the cart showed ${shown}, the order is ${now.remaining})`);

    // Changed again while the dialog is open: the payment is refused, the dialog shows the new amount.
    await postJson(waiter, `/api/orders/${table}/items`, { menu_item_id: item, delta: 1, option_ids: [], item_note: null, server_name: "Garson" });
    const later = await cartMoney(context, table);
    await page.fill("#cash-received-input", "1000");
    const refused = page.waitForResponse((r) => r.url().endsWith(`/api/orders/${table}/pay`));
    await page.click('#checkout-dialog [data-pay-method="Cash"]');
    if ((await refused).status() !== 409) fail("a payment of an order changed since the checkout opened answered " + (await refused).status());
    await page.waitForFunction((v) => document.getElementById("checkout-total-label").textContent === v, later.remaining, { timeout: 5000 })
      .catch(() => fail("after a refused stale payment the checkout does not offer " + later.remaining));
    if (!(await page.textContent("#checkout-error")).startsWith("Sipariş")) fail("the refusal is not told: " + (await page.textContent("#checkout-error")));
    const change = await page.textContent("#cash-change-label");
    const due = Number(later.remaining);
    if (change !== (1000 - due).toFixed(2)) fail(`the change shown is ${change}, the true change ${(1000 - due).toFixed(2)}`);
    const paid = page.waitForResponse((r) => r.url().endsWith(`/api/orders/${table}/pay`));
    await page.click('#checkout-dialog [data-pay-method="Cash"]');
    const answer = await (await paid).json();
    if (answer.closed !== true) fail("the fresh amount did not close the order: " + JSON.stringify(answer));

    // A details dialog opened after the waiter named the guest keeps that name when saved.
    await add(table, 1);
    await page.reload();
    await postJson(waiter, `/api/orders/${table}/meta`, { guest_name: "Selin Hanım" });
    await page.click("#cart-panel [data-open-meta]");
    await page.waitForFunction(() => document.getElementById("meta-dialog").open);
    await page.fill("#meta-note-input", "Acısız");
    await page.click('#meta-dialog-form button[type=submit]');
    await page.waitForFunction(() => !document.getElementById("meta-dialog").open);
    await page.waitForTimeout(300);
    const cart = await (await context.request.get(`${base}/partials/cart/${table}`)).text();
    if (!cart.includes('data-guest="Selin Hanım"')) fail("the details dialog wiped the guest name another terminal set");
    await waiter.close();
    await page.close();
  }

  // ---- The pay button on screen beside a 60-item menu ---------------------------------------
  for (const viewport of [TILL, TABLET]) {
    const table = tables["Kasa C"];
    await add(table, 3);
    const ctx = await browser.newContext({ viewport, storageState: await context.storageState() });
    const page = await ctx.newPage();
    await page.goto(`${base}/terminal?table=${table}`);
    for (const scroll of [0, 100000]) {
      await page.evaluate((y) => window.scrollTo(0, y), scroll);
      await page.waitForTimeout(100);
      const boxes = await page.evaluate(() => {
        const r = (sel) => { const e = document.querySelector(sel); const b = e && e.getBoundingClientRect(); return b ? [b.top, b.bottom] : null; };
        return { pay: r("#cart-panel [data-open-checkout]"), title: r("#cart-panel .panel-title"), total: r("#cart-panel .summary-total") };
      });
      for (const [what, box] of Object.entries(boxes)) {
        if (!box || box[0] < 0 || box[1] > viewport.height)
          fail(`${viewport.width}×${viewport.height}, scrolled ${scroll ? "to the end" : "to the top"}: the cart's ${what} is at ${JSON.stringify(box)}`);
      }
    }
    await ctx.close();
  }

  // ---- The order history in the dark theme --------------------------------------------------
  for (const viewport of [TILL, PHONE]) {
    const ctx = await browser.newContext({ viewport, storageState: await context.storageState() });
    await ctx.addInitScript(() => { localStorage.setItem("korvel_global_ui_prefs", JSON.stringify({ theme: "dark" })); });
    const page = await ctx.newPage();
    await page.goto(base + "/terminal");
    await page.click("#open-history-btn");
    await page.waitForSelector("#history-tbody .history-refund");
    await page.evaluate(axeSource);
    const found = await page.evaluate(() => window.axe.run(document.getElementById("history-dialog"), {
      runOnly: { type: "rule", values: ["color-contrast", "button-name", "scrollable-region-focusable", "label"] }, resultTypes: ["violations"] }));
    for (const v of found.violations) for (const n of v.nodes) fail(`history dialog at ${viewport.width}: ${v.id} ${n.target.join(" ")}`);
    const layout = await page.evaluate(() => {
      const row = [...document.querySelectorAll("#history-tbody tr")].find((r) => r.querySelector(".history-refund"));
      const print = row.querySelector(".history-print").getBoundingClientRect();
      const refund = row.querySelector(".history-refund");
      const dialog = document.getElementById("history-dialog").getBoundingClientRect();
      const scroller = document.querySelector("#history-dialog .history-scroll");
      return { printH: print.height, refundH: refund.getBoundingClientRect().height, gap: refund.getBoundingClientRect().left - print.right,
        danger: refund.classList.contains("btn-danger"), dialogRight: dialog.right, width: innerWidth,
        scrolls: !!scroller && scroller.scrollWidth > scroller.clientWidth, fits: !!scroller && scroller.scrollWidth <= scroller.clientWidth + 1,
        texts: [row.querySelector(".history-print").textContent, refund.textContent] };
    });
    if (layout.printH < 40 || layout.refundH < 40) fail(`history buttons at ${viewport.width} are ${layout.printH} and ${layout.refundH} px high`);
    if (layout.gap < 8) fail(`history print and refund are ${layout.gap} px apart`);
    if (!layout.danger) fail("the refund button is not a danger button");
    if (layout.texts.join("/") !== "Yazdır/İade") fail("history buttons read " + layout.texts.join("/"));
    if (layout.dialogRight > layout.width + 1 || !(layout.scrolls || layout.fits)) fail(`the history dialog at ${viewport.width} reaches ${layout.dialogRight}`);
    await ctx.close();
  }

  // ---- Smaller things on a phone --------------------------------------------------------------
  {
    const ctx = await browser.newContext({ viewport: PHONE, storageState: await context.storageState() });
    const page = await ctx.newPage();
    await page.goto(base + "/terminal");
    if (await page.isVisible("#mobile-cart-bar")) fail("the phone's cart bar shows on the floor view");
    // A long unbroken table name keeps the cart title and the pickup card within the phone.
    await add(tables[LONG_TABLE], 1);
    await postJson(context, `/api/orders/${tables[LONG_TABLE]}/send-kitchen`, {});
    await page.goto(`${base}/terminal?table=${tables[LONG_TABLE]}`);
    await page.click("#mobile-cart-toggle");
    const title = await page.$eval("#cart-panel .panel-title", (h) => h.getBoundingClientRect().right);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    if (title > PHONE.width || wide > PHONE.width) fail(`a long table name: the cart title reaches ${title}, the page is ${wide} px wide`);
    // Named by a label, not only by a placeholder that is gone once something is typed.
    const unnamed = await page.evaluate(() => ["menu-search-input", "meta-customer-search", "meta-guest-input"].filter((id) => {
      const input = document.getElementById(id);
      return !input || !(input.labels.length || input.getAttribute("aria-label") || input.getAttribute("aria-labelledby"));
    }));
    if (unnamed.length) fail("inputs without a label: " + unnamed.join(", "));
    await page.goto(base + "/pickup");
    const card = await page.evaluate(() => Math.max(...[...document.querySelectorAll(".pickup-card")].map((c) => c.getBoundingClientRect().right)));
    if (card > PHONE.width) fail(`a pickup card reaches ${card} px on a ${PHONE.width} px phone`);
    await page.goto(base + "/cash-register");
    // Every box that scrolls sideways on the phone can be reached from the keyboard and says what it holds.
    const boxes = await page.evaluate(() => [...document.querySelectorAll("main *")]
      .filter((e) => e.scrollWidth > e.clientWidth + 1 && /auto|scroll/.test(getComputedStyle(e).overflowX))
      .map((e) => ({ what: e.tagName + "." + e.className, ok: e.tabIndex === 0 && e.getAttribute("role") === "region" && !!e.getAttribute("aria-label") })));
    if (!boxes.length) fail("no table of the cash register scrolls at 390 px (nothing checked)");
    for (const b of boxes) if (!b.ok) fail("a scrolling box of the cash register is no labelled focusable region: " + b.what);
    await ctx.close();
  }

  // ---- Two taps on the guest page's Place Order ---------------------------------------------
  {
    const guest = await browser.newContext({ viewport: PHONE });
    const page = await guest.newPage();
    let posts = 0;
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route("**/api/public/order", async (route) => {
      posts++;
      await held;
      await route.continue();
    });
    await page.goto(base + "/order");
    await page.click(`.po-add[data-id="${item}"]`);
    await page.click("#po-bar");
    await page.fill("#po-name", "Çift Dokunuş");
    await page.fill("#po-phone", "05550009988");
    await page.fill("#po-address", "Moda Cad. 1");
    await page.click("#po-place");
    await page.click("#po-place", { force: true, timeout: 1000 }).catch(() => {});
    await page.evaluate(() => document.getElementById("po-place").click());
    await page.waitForTimeout(300);
    release();
    await page.waitForFunction(() => !document.getElementById("po-toast").hidden);
    await page.waitForTimeout(500);
    if (posts !== 1) fail(`two taps on Place Order sent ${posts} orders`);
    const toast = await page.textContent("#po-toast");
    if (!/^Order #\d+ sent to Kitchen!$/.test(toast)) fail("the guest sees " + toast);
    const id = (toast.match(/#(\d+)/) || [])[1];
    if (id) cleanups.push(() => postJson(context, `/api/online/${id}/status`, { status: "cancelled" }));
    await guest.close();
  }
} catch (e) {
  fail(e.stack || String(e));
} finally {
  await finish(browser, cleanups);
}
