// The terminal and reports pages as the server draws them, in Turkish, on a phone and on a till
// screen: slow answers never charge another table, no English is left in the dialogs, and the
// page fits a 360 px phone. Talks to the running korvel-pos (KORVEL_URL, set by tests/browser/run).
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./lib/harness.mjs";
import { signedInContext } from "./lib/check.mjs";

const base = process.env.KORVEL_URL;

const VIEWPORTS = [
  { name: "phone", width: 390, height: 844 },
  { name: "till", width: 1366, height: 768 },
];
const phone = (vp) => vp.width <= 680;

let browser;

async function signedIn(viewport) {
  // Signed in once for the file (lib/check.mjs): the other files sign in from 127.0.0.1 too.
  return signedInContext(browser, viewport);
}

// The floor's tables by name, from the table grid fragment.
async function floor(context) {
  const html = await (await context.request.get(base + "/partials/tables?selected=0")).text();
  const ids = {};
  for (const m of html.matchAll(/data-table-id="(\d+)"[^>]*>[\s\S]*?class="table-name">([^<]+)</g)) ids[m[2].trim()] = Number(m[1]);
  return ids;
}

async function post(context, path, data) {
  const res = await context.request.post(base + path, { data });
  assert.ok(res.ok(), path + " answered " + res.status());
  return res;
}

// Pays off whatever is open on the table and puts `count` of the menu item on it.
async function prepare(context, tableId, itemId, count) {
  await context.request.post(`${base}/api/orders/${tableId}/pay`, { data: { payment_method: "Cash", amount: null, item_payments: null } });
  for (let i = 0; i < count; i++) {
    await post(context, `/api/orders/${tableId}/items`, { menu_item_id: itemId, delta: 1, option_ids: [], item_note: null, server_name: "Test" });
  }
}

async function openFloor(page) {
  await page.goto(base + "/terminal");
  await page.click('[data-zone-filter="Hotel"]');
}

