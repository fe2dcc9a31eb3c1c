// Terminal page script against a terminal page fixture: fragments and order endpoints are faked
// by the bench, which records every request the script sends.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBench, browser, bench, shellPage, until, watchDialogs } from "./lib/harness.mjs";

useBench();

function card(id, { zone = "Salon", name = "Masa " + id, occupied = false, custom = false, total = "0.00", note = "" } = {}) {
  return `<button class="table-card${occupied ? " occupied" : ""}" data-table-id="${id}" data-zone="${zone}"
    data-reserved-note="${note}" data-custom="${custom}"><span class="table-name">${name}</span><span class="table-total">${total}</span></button>`;
}
const GRID = card(1, { zone: "Bahçe" }) + card(2, { occupied: true, total: "120.00" }) + card(3, { occupied: true, total: "45.00", note: "Saat 20:00" }) +
  card(9, { zone: "", name: "Paket", custom: true });

function line(id, { name = "Çay", qty = 1, price = "10.00", note = "", comp = false, paid = 0 } = {}) {
  return `<div class="cart-line" tabindex="0" data-edit-item data-order-item-id="${id}" data-item-name="${name}" data-item-qty="${qty}"
    data-item-price="${price}" data-item-note="${note}" data-item-comp="${comp}" data-item-paid-qty="${paid}">${qty}× ${name}
    <button class="step" data-qty-delta="-${qty}" data-order-item-id="${id}">x</button></div>`;
}
// Table 3's cart; the checkout reads its money from the cart the server gives when it opens.
const cart3 = ({ total = "100.00", orderTotal = "100.00", itemsTotal = "60.00", guest = "Ali" } = {}) =>
  `<div class="cart" data-cart-of="3">${line(31, { qty: 3, paid: 1 })}${line(32, { name: "Su", qty: 2, comp: true })}${line(33, { name: "Kek", price: "25.00", paid: 1 })}
  <div class="cart-actions" data-tax-rate="10"><button id="pay" data-open-checkout data-total="${total}" data-order-total="${orderTotal}">Pay</button>
  <button id="pay-items" data-open-checkout-items data-total="${itemsTotal}" data-order-total="${orderTotal}">Ürün Öde</button>
  <button id="send" data-send-kitchen>Send</button><button id="void" data-open-void>Void</button>
  <button id="transfer" data-open-transfer>Move</button><button id="reserve" data-reserve-table>Res</button>
  <button id="meta" data-open-meta data-note="Az şekerli" data-guest="${guest}" data-discount="12.5" data-tip="20.00" data-phone="555" data-address="Moda">Meta</button></div>
  <div class="summary-total"><span>Total</span><span>110.00</span></div></div>`;
const CART3 = cart3();
// What the server holds for table 3 now; a test changes it to play another terminal.
let served3 = {};
const serve3 = (money) => { served3 = money; };

// Opens the checkout (or the details dialog) from its cart button and waits until it is up: it
// loads the order afresh first.
async function openDialogFrom(page, button, dialog = "checkout-dialog", options = {}) {
  await page.click(button, options);
  await page.waitForFunction((id) => document.getElementById(id).open, dialog);
}

const TERMINAL = `
<select id="active-server-select"><option value="Ayşe" data-role="Cashier" selected>Ayşe</option></select>
<div id="zone-filter-tabs"><button data-zone-filter="all">All</button><button data-zone-filter="Salon" class="active">Salon</button><button data-zone-filter="Bahçe">Bahçe</button></div>
<div class="pos-shell" data-pos-view="tables">
  <div id="tables-grid">${GRID}</div>
  <button data-cat-filter="all">All</button><button data-cat-filter="Sıcak" id="cat-hot">Sıcak</button>
  <input id="menu-search-input">
  <button class="menu-btn" id="m-tea" data-item-id="5" data-item-name="Çay" data-item-price-cents="1000" data-category="Sıcak">Çay</button>
  <button class="menu-btn" id="m-coffee" data-item-id="6" data-item-name="Türk Kahvesi" data-item-price-cents="4500" data-category="Sıcak">Kahve</button>
  <button class="menu-btn" id="m-burger" data-item-id="7" data-item-name="Burger" data-item-price-cents="25000" data-category="Yemek"
    data-has-options="true" data-options='[{"id":1,"menu_item_id":7,"title":"Pişirme","is_required":true,"max_select":1,"items":[{"id":11,"group_id":1,"name":"Az","extra_price_cents":0,"extra_price_display":"0.00"},{"id":12,"group_id":1,"name":"İyi","extra_price_cents":0,"extra_price_display":"0.00"}]},{"id":2,"menu_item_id":7,"title":"Ekstra","is_required":false,"max_select":3,"items":[{"id":21,"group_id":2,"name":"Peynir","extra_price_cents":250,"extra_price_display":"2.50"},{"id":22,"group_id":2,"name":"<b>Sos</b>","extra_price_cents":100,"extra_price_display":"1.00"}]}]'>Burger</button>
  <button class="menu-btn" id="m-broken" data-item-id="8" data-item-name="" data-item-price-cents="500" data-category="Yemek" data-has-options="true" data-options="{nope">?</button>
  <div id="cart-panel"><p>Boş</p></div>
</div>
<button id="mobile-cart-toggle"><span id="mobile-cart-label"></span> <span id="mobile-cart-total"></span></button>
<button id="back-to-tables-btn">Back</button>
<div id="pos-toast" hidden></div>
<div id="inline-options-panel" hidden><form id="options-dialog-form"><h3 id="options-dialog-title"></h3><div id="options-groups-container"></div>
  <span id="options-total-preview"></span><input id="options-item-note-input"><button id="options-submit">Add</button><button type="button" id="options-modal-cancel">Cancel</button></form></div>
<dialog id="qty-dialog"><form id="qty-dialog-form"><span id="qty-item-name"></span><span id="qty-item-price"></span>
  <input id="qty-custom-input"><input id="qty-item-note-input"><input type="checkbox" id="qty-item-comp-input">
  <button type="button" id="qty-modal-minus">-</button><button type="button" id="qty-modal-plus">+</button>
  <button type="button" id="qty-modal-remove">Remove</button><button type="button" id="qty-modal-cancel">Cancel</button><button id="qty-apply">Apply</button></form></dialog>
<dialog id="checkout-dialog"><span id="checkout-total-label"></span><input id="checkout-pay-amount">
  <select id="checkout-split-select"><option value="0">0</option><option value="1">1</option><option value="2">2</option><option value="3">3</option></select>
  <input id="cash-received-input"><span id="cash-change-label"></span><button id="cash-exact-btn">Exact</button>
  <div id="checkout-items-box" hidden></div><button id="checkout-items-toggle">Items</button>
  <button data-pay-method="Cash" id="pay-cash">Cash</button><button id="open-other-pay-btn">Other</button></dialog>
<dialog id="other-pay-dialog"><button data-pay-method="Açık Hesap" id="pay-tab">Tab</button></dialog>
<dialog id="open-tab-dialog"><div id="open-tab-customer-list"></div><button id="open-tab-confirm-btn">OK</button>
  <button id="open-tab-add-toggle">+</button><div id="open-tab-add-form" hidden><input id="open-tab-new-name"><input id="open-tab-new-phone">
  <button id="open-tab-add-submit">Kaydet</button><button id="open-tab-add-cancel">x</button></div></dialog>
<dialog id="transfer-dialog"><form id="transfer-dialog-form"><select id="transfer-target-select"></select><div id="transfer-items-box"></div>
  <button id="transfer-go">Go</button><button type="button" id="transfer-modal-cancel">x</button></form></dialog>
<dialog id="meta-dialog"><form id="meta-dialog-form"><input id="meta-customer-search"><div id="meta-customer-results" hidden></div>
  <input id="meta-discount-input"><input id="meta-tip-input"><input id="meta-guest-input"><input id="meta-phone-input">
  <input id="meta-address-input"><input id="meta-note-input"><button id="meta-save">Save</button><button type="button" id="meta-modal-cancel">x</button></form></dialog>
<dialog id="void-dialog"><select id="void-reason-select"><option>Müşteri vazgeçti</option></select><button id="void-modal-confirm">Void</button><button id="void-modal-cancel">x</button></dialog>
<button id="open-history-btn">History</button>
<dialog id="history-dialog"><table><tbody id="history-tbody"></tbody></table><button id="history-modal-close">x</button></dialog>
<dialog id="handback-dialog"><h3 id="handback-title"></h3><ul id="handback-list"></ul><button id="handback-modal-close">OK</button></dialog>
<button id="open-customize-btn">Customize</button>
<dialog id="customize-dialog"><h3 id="customize-dialog-title"></h3>
  <button data-ui-pref="tableSize" data-ui-val="compact" id="ts-compact">c</button><button data-ui-pref="tableSize" data-ui-val="balanced" id="ts-balanced">b</button>
  <button data-ui-pref="tableCols" data-ui-val="4" id="cols-4">4</button>
  <input type="checkbox" id="ui-pref-table-meta"><input type="checkbox" id="ui-pref-highlight-occ">
  <button id="customize-reset-btn">Reset</button><button id="customize-done-btn">Done</button><button id="customize-modal-close">x</button></dialog>`;

