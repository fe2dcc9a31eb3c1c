// Every page as staff and guests meet it, on a 360 and a 390 px phone and a 1366 px till, in
// the light and the dark theme: nothing scrolls sideways, axe-core finds no unnamed control, no
// text below its contrast and no scrolling box the keyboard cannot reach, and the served markup
// keeps buttons, spans, styles and images valid. The demo venue gets a long name, eleven menu categories, an unbreakable item name, a
// kitchen ticket and an open tab for the run; everything is put back at the end.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";
import { base, email, password, fail, finish, launchBrowser } from "./lib/check.mjs";
import { repoRoot } from "./lib/harness.mjs";

const require = createRequire(path.join(repoRoot, "package.json"));
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const { HtmlValidate } = require("html-validate");

const LONG_VENUE = "Lezzet Durağı Ocakbaşı ve Kebap Salonu Kadıköy Şubesi";
const LONG_WORD = "Acılıkarışıkızgarataba" + "lıspecialmegaporsiyonluyemek".repeat(2);
const SIZES = [360, 390, 1366];
const AXE_SIZES = [390, 1366];
const AXE_RULES = ["label", "select-name", "color-contrast", "scrollable-region-focusable"];

// The four markup faults browsers forgive but assistive technology and layout do not.
const validator = new HtmlValidate({
  rules: {
    "element-permitted-content": "error",
    "element-required-attributes": "error",
  },
  elements: ["html5"],
});
const MARKUP_FAULT = [
  /^<div> element is not permitted as (content under|descendant of) <button>/,
  /^<form> element is not permitted as (content under|descendant of) <span>/,
  /^<style> element is not permitted as (content under|descendant of) <body>/,
  /^<img> is missing required "src" attribute/,
];

// One line per fault: rows of the same list share it.
const reported = new Set();
function finding(msg) {
  const key = msg.replace(/\[data-[\w-]+="[^"]*"\]|:nth-child\(\d+\)/g, "").replace(/\/\d+\//g, "/N/");
  if (reported.has(key)) return;
  reported.add(key);
  fail(key);
}
function axeLine(v, n) {
  const data = (n.any[0] || n.all[0] || {}).data || {};
  const why = v.id === "color-contrast" ? `${data.contrastRatio} (${data.fgColor} on ${data.bgColor})` : "no accessible name";
  return `${v.id}: ${n.target.join(" ")} ${why}`;
}

async function markup(name, html) {
  const report = await validator.validateString(html);
  for (const r of report.results) for (const m of r.messages)
    if (MARKUP_FAULT.some((re) => re.test(m.message))) finding(`${name}: markup: ${m.message}`);
}

async function post(context, url, form) {
  const res = await context.request.post(base + url, { form, maxRedirects: 0 });
  if (res.status() >= 400) throw new Error(url + " answered " + res.status());
  return res;
}
async function postJson(context, url, data) {
  const res = await context.request.post(base + url, { data });
  if (!res.ok()) throw new Error(url + " answered " + res.status() + " " + (await res.text()));
  return res.json().catch(() => ({}));
}

// Coloured buttons are read in every state a cashier meets them in: as drawn (also disabled),
// hovered by a mouse, pressed, focused from the keyboard. The states are forced through the
// browser's developer protocol, so nothing is clicked.
const COLOURED = ".btn-ok, .btn-primary, .btn-danger, .btn-warn, .active, [data-pay-method], .po-primary, .po-add, .po-cat, .po-mode, .kds-ready";
const STATES = [[], ["hover"], ["hover", "active"], ["focus", "focus-visible"]];
async function stateContrast(tab, scope) {
  const count = await tab.evaluate(([scopeSel, sel]) => {
    let i = 0;
    for (const b of document.querySelectorAll("[data-state-check]")) b.removeAttribute("data-state-check");
    for (const el of document.querySelectorAll(scopeSel)) for (const b of el.querySelectorAll(sel)) {
      if (!b.matches("button, a, [role=button]") || !b.getClientRects().length) continue;
      b.setAttribute("data-state-check", String(i++));
    }
    return i;
  }, [scope, COLOURED]);
  if (!count) return [];
  const cdp = await tab.context().newCDPSession(tab);
  const found = [];
  try {
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "[data-state-check]" });
    for (const state of STATES) {
      for (const nodeId of nodeIds) await cdp.send("CSS.forcePseudoState", { nodeId, forcedPseudoClasses: state });
      const low = await tab.evaluate(() => {
        const rgba = (c) => { const m = c.match(/[\d.]+/g).map(Number); return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1]; };
        const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
          .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
        const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3])).concat(1);
        function backdrop(el) {
          const layers = [];
          for (let e = el; e; e = e.parentElement) {
            const c = rgba(getComputedStyle(e).backgroundColor);
            if (c[3] > 0) layers.push(c);
            if (c[3] >= 1) break;
          }
          return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1]);
        }
        const out = [];
        for (const b of document.querySelectorAll("[data-state-check]")) {
          if (!b.textContent.trim()) continue;
          const bg = backdrop(b), fg = over(rgba(getComputedStyle(b).color), bg);
          const [hi, lo] = [lum(fg), lum(bg)].sort((x, y) => y - x);
          const ratio = (hi + 0.05) / (lo + 0.05);
          const big = parseFloat(getComputedStyle(b).fontSize) >= 24 || (parseFloat(getComputedStyle(b).fontSize) >= 18.66 && Number(getComputedStyle(b).fontWeight) >= 700);
          if (ratio < (big ? 3 : 4.5)) out.push(`"${b.textContent.trim().slice(0, 30)}" ${ratio.toFixed(2)}`);
        }
        return out;
      });
      for (const l of low) found.push(state.join("+") + ": " + l);
    }
    for (const nodeId of nodeIds) await cdp.send("CSS.forcePseudoState", { nodeId, forcedPseudoClasses: [] });
  } finally {
    await cdp.detach();
  }
  return found;
}

