// The settings page and the receipt page in a real browser, signed in as the demo business:
// every section opens without a console error, a menu item with a picture is added through
// the page's own dialogs and shows on the terminal, a paid order's receipt loads, and no link
// of the module pages leads to a 404.
import { base, email, password, fail, launchBrowser } from "./lib/check.mjs";

const TABS = {
  general: "#settings-general", system: "#settings-account", menu: "#settings-menu",
  tables: "#settings-tables", printers: "#printer-receipt-studio", payments: "#settings-payments",
  staff: "#settings-staff",
};

const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const signedIn = await context.request.post(base + "/login", { form: { email, password }, maxRedirects: 0 });
  if (signedIn.status() !== 303) fail("sign-in answered " + signedIn.status());
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(page.url() + ": " + String(e)));
  // A failed load shows twice, as a console line without its address and as the answer:
  // the answer is the one kept. The update check of the shared page script has no server
  // side yet.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) errors.push(page.url() + ": " + m.text());
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && new URL(r.url()).pathname !== "/api/version-check")
      errors.push(page.url() + ": " + r.status() + " for " + r.url());
  });
  page.on("dialog", (d) => d.accept());

  for (const [tab, section] of Object.entries(TABS)) {
    await page.goto(base + "/settings?tab=" + tab);
    if (!(await page.isVisible(section))) fail(tab + ": section " + section + " not shown");
    if ((await page.getAttribute(`.st-side-link[href="/settings?tab=${tab}"]`, "class")) !== "st-side-link active")
      fail(tab + ": sidebar link not active");
  }

  // Sub-tabs: the address's sub wins, the choice is kept for the next visit.
  await page.goto(base + "/settings?tab=general&sub=tema");
  if (!(await page.isVisible("#gsec-tema"))) fail("general sub=tema not shown");
  await page.goto(base + "/settings?tab=general");
  if (!(await page.isVisible("#gsec-tema"))) fail("general sub-tab not remembered");
  await page.click('[data-gsec="profil"]');

  // The printer studio on the Turkish page: one of its two views at a time, the texts its script
  // writes after load in Turkish too, and the layout style "Tablo", not the dining table "Masa".
  await page.goto(base + "/settings?tab=printers");
  if (await page.isVisible("#ps-printers-view")) fail("printers view shown beside the ticket settings");
  const style = (await page.textContent('[data-ps-style="table"]')).trim();
  if (style !== "Tablo") fail("layout style reads " + style);
  await page.click('[data-ps-type="payment"]');
  const studio = await page.evaluate(() => ({
    title: document.getElementById("ps-type-title").textContent,
    desc: document.getElementById("ps-type-desc").textContent,
    label: document.getElementById("ps-autoprint-label").textContent,
    paper: document.getElementById("ps-preview-paper").textContent,
  }));
  if (studio.title !== "Ödeme Fişi" || studio.label !== "Ödeme Fişini Otomatik Yazdır" ||
      studio.desc !== "Adisyon ödendiğinde müşteriye verilen fiş." ||
      !studio.paper.includes("ÖDEME FİŞİ") || !studio.paper.includes("TOPLAM"))
    fail("printer studio texts " + JSON.stringify(studio));
  await page.click('[data-ps-type="printers_mgr"]');
  if (!(await page.isVisible("#ps-printers-view")) || (await page.isVisible("#ps-config-view")))
    fail("printers view not shown alone");

  // A table added through the tables form, for the receipt below.
  const tableName = "Tarayıcı " + Date.now();
  await page.goto(base + "/settings?tab=tables&sub=masalar");
  await page.fill('form[action="/settings/tables/add"] input[name=name]', tableName);
  await page.fill('form[action="/settings/tables/add"] input[name=zone]', "Test");
  await Promise.all([page.waitForURL(/\/settings\?tab=tables/), page.click('form[action="/settings/tables/add"] button[type=submit]')]);
  await page.click('[data-tsec="qr"]');
  const qrButton = page.locator(`[data-show-qr][data-table-name="${tableName}"]`);
  const tableId = await qrButton.getAttribute("data-show-qr");
  await qrButton.click();
  const qrUrl = await page.textContent("#table-qr-url");
  if (!qrUrl.endsWith("/demo-restoran/qrmenu/" + tableId)) fail("QR address " + qrUrl);
  await page.waitForFunction(() => document.getElementById("table-qr-img").naturalWidth > 0);
  await page.click("#table-qr-close");

  // A menu item with a picture, through the add dialog and the crop dialog.
  const itemName = "Foto Tost " + Date.now();
  await page.goto(base + "/settings?tab=menu");
  await page.click("#open-add-product-btn");
  await page.fill('#add-product-form input[name=name]', itemName);
  await page.fill('#add-product-form input[name=category]', "Tarayıcı Testi");
  await page.fill('#add-product-form input[name=price]', "42.50");
  await page.click("#add-product-pick-img-btn");
  const png = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 640; c.height = 420;
    const g = c.getContext("2d");
    // Noise, so that the encoded picture is as large as a real photo's (well over 32 KiB).
    const img = g.createImageData(640, 420);
    for (let i = 0; i < img.data.length; i++) img.data[i] = (i % 4 === 3) ? 255 : Math.floor(Math.random() * 256);
    g.putImageData(img, 0, 0);
    return c.toDataURL("image/png").split(",")[1];
  });
  await page.setInputFiles("#crop-file-input", { name: "tost.png", mimeType: "image/png", buffer: Buffer.from(png, "base64") });
  await page.waitForFunction(() => document.getElementById("crop-preview-canvas").getContext("2d").getImageData(120, 120, 1, 1).data[3] > 0);
  await page.click("#crop-save-btn");
  const dataUrl = await page.inputValue("#add-product-image-data");
  if (!/^data:image\/(webp|jpeg);base64,/.test(dataUrl)) fail("image_data " + dataUrl.slice(0, 40));
  if (dataUrl.length <= 32768) fail("picture of only " + dataUrl.length + " bytes: the form limit is not tried");
  await Promise.all([page.waitForURL(/\/settings\?tab=menu/), page.click('#add-product-form button[type=submit]')]);
  const row = page.locator(`.menu-list-row[data-name="${itemName}"]`);
  if ((await row.count()) !== 1) fail("added item not listed");
  else {
    const src = await row.locator(".open-image-crop-btn img").getAttribute("src");
    if (!src || !src.startsWith("/media/menu/")) fail("item picture " + src);
    else if ((await context.request.get(base + src)).status() !== 200) fail("picture not served");
  }
  // The picture of an existing item: replaced through the crop dialog, then removed.
  const picButton = row.locator(".open-image-crop-btn");
  const firstSrc = await row.locator(".open-image-crop-btn img").getAttribute("src");
  await picButton.click();
  if (!(await page.isVisible("#crop-remove-btn"))) fail("remove button hidden for an item with a picture");
  await page.setInputFiles("#crop-file-input", { name: "yeni.png", mimeType: "image/png", buffer: Buffer.from(png, "base64") });
  await page.waitForFunction(() => document.getElementById("crop-preview-canvas").getContext("2d").getImageData(120, 120, 1, 1).data[3] > 0);
  await Promise.all([page.waitForEvent("load"), page.click("#crop-save-btn")]);
  const secondSrc = await row.locator(".open-image-crop-btn img").getAttribute("src");
  if (!secondSrc || secondSrc === firstSrc) fail("picture not replaced: " + secondSrc);
  await picButton.click();
  await Promise.all([page.waitForEvent("load"), page.click("#crop-remove-btn")]);
  if ((await row.locator(".open-image-crop-btn img").count()) !== 0) fail("picture not removed");

  // The filter: search text hides other rows.
  await page.fill("#settings-menu-search", itemName.toLowerCase());
  if ((await page.locator(".menu-list-row:visible").count()) !== 1) fail("search filter");

  // A station name refused by the server comes back with the stations dialog open: the reason
  // shows in the dialog, not under its backdrop, and stays on the page once it is closed.
  {
    const refused = await context.request.post(base + "/settings/stations/add", { form: { name: "   " }, maxRedirects: 0 });
    await page.goto(base + refused.headers()["location"]);
    const said = page.locator("#stations-dialog .st-notice.bad");
    if (!(await said.isVisible()) || !(await said.textContent()).includes("İstasyon adı boş olamaz"))
      fail("a refused station name is not told in the stations dialog");
    await page.click("#stations-dialog [data-close-dialog]");
    if (!(await page.isVisible("#settings-menu > .st-notice.bad"))) fail("the station refusal is gone after the dialog closed");
  }

  await page.goto(base + "/terminal");
  const onTerminal = page.locator(`.menu-btn[data-item-name="${itemName}"]`);
  if ((await onTerminal.count()) !== 1) fail("new item not on the terminal");
  const itemId = await onTerminal.getAttribute("data-item-id");

  // A paid order on the new table, and its receipt page.
  const add = await context.request.post(`${base}/api/orders/${tableId}/items`, { data: { menu_item_id: Number(itemId), delta: 2 } });
  if (!add.ok()) fail("order item " + add.status());
  const pay = await context.request.post(`${base}/api/orders/${tableId}/pay`, { data: { payment_method: "Cash" } });
  const paid = await pay.json();
  if (!paid.closed || !paid.order_id) fail("payment " + JSON.stringify(paid));
  else {
    await page.goto(`${base}/receipt/${paid.order_id}`);
    if ((await page.title()) !== `Receipt #${paid.order_id} - Korvel`) fail("receipt title " + (await page.title()));
    const sheet = await page.textContent(".rc-sheet");
    if (!sheet.includes("2x " + itemName)) fail("receipt line missing");
    if (!sheet.includes("Paid via: Cash")) fail("receipt payment " + sheet);
    if (!(await page.isVisible("text=Print ("))) fail("print button");
  }

  // No link of a module page leads to a 404 (the module tiles, the sidebar, every section).
  const pages = ["/", "/terminal", "/online", "/kds", "/reports", "/cash-register", "/tabs",
    ...Object.keys(TABS).map((t) => "/settings?tab=" + t)];
  const seen = new Set();
  for (const p of pages) {
    await page.goto(base + p);
    const hrefs = await page.$$eval("a[href]", (as) => as.map((a) => a.getAttribute("href")));
    for (const href of hrefs) {
      if (!href.startsWith("/") || href.startsWith("//") || seen.has(href)) continue;
      seen.add(href);
      const res = await context.request.get(base + href);
      if (res.status() === 404) fail(`link ${href} on ${p} answers 404`);
    }
  }
  if (errors.length) fail("console errors:\n" + errors.join("\n"));
} catch (e) {
  fail(e.stack || String(e));
} finally {
  await browser.close();
}
if (!process.exitCode) console.log("ok");