async function open({ table = 0, lang = "tr", init, sse = false } = {}) {
  bench.page("/terminal", shellPage({ body: TERMINAL, lang, sse, bodyAttrs: `data-active-table-id="${table}"` }));
  served3 = {};
  bench.route("GET /partials/cart/3", () => ({ text: cart3(served3) }));
  bench.route("GET /partials/cart/1", { text: `<div class="cart" data-cart-of="1"></div>` });
  bench.route("GET /partials/cart/2", { text: `<div class="cart" data-cart-of="2"></div>` });
  bench.route("GET /partials/cart/9", { text: `<div class="cart" data-cart-of="9"></div>` });
  bench.route("GET /partials/tables", { text: GRID });
  bench.route("GET /api/sync-status", { json: { configured: false } });
  const context = await browser.newContext();
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const dialogs = watchDialogs(page);
  await page.goto(bench.url + "/terminal" + (table ? "?table=" + table : ""));
  if (table) {
    // The page renders the cart on the server; the fixture loads it the same way a click would.
    await page.evaluate(async (html) => { document.getElementById("cart-panel").innerHTML = html; }, CART3);
  }
  const toasts = () => page.evaluate(() => document.getElementById("pos-toast").textContent);
  return { page, context, dialogs, toasts };
}

const posts = (path) => bench.seen("POST " + path).map((r) => r.json);
const cartOf = (page) => page.evaluate(() => document.querySelector("#cart-panel .cart")?.getAttribute("data-cart-of") ?? null);

describe("tables and menu", () => {
  it("choosing a table loads its cart, marks it, and keeps it in the address; back returns to the floor", async () => {
    const { page, context } = await open();
    await page.click('.table-card[data-table-id="3"]');
    await page.waitForFunction(() => document.querySelector("#cart-panel .cart"));
    assert.deepEqual(await page.evaluate(() => ({
      url: location.pathname + location.search,
      view: document.querySelector(".pos-shell").dataset.posView,
      active: document.body.dataset.activeTableId,
      selected: Array.from(document.querySelectorAll(".table-card.selected"), (c) => c.dataset.tableId),
      label: document.getElementById("mobile-cart-label").textContent,
      total: document.getElementById("mobile-cart-total").textContent,
    })), { url: "/terminal?table=3", view: "order", active: "3", selected: ["3"], label: "Sepeti Gör (6 ürün)", total: "110.00" });

    await page.click("#mobile-cart-toggle");
    assert.equal(await page.textContent("#mobile-cart-label"), "Menüye Dön");
    await page.click("#back-to-tables-btn");
    await until(() => bench.seen("GET /partials/tables").length === 1, "grid reload");
    assert.equal(bench.seen("GET /partials/tables")[0].query.get("selected"), "3");
    assert.deepEqual(await page.evaluate(() => [location.pathname + location.search, document.querySelector(".pos-shell").dataset.posView,
      document.body.classList.contains("mobile-cart-open")]), ["/terminal", "tables", false]);
    await context.close();
  });

  it("a cart that fails to load keeps the old table, cart, marks and address, and says so", async () => {
    const { page, context, toasts } = await open();
    await page.click('.table-card[data-table-id="3"]');
    await page.waitForFunction(() => document.querySelector("#cart-panel .cart"));
    bench.route("GET /partials/cart/2", { status: 500 });
    await page.click('.table-card[data-table-id="2"]');
    await until(() => bench.seen("GET /partials/cart/2").length === 1, "cart request");
    await page.waitForFunction(() => !document.body.classList.contains("cart-switching"));
    assert.deepEqual(await page.evaluate(() => [document.querySelector(".table-card.selected").dataset.tableId, location.search,
      document.body.dataset.activeTableId, document.getElementById("cart-panel").inert]), ["3", "?table=3", "3", false]);
    assert.equal(await cartOf(page), "3");
    assert.match(await toasts(), /^Sepet yüklenemedi/);
    await context.close();
  });

  it("late answers never replace a newer cart or open a table that was left", async () => {
    const delay = (ms, answer) => () => new Promise((r) => setTimeout(() => r(answer), ms));
    const { page, context } = await open({ table: 3 });
    // Table 9's cart is slow; the waiter goes back and opens table 2 meanwhile.
    bench.route("GET /partials/cart/9", delay(400, { text: `<div class="cart" data-cart-of="9"></div>` }));
    await page.click('.table-card[data-table-id="9"]');
    await until(() => bench.seen("GET /partials/cart/9").length === 1, "slow cart");
    // The shown cart is still table 3's: nothing on it, and no menu item, can be used now.
    assert.deepEqual(await page.evaluate(() => [document.getElementById("cart-panel").inert, document.getElementById("m-tea").disabled]), [true, true]);
    await page.click("#back-to-tables-btn");
    await page.click('.table-card[data-table-id="2"]');
    await page.waitForFunction(() => document.body.dataset.activeTableId === "2");
    await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    assert.deepEqual(await page.evaluate(() => [document.body.dataset.activeTableId, location.search,
      document.querySelector("#cart-panel .cart").dataset.cartOf, document.getElementById("m-tea").disabled]), ["2", "?table=2", "2", false]);

    // Two quick steps on table 2: the reload after the first answers last and is dropped.
    let reloads = 0;
    bench.route("POST /api/orders/2/items", { json: {} });
    bench.route("GET /partials/cart/2", () => {
      reloads += 1;
      const html = `<div class="cart" data-cart-of="2" data-version="${reloads}"></div>`;
      return reloads === 1 ? delay(300, { text: html })() : { text: html };
    });
    await page.evaluate(() => {
      document.getElementById("cart-panel").insertAdjacentHTML("beforeend",
        '<button id="plus" data-qty-delta="1" data-order-item-id="21">+</button>');
    });
    await page.click("#plus");
    await until(() => reloads === 1, "first reload");
    await page.click("#plus");
    await until(() => reloads === 2, "second reload");
    await page.evaluate(() => new Promise((r) => setTimeout(r, 450)));
    assert.equal(await page.evaluate(() => document.querySelector("#cart-panel .cart").dataset.version), "2");
    await context.close();
  });

  it("a refused menu item shows the server's reason", async () => {
    const { page, context, toasts } = await open({ table: 3 });
    bench.route("POST /api/orders/3/items", { status: 500, text: "FOREIGN KEY constraint failed", type: "text/plain" });
    await page.click("#m-tea");
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await toasts(), "FOREIGN KEY constraint failed");
    bench.route("POST /api/orders/3/items", { status: 400, json: { error: "No active order" } });
    await page.evaluate(() => { document.getElementById("pos-toast").textContent = ""; });
    await page.click("#m-coffee");
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await toasts(), "Aktif sipariş yok");   // a known answer in the page language
    await context.close();
  });

  it("a menu item without an active table opens the first visible card, then adds with the staff member's name", async () => {
    const { page, context } = await open();
    // The zone filter starts on Salon, so the Bahçe card 1 is hidden and card 2 comes first.
    assert.equal(await page.evaluate(() => document.querySelector('[data-table-id="1"]').style.display), "none");
    bench.route("POST /api/orders/2/items", { json: { ok: true } });
    await page.click("#m-tea");
    await until(() => posts("/api/orders/2/items").length === 1, "add");
    assert.deepEqual(posts("/api/orders/2/items")[0], { menu_item_id: 5, delta: 1, option_ids: [], item_note: null, server_name: "Ayşe" });
    await until(() => bench.seen("GET /partials/cart/2").length === 2 && bench.seen("GET /partials/tables").length === 1, "reload");
    await context.close();
  });

  it("with no visible card the menu only shows the toast", async () => {
    const { page, context, toasts } = await open({ lang: "en" });
    await page.evaluate(() => document.querySelectorAll(".table-card").forEach((c) => c.remove()));
    await page.click("#m-tea");
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await toasts(), "Select a table or room first");
    assert.equal(bench.requests.filter((r) => r.method === "POST").length, 0);
    await context.close();
  });

  it("filters cards by zone (custom buttons always shown, also after a grid reload) and menu items by category and search", async () => {
    const { page, context } = await open();
    const visibleCards = () => page.evaluate(() => Array.from(document.querySelectorAll(".table-card"))
      .filter((c) => c.style.display !== "none").map((c) => c.dataset.tableId));
    const visibleItems = () => page.evaluate(() => Array.from(document.querySelectorAll(".menu-btn"))
      .filter((c) => c.style.display !== "none").map((c) => c.id));
    assert.deepEqual(await visibleCards(), ["2", "3", "9"]);
    await page.click('[data-zone-filter="Bahçe"]');
    assert.deepEqual(await visibleCards(), ["1", "9"]);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll("[data-zone-filter].active"), (b) => b.dataset.zoneFilter)), ["Bahçe"]);
    await page.evaluate(() => window.korvelRefreshTables());
    await page.waitForFunction(() => document.querySelector('[data-table-id="2"]').style.display === "none");
    assert.deepEqual(await visibleCards(), ["1", "9"]);

    await page.click("#cat-hot");
    assert.deepEqual(await visibleItems(), ["m-tea", "m-coffee"]);
    await page.fill("#menu-search-input", "  KAHVE ");
    assert.deepEqual(await visibleItems(), ["m-coffee"]);
    await page.click('[data-cat-filter="all"]');
    await page.fill("#menu-search-input", "");
    assert.equal((await visibleItems()).length, 4);
    await context.close();
  });

  it("menu search treats the Turkish i's as one letter", async () => {
    const { page, context } = await open();
    await page.evaluate(() => {
      const grid = document.getElementById("m-tea").parentNode;
      for (const [id, name] of [["m-isk", "İskender Kebap"], ["m-izg", "Izgara Köfte"], ["m-sis", "Şiş Kebap"]]) {
        grid.insertAdjacentHTML("beforeend", `<button class="menu-btn" id="${id}" data-item-id="1" data-item-name="${name}" data-category="Izgara">${name}</button>`);
      }
    });
    const visibleItems = () => page.evaluate(() => Array.from(document.querySelectorAll(".menu-btn"))
      .filter((c) => c.style.display !== "none").map((c) => c.id));
    // [typed, found]
    const CASES = [["iskender", ["m-isk"]], ["ızgara", ["m-izg"]], ["IZGARA", ["m-izg"]], ["İSKENDER", ["m-isk"]], ["şiş", ["m-sis"]], ["kebap", ["m-isk", "m-sis"]]];
    for (const [typed, found] of CASES) {
      await page.fill("#menu-search-input", typed);
      assert.deepEqual(await visibleItems(), found, typed);
    }
    await context.close();
  });
});

