// The page scripts as the server embeds them, against the server's own order endpoints: a
// terminal fixture page is placed on the server's origin by the browser, its scripts and every
// request the scripts send go to the real korvel-pos (KORVEL_URL, set by tests/browser/run).
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, repoRoot, shellPage, until } from "./lib/harness.mjs";
import { signedInContext } from "./lib/check.mjs";

const base = process.env.KORVEL_URL;

const FIXTURE = `
<div class="pos-shell" data-pos-view="tables">
  <div id="tables-grid"><button class="table-card" data-table-id="1" data-zone="all" data-custom="false"><span class="table-name">T1</span></button></div>
  <button class="menu-btn" id="item" data-item-id="1" data-item-name="Seed item" data-item-price-cents="0" data-category="x">item</button>
  <div id="cart-panel"></div>
</div>
<div id="pos-toast" hidden></div>
<dialog id="checkout-dialog"><span id="checkout-total-label"></span><input id="checkout-pay-amount">
  <select id="checkout-split-select"><option value="0">0</option><option value="1">1</option></select>
  <button data-pay-method="Cash" id="pay-cash">Cash</button></dialog>
<button id="pay" data-open-checkout data-total="0" data-order-total="0">Pay</button>
<button id="open-history-btn">History</button>
<dialog id="history-dialog"><table><tbody id="history-tbody"></tbody></table></dialog>`;

describe("scripts against the server", { skip: !base && "KORVEL_URL not set" }, () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  it("serves the scripts of this checkout", async () => {
    for (const name of ["core.js", "i18n.js", "terminal.js", "settings.js"]) {
      const res = await fetch(base + "/static/js/" + name);
      assert.equal(res.status, 200, name);
      assert.equal(res.headers.get("content-type"), "application/javascript; charset=utf-8");
      assert.equal(await res.text(), fs.readFileSync(path.join(repoRoot, "server/static/js", name), "utf8"), name);
    }
  });

  it("adds an item, pays the table in full, and refunds it from the payment history", async () => {
    const context = await signedInContext(browser);
    await context.route(base + "/terminal-fixture", (route) =>
      route.fulfill({ contentType: "text/html; charset=utf-8", body: shellPage({ body: FIXTURE, lang: "tr" }) }));
    const page = await context.newPage();
    await page.goto(base + "/terminal-fixture");

    const added = page.waitForResponse((r) => r.url() === base + "/api/orders/1/items");
    await page.click("#item");
    assert.equal((await added).ok(), true, "add answered " + (await added).status());

    await page.click("#pay");
    await page.fill("#checkout-pay-amount", "");
    const paid = page.waitForResponse((r) => r.url() === base + "/api/orders/1/pay");
    await page.click("#pay-cash");
    const answer = await (await paid).json();
    assert.equal(answer.closed, true, JSON.stringify(answer));
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent === "Ödeme Tamamlandı");

    await page.click("#open-history-btn");
    await page.waitForSelector("#history-tbody [data-refund-order]");
    const orderId = answer.order_id || await page.getAttribute("#history-tbody [data-refund-order]", "data-refund-order");
    // Its own row (the other test files pay tables of their own at the same time).
    const first = await page.evaluate((id) => {
      const row = Array.from(document.querySelectorAll("#history-tbody tr")).find((r) => r.cells[0].textContent === "#" + id);
      return row ? Array.from(row.cells, (c) => c.textContent) : [];
    }, String(orderId));
    assert.equal(first[0], "#" + orderId);
    assert.equal(first[5], "kapalı");
    const refunded = page.waitForResponse((r) => r.url() === `${base}/api/orders/${orderId}/refund`);
    await page.click(`#history-tbody [data-refund-order="${orderId}"]`);
    await page.waitForFunction(() => document.getElementById("refund-dialog")?.open);
    await page.click("#refund-modal-confirm");
    assert.equal((await refunded).ok(), true);
    await page.waitForFunction((id) => document.getElementById("pos-toast").textContent === "Sipariş #" + id + " iade edildi", orderId);
    await until(() => page.evaluate((id) => {
      const row = Array.from(document.querySelectorAll("#history-tbody tr")).find((r) => r.cells[0].textContent === "#" + id);
      return row && row.cells[5].textContent === "iade edildi";
    }, orderId), "refunded row");
    await context.close();
  });

  it("the terminal page: a table's cart opens, a menu item is added and shows as a line", async () => {
    const context = await signedInContext(browser);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(base + "/terminal");
    // A page that opens on a table's order shows the floor after the back button.
    if (await page.getAttribute(".pos-shell", "data-pos-view") === "order") await page.click("#back-to-tables-btn");
    // The zone filter starts on the page's active zone: take a free card that it shows.
    const free = page.locator("#tables-grid .table-card:not(.occupied):visible").first();
    const tableId = await free.getAttribute("data-table-id");
    await page.click(`#tables-grid .table-card[data-table-id="${tableId}"]`);
    await page.waitForFunction((id) => location.search === "?table=" + id && document.body.dataset.activeTableId === id, tableId);
    await page.waitForFunction((id) => document.querySelector(`.table-card[data-table-id="${id}"]`).classList.contains("selected"), tableId);

    const item = page.locator('.menu-btn:not([data-has-options="true"])').first();
    const name = await item.getAttribute("data-item-name");
    const added = page.waitForResponse((r) => r.url() === `${base}/api/orders/${tableId}/items`);
    await item.click();
    assert.equal((await added).ok(), true);
    await page.waitForSelector("#cart-panel [data-edit-item]");
    assert.equal(await page.getAttribute("#cart-panel [data-edit-item]", "data-item-name"), name);
    await page.waitForFunction(() => /^Sepeti Gör \(1 ürün\)$/.test(document.getElementById("mobile-cart-label")?.textContent ?? "Sepeti Gör (1 ürün)"));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