// A guest's post from an address of its own on loopback: the public order check before this
// one has used up the pace of the browser's address.
function guestPost(url, data) {
  const body = JSON.stringify(data);
  return new Promise((resolve, reject) => {
    const req = http.request(base + url, { method: "POST", localAddress: "127.0.0.3", headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (c) => { text += c; });
      res.on("end", () => {
        if (res.statusCode !== 200) reject(new Error(url + " answered " + res.statusCode + " " + text));
        else resolve(JSON.parse(text));
      });
    });
    req.on("error", reject);
    req.end(body);
  });
}

const browser = await launchBrowser();
const cleanups = [];
try {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const signedIn = await context.request.post(base + "/login", { form: { email, password }, maxRedirects: 0 });
  if (signedIn.status() !== 303) throw new Error("sign-in answered " + signedIn.status());
  const page = await context.newPage();
  page.on("dialog", (d) => d.accept());

  // The venue profile: a long name, the rest as it was.
  await page.goto(base + "/settings?tab=general&sub=profil");
  const profile = await page.$eval('form[action="/settings/system"]', (f) =>
    Object.fromEntries(new FormData(f).entries()));
  cleanups.push(() => post(context, "/settings/system", profile));
  await post(context, "/settings/system", { ...profile, venue_name: LONG_VENUE });

  // Eleven categories on the public page, one item with a name that has no place to break.
  await page.goto(base + "/order");
  const cats = await page.$$eval("#po-cats .po-cat[data-category]", (bs) => bs.map((b) => b.dataset.category));
  await page.goto(base + "/settings?tab=menu");
  const station = await page.$eval('#add-product-form select[name="station"]', (s) => s.value);
  const added = [];
  for (let i = cats.length; i < 11 || added.length === 0; i++) {
    const category = "Ek Kategori " + (i + 1);
    added.push(category);
    await post(context, "/settings/menu/add", {
      name: added.length === 1 ? LONG_WORD : "Ürün " + (i + 1), category, price: "12.50", station, image_data: "",
    });
  }
  cleanups.push(async () => {
    for (const category of added) await post(context, "/settings/menu/category/delete", { category });
  });

  // A table whose name has no place to break, in a zone of its own.
  await post(context, "/settings/tables/add", { name: LONG_WORD, zone: "Teras", seats: "4" });
  const chips = await (await context.request.get(base + "/settings?tab=tables")).text();
  const longTable = [...chips.matchAll(/data-table-chip="(\d+)">([^<(]*)/g)].find((m) => m[2].trim() === LONG_WORD);
  if (longTable) cleanups.push(() => post(context, `/settings/tables/${longTable[1]}/delete`, {}));

  // An open shift, so the register shows its figures.
  await page.goto(base + "/cash-register");
  if (await page.$("form[action='/cash-register/open']")) {
    await Promise.all([page.waitForURL(base + "/cash-register"), page.click("form[action='/cash-register/open'] button[type=submit]")]);
    cleanups.push(async () => {
      const reg = await (await context.request.get(base + "/cash-register")).text();
      const expected = (reg.match(/id="closing_cash"[^>]*data-expected="([\d.]+)"/) || [])[1] || "0";
      await post(context, "/cash-register/close", { closing_cash: expected });
    });
  }

  // A table with lines sent to the kitchen, and a second order put on an open tab.
  const grid = await (await context.request.get(base + "/partials/tables?selected=0")).text();
  const free = [...grid.matchAll(/class="([^"]*)" data-table-id="(\d+)" data-zone=/g)]
    .filter((m) => !/occupied/.test(m[1])).map((m) => Number(m[2]));
  const [orderTable, tabTable] = free;
  const menu = await (await context.request.get(base + "/terminal")).text();
  const itemIds = [...menu.matchAll(/data-item-id="(\d+)"[^>]*data-has-options="false"/g)].map((m) => Number(m[1]));
  const line = (table, item) => postJson(context, `/api/orders/${table}/items`,
    { menu_item_id: item, delta: 1, option_ids: [], item_note: null, server_name: "Yönetici" });
  await line(orderTable, itemIds[0]);
  await line(orderTable, itemIds[1]);
  await postJson(context, `/api/orders/${orderTable}/send-kitchen`, {});
  cleanups.push(() => postJson(context, `/api/orders/${orderTable}/void`, { void_reason: "Test" }));
  await line(tabTable, itemIds[0]);
  await postJson(context, "/api/tabs/customers", { name: "Ayşe Uzunisimlioğlu Karadenizli", phone: "05551234567" });
  await postJson(context, `/api/orders/${tabTable}/pay`, {
    payment_method: "Açık Hesap", amount: null, item_payments: null,
    customer_name: "Ayşe Uzunisimlioğlu Karadenizli", customer_phone: "05551234567",
  });

  // A web order with a long address on the online orders screen.
  const online = await guestPost("/api/public/order", {
    order_type: "Delivery", customer_name: "Ayşe Uzunisimlioğlu Karadenizli", customer_phone: "05551234567",
    delivery_address: LONG_WORD + " Sokak No: 12/4 Kadıköy", payment_method: "Cash on Delivery", note: LONG_WORD,
    items: [{ menu_item_id: itemIds[0], quantity: 2, option_ids: [] }],
  });
  if (online.order_id) cleanups.push(() => postJson(context, `/api/online/${online.order_id}/status`, { status: "cancelled" }));

  const tabs = await (await context.request.get(base + "/cash-register?tab=tabs")).text();
  for (const row of tabs.split("<tr>").filter((r) => r.includes("Ayşe Uzunisimlioğlu Karadenizli"))) {
    const m = row.match(/action="\/tabs\/(\d+)\/settle"[^]*?name="amount"[^>]*value="([\d.]+)"/);
    if (m) cleanups.push(() => post(context, `/tabs/${m[1]}/settle`, { amount: m[2], method: "Cash" }));
  }
  const cart = await (await context.request.get(`${base}/partials/cart/${orderTable}`)).text();
  const receiptOrder = (cart.match(/data-print-receipt="(\d+)"/) || [])[1];

  const guest = await browser.newContext();
  const pages = [
    ["login", "/login", guest], ["register", "/register", guest], ["public order", "/order", guest],
    ["pickup board", "/pickup", guest],
    ["home", "/", context], ["terminal tables", "/terminal", context],
    ["terminal order", `/terminal?table=${orderTable}`, context], ["online", "/online", context],
    ["kitchen", "/kds", context], ["reports", "/reports", context],
    ["cash register", "/cash-register", context], ["open tabs", "/cash-register?tab=tabs", context],
    ["support", "/support", context], ["setup", "/setup", context],
    ...["profil", "moduller", "tema"].map((sub) => ["settings general " + sub, "/settings?tab=general&sub=" + sub, context]),
    ...["system", "menu", "printers", "payments", "staff"].map((tab) => ["settings " + tab, "/settings?tab=" + tab, context]),
    ...["masalar", "ozel", "qr"].map((sub) => ["settings tables " + sub, "/settings?tab=tables&sub=" + sub, context]),
  ];
  if (receiptOrder) pages.push(["receipt", "/receipt/" + receiptOrder, context]);

  // The fragments the terminal loads into its page are held to the same markup rules.
  for (const url of [`/partials/cart/${orderTable}`, `/partials/tables?selected=${orderTable}`]) {
    const fragment = await (await context.request.get(base + url)).text();
    await markup(url, `<!doctype html><html lang="tr"><head><title>f</title></head><body>${fragment}</body></html>`);
  }

  const started = Date.now();
  for (const [name, url, ctx] of pages) {
    await markup(name, await (await ctx.request.get(base + url)).text());
    for (const theme of ["light", "dark"]) {
      const tab = await ctx.newPage();
      await tab.addInitScript((t) => {
        try { localStorage.setItem("korvel_global_ui_prefs", JSON.stringify({ theme: t })); } catch (e) {}
      }, theme);
      tab.on("dialog", (d) => d.dismiss());
      for (const width of SIZES) {
        if (theme === "dark" && !AXE_SIZES.includes(width)) continue;
        await tab.setViewportSize({ width, height: width < 800 ? 844 : 768 });
        await tab.goto(base + url);
        await tab.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        const wide = await tab.evaluate(() => ({ doc: document.documentElement.scrollWidth, view: window.innerWidth }));
        if (theme === "light" && wide.doc > wide.view) {
          const culprits = await tab.evaluate(() => {
            const w = window.innerWidth, out = [];
            for (const el of document.querySelectorAll("body *")) {
              const r = el.getBoundingClientRect();
              let clipped = false;
              for (let a = el.parentElement; a && a !== document.body && !clipped; a = a.parentElement)
                clipped = getComputedStyle(a).overflowX !== "visible";
              if (r.right > w + 1 && r.width > 0 && !clipped && getComputedStyle(el).position !== "fixed")
                out.push(el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") + "." + [...el.classList].join(".") + " " + Math.round(r.right));
            }
            return out.slice(0, 5);
          });
          finding(`${name} at ${width} px is ${wide.doc} px wide: ${culprits.join(", ")}`);
        }
        if (theme === "light" && width < 800) {
          // The staff and branch names show whole beside the header's buttons (the demo venue has
          // one branch, so a second branch selector with a long name is put in).
          const cut = await tab.evaluate(() => {
            const actions = document.querySelector(".header-actions");
            if (!actions) return [];
            const branch = document.getElementById("branch-select") ? null : document.createElement("select");
            if (branch) {
              branch.id = "branch-select";
              branch.innerHTML = "<option>Lezzet Durağı Kadıköy</option>";
              actions.insertBefore(branch, actions.querySelector(".notif-wrap"));
            }
            const g = document.createElement("canvas").getContext("2d");
            const cut = [...actions.querySelectorAll("select")].filter((sel) => {
              const cs = getComputedStyle(sel);
              g.font = cs.font;
              const room = sel.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 20;
              return g.measureText(sel.selectedOptions[0] ? sel.selectedOptions[0].textContent : "").width > room;
            }).map((sel) => "#" + sel.id);
            if (branch) branch.remove();
            return cut;
          });
          if (cut.length) finding(`${name} at ${width} px: the header cuts ${cut.join(", ")}`);
        }
        if (!AXE_SIZES.includes(width)) continue;
        await tab.evaluate(axeSource);
        const found = await tab.evaluate((rules) =>
          window.axe.run(document, { runOnly: { type: "rule", values: rules }, resultTypes: ["violations"] }), AXE_RULES);
        for (const v of found.violations) for (const n of v.nodes) finding(`${name} ${theme} ${width}: ${axeLine(v, n)}`);
        if (width !== 1366) continue;
        for (const l of await stateContrast(tab, "body")) finding(`${name} ${theme}: ${l}`);
        // Dialogs (also the guest pages' overlay boxes) are checked open, one at a time.
        const dialogs = await tab.$$eval("dialog, .po-dialog, .ot-dialog", (ds) => ds.map((d, i) => d.id || (d.id = "unnamed-dialog-" + i)));
        const shut = (key) => {
          const d = document.getElementById(key);
          if (d.localName === "dialog") d.close(); else d.hidden = true;
        };
        for (const id of dialogs) {
          const inner = await tab.evaluate(async ([key, rules]) => {
            const d = document.getElementById(key);
            if (d.localName === "dialog") {
              if (d.open) d.close();
              d.showModal();
            } else {
              d.hidden = false;
            }
            d.querySelectorAll("[hidden]").forEach((h) => { if (h.matches("form,fieldset,section,div")) h.hidden = false; });
            const res = await window.axe.run(d, { runOnly: { type: "rule", values: rules }, resultTypes: ["violations"] });
            return res.violations;
          }, [id, AXE_RULES]);
          for (const v of inner) for (const n of v.nodes) finding(`${name} ${theme} dialog ${id}: ${axeLine(v, n)}`);
          for (const l of await stateContrast(tab, "#" + id)) finding(`${name} ${theme} dialog ${id}: ${l}`);
          // The payment dialogs are tapped on a touch till: every button at least 40 px high.
          if (["checkout-dialog", "other-pay-dialog", "open-tab-dialog"].includes(id)) {
            const small = await tab.$$eval(`#${id} button`, (bs) => bs.filter((b) => b.getClientRects().length)
              .map((b) => [b.id || b.className || b.textContent.trim(), Math.round(b.getBoundingClientRect().height)]).filter(([, h]) => h < 40));
            for (const [what, h] of small) finding(`${name} ${theme} dialog ${id}: "${what}" is ${h} px high`);
          }
          await tab.evaluate(shut, id);
        }
      }
      await tab.close();
    }
  }
  // On a phone the terminal's toast stands clear of the cart bar with the total.
  const phone = await context.newPage();
  await phone.setViewportSize({ width: 390, height: 844 });
  await phone.goto(`${base}/terminal?table=${orderTable}`);
  const overlap = await phone.evaluate(() => {
    window.korvelShowToast("Mutfağa Gönderildi");
    const t = document.getElementById("pos-toast").getBoundingClientRect();
    const bar = document.querySelector(".mobile-cart-bar").getBoundingClientRect();
    return bar.height > 0 && t.height > 0 && t.bottom > bar.top;
  });
  if (overlap) finding("terminal at 390 px: the toast covers the cart bar");

  // A tap on a touch phone leaves no hover behind: the cart bar's button keeps its colours.
  const touch = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, storageState: await context.storageState() });
  const waiter = await touch.newPage();
  await waiter.goto(`${base}/terminal?table=${orderTable}`);
  const colours = () => waiter.$eval("#mobile-cart-toggle", (b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color].join(" / "));
  const untouched = await colours();
  await waiter.tap("#mobile-cart-toggle");
  await waiter.waitForFunction(() => !document.getElementById("mobile-cart-toggle").matches(":active"));
  if ((await colours()) !== untouched) finding(`cart bar button after a tap: ${await colours()}, before: ${untouched}`);
  await touch.close();

  // The story poster keeps a long venue name inside its 900 px panel (800 px inside the margins).
  await phone.setViewportSize({ width: 1366, height: 768 });
  await phone.goto(base + "/settings?tab=tables&sub=qr");
  await phone.evaluate(() => {
    window.posterTexts = [];
    const draw = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, x, y) {
      window.posterTexts.push({ text, width: this.measureText(text).width });
      return draw.apply(this, arguments);
    };
  });
  await phone.click(`[data-show-qr][data-table-name="${LONG_WORD}"]`);
  await phone.click("#table-qr-story");
  await phone.waitForFunction(() => window.posterTexts.length >= 4);
  const texts = await phone.evaluate(() => window.posterTexts);
  if (!texts.map((t) => t.text).join(" ").includes(LONG_VENUE)) finding("story poster: the venue name is cut: " + JSON.stringify(texts));
  for (const t of texts) if (t.width > 800) finding(`story poster: "${t.text}" is ${Math.round(t.width)} px wide`);
  await phone.close();

  console.log(`checked ${pages.length} pages in ${Math.round((Date.now() - started) / 1000)} s`);
} catch (e) {
  fail(e.stack || String(e));
} finally {
  await finish(browser, cleanups);
}