describe("options panel", () => {
  it("builds choices from the item's groups, previews the price and adds the chosen options with the note", async () => {
    bench.route("POST /api/orders/3/items", { json: {} });
    const { page, context } = await open({ table: 3 });
    await page.click("#m-burger");
    await page.waitForFunction(() => !document.getElementById("inline-options-panel").hidden);
    const panel = await page.evaluate(() => ({
      title: document.getElementById("options-dialog-title").textContent,
      legends: Array.from(document.querySelectorAll("#options-groups-container legend"), (l) => l.textContent),
      types: Array.from(document.querySelectorAll("#options-groups-container input"), (i) => i.type + ":" + i.name + ":" + i.checked),
      prices: Array.from(document.querySelectorAll("#options-groups-container label"), (l) => l.textContent),
      bold: document.querySelectorAll("#options-groups-container b").length,
      preview: document.getElementById("options-total-preview").textContent,
    }));
    assert.deepEqual(panel, {
      title: "Burger",
      legends: ["Pişirme (Zorunlu)", "Ekstra"],
      types: ["radio:opt_group_1:true", "radio:opt_group_1:false", "checkbox:opt_group_2:false", "checkbox:opt_group_2:false"],
      prices: ["Az", "İyi", "Peynir+2.50", "<b>Sos</b>+1.00"],
      bold: 0,
      preview: "250.00",
    });
    await page.check('input[value="22"]');
    await page.check('input[value="21"]');
    await page.check('input[value="12"]');
    assert.equal(await page.textContent("#options-total-preview"), "253.50");
    await page.fill("#options-item-note-input", "soğansız");
    await page.click("#options-submit");
    await until(() => posts("/api/orders/3/items").length === 1, "add");
    assert.deepEqual(posts("/api/orders/3/items")[0], { menu_item_id: 7, delta: 1, option_ids: [12, 21, 22], item_note: "soğansız", server_name: "Ayşe" });
    assert.deepEqual(await page.evaluate(() => [document.getElementById("inline-options-panel").hidden,
      document.getElementById("options-item-note-input").value]), [true, ""]);
    await context.close();
  });

  it("option text that is not JSON gives no groups", async () => {
    const { page, context } = await open({ table: 3, lang: "en" });
    await page.click("#m-broken");
    await page.waitForFunction(() => !document.getElementById("inline-options-panel").hidden);
    assert.deepEqual(await page.evaluate(() => [document.getElementById("options-dialog-title").textContent,
      document.getElementById("options-groups-container").children.length, document.getElementById("options-total-preview").textContent]),
    ["Customize Item", 0, "5.00"]);
    await page.click("#options-modal-cancel");
    assert.equal(await page.evaluate(() => document.getElementById("inline-options-panel").hidden), true);
    await context.close();
  });
});