describe("terminal page on the server", { skip: !base && "KORVEL_URL not set" }, () => {
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  for (const vp of VIEWPORTS) {
    it(`${vp.name}: a late cart of one table never lets another table be charged`, async () => {
      const context = await signedIn(vp);
      const ids = await floor(context);
      const slow = ids["Room 101"], fast = ids["Room 102"];
      assert.ok(slow && fast, "the seeded hotel rooms");
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await openFloor(page);
      const items = await page.$$eval('.menu-btn[data-has-options="false"]:not([disabled])', (bs) => bs.map((b) => Number(b.dataset.itemId)));
      await prepare(context, slow, items[0], 3);
      await prepare(context, fast, items[1], 1);

      // Room 101's cart is held back; the waiter taps it, goes back and opens Room 102.
      let release;
      const held = new Promise((r) => { release = r; });
      await page.route(`${base}/partials/cart/${slow}`, async (route) => { await held; await route.continue(); });
      await openFloor(page);
      await page.click(`.table-card[data-table-id="${slow}"]`);
      await page.click("#back-to-tables-btn");
      await page.click(`.table-card[data-table-id="${fast}"]`);
      await page.waitForFunction((id) => document.body.dataset.activeTableId === String(id), fast);
      release();
      await page.waitForTimeout(300);
      const shown = () => page.evaluate(() => document.querySelector("#cart-panel .panel-title").textContent.trim());
      assert.equal(await shown(), "Room 102");

      // While a held cart is on its way the shown one cannot be paid.
      const again = new Promise((r) => { release = r; });
      await page.unroute(`${base}/partials/cart/${slow}`);
      await page.route(`${base}/partials/cart/${slow}`, async (route) => { await again; await route.continue(); });
      await page.click("#back-to-tables-btn");
      await page.click(`.table-card[data-table-id="${slow}"]`);
      if (phone(vp)) await page.evaluate(() => document.body.classList.add("mobile-cart-open"));
      await page.click("#cart-panel [data-open-checkout]", { force: true, timeout: 2000 }).catch(() => {});
      assert.equal(await page.evaluate(() => document.getElementById("checkout-dialog").open), false);
      if (phone(vp)) await page.evaluate(() => document.body.classList.remove("mobile-cart-open"));
      await page.click("#back-to-tables-btn");
      await page.click(`.table-card[data-table-id="${fast}"]`);
      await page.waitForFunction((id) => document.body.dataset.activeTableId === String(id) && !document.body.classList.contains("cart-switching"), fast);
      release();
      await page.waitForTimeout(300);
      assert.equal(await shown(), "Room 102");

      // Paying now pays Room 102 its own total, and Room 101 stays open.
      if (phone(vp)) await page.click("#mobile-cart-toggle");
      const due = await page.getAttribute("#cart-panel [data-open-checkout]", "data-total");
      await page.click("#cart-panel [data-open-checkout]");
      const paid = page.waitForRequest((r) => r.method() === "POST" && r.url().endsWith("/pay"));
      await page.click('#checkout-dialog [data-pay-method="Cash"]');
      const request = await paid;
      assert.equal(request.url(), `${base}/api/orders/${fast}/pay`);
      assert.equal(JSON.parse(request.postData()).amount, Number(due));
      const answer = await (await request.response()).json();
      assert.equal(answer.closed, true);
      const slowCart = await (await context.request.get(`${base}/partials/cart/${slow}`)).text();
      assert.match(slowCart, /data-open-checkout /);
      assert.doesNotMatch(slowCart, /data-open-checkout [^>]*data-total="0\.00"/);
      await prepare(context, slow, items[0], 0);
      assert.deepEqual(errors, []);
      await context.close();
    });

    it(`${vp.name}: the Turkish terminal leaves no English label in its dialogs`, async () => {
      const context = await signedIn(vp);
      const page = await context.newPage();
      await page.goto(base + "/terminal");
      const left = await page.evaluate(async () => {
        // The page as the server wrote it (English) beside the page as shown: a text that is
        // still the English one has not been translated.
        const source = new DOMParser().parseFromString(await (await fetch(location.href)).text(), "text/html");
        const exact = window.KORVEL_LOCALES.tr.exact;
        // Turkish texts of the templates that happen to have no Turkish letter.
        const turkishInTemplate = new Set(["Kaydet", "Telefon", "Ad Soyad", "Daha Sonra"]);
        const english = (text) => /[A-Za-z]{2}/.test(text) && !/[çğıöşüÇĞİÖŞÜ]/.test(text) &&
          !Object.prototype.hasOwnProperty.call(exact, text) && !turkishInTemplate.has(text);
        const found = [];
        const texts = (root) => {
          const out = [];
          // Payment method names are the venue's own words.
          const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
            acceptNode: (n) => (n.parentElement.closest("[data-pay-method]") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
          });
          for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.nodeValue.trim()) out.push(n.nodeValue.trim());
          root.querySelectorAll("[placeholder], [title], [aria-label]").forEach((el) => {
            for (const a of ["placeholder", "title", "aria-label"]) if (el.hasAttribute(a)) out.push(el.getAttribute(a).trim());
          });
          return out;
        };
        const ids = Array.from(document.querySelectorAll("dialog[id]"), (d) => d.id).concat("inline-options-panel");
        for (const id of ids) {
          const was = texts(source.getElementById(id));
          const now = texts(document.getElementById(id));
          was.forEach((text, i) => { if (now[i] === text && english(text)) found.push(id + ": " + text); });
        }
        return found;
      });
      assert.deepEqual(left, []);
      const pin = await page.getAttribute("#pin-input", "placeholder");
      assert.equal(pin, "PIN Girin");
      assert.equal(await page.getAttribute("#cash-received-input", "placeholder"), "Verilen nakit...");
      assert.equal(await page.textContent("#checkout-dialog .cash-change-caption"), "Para üstü:");
      await context.close();
    });
  }

  for (const width of [360, 390, 1366]) {
    it(`${width} px: the page fits the screen and the mobile cart bar is on it`, async () => {
      const context = await signedIn({ width, height: width > 680 ? 768 : 800 });
      const page = await context.newPage();
      await page.goto(base + "/terminal");
      // Long staff names from the venue are cut, not allowed to widen the header.
      await page.evaluate(() => {
        const select = document.getElementById("active-server-select");
        select.add(new Option("Ayşe Nur Karaosmanoğlu-Büyükkaymakçı (Reception)", "long"), 0);
        select.value = "long";
      });
      await page.click(".table-card:visible");
      await page.waitForFunction(() => document.querySelector(".pos-shell").dataset.posView === "order");
      const fit = await page.evaluate(() => {
        const select = document.getElementById("active-server-select");
        const bar = document.getElementById("mobile-cart-toggle").getBoundingClientRect();
        const centre = document.elementFromPoint(bar.left + bar.width / 2, bar.top + bar.height / 2);
        return {
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          selectCut: getComputedStyle(select).textOverflow === "ellipsis" && select.getBoundingClientRect().right <= window.innerWidth,
          bar: bar.width > 0 ? { onScreen: bar.bottom <= window.innerHeight && bar.top >= 0, hit: !!centre && !!centre.closest("#mobile-cart-toggle") } : null,
        };
      });
      assert.ok(fit.overflow <= 0, `${fit.overflow} px wider than the screen`);
      assert.equal(fit.selectCut, true);
      if (width <= 680) assert.deepEqual(fit.bar, { onScreen: true, hit: true });
      else assert.equal(fit.bar, null);
      await context.close();
    });

    it(`${width} px: the checkout's item rows keep every word of a name whole`, async () => {
      const context = await signedIn({ width, height: width > 680 ? 768 : 800 });
      const room = (await floor(context))["Room 102"];
      const page = await context.newPage();
      await openFloor(page);
      const items = await page.$$eval('.menu-btn[data-has-options="false"]:not([disabled])', (bs) => bs.map((b) => Number(b.dataset.itemId)));
      await prepare(context, room, items[0], 1);
      for (const item of items.slice(1, 4)) {
        await post(context, `/api/orders/${room}/items`, { menu_item_id: item, delta: 1, option_ids: [], item_note: null, server_name: "Test" });
      }
      await openFloor(page);
      await page.click(`.table-card[data-table-id="${room}"]`);
      await page.waitForFunction(() => document.querySelector("#cart-panel [data-open-checkout-items]"));
      await page.evaluate(() => document.querySelector("#cart-panel [data-open-checkout-items]").click());
      await page.waitForSelector("#checkout-items-box .checkout-item-row");
      const broken = await page.evaluate(() => Array.from(document.querySelectorAll("#checkout-items-box .checkout-item-name"), (name) => {
        const text = name.firstChild;
        const words = [];
        for (const m of text.nodeValue.matchAll(/\S+/g)) {
          const r = document.createRange();
          r.setStart(text, m.index);
          r.setEnd(text, m.index + m[0].length);
          if (r.getClientRects().length > 1) words.push(m[0]);
        }
        return words;
      }).flat());
      assert.deepEqual(broken, []);
      await prepare(context, room, items[0], 0);
      await context.close();
    });
  }
});

