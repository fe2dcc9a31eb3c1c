// The terminal as a waiter works it on a tablet and a phone, against the running korvel-pos
// (KORVEL_URL, set by tests/browser/run): an item with options far down a long menu opens its
// panel where the waiter looks, and the phone's cart keeps its total and buttons on screen.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./lib/harness.mjs";
import { signedInContext } from "./lib/check.mjs";

const base = process.env.KORVEL_URL;

const TABLET = { width: 768, height: 1024 };
const PHONE = { width: 390, height: 844 };

let browser;

const signedIn = (viewport) => signedInContext(browser, viewport);

const form = (context, path, data) => context.request.post(base + path, { form: data, maxRedirects: 0 });

async function post(context, path, data) {
  const res = await context.request.post(base + path, { data });
  assert.ok(res.ok(), path + " answered " + res.status());
  return res;
}

// A table of its own for the test, by id.
async function newTable(context, name) {
  assert.equal((await form(context, "/settings/tables/add", { name, zone: "Qa", seats: "4" })).status(), 303);
  const grid = await (await context.request.get(base + "/partials/tables?selected=0")).text();
  const found = [...grid.matchAll(/data-table-id="(\d+)"[^>]*>[\s\S]*?class="table-name">([^<]+)</g)]
    .find((m) => m[2].trim() === name);
  assert.ok(found, "the new table on the floor");
  return Number(found[1]);
}

// The box of an element as the screen shows it, and whether its middle is the element itself
// (not the sticky header or another layer over it).
const onScreen = (page, selector) => page.evaluate((sel) => {
  const node = document.querySelector(sel);
  const r = node.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 20), r.top + r.height / 2);
  return { top: Math.round(r.top), bottom: Math.round(r.bottom), height: innerHeight,
    visible: r.height > 0 && r.top >= 0 && r.bottom <= innerHeight, hit: !!hit && node.contains(hit) };
}, selector);