describe("order lines", () => {
  it("the quantity dialog edits, steps within 0.., removes, and opens from the keyboard", async () => {
    bench.route("POST /api/orders/3/items", { json: {} });
    const { page, context } = await open({ table: 3 });
    await page.click('[data-order-item-id="33"][data-edit-item]', { position: { x: 2, y: 2 } });
    await page.waitForFunction(() => document.getElementById("qty-dialog").open);
    assert.deepEqual(await page.evaluate(() => ["qty-item-name", "qty-item-price"].map((id) => document.getElementById(id).textContent)
      .concat(document.getElementById("qty-custom-input").value, document.getElementById("qty-item-comp-input").checked)), ["Kek", "25.00", "1", false]);
    await page.click("#qty-modal-minus");
    await page.click("#qty-modal-minus");
    assert.equal(await page.inputValue("#qty-custom-input"), "0");
    await page.click("#qty-modal-plus");
    await page.click("#qty-modal-plus");
    await page.fill("#qty-item-note-input", "dilim");
    await page.check("#qty-item-comp-input");
    await page.click("#qty-apply");
    await until(() => posts("/api/orders/3/items").length === 1, "set");
    assert.deepEqual(posts("/api/orders/3/items")[0], { order_item_id: 33, quantity: 2, item_note: "dilim", is_comp: true });

    await page.waitForFunction(() => !document.getElementById("qty-dialog").open);
    // The cart is drawn again after each post; a key pressed on a line that is being replaced
    // goes nowhere, so press again until the dialog opens.
    const openWithKey = (line, key) =>
      until(async () => {
        if (await page.evaluate(() => document.getElementById("qty-dialog").open)) return true;
        await page.focus(`[data-order-item-id="${line}"][data-edit-item]`);
        await page.keyboard.press(key);
        return page.evaluate(() => document.getElementById("qty-dialog").open);
      }, `${key} on line ${line} opens the quantity dialog`);
    await openWithKey(32, "Enter");
    await page.fill("#qty-custom-input", "abc");
    await page.click("#qty-apply");
    await until(() => posts("/api/orders/3/items").length === 2, "non-number");
    assert.equal(posts("/api/orders/3/items")[1].quantity, 0);

    await openWithKey(31, " ");
    await page.click("#qty-modal-remove");
    await until(() => posts("/api/orders/3/items").length === 3, "remove");
    assert.deepEqual(posts("/api/orders/3/items")[2], { order_item_id: 31, quantity: 0, item_note: null, is_comp: null });
    await context.close();
  });

  it("the line's remove button sends its negative quantity as a step", async () => {
    bench.route("POST /api/orders/3/items", { json: {} });
    const { page, context } = await open({ table: 3 });
    await page.click('[data-order-item-id="31"] .step');
    await until(() => posts("/api/orders/3/items").length === 1, "step");
    assert.deepEqual(posts("/api/orders/3/items")[0], { order_item_id: 31, delta: -3 });
    assert.equal(await page.evaluate(() => document.getElementById("qty-dialog").open), false);
    await context.close();
  });

  it("send to kitchen warns about a missing printer, toasts and reloads", async () => {
    bench.route("POST /api/orders/3/send-kitchen", { json: { no_printer: true } });
    const { page, context, dialogs, toasts } = await open({ table: 3, lang: "en" });
    await page.click("#send");
    await until(() => bench.seen("GET /partials/tables").length === 1, "reload");
    assert.deepEqual(dialogs.alerts, ["No active Kitchen printer connected! Please add and activate a Windows printer in Settings -> Printers."]);
    assert.equal(await toasts(), "Sent to Kitchen");
    await context.close();
  });

  it("a send with nothing new for the kitchen says so", async () => {
    bench.route("POST /api/orders/3/send-kitchen", { json: { ok: true, printed: 0, no_printer: false, sent: false } });
    const { page, context, dialogs, toasts } = await open({ table: 3 });
    await page.click("#send");
    await until(() => bench.seen("GET /partials/tables").length === 1, "reload");
    assert.deepEqual(dialogs.alerts, []);
    assert.equal(await toasts(), "Mutfağa gönderilecek yeni ürün yok");
    await context.close();
  });
});

