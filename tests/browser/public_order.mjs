// The public order page in a real browser: basket, stepper, totals, checkout rules and a
// placed order against the running server's default database.
import { base, fail, launchBrowser } from "./lib/check.mjs";

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(base + "/order");
  const add = page.locator('.po-add[data-has-options="false"]').first();
  if ((await add.count()) === 0) throw new Error("no plain menu item on the page");
  await add.evaluate((b) => { b.closest(".po-card").id = "checked-card"; });
  const card = page.locator("#checked-card");
  const price = parseInt(await add.getAttribute("data-price"), 10);
  const rate = parseInt(await page.getAttribute("body", "data-tax-rate"), 10);

  if (!(await page.isDisabled("#po-checkout"))) fail("checkout enabled with an empty basket");
  await add.click();
  // The add button gives way to a stepper; plus twice makes one line of 3.
  const plus = card.locator(".po-step button").nth(1);
  await plus.click();
  await plus.click();
  const shown = await card.locator(".po-step span").textContent();
  if (shown !== "3") fail("stepper shows " + shown);
  if ((await page.locator("#po-lines .po-line").count()) !== 1) fail("more than one basket line");
  const sub = price * 3, tax = Math.floor((sub * rate) / 100);
  const total = await page.textContent("#po-total");
  if (!total.endsWith(((sub + tax) / 100).toFixed(2))) fail("total " + total + " for " + sub);

  // Minus three times empties the basket and brings the add button back.
  for (let i = 0; i < 3; i++) await card.locator(".po-step button").first().click();
  if ((await card.locator(".po-add").count()) !== 1) fail("add button did not come back");

  // Delivery without an address is refused before sending.
  await card.locator(".po-add").click();
  await page.click("#po-checkout");
  await page.fill("#po-name", "Ada");
  await page.fill("#po-phone", "0555");
  let alerted = "";
  page.once("dialog", async (d) => { alerted = d.message(); await d.dismiss(); });
  await page.click("#po-place");
  await page.waitForTimeout(200);
  if (alerted !== "Please enter your name, phone, and delivery address.") fail("alert " + alerted);

  // Pickup needs no address; the order goes through and the basket empties.
  await page.click("#po-checkout-dialog", { position: { x: 2, y: 2 } });
  await page.click('.po-mode[data-mode="Pickup"]');
  if (!(await page.isHidden("#po-address-field"))) fail("address field shown in pickup mode");
  await page.click("#po-checkout");
  const sent = page.waitForRequest((r) => r.url() === base + "/api/public/order");
  await page.click("#po-place");
  const body = JSON.parse((await sent).postData());
  if (body.order_type !== "Pickup" || body.delivery_address !== null || body.note !== null)
    fail("request " + JSON.stringify(body));
  await page.waitForSelector("#po-toast:not([hidden])");
  const toast = await page.textContent("#po-toast");
  if (!/^Order #\d+ sent to Kitchen!$/.test(toast)) fail("toast " + toast);
  if (!(await page.isDisabled("#po-checkout"))) fail("basket not emptied");

  // An answer lost on the way back: the order was stored, the page posts it again with the same
  // Idempotency-Key and shows the order the server placed the first time.
  const keys = [];
  let firstAnswer = null;
  await page.route(base + "/api/public/order", async (route) => {
    keys.push(route.request().headers()["idempotency-key"]);
    if (keys.length === 1) {
      const r = await route.fetch();
      firstAnswer = await r.json();
      await route.abort("connectionreset");
    } else {
      await route.continue();
    }
  });
  await card.locator(".po-add").click();
  await page.click("#po-checkout");
  await page.fill("#po-name", "Ada");
  await page.fill("#po-phone", "0555");
  await page.click("#po-place");
  await page.waitForFunction((prev) => {
    const t = document.getElementById("po-toast");
    return !t.hidden && t.textContent !== prev;
  }, toast, { timeout: 10000 });
  const retried = await page.textContent("#po-toast");
  await page.unroute(base + "/api/public/order");
  if (keys.length !== 2 || !keys[0] || keys[0] !== keys[1]) fail("keys of the retry " + JSON.stringify(keys));
  if (!firstAnswer || retried !== "Order #" + firstAnswer.order_id + " sent to Kitchen!")
    fail("retry shows " + retried + " after " + JSON.stringify(firstAnswer));
  if (!(await page.isDisabled("#po-checkout"))) fail("basket not emptied after the retry");

  // Orders from this device beyond its pace: the server refuses them with 429 and the page
  // shows the server's text, keeping the basket. The allowance is used up with bodies that
  // are refused anyway, so nothing is stored.
  let paced = null;
  for (let i = 0; i < 10 && !paced; i++) {
    const r = await fetch(base + "/api/public/order", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    if (r.status === 429) paced = await r.json();
  }
  if (!paced || !/^Too many orders from this device\. Please wait \d+ seconds and try again\.$/.test(paced.error))
    fail("no pacing refusal: " + JSON.stringify(paced));
  await card.locator(".po-add").click();
  await page.click("#po-checkout");
  await page.fill("#po-name", "Ada");
  await page.fill("#po-phone", "0555");
  const shownRefusal = new Promise((resolve) => page.once("dialog", async (d) => { resolve(d.message()); await d.dismiss(); }));
  await page.click("#po-place");
  const refusal = await shownRefusal;
  if (!/^Too many orders from this device\. Please wait \d+ seconds and try again\.$/.test(refusal)) fail("alert " + refusal);
  if (await page.isDisabled("#po-checkout")) fail("basket emptied by a refused order");
  await page.click("#po-checkout-dialog", { position: { x: 2, y: 2 } });
  // Search folds the Turkish i's on both sides: "iskender" finds "İskender", "ızgara" "Izgara".
  await page.evaluate(() => {
    const cards = document.querySelectorAll(".po-card");
    cards[0].setAttribute("data-name", "İskender Kebap");
    cards[1].setAttribute("data-name", "Izgara Köfte");
  });
  for (const [typed, index] of [["iskender", 0], ["ızgara", 1], ["IZGARA", 1]]) {
    await page.fill("#po-search", typed);
    const shown = await page.evaluate(() => Array.from(document.querySelectorAll(".po-card"), (c, i) => (c.hidden ? -1 : i)).filter((i) => i >= 0));
    if (JSON.stringify(shown) !== JSON.stringify([index])) fail(`search "${typed}" shows cards ${JSON.stringify(shown)}`);
  }
  await page.fill("#po-search", "");
  if (errors.length) fail("page errors " + errors.join("; "));
} catch (e) {
  fail(e.stack || String(e));
} finally {
  await browser.close();
}
