// A menu bigger than the terminal's first screen, on the running korvel-pos (KORVEL_URL, set by
// tests/browser/run): the buttons the page script draws from the menu data are the server's
// own, its search folds the Turkish i's and drops invisible characters, more buttons come as the
// list scrolls, a drawn item adds with its options, and a button drawn while another table's
// cart is on its way stays shut. A check of its own rather than a test file: the test files run
// side by side, and for these few seconds the demo venue's menu is a big one.
import assert from "node:assert/strict";
import { base, email, password, fail, finish, launchBrowser } from "./lib/check.mjs";

const FILLER = "Zz Qa Dolgu", LAST = "Zz Qa Son";  // sorted after every demo category
const SPECIAL = 'Qa Işıklı İncir "Özel" <b>&';

async function signedIn(browser) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const res = await context.request.post(base + "/login", { form: { email, password }, maxRedirects: 0 });
  assert.equal(res.status(), 303);
  return context;
}

async function form(context, path, data) {
  const res = await context.request.post(base + path, { form: data, maxRedirects: 0 });
  assert.ok(res.status() < 400, path + " answered " + res.status());
}

// The menu items of the page's data by name (the items after the first screen).
async function dataIds(context, table) {
  const html = await (await context.request.get(`${base}/terminal?table=${table}`)).text();
  const m = html.match(/<script type="application\/json" id="menu-data">([\s\S]*?)<\/script>/);
  assert.ok(m, "a big menu sends its data");
  return Object.fromEntries(JSON.parse(m[1]).items.map((row) => [row[1], row[0]]));
}

// The buttons of a category as the browser holds them.
const buttonsOf = (page, category) => page.$$eval(".menu-grid .menu-btn", (bs, category) => bs
  .filter((b) => b.dataset.category === category && b.style.display !== "none")
  .map((b) => ({
    attrs: Object.fromEntries(Array.from(b.attributes).filter((a) => a.name !== "data-options").map((a) => [a.name, a.value])),
    options: JSON.parse(b.getAttribute("data-options")),
    html: b.innerHTML,
  })), category);

const browser = await launchBrowser();
const context = await signedIn(browser);
const cleanups = [() => context.close()];
let table, ids;

async function prepare() {
  const grid = await (await context.request.get(base + "/partials/tables?selected=0")).text();
  table = Number(grid.match(/data-table-id="(\d+)"/)[1]);
  cleanups.push(() => context.request.post(`${base}/api/orders/${table}/pay`, { data: { payment_method: "Cash", amount: null, item_payments: null } }));
  cleanups.push(async () => {
    for (const category of [FILLER, LAST]) await context.request.post(base + "/settings/menu/category/delete", { form: { category } });
  });
  for (let i = 0; i < 250; i += 25) {
    await Promise.all(Array.from({ length: 25 }, (_, k) =>
      form(context, "/settings/menu/add", { name: `Qa Dolgu ${String(i + k).padStart(3, "0")}`, category: FILLER, price: "10" })));
  }
  for (const name of [SPECIAL, "Qa Azalan", "Qa Kapalı", "Qa Sade"]) {
    await form(context, "/settings/menu/add", { name, category: LAST, price: "12.50" });
  }
  ids = await dataIds(context, table);
  await form(context, "/settings/options/quick", { menu_item_id: String(ids[SPECIAL]), template_key: "size" });
  await form(context, `/settings/menu/${ids["Qa Azalan"]}/stock`, { stock_qty: "3" });
  await form(context, `/settings/menu/${ids["Qa Kapalı"]}/toggle`, {});
}