describe("checkout", () => {
  it("remembers a split share per table and limits it to what remains", async () => {
    bench.route("POST /api/orders/3/pay", { json: { closed: false } });
    const { page, context, toasts } = await open({ table: 3 });
    const amount = () => page.inputValue("#checkout-pay-amount");
    const carts = () => bench.seen("GET /partials/cart/3").length;
    await openDialogFrom(page, "#pay");
    assert.deepEqual([await page.textContent("#checkout-total-label"), await amount(), await page.inputValue("#checkout-split-select")], ["100.00", "100.00", "1"]);
    await page.selectOption("#checkout-split-select", "3");
    assert.equal(await amount(), "33.33");
    await page.fill("#cash-received-input", "50");
    assert.equal(await page.textContent("#cash-change-label"), "16.67");
    await page.fill("#cash-received-input", "20");
    assert.equal(await page.textContent("#cash-change-label"), "0.00");
    let before = carts();
    await page.click("#pay-cash");
    await until(() => posts("/api/orders/3/pay").length === 1, "pay");
    assert.deepEqual(posts("/api/orders/3/pay")[0], {
      payment_method: "Cash", amount: 33.33, item_payments: null, expected_total_cents: 10000, expected_remaining_cents: 10000,
    });
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await toasts(), "Parçalı Ödeme Kaydedildi");
    assert.equal(await page.evaluate(() => document.getElementById("checkout-dialog").open), false);
    await until(() => bench.seen("GET /partials/tables").length === 1, "reload after the payment");
    await until(() => carts() === before + 1, "cart after the payment");

    // Reopened with less remaining: the same share; the last one is limited to what remains.
    serve3({ total: "66.67" });
    await openDialogFrom(page, "#pay");
    assert.deepEqual([await amount(), await page.inputValue("#checkout-split-select")], ["33.33", "3"]);
    await page.click("#cash-exact-btn");
    assert.deepEqual([await page.inputValue("#cash-received-input"), await page.textContent("#cash-change-label")], ["33.33", "0.00"]);
    await page.keyboard.press("Escape");
    serve3({ total: "20.00" });
    await openDialogFrom(page, "#pay");
    assert.equal(await amount(), "20.00");

    // A payment that closes the order forgets the split.
    bench.route("POST /api/orders/3/pay", { json: { closed: true, no_printer: true } });
    await page.fill("#checkout-pay-amount", "");
    before = carts();
    await page.click("#pay-cash");
    await until(() => posts("/api/orders/3/pay").length === 2, "closing pay");
    assert.equal(posts("/api/orders/3/pay")[1].amount, null);
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent === "Ödeme Tamamlandı");
    await until(() => carts() === before + 1, "cart after the closing payment");
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    serve3({ total: "50.00" });
    await openDialogFrom(page, "#pay");
    assert.deepEqual([await amount(), await page.inputValue("#checkout-split-select")], ["50.00", "1"]);
    await context.close();
  });

  it("an even split rounds every share down to the cent and the last guest pays the rest", async () => {
    const { page, context } = await open({ table: 3 });
    await page.evaluate(() => document.getElementById("checkout-split-select").add(new Option("7", "7")));
    const amount = () => page.inputValue("#checkout-pay-amount");
    // Opens the checkout with `remaining` still to pay of `total` and reads the amount offered.
    const share = async (remaining, total, divisor) => {
      serve3({ total: remaining, orderTotal: total });
      await openDialogFrom(page, "#pay");
      if (divisor) await page.selectOption("#checkout-split-select", divisor);
      const offered = await amount();
      await page.keyboard.press("Escape");
      return offered;
    };
    // 38.50 in three: 12.83, 12.83 and the 12.84 left, nothing left open.
    assert.deepEqual([await share("38.50", "38.50", "3"), await share("25.67", "38.50"), await share("12.84", "38.50")],
      ["12.83", "12.83", "12.84"]);
    // 0.11 in seven: six guests pay 0.01 each, the seventh the 0.05 left.
    assert.deepEqual([await share("0.11", "0.11", "7"), await share("0.06", "0.11"), await share("0.05", "0.11")],
      ["0.01", "0.01", "0.05"]);
    await context.close();
  });

  it("per-item mode prices lines with tax, skips comp and paid lines, and pays the selected items", async () => {
    bench.route("POST /api/orders/3/pay", { json: { closed: false } });
    const { page, context, dialogs } = await open({ table: 3 });
    await openDialogFrom(page, "#pay-items");
    const rows = await page.evaluate(() => Array.from(document.querySelectorAll("#checkout-items-box .checkout-item-row"), (r) => r.textContent));
    assert.deepEqual(rows, ["Çay11.00-0/2+", "Su0.00-0/2+", "Kek27.50Ödendi"]);
    assert.deepEqual([await page.inputValue("#checkout-pay-amount"), await page.inputValue("#checkout-split-select")], ["0.00", "0"]);
    const plus = '#checkout-items-box [data-order-item-id="31"] .checkout-item-plus';
    for (let i = 0; i < 3; i++) await page.click(plus);  // held at the 2 that are open
    assert.equal(await page.textContent('#checkout-items-box [data-order-item-id="31"] .checkout-item-count'), "2/2");
    assert.equal(await page.inputValue("#checkout-pay-amount"), "22.00");
    await page.click('#checkout-items-box [data-order-item-id="32"] .checkout-item-plus');
    assert.equal(await page.inputValue("#checkout-pay-amount"), "22.00");
    await page.click("#pay-cash");
    await until(() => posts("/api/orders/3/pay").length === 1, "pay");
    assert.deepEqual(posts("/api/orders/3/pay")[0], {
      payment_method: "Cash", amount: 22, item_payments: [{ order_item_id: 31, qty: 2 }, { order_item_id: 32, qty: 1 }],
      expected_total_cents: 10000, expected_remaining_cents: 6000,
    });
    assert.deepEqual(dialogs.alerts, []);
    await context.close();
  });

  it("the dialog's Select Items switches a full payment to item rows and back", async () => {
    bench.route("POST /api/orders/3/pay", { json: { closed: false } });
    const { page, context } = await open({ table: 3 });
    await openDialogFrom(page, "#pay");
    await page.click("#checkout-items-toggle");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("checkout-items-box").hidden,
      document.querySelectorAll("#checkout-items-box .checkout-item-row").length]), [false, 3]);
    assert.deepEqual([await page.inputValue("#checkout-pay-amount"), await page.inputValue("#checkout-split-select")], ["0.00", "0"]);
    await page.click('#checkout-items-box [data-order-item-id="31"] .checkout-item-plus');
    assert.equal(await page.inputValue("#checkout-pay-amount"), "11.00");
    await page.click("#checkout-items-toggle");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("checkout-items-box").hidden,
      document.getElementById("checkout-pay-amount").value, document.getElementById("checkout-split-select").value]), [true, "100.00", "1"]);
    await page.click("#checkout-items-toggle");
    await page.click('#checkout-items-box [data-order-item-id="31"] .checkout-item-plus');
    await page.click("#pay-cash");
    await until(() => posts("/api/orders/3/pay").length === 1, "pay");
    assert.deepEqual(posts("/api/orders/3/pay")[0], {
      payment_method: "Cash", amount: 11, item_payments: [{ order_item_id: 31, qty: 1 }], expected_total_cents: 10000, expected_remaining_cents: 10000,
    });
    await context.close();
  });

  it("a refused payment keeps the checkout with its amounts and shows the server's error", async () => {
    let answer;
    const held = new Promise((r) => { answer = r; });
    bench.route("POST /api/orders/3/pay", async () => { await held; return { status: 400, json: { error: "No open order" } }; });
    const { page, context, toasts } = await open({ table: 3 });
    await openDialogFrom(page, "#pay");
    await page.selectOption("#checkout-split-select", "3");
    await page.fill("#cash-received-input", "50");
    await page.click("#pay-cash");
    await page.click("#pay-cash");   // a second tap while the first is on its way sends nothing
    await until(() => posts("/api/orders/3/pay").length === 1, "pay");
    answer();
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await toasts(), "Açık sipariş yok");
    // Above the open dialog, where the cashier is looking.
    assert.equal(await page.evaluate(() => document.getElementById("pos-toast").matches(":popover-open")), true);
    assert.deepEqual(await page.evaluate(() => [document.getElementById("checkout-dialog").open,
      document.getElementById("checkout-pay-amount").value, document.getElementById("cash-received-input").value,
      document.getElementById("cash-change-label").textContent]), [true, "33.33", "50.00", "16.67"]);
    assert.equal(posts("/api/orders/3/pay").length, 1);
    // The one the dialog opened on and the one after the refusal, which found the order as shown.
    assert.equal(bench.seen("GET /partials/cart/3").length, 2);

    // Tried again once the connection is back: recorded, closed.
    bench.route("POST /api/orders/3/pay", { json: { closed: false } });
    await page.click("#pay-cash");
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent === "Parçalı Ödeme Kaydedildi");
    assert.equal(await page.evaluate(() => document.getElementById("checkout-dialog").open), false);
    await context.close();
  });

  it("a toast still showing when the next checkout opens stays above its backdrop", async () => {
    bench.route("POST /api/orders/3/pay", { json: { closed: false } });
    const { page, context } = await open({ table: 3 });
    await openDialogFrom(page, "#pay");
    await page.click("#pay-cash");
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent === "Parçalı Ödeme Kaydedildi");
    // An opaque toast reads the same over the page and over the dialog's dimmed backdrop.
    const box = await page.evaluate(() => {
      const t = document.getElementById("pos-toast");
      t.style.cssText = "background:#0a0;color:#fff;padding:8px";
      const r = t.getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
    });
    const before = await page.screenshot({ clip: box });
    await openDialogFrom(page, "#pay", "checkout-dialog", { force: true });
    assert.ok(before.equals(await page.screenshot({ clip: box })), "the toast is dimmed under the dialog's backdrop");
    await context.close();
  });

  it("amounts take a decimal comma; a text that is no amount is named and nothing is paid", async () => {
    bench.route("POST /api/orders/3/pay", { json: { closed: false, remaining_cents: 0 } });
    const { page, context } = await open({ table: 3 });
    await openDialogFrom(page, "#pay");
    // The dialog opens ready to type the amount, not on its close button.
    assert.equal(await page.evaluate(() => document.activeElement.id), "checkout-pay-amount");
    const error = () => page.evaluate(() => { const e = document.getElementById("pos-toast"); return e.textContent; });
    // [amount, cash given, change shown]
    for (const [amount, cash, change] of [["40,50", "50,00", "9.50"], ["40.50", "50", "9.50"], [",5", "1", "0.50"], ["40,5", "", "0.00"]]) {
      await page.fill("#checkout-pay-amount", amount);
      await page.fill("#cash-received-input", cash);
      assert.equal(await page.textContent("#cash-change-label"), change, amount + " / " + cash);
    }
    for (const bad of ["12abc", "1.234,50", "-5", "40,505", "4 0"]) {
      await page.fill("#checkout-pay-amount", bad);
      assert.equal(await page.textContent("#cash-change-label"), "—", bad);
      await page.click("#pay-cash");
      assert.equal(await page.getAttribute("#checkout-pay-amount", "aria-invalid"), "true", bad);
      assert.equal(await error(), "Tutar: 150,50 gibi bir sayı yazın.", bad);
    }
    await page.fill("#checkout-pay-amount", "40,50");
    await page.fill("#cash-received-input", "50 TL");
    await page.click("#pay-cash");
    assert.equal(await error(), "Verilen nakit: 500,00 gibi bir sayı yazın.");
    assert.equal(posts("/api/orders/3/pay").length, 0);
    await page.fill("#cash-received-input", "50,00");
    await page.click("#pay-cash");
    await until(() => posts("/api/orders/3/pay").length === 1, "pay");
    assert.equal(posts("/api/orders/3/pay")[0].amount, 40.5);
    await context.close();
  });

  it("an amount above what is due says what was taken", async () => {
    bench.route("POST /api/orders/3/pay", { json: { closed: true, remaining_cents: 0 } });
    const { page, context, toasts } = await open({ table: 3 });
    await openDialogFrom(page, "#pay");
    await page.fill("#checkout-pay-amount", "120,00");
    await page.click("#pay-cash");
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await toasts(), "Ödeme Tamamlandı — 120.00 değil, kalan tutar 100.00 alındı");
    await context.close();
  });

  it("the checkout follows a change made on another terminal, and a refusal as out of date reloads it", async () => {
    const { page, context } = await open({ table: 3, sse: true });
    await until(() => bench.streams.size === 1, "event stream");
    await openDialogFrom(page, "#pay");
    assert.equal(await page.inputValue("#checkout-pay-amount"), "100.00");
    // Another terminal adds a line: the event reloads the cart and the dialog offers the new amount.
    serve3({ total: "150.00", orderTotal: "150.00" });
    bench.send("order_updated");
    await page.waitForFunction(() => document.getElementById("checkout-total-label").textContent === "150.00");
    assert.equal(await page.inputValue("#checkout-pay-amount"), "150.00");
    assert.equal(await page.textContent("#pos-toast"), "Sipariş başka bir terminalde değişti. Gösterilen tutar yenisidir.");
    // A change whose event is not in yet: the server refuses, and the dialog follows the cart.
    serve3({ total: "90.00", orderTotal: "90.00" });
    bench.route("POST /api/orders/3/pay", { status: 409, json: { error: "The order has changed since this screen showed it. Check the new amount and pay again." } });
    await page.click("#pay-cash");
    await page.waitForFunction(() => document.getElementById("checkout-total-label").textContent === "90.00");
    assert.deepEqual([posts("/api/orders/3/pay")[0].expected_total_cents, posts("/api/orders/3/pay")[0].expected_remaining_cents], [15000, 15000]);
    assert.equal(await page.evaluate(() => document.getElementById("checkout-dialog").open), true);
    await context.close();
  });

  it("item mode with nothing chosen sends nothing and says so", async () => {
    const { page, context } = await open({ table: 3 });
    await openDialogFrom(page, "#pay-items");
    await page.click("#pay-cash");
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await page.evaluate(() => document.getElementById("checkout-dialog").open), true);
    await page.click("#open-other-pay-btn");
    await page.click("#pay-tab");
    assert.equal(await page.evaluate(() => document.getElementById("open-tab-dialog").open), false);
    assert.equal(bench.requests.filter((r) => r.method === "POST").length, 0);
    assert.match(await page.textContent("#pos-toast"), /^Ürün seçilmedi/);
    await context.close();
  });

  it("open account: loads customers, pays only with a chosen one, and a new customer comes back chosen", async () => {
    let customers = [{ name: "Deniz Kaya", phone: "", open_balance_display: "12.50" }, { name: "<i>Ece</i>", phone: "555" }];
    bench.route("GET /api/tabs/customers", () => ({ json: customers }));
    // The server keeps its own spelling of the name; the list is matched ignoring case, with
    // the Turkish i's as one letter.
    bench.route("POST /api/tabs/customers", (r) => { customers = customers.concat([{ name: "İSMAİL YILDIZ", phone: r.json.phone }]); return { status: 201 }; });
    bench.route("POST /api/orders/3/pay", { json: { closed: true } });
    const { page, context, toasts } = await open({ table: 3 });
    await openDialogFrom(page, "#pay");
    await page.click("#open-other-pay-btn");
    await page.click("#pay-tab");
    await page.waitForSelector(".open-tab-customer");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("other-pay-dialog").open, document.getElementById("open-tab-confirm-btn").disabled,
      Array.from(document.querySelectorAll(".open-tab-customer"), (r) => r.textContent), document.querySelectorAll("#open-tab-customer-list i").length]),
    [false, true, ["Deniz KayaTelefon yok12.50", "<i>Ece</i>5550.00"], 0]);

    await page.click("#open-tab-add-toggle");
    await page.click("#open-tab-add-submit");
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await toasts(), "Lütfen müşteri ad soyad girin.");
    await page.fill("#open-tab-new-name", "  ismail yıldız ");
    await page.fill("#open-tab-new-phone", " 0532 ");
    await page.click("#open-tab-add-submit");
    await page.waitForSelector(".open-tab-customer.selected");
    assert.deepEqual(bench.seen("POST /api/tabs/customers").map((r) => r.json), [{ name: "ismail yıldız", phone: "0532" }]);
    await page.click("#open-tab-confirm-btn");
    await until(() => posts("/api/orders/3/pay").length === 1, "pay");
    assert.deepEqual(posts("/api/orders/3/pay")[0], {
      payment_method: "Açık Hesap", amount: 100, item_payments: null, expected_total_cents: 10000, expected_remaining_cents: 10000,
      customer_name: "İSMAİL YILDIZ", customer_phone: "0532",
    });

    // Opening the dialog again forgets the choice.
    await openDialogFrom(page, "#pay");
    await page.click("#open-other-pay-btn");
    await page.click("#pay-tab");
    await page.waitForSelector(".open-tab-customer");
    assert.equal(await page.evaluate(() => document.getElementById("open-tab-confirm-btn").disabled), true);
    await context.close();
  });

  it("open account list messages for an empty list and a network failure", async () => {
    bench.route("GET /api/tabs/customers", { json: [] });
    const { page, context } = await open({ table: 3 });
    await openDialogFrom(page, "#pay");
    await page.click("#open-other-pay-btn");
    await page.click("#pay-tab");
    await page.waitForFunction(() => document.getElementById("open-tab-customer-list").textContent.startsWith("Kayıtlı"));
    bench.route("GET /api/tabs/customers", { destroy: true });
    await page.keyboard.press("Escape"); // the open-account dialog
    await page.keyboard.press("Escape"); // the checkout dialog under it
    await openDialogFrom(page, "#pay");
    await page.click("#open-other-pay-btn");
    await page.click("#pay-tab");
    await page.waitForFunction(() => document.getElementById("open-tab-customer-list").textContent === "Müşteri listesi yüklenemedi.");
    await context.close();
  });
});

