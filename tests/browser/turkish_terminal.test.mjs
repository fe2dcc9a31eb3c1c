// A Turkish till at 1366×768 against the running korvel-pos (KORVEL_URL, set by tests/browser/run):
// categories typed in two cases make one tab, numbered dishes sort by their numbers, an order
// paid two ways names both in Turkish in the reports, and a second staff member of a name
// already on the team is refused, so the PIN switch picks the one there.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./lib/harness.mjs";
import { signedInContext } from "./lib/check.mjs";

const base = process.env.KORVEL_URL;
const TILL = { width: 1366, height: 768 };

let browser;

// Signed in once for the file (lib/check.mjs): the other files sign in from 127.0.0.1 too.
const signedIn = () => signedInContext(browser, TILL);

const form = (context, path, data) => context.request.post(base + path, { form: data, maxRedirects: 0 });

describe("Turkish till on the server", { skip: !base && "KORVEL_URL not set" }, () => {
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  it("one tab for a category typed in two cases; numbered dishes in number order", async () => {
    const context = await signedIn();
    const upper = "İçecekler Qa", lower = "içecekler qa", daily = "Günlük Qa";
    const add = (name, category) => form(context, "/settings/menu/add", { name, category, price: "40" });
    try {
      assert.equal((await add("Ayran Qa", upper)).status(), 303);
      assert.equal((await add("Kola Qa", lower)).status(), 303);
      for (const n of [10, 2, 11, 1]) assert.equal((await add("Günün Yemeği Qa " + n, daily)).status(), 303);

      // A table's order view, where the menu shows.
      const grid = await (await context.request.get(base + "/partials/tables?selected=0")).text();
      const table = grid.match(/data-table-id="(\d+)"/)[1];
      const page = await context.newPage();
      await page.goto(base + "/terminal?table=" + table);
      const tabs = await page.$$eval("[data-cat-filter]", (bs) => bs.map((b) => b.getAttribute("data-cat-filter")));
      assert.deepEqual(tabs.filter((t) => t === upper || t === lower), [upper]);

      // The tab finds the items of both spellings.
      await page.click(`[data-cat-filter="${upper}"]`);
      const shown = await page.$$eval(".menu-btn", (bs) => bs.filter((b) => b.offsetParent !== null).map((b) => b.dataset.itemName));
      assert.deepEqual(shown.sort(), ["Ayran Qa", "Kola Qa"]);

      const dishes = await page.$$eval(".menu-btn", (bs) => bs.map((b) => b.dataset.itemName).filter((n) => n.startsWith("Günün Yemeği Qa")));
      assert.deepEqual(dishes, [1, 2, 10, 11].map((n) => "Günün Yemeği Qa " + n));
    } finally {
      for (const category of [upper, lower, daily]) await form(context, "/settings/menu/category/delete", { category });
      await context.close();
    }
  });

  it("an order paid by card and in cash reads \"Kart + Nakit\" in the reports' last orders", async () => {
    const context = await signedIn();
    const name = "Qa Kasa " + Date.now();
    assert.equal((await form(context, "/settings/tables/add", { name, zone: "Qa", seats: "2" })).status(), 303);
    const grid = await (await context.request.get(base + "/partials/tables?selected=0")).text();
    const id = Number([...grid.matchAll(/data-table-id="(\d+)"[^>]*>[\s\S]*?class="table-name">([^<]+)</g)]
      .find((m) => m[2].trim() === name)[1]);
    const page = await context.newPage();
    await page.goto(base + "/terminal");
    const item = await page.$eval('.menu-btn[data-has-options="false"]:not([disabled])', (b) => Number(b.dataset.itemId));
    const post = async (path, data) => assert.ok((await context.request.post(base + path, { data })).ok(), path);
    await post(`/api/orders/${id}/items`, { menu_item_id: item, delta: 2, option_ids: [], item_note: null, server_name: "Qa" });
    await post(`/api/orders/${id}/pay`, { payment_method: "Card", amount: 0.5, item_payments: null });
    await post(`/api/orders/${id}/pay`, { payment_method: "Cash", amount: null, item_payments: null });
    const order = Number(JSON.parse(await (await context.request.get(base + "/api/payments/recent")).text())
      .find((p) => p.table_name === name).order_id);
    await page.goto(base + "/reports?range=today");
    const row = page.locator(`tr:has(td:text-is("#${order}"))`);
    assert.equal((await row.locator(".badge").textContent()).trim(), "Kart + Nakit");
    await context.request.post(base + `/settings/tables/${id}/delete`, { maxRedirects: 0 });
    await context.close();
  });

  it("a second active member of a name is refused, and the PIN switch picks the member on the team", async () => {
    const admin = await signedIn();
    const till = await signedIn();
    const settings = await admin.newPage();
    const staffIds = async () => {
      await settings.goto(base + "/settings?tab=staff");
      return settings.$$eval("tr[data-staff-row]", (rows) => rows
        .filter((r) => r.querySelector("td strong").textContent.trim().toLocaleLowerCase("tr") === "ayşe qa")
        .map((r) => r.getAttribute("data-staff-row")));
    };
    try {
      assert.equal((await form(admin, "/settings/staff/add", { name: "Ayşe Qa", role: "Cashier", pin: "4812" })).status(), 303);
      // Another case of the same name, the Turkish way, is the same name.
      const refused = await form(admin, "/settings/staff/add", { name: "  AYŞE QA ", role: "Waiter", pin: "9090" });
      assert.equal(refused.status(), 303);
      const location = refused.headers()["location"];
      assert.match(location, /^\/settings\?tab=staff&err=/);
      await settings.goto(base + location);
      assert.match(await settings.textContent("#settings-staff [role=alert]"), /Bu adla aktif bir personel zaten var/);
      assert.equal((await staffIds()).length, 1);

      // The cashier's own PIN switches to the cashier, and the header shows that role.
      const page = await till.newPage();
      await page.goto(base + "/terminal");
      await page.selectOption("#active-server-select", "Ayşe Qa");
      await page.waitForFunction(() => document.getElementById("pin-dialog").open);
      assert.equal(await page.textContent("#pin-staff-label"), "Ayşe Qa (Kasiyer)");
      await page.fill("#pin-input", "4812");
      await Promise.all([page.waitForNavigation(), page.press("#pin-input", "Enter")]);
      assert.equal(await page.inputValue("#active-server-select"), "Ayşe Qa");
      assert.equal(await page.getAttribute("#active-server-select option:checked", "data-role"), "Cashier");
    } finally {
      for (const id of await staffIds()) await form(admin, `/settings/staff/${id}/delete`, {});
      await admin.close();
      await till.close();
    }
  });
});