// Searches every item with Turkish folding, draws more as it scrolls, and adds a drawn item with its options.
async function searchAndAdd() {
  const page = await context.newPage();
  await page.goto(`${base}/terminal?table=${table}`);
  const drawn = () => page.$$eval(".menu-grid .menu-btn", (bs) => bs.length);
  const first = await drawn();
  assert.ok(first < 300, `only the first screen is drawn (${first})`);
  await page.$eval(".menu-grid .menu-btn:last-of-type", (b) => b.scrollIntoView());
  await page.waitForFunction((n) => document.querySelectorAll(".menu-grid .menu-btn").length > n, first);

  const names = () => page.$$eval(".menu-grid .menu-btn", (bs) => bs.map((b) => b.dataset.itemName));
  // [typed, found]
  const CASES = [["ışıklı incir", [SPECIAL]], ["IŞIKLI İNCİR", [SPECIAL]], ["isik", []], ["işik\u200bli  \u00adincir", [SPECIAL]],
    ["  qa azalan ", ["Qa Azalan"]], ["qa dolgu 24", ["Qa Dolgu 240", "Qa Dolgu 241", "Qa Dolgu 242",
      "Qa Dolgu 243", "Qa Dolgu 244", "Qa Dolgu 245", "Qa Dolgu 246", "Qa Dolgu 247", "Qa Dolgu 248", "Qa Dolgu 249"]]];
  for (const [typed, found] of CASES) {
    await page.fill("#menu-search-input", typed);
    assert.deepEqual(await names(), found, typed);
  }
  await page.fill("#menu-search-input", "qa");
  await page.click(`[data-cat-filter="${LAST}"]`);
  assert.deepEqual((await names()).sort(), [SPECIAL, "Qa Azalan", "Qa Kapalı", "Qa Sade"].sort());
  await page.fill("#menu-search-input", "");
  await page.click('[data-cat-filter="all"]');
  assert.equal(await drawn(), first);

  await page.fill("#menu-search-input", "incir");
  await page.click(".menu-grid .menu-btn");
  await page.waitForFunction(() => !document.getElementById("inline-options-panel").hidden);
  assert.match(await page.textContent("#options-groups-container"), /Menü Boyutu Seçimi/);
  const adding = page.waitForRequest((r) => r.method() === "POST" && r.url().endsWith(`/api/orders/${table}/items`));
  await page.click('#options-dialog-form [type="submit"]');
  const sent = (await adding).postDataJSON();
  assert.equal(sent.menu_item_id, ids[SPECIAL]);
  assert.equal(sent.option_ids.length, 1);
  await page.waitForFunction((name) => document.getElementById("cart-panel").textContent.includes(name), SPECIAL);
  await page.close();
}

// A button drawn while another table's cart is on its way stays shut until the cart is shown.
async function shutWhileSwitching() {
  const page = await context.newPage();
  await page.goto(`${base}/terminal`);
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route("**/partials/cart/**", async (route) => { await held; await route.continue(); });
  await page.locator(".table-card:visible").first().click();
  await page.fill("#menu-search-input", "qa sade");
  assert.deepEqual(await page.$$eval(".menu-grid .menu-btn", (bs) => bs.map((b) => b.disabled)), [true]);
  release();
  await page.waitForFunction(() => !document.body.classList.contains("cart-switching"));
  await page.fill("#menu-search-input", "qa sade ");  // drawn again after the cart came
  assert.deepEqual(await page.$$eval(".menu-grid .menu-btn", (bs) => bs.map((b) => b.disabled)), [false]);
  await page.close();
}

// Draws the data's buttons exactly as the server draws the same items.
async function sameAsServer() {
  const page = await context.newPage();
  await page.goto(`${base}/terminal?table=${table}`);
  await page.click(`[data-cat-filter="${LAST}"]`);
  const drawnByScript = await buttonsOf(page, LAST);
  assert.equal(drawnByScript.length, 4);

  // Without the fillers the menu fits the first screen and the server draws every button.
  await form(context, "/settings/menu/category/delete", { category: FILLER });
  await page.goto(`${base}/terminal?table=${table}`);
  assert.equal(await page.$("#menu-data"), null);
  await page.click(`[data-cat-filter="${LAST}"]`);
  assert.deepEqual(drawnByScript, await buttonsOf(page, LAST));
  await page.close();
}

try {
  await prepare();
  for (const step of [searchAndAdd, shutWhileSwitching, sameAsServer]) {
    try { await step(); } catch (e) { fail(step.name + ": " + (e && e.message ? e.message : e)); }
  }
} catch (e) {
  fail("preparing the big menu: " + (e && e.message ? e.message : e));
} finally {
  await finish(browser, cleanups);
}