describe("transfer, reservation, details, void", () => {
  // [lines left checked, target, path, ids, cart shown after, toast]
  const MOVES = [
    [[31, 32], 2, "transfer", [31, 32], "3", "Seçilen ürünler aktarıldı: Masa 2"],
    [[31, 32, 33], 2, "merge", null, "2", "Masalar birleştirildi: Masa 2"],
    [[31, 32, 33], 1, "transfer", null, "1", "Sipariş aktarıldı: Masa 1"],
  ];
  for (const [keep, target, path, ids, after, toast] of MOVES) {
    it(`${keep.length} of 3 lines onto table ${target} post ${path}`, async () => {
      bench.route(`POST /api/orders/3/${path}`, { json: {} });
      const { page, context } = await open({ table: 3 });
      await page.click("#transfer");
      const options = await page.evaluate(() => Array.from(document.querySelectorAll("#transfer-target-select option"), (o) => [o.value, o.dataset.occupied, o.textContent]));
      assert.deepEqual(options, [["1", "false", "Masa 1 — BOŞ MASAYA AKTAR"], ["2", "true", "Masa 2 — DOLU MASAYA BİRLEŞTİR (120.00)"], ["9", "false", "Paket — BOŞ MASAYA AKTAR"]]);
      for (const id of [31, 32, 33]) if (!keep.includes(id)) await page.uncheck(`#transfer-items-box input[value="${id}"]`);
      await page.selectOption("#transfer-target-select", String(target));
      await page.click("#transfer-go");
      await until(() => posts(`/api/orders/3/${path}`).length === 1, path);
      assert.deepEqual(posts(`/api/orders/3/${path}`)[0], { target_table_id: target, order_item_ids: ids });
      await until(() => bench.seen("GET /partials/tables").length === 1, "grid reload");
      await until(async () => (await cartOf(page)) === after, "cart of table " + after);
      assert.equal(await page.textContent("#pos-toast"), toast);
      await context.close();
    });
  }

  it("sends nothing when no line is left checked", async () => {
    const { page, context } = await open({ table: 3 });
    await page.click("#transfer");
    for (const id of [31, 32, 33]) await page.uncheck(`#transfer-items-box input[value="${id}"]`);
    await page.click("#transfer-go");
    assert.equal(await page.evaluate(() => document.getElementById("transfer-dialog").open), false);
    assert.equal(bench.requests.filter((r) => r.method === "POST").length, 0);
    await context.close();
  });

  it("reservation: cancel sends nothing, an empty note removes it", async () => {
    bench.route("POST /api/tables/3/reserve", { json: {} });
    const { page, context, dialogs, toasts } = await open({ table: 3 });
    dialogs.answers.push(null, "");
    await page.click("#reserve");
    await until(() => dialogs.prompts.length === 1, "prompt");
    assert.deepEqual(dialogs.prompts[0], { message: "Rezervasyon notu girin (iptal etmek için boş bırakıp Tamam deyin):", value: "Saat 20:00" });
    await page.click("#reserve");
    await until(() => posts("/api/tables/3/reserve").length === 1, "reserve");
    assert.deepEqual(posts("/api/tables/3/reserve"), [{ reserved_note: "" }]);
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await toasts(), "Rezervasyon kaldırıldı");
    await context.close();
  });

  it("order details: customer search fills the fields, saving sends numbers or null", async () => {
    bench.route("GET /api/customers/search", (r) => ({ json: r.query.get("q") === "ali" ? [{ name: "Ali Can", phone: "555", address: "" }, { name: "Alize", phone: "", address: "Moda <3>" }] : [] }));
    bench.route("POST /api/orders/3/meta", { json: {} });
    const { page, context, toasts } = await open({ table: 3, lang: "en" });
    await page.evaluate(() => { document.getElementById("meta-customer-search").value = "left over"; });
    await openDialogFrom(page, "#meta", "meta-dialog");
    const fields = ["note", "guest", "phone", "address", "discount", "tip", "customer-search"];
    const values = () => page.evaluate((ids) => ids.map((id) => document.getElementById("meta-" + id + (id === "customer-search" ? "" : "-input")).value), fields);
    assert.deepEqual(await values(), ["Az şekerli", "Ali", "555", "Moda", "12.5", "20.00", ""]);
    await page.type("#meta-customer-search", " ali ");
    await page.waitForSelector(".meta-customer-result");
    assert.equal(bench.seen("GET /api/customers/search").length, 1);   // one search after the typing stopped
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll(".meta-customer-result"), (b) => b.textContent)), ["Ali Can • 555", "Alize • Moda <3>"]);
    await page.click(".meta-customer-result >> nth=1");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("meta-guest-input").value, document.getElementById("meta-phone-input").value,
      document.getElementById("meta-address-input").value, document.getElementById("meta-customer-results").hidden]), ["Alize", "", "Moda <3>", true]);
    await page.fill("#meta-discount-input", "10");
    await page.click("#meta-save");
    await until(() => posts("/api/orders/3/meta").length === 1, "meta");
    // The tip and the note left as they opened go as null: the stored amount stays to the cent,
    // and what another terminal may have written meanwhile stays.
    assert.deepEqual(posts("/api/orders/3/meta")[0], { discount_percent: 10, tip_amount: null, guest_name: "Alize", customer_phone: "", delivery_address: "Moda <3>", note: null });
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
    assert.equal(await toasts(), "Order Updated");

    // Emptied fields take the discount and tip off; a refusal is told.
    bench.route("POST /api/orders/3/meta", { status: 400, json: { error: "No open order" } });
    await openDialogFrom(page, "#meta", "meta-dialog");
    await page.fill("#meta-discount-input", "");
    await page.fill("#meta-tip-input", "");
    await page.click("#meta-save");
    await until(() => posts("/api/orders/3/meta").length === 2, "second meta");
    assert.deepEqual([posts("/api/orders/3/meta")[1].discount_percent, posts("/api/orders/3/meta")[1].tip_amount], [0, 0]);
    await page.waitForFunction(() => document.getElementById("pos-toast").textContent === "No open order");
    await context.close();
  });

  it("order details open on the order as it is now; Enter searches; a tip with a comma is read", async () => {
    bench.route("GET /api/customers/search", { json: [{ name: "Ali Can", phone: "555", address: "" }] });
    bench.route("POST /api/orders/3/meta", { json: {} });
    const { page, context, toasts } = await open({ table: 3 });
    // Another terminal set the guest name after this cart was drawn.
    serve3({ guest: "Zeynep" });
    await openDialogFrom(page, "#meta", "meta-dialog");
    assert.equal(await page.inputValue("#meta-guest-input"), "Zeynep");
    await page.fill("#meta-customer-search", "ali");
    await page.press("#meta-customer-search", "Enter");
    await page.waitForSelector(".meta-customer-result");
    assert.equal(await page.evaluate(() => document.getElementById("meta-dialog").open), true);
    assert.equal(posts("/api/orders/3/meta").length, 0);
    await page.fill("#meta-tip-input", "20,5x");
    await page.click("#meta-save");
    assert.equal(await toasts(), "Bahşiş: 20,50 gibi bir tutar yazın.");
    assert.equal(await page.evaluate(() => document.getElementById("meta-dialog").open), true);
    await page.fill("#meta-tip-input", "20,50");
    await page.click("#meta-save");
    await until(() => posts("/api/orders/3/meta").length === 1, "meta");
    assert.deepEqual(posts("/api/orders/3/meta")[0], { discount_percent: null, tip_amount: 20.5, guest_name: null, customer_phone: null, delivery_address: null, note: null });
    await context.close();
  });

  it("void sends the chosen reason; a refusal leaves the page and says so", async () => {
    bench.route("POST /api/orders/3/void", { status: 409 });
    const { page, context, toasts } = await open({ table: 3 });
    await page.click("#void");
    await page.click("#void-modal-confirm");
    await until(() => posts("/api/orders/3/void").length === 1, "void");
    assert.deepEqual(posts("/api/orders/3/void")[0], { void_reason: "Müşteri vazgeçti" });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    assert.equal(bench.seen("GET /partials/tables").length, 0);
    assert.equal(await toasts(), "Sipariş iptal edilemedi.");
    await context.close();
  });

  // Send to kitchen, transfer and a line step: the server's own words, or the page's when the
  // answer has none or the connection is gone.
  for (const [name, path, act, said] of [
    ["send to kitchen", "/api/orders/3/send-kitchen", (p) => p.click("#send"), "Kitchen is closed"],
    ["transfer", "/api/orders/3/transfer", async (p) => { await p.click("#transfer"); await p.click("#transfer-go"); }, "Target busy"],
    ["a line step", "/api/orders/3/items", (p) => p.click('#cart-panel [data-order-item-id="31"].step'), "Line gone"],
    ["new open-account customer", "/api/tabs/customers", async (p) => {
      await p.click("#pay"); await p.click("#open-other-pay-btn"); await p.click("#pay-tab");
      await p.click("#open-tab-add-toggle"); await p.fill("#open-tab-new-name", "Ayşe"); await p.click("#open-tab-add-submit");
    }, "Customer already exists"],
  ]) {
    it(`a refused ${name} shows the server's error`, async () => {
      bench.route("POST " + path, { status: 400, json: { error: said } });
      const { page, context, toasts } = await open({ table: 3 });
      await act(page);
      await page.waitForFunction(() => document.getElementById("pos-toast").textContent !== "");
      assert.equal(await toasts(), said);
      assert.equal(bench.seen("GET /partials/tables").length, 0);
      await context.close();
    });
  }
});