describe("terminal on a tablet and a phone", { skip: !base && "KORVEL_URL not set" }, () => {
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  it("an item with options far down the menu opens its panel in view, focused, and Escape closes it", async () => {
    const admin = await signedIn(TABLET);
    const category = "Qa Uzun Menü";
    const table = await newTable(admin, "Qa Uzun " + Date.now());
    try {
      for (let n = 1; n <= 48; n++) {
        assert.equal((await form(admin, "/settings/menu/add", { name: `Qa Izgara ${String(n).padStart(2, "0")}`, category, price: "100" })).status(), 303);
      }
      const page = await admin.newPage();
      await page.goto(base + "/terminal?table=" + table);
      const ids = Object.fromEntries(await page.$$eval(".menu-btn", (bs) => bs.map((b) => [b.dataset.itemName, Number(b.dataset.itemId)])));
      for (const key of ["size", "drinks"]) {
        assert.equal((await form(admin, "/settings/options/quick", { menu_item_id: String(ids["Qa Izgara 48"]), template_key: key })).status(), 303);
      }

      for (const viewport of [TABLET, PHONE]) {
        await page.setViewportSize(viewport);
        await page.goto(base + "/terminal?table=" + table);
        const item = page.locator('.menu-btn[data-item-name="Qa Izgara 48"]');
        assert.equal(await item.getAttribute("data-has-options"), "true");
        await item.scrollIntoViewIfNeeded();
        // The premise: the item is several screens below the panel's place above the grid.
        const far = await page.evaluate(() => document.querySelector(".menu-grid").getBoundingClientRect().top);
        assert.ok(far < -viewport.height, `${viewport.width} px: the panel's place is ${far} px, not far above`);
        await item.click();
        await page.waitForFunction(() => !document.getElementById("inline-options-panel").hidden);

        const title = await onScreen(page, "#options-dialog-title");
        assert.ok(title.visible && title.hit, `${viewport.width} px: the panel's title at ${JSON.stringify(title)}`);
        const focus = await page.evaluate(() => {
          const first = document.querySelector("#options-groups-container input");
          return { first: document.activeElement === first, checked: first.checked, name: first.closest("label").textContent };
        });
        assert.deepEqual(focus, { first: true, checked: true, name: "Orta Boy Menü" });
        assert.ok((await onScreen(page, "#options-groups-container input")).visible);

        // Escape closes it and hands the waiter back to the button, in view.
        await page.keyboard.press("Escape");
        assert.equal(await page.evaluate(() => document.getElementById("inline-options-panel").hidden), true);
        assert.equal(await page.evaluate(() => document.activeElement.dataset.itemName), "Qa Izgara 48");
        assert.ok((await onScreen(page, '.menu-btn[data-item-name="Qa Izgara 48"]')).visible);

        // The whole order with options is taken on this screen: choose, add, and it is in the cart.
        await item.click();
        await page.waitForFunction(() => !document.getElementById("inline-options-panel").hidden);
        await page.locator("#options-groups-container label", { hasText: "Büyük Boy Menü" }).click();
        const added = page.waitForResponse((r) => r.url().endsWith(`/api/orders/${table}/items`));
        await page.locator("#options-dialog-form [type=submit]").click();
        assert.equal((await added).status(), 200);
        const cart = await (await admin.request.get(`${base}/partials/cart/${table}`)).text();
        assert.match(cart, /Qa Izgara 48/);
        assert.match(cart, /Büyük Boy Menü/);
        await post(admin, `/api/orders/${table}/pay`, { payment_method: "Cash", amount: null, item_payments: null });
      }
    } finally {
      await form(admin, "/settings/menu/category/delete", { category });
      await admin.request.post(base + `/settings/tables/${table}/delete`, { maxRedirects: 0 });
      await admin.close();
    }
  });

  it("with 12 lines the cart scrolls inside itself and its total, kitchen and pay buttons stay on screen", async () => {
    const admin = await signedIn(PHONE);
    const category = "Qa Kalabalık Masa";
    const table = await newTable(admin, "Qa Kalabalık " + Date.now());
    try {
      for (let n = 1; n <= 12; n++) {
        assert.equal((await form(admin, "/settings/menu/add", { name: `Qa Meze ${String(n).padStart(2, "0")}`, category, price: "88" })).status(), 303);
      }
      const page = await admin.newPage();
      await page.goto(base + "/terminal?table=" + table);
      const ids = await page.$$eval(".menu-btn", (bs) => bs.filter((b) => b.dataset.itemName.startsWith("Qa Meze")).map((b) => Number(b.dataset.itemId)));
      assert.equal(ids.length, 12);
      for (const id of ids) await post(admin, `/api/orders/${table}/items`, { menu_item_id: id, delta: 1, option_ids: [], item_note: null, server_name: "Qa" });

      for (const viewport of [PHONE, TABLET, { width: 1366, height: 768 }]) {
        await page.setViewportSize(viewport);
        await page.goto(base + "/terminal?table=" + table);
        if (viewport.width <= 680) {
          await page.click("#mobile-cart-toggle");
          assert.equal(await page.textContent("#mobile-cart-label"), "Menüye Dön");
        }
        await page.waitForFunction(() => document.querySelectorAll("#cart-panel [data-edit-item]").length === 12);
        const where = `${viewport.width}×${viewport.height}`;
        for (const selector of ["#cart-panel .summary-total", "#cart-panel [data-send-kitchen]", "#cart-panel [data-open-checkout]"]) {
          if (!(await page.$(selector))) continue; // the kitchen button only where the kitchen display is on
          const box = await onScreen(page, selector);
          assert.ok(box.visible && box.hit, `${where}: ${selector} at ${JSON.stringify(box)}`);
        }
        assert.equal((await page.textContent("#cart-panel [data-open-checkout]")).trim(), "Ödeme Al & Kapat");
        // The lines scroll in their own box, and the last one is reached there.
        const lines = await page.evaluate(() => {
          const box = document.querySelector("#cart-panel .cart-items");
          const scrolls = box.scrollHeight > box.clientHeight;
          box.scrollTop = box.scrollHeight;
          const last = [...box.querySelectorAll("[data-edit-item]")].pop().getBoundingClientRect();
          const outer = box.getBoundingClientRect();
          return { scrolls, lastShown: last.bottom <= outer.bottom + 1 && last.top >= outer.top - 1 };
        });
        assert.deepEqual(lines, { scrolls: true, lastShown: true }, where);
        assert.ok((await onScreen(page, "#cart-panel [data-open-checkout]")).visible, `${where}: the pay button after scrolling the lines`);
      }
    } finally {
      await admin.request.post(`${base}/api/orders/${table}/void`, { data: { void_reason: "Qa" } });
      await form(admin, "/settings/menu/category/delete", { category });
      await admin.request.post(base + `/settings/tables/${table}/delete`, { maxRedirects: 0 });
      await admin.close();
    }
  });

  // Two terminals on one table: the phone's payment is held on its way (route interception)
  // while the tablet acts, then let go.
  async function twoTerminals(name) {
    const phone = await signedIn(PHONE);
    const tablet = await signedIn(TABLET);
    const table = await newTable(phone, name + " " + Date.now());
    const probe = await phone.newPage();
    await probe.goto(base + "/terminal");
    const item = await probe.$eval('.menu-btn[data-has-options="false"]:not([disabled])', (b) => Number(b.dataset.itemId));
    await probe.close();
    for (let i = 0; i < 2; i++) await post(tablet, `/api/orders/${table}/items`, { menu_item_id: item, delta: 1, option_ids: [], item_note: null, server_name: "Qa" });
    const pages = [await phone.newPage(), await tablet.newPage()];
    for (const page of pages) {
      await page.goto(base + "/terminal?table=" + table);
      // Both listen to the order events before anything happens.
      await page.waitForFunction(() => document.querySelectorAll("#cart-panel [data-edit-item]").length > 0);
    }
    const cleanup = async () => {
      await tablet.request.post(`${base}/api/orders/${table}/void`, { data: { void_reason: "Qa" } });
      await tablet.request.post(base + `/settings/tables/${table}/delete`, { maxRedirects: 0 });
      await phone.close();
      await tablet.close();
    };
    return { table, item, phone, tablet, pages, cleanup };
  }

  // Opens the phone's checkout and taps Cash with the payment held back; resolves the function
  // that lets it go (answered by `answer` when given, else by the server).
  async function holdPhonePayment(page, table, answer) {
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route(`${base}/api/orders/${table}/pay`, async (route) => {
      await held;
      if (answer) await route.fulfill(answer); else await route.continue();
    });
    await page.click("#mobile-cart-toggle");
    await page.click("#cart-panel [data-open-checkout]");
    await page.waitForFunction(() => document.getElementById("checkout-dialog").open);
    const sent = page.waitForRequest((r) => r.url().endsWith(`/api/orders/${table}/pay`));
    await page.click('#checkout-dialog [data-pay-method="Cash"]');
    await sent;
    return release;
  }

  const toastSays = (page, text) => page.waitForFunction((t) => document.getElementById("pos-toast").textContent === t, text);

  it("a table paid on another terminal while this one's payment is on its way closes this checkout and says so", async () => {
    const { table, pages: [phonePage, tabletPage], tablet, cleanup } = await twoTerminals("Qa İki Kasa");
    try {
      const release = await holdPhonePayment(phonePage, table);
      // The tablet takes the whole bill; its event reaches the phone while the phone waits.
      await tabletPage.click("#cart-panel [data-open-checkout]");
      await tabletPage.waitForFunction(() => document.getElementById("checkout-dialog").open);
      const paid = tabletPage.waitForResponse((r) => r.url().endsWith(`/api/orders/${table}/pay`));
      await tabletPage.click('#checkout-dialog [data-pay-method="Cash"]');
      assert.equal((await (await paid).json()).closed, true);
      await phonePage.waitForFunction(() => !document.querySelector("#cart-panel [data-open-void]"));
      assert.equal(await phonePage.evaluate(() => document.getElementById("checkout-dialog").open), true, "held while its own payment is out");

      const refused = phonePage.waitForResponse((r) => r.url().endsWith(`/api/orders/${table}/pay`));
      release();
      assert.equal((await refused).ok(), false);
      await toastSays(phonePage, "Bu masa başka bir terminalde kapatıldı.");
      await phonePage.waitForFunction(() => !document.getElementById("checkout-dialog").open);

      // Only the tablet's payment was taken.
      const payments = (await (await tablet.request.get(base + "/api/payments/recent")).json())
        .filter((p) => p.table_name.startsWith("Qa İki Kasa"));
      assert.equal(payments.length, 1);
    } finally {
      await cleanup();
    }
  });

  it("a payment refused for another reason while the order grew elsewhere offers the new amount, in English on an English page", async () => {
    const { table, item, pages: [phonePage], tablet, cleanup } = await twoTerminals("Qa Büyüyen");
    try {
      await phonePage.evaluate(() => document.body.setAttribute("data-lang", "en"));
      const before = Number(await phonePage.getAttribute("#cart-panel [data-open-checkout]", "data-total"));
      const release = await holdPhonePayment(phonePage, table, { status: 503, contentType: "text/plain", body: "busy" });
      await post(tablet, `/api/orders/${table}/items`, { menu_item_id: item, delta: 1, option_ids: [], item_note: null, server_name: "Qa" });
      await phonePage.waitForFunction((t) => Number(document.querySelector("#cart-panel [data-open-checkout]").dataset.total) > t, before);
      release();
      await phonePage.waitForFunction((t) => Number(document.getElementById("checkout-pay-amount").value) > t, before);
      const shown = await phonePage.evaluate(() => ({
        open: document.getElementById("checkout-dialog").open,
        due: document.getElementById("checkout-total-label").textContent,
        amount: document.getElementById("checkout-pay-amount").value,
        note: document.getElementById("checkout-error").textContent,
        cart: document.querySelector("#cart-panel [data-open-checkout]").dataset.total,
      }));
      assert.equal(shown.open, true);
      assert.equal(shown.due, shown.cart);
      assert.equal(shown.amount, shown.cart);
      assert.match(shown.note, /changed on another terminal/);
      // Nothing was taken by the refused payment.
      const payments = (await (await tablet.request.get(base + "/api/payments/recent")).json())
        .filter((p) => p.table_name.startsWith("Qa Büyüyen"));
      assert.equal(payments.length, 0);
    } finally {
      await cleanup();
    }
  });
});