describe("reports page on the server", { skip: !base && "KORVEL_URL not set" }, () => {
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  it("keeps its heading Turkish when a panel is chosen", async () => {
    const context = await signedIn({ width: 1366, height: 768 });
    const page = await context.newPage();
    await page.goto(base + "/reports");
    assert.equal(await page.textContent("#rp-title"), "Genel Raporlar");
    // [panel, heading]
    const PANELS = [["orders", "Son Siparişler"], ["shift", "Kasa / Vardiya (Z Raporu)"], ["payments", "Ödeme Raporları"], ["overview", "Genel Raporlar"]];
    for (const [panel, heading] of PANELS) {
      await page.click(`.rp-nav[data-panel="${panel}"]`);
      assert.equal(await page.textContent("#rp-title"), heading);
    }
    await page.click('.rp-nav[data-panel="orders"]');
    await page.reload();
    assert.equal(await page.textContent("#rp-title"), "Son Siparişler");
    await context.close();
  });
});

// A table opened by tapping its card on the Main Hall floor, its cart in view (on a phone the
// cart bar opens it).
async function tapTable(page, vp, id) {
  if (await page.getAttribute(".pos-shell", "data-pos-view") === "order") {
    await page.evaluate(() => document.body.classList.remove("mobile-cart-open"));
    await page.click("#back-to-tables-btn");
  }
  await page.click('[data-zone-filter="Main Hall"]');
  await page.click(`.table-card[data-table-id="${id}"]`);
  await page.waitForFunction((t) => document.body.dataset.activeTableId === String(t) &&
    !document.body.classList.contains("cart-switching"), id);
  if (phone(vp)) await page.click("#mobile-cart-toggle");
}

// A fresh terminal page with one line on the table, whose cart is in view.
async function terminalWithOneLine(context, vp, table) {
  const page = await context.newPage();
  await page.goto(base + "/terminal");
  const items = await page.$$eval('.menu-btn[data-has-options="false"]:not([disabled])', (bs) => bs.map((b) => Number(b.dataset.itemId)));
  await prepare(context, table, items[0], 1);
  await page.reload();
  await tapTable(page, vp, table);
  return { page, items };
}