describe("payment history", () => {
  it("lists payments as text, offers one Refund per closed order, asks before it refunds, and reloads", async () => {
    const handBack = [{ method: "Cash", amount_text: "₺1226.75" }, { method: "Multinet", amount_text: "₺613.37" }];
    let list = [
      { order_id: 41, table_name: "Masa <1>", server_name: "Ayşe", payment_method: "Card", amount_display: "₺613.37", order_status: "closed",
        order_total_text: "₺1840.12", refund_hand_back: handBack },
      { order_id: 41, table_name: "Masa <1>", server_name: "Ayşe", payment_method: "Cash", amount_display: "₺1226.75", order_status: "closed",
        order_total_text: "₺1840.12", refund_hand_back: handBack },
      { order_id: 40, table_name: "Masa 2", server_name: "Can", payment_method: "Card", amount_display: "₺80.00", order_status: "refunded",
        order_total_text: null, refund_hand_back: [] },
      { order_id: 39, table_name: "Bahçe", server_name: "Can", payment_method: "Açık Hesap", amount_display: "₺50.00", order_status: "closed",
        order_total_text: "₺50.00", refund_hand_back: [] },
    ];
    bench.route("GET /api/payments/recent", () => ({ json: list }));
    bench.route("POST /api/orders/41/refund", () => {
      list = [];
      return { json: { ok: true, hand_back: [{ method: "Cash", amount_text: "₺100.00" }, { method: "Multinet", amount_text: "₺20.00" }] } };
    });
    const { page, context, toasts } = await open({ table: 3 });
    await page.click("#open-history-btn");
    await page.waitForSelector("#history-tbody .history-print");
    await page.waitForFunction(() => document.querySelector("#history-tbody .history-print").textContent === "Yazdır");
    const rows = await page.evaluate(() => Array.from(document.querySelectorAll("#history-tbody tr"), (r) => Array.from(r.cells, (c) => c.textContent)));
    assert.deepEqual(rows, [
      ["#41", "Masa <1>", "Ayşe", "Kart", "₺613.37", "kapalı", "Yazdırİade"],
      ["#41", "Masa <1>", "Ayşe", "Nakit", "₺1226.75", "kapalı", "Yazdır"],  // one refund per order
      ["#40", "Masa 2", "Can", "Kart", "₺80.00", "iade edildi", "Yazdır"],
      ["#39", "Bahçe", "Can", "Açık Hesap", "₺50.00", "kapalı", "Yazdırİade"],
    ]);
    assert.equal(await page.getAttribute("#history-tbody .history-print", "data-print-receipt"), "41");
    const dialog = () => page.evaluate(() => {
      const d = document.getElementById("refund-dialog");
      return d && d.open ? [d.querySelector("#refund-title").textContent, d.querySelector("#refund-summary").textContent,
        Array.from(d.querySelectorAll("#refund-list li"), (li) => li.textContent)] : null;
    });

    // The tap asks first and sends nothing; keeping the order closes the question.
    await page.click("#history-tbody [data-refund-order='41']");
    await page.waitForFunction(() => document.getElementById("refund-dialog")?.open);
    assert.deepEqual(await dialog(), ["Sipariş #41 iade edilsin mi?", "Masa <1> · Toplam ₺1840.12 · Müşteriye geri verilecek:",
      ["Nakit ₺1226.75", "Multinet ₺613.37"]]);
    await page.click("#refund-modal-cancel");
    assert.equal(await dialog(), null);
    // An order on the open account hands nothing back, and says so.
    await page.click("#history-tbody [data-refund-order='39']");
    await page.waitForFunction(() => document.getElementById("refund-dialog")?.open);
    assert.deepEqual((await dialog())[2], ["Hiçbir şey: sipariş açık hesaba yazılmıştı, hesap kaydı kapatılır."]);
    await page.keyboard.press("Escape");
    assert.equal(await dialog(), null);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(posts("/api/orders/41/refund").length + posts("/api/orders/39/refund").length, 0);

    // Confirmed, the one order is refunded.
    await page.click("#history-tbody [data-refund-order='41']");
    await page.waitForFunction(() => document.getElementById("refund-dialog")?.open);
    await page.click("#refund-modal-confirm");
    await until(() => posts("/api/orders/41/refund").length === 1, "refund");
    await page.waitForFunction(() => document.querySelector("#history-tbody td").colSpan === 7);
    assert.equal(await page.textContent("#history-tbody"), "Henüz kayıtlı ödeme yok.");
    assert.equal(await toasts(), "Sipariş #41 iade edildi");
    assert.equal(posts("/api/orders/39/refund").length, 0);
    // The cashier is told what goes back to the guest, and in which method.
    await page.waitForFunction(() => document.getElementById("handback-dialog").open);
    assert.equal(await page.textContent("#handback-title"), "Müşteriye Geri Verin");
    const back = await page.evaluate(() => Array.from(document.querySelectorAll("#handback-list li"), (li) => li.textContent));
    assert.deepEqual(back, ["Nakit₺100.00", "Multinet₺20.00"]);
    await page.click("#handback-modal-close");
    assert.equal(await page.evaluate(() => document.getElementById("handback-dialog").open), false);
    await context.close();
  });

  it("shows the failure row in the page language", async () => {
    bench.route("GET /api/payments/recent", { status: 500 });
    const { page, context } = await open({ table: 3, lang: "en" });
    await page.click("#open-history-btn");
    await page.waitForFunction(() => document.getElementById("history-tbody").textContent === "Failed to load payments.");
    await context.close();
  });
});

