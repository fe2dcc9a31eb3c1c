// What the till tells the cashier, against the running korvel-pos (KORVEL_URL, set by
// tests/browser/run): a void is confirmed, the money handed back reads method apart from amount,
// and an amount written with a thousands mark is refused with the form the register takes.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./lib/harness.mjs";
import { signedInContext } from "./lib/check.mjs";

const base = process.env.KORVEL_URL;

let browser;

const signedIn = (viewport) => signedInContext(browser, viewport);

describe("till messages", { skip: !base && "KORVEL_URL not set" }, () => {
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  it("a void of a part-paid order says so and lists the cash to hand back apart from its amount", async () => {
    const context = await signedIn({ width: 390, height: 844 });
    const name = "Qa İptal " + Date.now();
    const form = (p, data) => context.request.post(base + p, { form: data, maxRedirects: 0 });
    assert.equal((await form("/settings/tables/add", { name, zone: "Qa", seats: "2" })).status(), 303);
    const grid = await (await context.request.get(base + "/partials/tables?selected=0")).text();
    const table = Number([...grid.matchAll(/data-table-id="(\d+)"[^>]*>[\s\S]*?class="table-name">([^<]+)</g)].find((m) => m[2].trim() === name)[1]);
    try {
      const page = await context.newPage();
      await page.goto(base + "/terminal?table=" + table);
      const item = await page.$eval('.menu-btn[data-has-options="false"]:not([disabled])', (b) => Number(b.dataset.itemId));
      const post = async (p, data) => assert.ok((await context.request.post(base + p, { data })).ok(), p);
      for (let i = 0; i < 3; i++) await post(`/api/orders/${table}/items`, { menu_item_id: item, delta: 1, option_ids: [], item_note: null, server_name: "Qa" });
      await post(`/api/orders/${table}/pay`, { payment_method: "Cash", amount: 12.75, item_payments: null });
      await page.reload();
      await page.click("#mobile-cart-toggle");
      await page.click("#cart-panel [data-open-void]");
      await page.click("#void-modal-confirm");
      await page.waitForFunction(() => document.getElementById("handback-dialog").open);
      assert.equal(await page.textContent("#pos-toast"), "Sipariş İptal Edildi");
      const row = await page.$eval("#handback-list li", (li) => {
        const method = li.querySelector(".handback-method").getBoundingClientRect();
        const amount = li.querySelector(".handback-amount").getBoundingClientRect();
        return { method: li.querySelector(".handback-method").textContent, amount: li.querySelector(".handback-amount").textContent,
          apart: Math.round(amount.left - method.right), fits: amount.right <= li.getBoundingClientRect().right };
      });
      assert.equal(row.method, "Nakit");
      assert.match(row.amount, /12\.75$/);
      assert.ok(row.apart >= 12 && row.fits, JSON.stringify(row));
    } finally {
      await context.request.post(base + `/settings/tables/${table}/delete`, { maxRedirects: 0 });
      await context.close();
    }
  });

  it("an amount with a thousands mark is refused in words that give the form; a decimal comma is taken", async () => {
    const context = await signedIn({ width: 1366, height: 768 });
    const page = await context.newPage();
    let posted = 0;
    page.on("request", (r) => { if (r.method() === "POST" && /\/cash-register\/(open|close)$/.test(r.url())) posted++; });
    await page.goto(base + "/cash-register");
    // The opening float when the drawer is shut, else the count that closes it: one rule.
    const field = (await page.$("input[name=opening_cash]")) ? "input[name=opening_cash]" : "#closing_cash";
    const submit = page.locator(`form:has(${field}) button[type=submit]`);
    for (const typed of ["1.500,00", "1.500", "1,500.00", "12 50"]) {
      await page.fill(field, typed);
      await submit.click();
      const said = await page.$eval(field, (i) => [i.validity.valid, i.validationMessage]);
      assert.deepEqual(said, [false, "Tutarı 1500,50 gibi yazın: ondalık için virgül veya nokta, binlik ayırıcı olmadan."], typed);
    }
    assert.equal(posted, 0);
    for (const typed of ["1500,50", "1500.5", "0,75"]) {
      await page.fill(field, typed);
      assert.equal(await page.$eval(field, (i) => i.checkValidity()), true, typed);
    }
    // On an English page in English.
    await page.evaluate(() => document.body.setAttribute("data-lang", "en"));
    await page.fill(field, "1.500,00");
    await submit.click();
    assert.match(await page.$eval(field, (i) => i.validationMessage), /^Write the amount as 1500,50/);
    assert.equal(posted, 0);
    await context.close();
  });
});