// The details dialog loads the order afresh before it opens.
async function openMeta(page) {
  await page.click("#cart-panel [data-open-meta]");
  await page.waitForFunction(() => document.getElementById("meta-dialog").open);
}
const metaValues = (page) => page.evaluate(() => ["discount", "tip", "guest", "phone", "address", "note"]
  .map((f) => document.getElementById("meta-" + f + "-input").value));

describe("order details and checkout on the server", { skip: !base && "KORVEL_URL not set" }, () => {
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  for (const vp of VIEWPORTS) {
    it(`${vp.name}: details on one table never travel to the next one`, async () => {
      const context = await signedIn(vp);
      const ids = await floor(context);
      const first = ids["Table 3"], second = ids["Table 4"];
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(base + "/terminal");
      const items = await page.$$eval('.menu-btn[data-has-options="false"]:not([disabled])', (bs) => bs.map((b) => Number(b.dataset.itemId)));
      await prepare(context, first, items[0], 2);
      await prepare(context, second, items[1], 1);
      await page.reload();

      await tapTable(page, vp, first);
      await openMeta(page);
      await page.fill("#meta-discount-input", "12.5");
      await page.fill("#meta-tip-input", "20");
      await page.fill("#meta-guest-input", "Derya Kılıç " + vp.name);
      await page.fill("#meta-phone-input", "+90 555 000 " + vp.width);
      await page.fill("#meta-address-input", "Moda Cad. 5");
      await page.click('#meta-dialog-form button[type="submit"]');
      await page.waitForSelector('#cart-panel [data-open-meta][data-discount="12.5"][data-tip="20.00"]', { state: "attached" });

      // The next table: a waiter who only adds a note.
      await tapTable(page, vp, second);
      await openMeta(page);
      assert.deepEqual(await metaValues(page), ["", "", "", "", "", ""]);
      await page.fill("#meta-note-input", "Doğum günü");
      await page.click('#meta-dialog-form button[type="submit"]');
      await page.waitForSelector('#cart-panel [data-open-meta][data-note="Doğum günü"]', { state: "attached" });
      const cart = await (await context.request.get(`${base}/partials/cart/${second}`)).text();
      assert.match(cart, /data-note="Doğum günü" data-guest="" data-discount="" data-tip="" data-phone="" data-address=""/);
      assert.doesNotMatch(cart, /<span>Discount<\/span>|<span>Tip \/ Service<\/span>/);

      // Back on the first table, its own values are there again.
      await tapTable(page, vp, first);
      await openMeta(page);
      assert.deepEqual(await metaValues(page), ["12.5", "20.00", "Derya Kılıç " + vp.name, "+90 555 000 " + vp.width,
        "Moda Cad. 5", "Adres: Moda Cad. 5"]);
      await page.keyboard.press("Escape");

      await prepare(context, first, items[0], 0);
      await prepare(context, second, items[0], 0);
      assert.deepEqual(errors, []);
      await context.close();
    });

    it(`${vp.name}: a payment refused because another till closed the table closes the checkout and says so`, async () => {
      const context = await signedIn(vp);
      const ids = await floor(context);
      const table = ids["Table 3"];
      // Without live events (a dropped stream): the checkout only learns of the other till's
      // payment from the server's refusal.
      await context.route("**/api/events", (route) => route.abort());
      const { page } = await terminalWithOneLine(context, vp, table);
      await page.click("#cart-panel [data-open-checkout]");
      await page.waitForFunction(() => document.getElementById("checkout-dialog").open);
      await page.fill("#cash-received-input", "1000");
      // Another till takes the money first: this one's payment is refused.
      await post(context, `/api/orders/${table}/pay`, { payment_method: "Card", amount: null, item_payments: null });
      await page.click('#checkout-dialog [data-pay-method="Cash"]');
      await page.waitForFunction(() => !document.getElementById("checkout-dialog").open);
      const shown = await page.evaluate(() => ({
        toast: document.getElementById("pos-toast").textContent,
        toastOnTop: document.getElementById("pos-toast").matches(":popover-open"),
        cartPayable: !document.querySelector("#cart-panel [data-open-checkout]").disabled,
      }));
      assert.deepEqual(shown, { toast: "Bu masa başka bir terminalde kapatıldı.", toastOnTop: true, cartPayable: false });
      await context.close();
    });

    it(`${vp.name}: the details dialog finds guests by Turkish letters in any case`, async () => {
      const context = await signedIn(vp);
      const ids = await floor(context);
      const table = ids["Table 4"];
      await post(context, "/api/tabs/customers", { name: "İsmail Işık", phone: "+90 555 111 22 33" });
      await post(context, "/api/tabs/customers", { name: "Ayşe Şahin", phone: "+90 555 444 55 66" });
      const { page, items } = await terminalWithOneLine(context, vp, table);
      await openMeta(page);
      for (const [typed, name] of [["ismail", "İsmail Işık"], ["ışık", "İsmail Işık"], ["IŞIK", "İsmail Işık"], ["şahin", "Ayşe Şahin"]]) {
        await page.fill("#meta-customer-search", typed);
        await page.waitForFunction((n) => Array.from(document.querySelectorAll(".meta-customer-result"),
          (b) => b.textContent).some((t) => t.startsWith(n + " • ")) && !document.getElementById("meta-customer-results").hidden, name);
      }
      await page.click(".meta-customer-result >> nth=0");
      assert.deepEqual((await metaValues(page)).slice(2, 4), ["Ayşe Şahin", "+90 555 444 55 66"]);
      await page.keyboard.press("Escape");
      await prepare(context, table, items[0], 0);
      await context.close();
    });
  }
});