describe("layout customizer", () => {
  it("applies stored preferences over the defaults, stores changes, and resets", async () => {
    const { page, context, toasts } = await open({
      table: 3, lang: "en",
      init: () => localStorage.setItem("korvel_pos_ui_prefs", JSON.stringify({ tableSize: "large", cartWidth: "huge", showTableMeta: false, highlightOccupied: false })),
    });
    const look = () => page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      const b = document.body.dataset;
      return [s.getPropertyValue("--pos-table-min"), s.getPropertyValue("--pos-table-h"), s.getPropertyValue("--pos-cart-w"), s.getPropertyValue("--pos-zone-h"),
        b.posHideTableMeta, b.posHighlightOcc, b.posHideZoneBar, b.posTableCols, b.posCartSide,
        document.getElementById("ui-pref-table-meta").checked, document.getElementById("ui-pref-highlight-occ").checked];
    });
    assert.deepEqual(await look(), ["175px", "88px", "360px", "46px", "true", "false", "false", "auto", "left", false, false]);

    await page.evaluate(() => document.querySelector(".pos-shell").setAttribute("data-pos-view", "order"));
    await page.click("#open-customize-btn");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("customize-dialog").dataset.customizeMode,
      document.getElementById("customize-dialog-title").textContent]), ["order", "Customize Terminal"]);
    await page.click("#ts-compact");
    await page.click("#cols-4");
    await page.check("#ui-pref-table-meta");
    assert.deepEqual(await look(), ["130px", "56px", "360px", "46px", "false", "false", "false", "4", "left", true, false]);
    assert.equal(await page.evaluate(() => document.getElementById("ts-compact").classList.contains("active")), true);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("korvel_pos_ui_prefs")));
    assert.deepEqual([stored.tableSize, stored.tableCols, stored.showTableMeta, stored.menuSize], ["compact", "4", true, "balanced"]);

    await page.click("#customize-reset-btn");
    assert.deepEqual(await look(), ["150px", "68px", "360px", "46px", "false", "true", "false", "auto", "left", true, true]);
    assert.equal(await toasts(), "UI Preferences Reset");
    await page.click("#customize-done-btn");
    assert.equal(await page.evaluate(() => document.getElementById("customize-dialog").open), false);
    await context.close();
  });

  it("unreadable stored preferences give the defaults; the floor view titles the dialog for tables", async () => {
    const { page, context } = await open({ init: () => localStorage.setItem("korvel_pos_ui_prefs", "[1,") });
    await page.click("#open-customize-btn");
    assert.deepEqual(await page.evaluate(() => [getComputedStyle(document.documentElement).getPropertyValue("--pos-menu-min"),
      document.getElementById("customize-dialog-title").textContent]), ["185px", "Masaları Özelleştir"]);
    await context.close();
  });
});

describe("live updates from the shared script", () => {
  it("a kitchen-ready message reloads the grid, and the cart only for the active table", async () => {
    const { page, context } = await open({ table: 3, sse: true });
    await until(() => bench.streams.size === 1, "event stream");
    bench.send(JSON.stringify({ type: "kitchen_ready", order_id: 5, table_id: 2, table_name: "Masa 2" }));
    await until(() => bench.seen("GET /partials/tables").length === 1, "grid refresh");
    bench.send(JSON.stringify({ type: "kitchen_ready", order_id: 6, table_id: 3, table_name: "Masa 3" }));
    await until(() => bench.seen("GET /partials/cart/3").length === 1, "active cart refresh");
    assert.equal(bench.seen("GET /partials/cart/2").length, 0);
    await context.close();
  });
});