describe("printer studio on the server", { skip: !base && "KORVEL_URL not set" }, () => {
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  const form = (context, path, data) => context.request.post(base + path, { form: data, maxRedirects: 0 });

  for (const vp of VIEWPORTS) {
    it(`${vp.name}: an Automatic target stays Automatic after a reload; the printer list stays in view`, async () => {
      const context = await signedIn(vp);
      const name = "Kasa " + vp.name;
      const category = "İçecekler " + vp.name;
      assert.equal((await form(context, "/settings/printers/add", { name, role: "Receipt", paper_width: "A4" })).status(), 303);
      assert.equal((await form(context, "/settings/printers", { receipt_printer_name: name, paper_width: "80mm", kitchen_printer_ip: "" })).status(), 303);
      assert.equal((await form(context, "/settings/menu/add", { name: "Ayran " + vp.name, category, price: "30" })).status(), 303);
      const page = await context.newPage();
      await page.goto(base + "/settings?tab=printers");

      // The receipt printer is named with its role in Turkish.
      assert.equal(await page.textContent(`#ps-printer-select option[value="${name}"]`), name + " (Fiş • A4)");
      // A ticket type of its own per screen: no rule stored yet, so the receipt printer shows.
      const type = phone(vp) ? "z_general" : "z_staff";
      await page.click(`[data-ps-type="${type}"]`);
      assert.equal(await page.inputValue("#ps-printer-select"), name);
      const saved = page.waitForResponse((r) => r.url().endsWith("/settings/printers/routing"));
      await page.selectOption("#ps-printer-select", "");
      assert.equal((await saved).status(), 200);
      await page.evaluate(() => localStorage.clear());   // what the server holds decides
      await page.reload();
      await page.click(`[data-ps-type="${type}"]`);
      assert.equal(await page.inputValue("#ps-printer-select"), "");
      assert.equal(await page.textContent("#ps-printer-select option:checked"), "Otomatik (Yazıcı Görevine Göre / Varsayılan)");

      // The category search folds the Turkish i's like the terminal.
      await page.fill("#ps-cat-search", "içecekler " + vp.name.toUpperCase());
      assert.equal(await page.isVisible(`tr[data-ps-cat="${category}"]`), true);
      await page.fill("#ps-cat-search", "İÇECEKLER");
      assert.equal(await page.isVisible(`tr[data-ps-cat="${category}"]`), true);

      // Pausing, testing and deleting come back to the printers view.
      await page.click('[data-ps-type="printers_mgr"]');
      const row = `#ps-printers-view tr:has(td strong:text-is("${name}"))`;
      for (const action of ["toggle", "test", "delete"]) {
        await Promise.all([page.waitForNavigation(), page.click(`${row} form[action$="/${action}#printers"] button`)]);
        assert.equal(await page.isVisible("#ps-printers-view"), true, action);
        assert.equal(await page.isVisible("#ps-config-view"), false, action);
      }
      assert.equal(await page.locator(row).count(), 0);

      // So does the menu tab's search.
      await page.goto(base + "/settings?tab=menu");
      await page.fill("#settings-menu-search", "içecekler " + vp.name.toUpperCase());
      assert.equal(await page.isVisible(`.menu-list-row[data-name="Ayran ${vp.name}"]`), true);
      await form(context, "/settings/printers", { receipt_printer_name: "", paper_width: "80mm", kitchen_printer_ip: "" });
      await form(context, "/settings/menu/category/delete", { category });
      await context.close();
    });
  }
});
