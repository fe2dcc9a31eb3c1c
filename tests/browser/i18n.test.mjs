// Interface translation: dictionary lookups, patterns, per-element texts, attributes and the
// watcher that translates elements added after load.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBench, browser, bench, shellPage } from "./lib/harness.mjs";

useBench();

async function open(body, lang = "tr") {
  bench.page("/p", shellPage({ body, lang }));
  const page = await browser.newPage();
  await page.goto(bench.url + "/p");
  return page;
}

// [text as written in the page, text shown on a Turkish page]
const TEXTS = [
  [" Available ", " Müsait "],                 // exact entry, blanks around it kept
  ["4 seats", "4 kişilik"],                    // pattern on digits
  ["Server: Eren", "Personel: Eren"],
  ["Items (3)", "Ürünler (3)"],                // anchored pattern on the bare text
  [" Items (3) ", " Items (3) "],              // ... not with blanks around it
  ["Manager", "Yönetici"],                     // exact
  ["Manager on duty", "Yönetici on duty"],     // word pattern
  ["Kitchen Ticket", "Mutfak Fişi"],           // an exact entry is not also run through patterns
  ["Closed At", "Kapanış"],                    // a repeated key keeps its later text
  ["Table / Room", "Masa / Oda"],
  ["Print remaining items under “Other Items”", "Kalan ürünleri “Diğer Ürünler” altında yazdır"],
  ["Order #12 Refunded", "Sipariş #12 iade edildi"],
  ["LOCAL (3)", "YEREL (3)"],
  ["Active Staff / Role (Manager)", "Aktif Personel / Rol (Yönetici)"],   // the staff picker's title
  ["Masa 5 — MERGE into Occupied (120.00)", "Masa 5 — DOLU MASAYA BİRLEŞTİR (120.00)"],
  ["open", "açık"],
  ["closed", "kapalı"],
  ["ready", "hazır"],                          // the cart's and the history's status badges
  ["voided", "iptal edildi"],
  ["Card + Cash", "Kart + Nakit"],             // an order paid in two ways
  ["Cash + Card + Multinet", "Nakit + Kart + Multinet"],
  ["Visa Card", "Visa Card"],                  // a venue's own method name stays
  ["0 — Custom", "0 — Serbest Tutar"],
  ["Role not permitted to refund", "Bu yetkiyle iade yapılamaz"],
  ["Too many requests in progress; try again shortly", "Şu anda çok fazla istek işleniyor; lütfen biraz sonra tekrar deneyin"],
  ["Cash Sales (Shift)", "Nakit Satış (Vardiya)"],       // one figure, one name
  ["Cash Sales (This Shift)", "Nakit Satış (Vardiya)"],
  ["Something unknown", "Something unknown"],
  ["constructor", "constructor"],              // not a dictionary key, whatever objects inherit
];

describe("Turkish page", () => {
  it("translates text nodes by exact entry first, else by the ordered patterns", async () => {
    const body = TEXTS.map(([en], i) => `<span id="t${i}">${en}</span>`).join("");
    const page = await open(body);
    const shown = await page.evaluate((n) => Array.from({ length: n }, (_, i) => document.getElementById("t" + i).textContent), TEXTS.length);
    TEXTS.forEach(([en, trText], i) => assert.equal(shown[i], trText, JSON.stringify(en)));
    await page.close();
  });

  it("translates placeholders (by id first), titles and aria-labels; leaves scripts alone", async () => {
    const page = await open(`
      <input id="menu-search-input" placeholder="Search menu...">
      <input id="other" placeholder="Search menu...">
      <textarea id="ta" placeholder="Cash given..."></textarea>
      <button id="b" title="Refresh" aria-label="Sign Out">x</button>
      <script id="s">var label = "Kitchen";</script>`);
    const got = await page.evaluate(() => ({
      byId: document.getElementById("menu-search-input").placeholder,
      byText: document.getElementById("other").placeholder,
      area: document.getElementById("ta").placeholder,
      title: document.getElementById("b").title,
      aria: document.getElementById("b").getAttribute("aria-label"),
      script: document.getElementById("s").textContent,
    }));
    assert.deepEqual(got, {
      byId: "Menüde ara...", byText: "Menüde ara...", area: "Verilen nakit...",
      title: "Yenile", aria: "Çıkış Yap", script: 'var label = "Kitchen";',
    });
    await page.close();
  });

  it("translates elements added later when inserted, but not text written into them afterwards", async () => {
    const page = await open(`<div id="host"></div><div id="toast"></div>`);
    await page.evaluate(() => {
      const d = document.createElement("dialog");
      d.id = "late";
      d.innerHTML = "<h3>Complete Payment</h3><button title=\"Close\">Cancel</button>";
      document.getElementById("host").appendChild(d);
    });
    await page.waitForFunction(() => document.querySelector("#late h3").textContent === "Ödemeyi Tamamla");
    await page.evaluate(() => { document.getElementById("toast").textContent = "Cancel"; });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    const got = await page.evaluate(() => ({
      button: document.querySelector("#late button").textContent,
      title: document.querySelector("#late button").title,
      toast: document.getElementById("toast").textContent,
    }));
    assert.deepEqual(got, { button: "İptal", title: "Kapat", toast: "Cancel" });
    await page.close();
  });
});

describe("per-element texts and language choice", () => {
  const body = `<button id="c" data-en="Clear" data-tr="Temizle">Clear</button>
    <span id="e" data-en="" data-tr="">Total</span><span id="plain">Total</span>`;

  it("shows data-tr on a Turkish page", async () => {
    const page = await open(body, "tr");
    const got = await page.evaluate(() => [document.getElementById("c").textContent,
      document.getElementById("e").textContent, document.getElementById("plain").textContent]);
    assert.deepEqual(got, ["Temizle", "Toplam", "Toplam"]);
    await page.close();
  });

  it("shows data-en on an English page and translates nothing else", async () => {
    const page = await open(body, "en");
    const got = await page.evaluate(() => [document.getElementById("c").textContent,
      document.getElementById("e").textContent, document.getElementById("plain").textContent,
      korvelTr("Save", "Kaydet")]);
    assert.deepEqual(got, ["Clear", "Total", "Total", "Save"]);
    await page.close();
  });

  it("treats a page without data-lang as Turkish", async () => {
    const page = await open(`<span id="x">Available</span>`, null);
    const got = await page.evaluate(() => [korvelTr("Save", "Kaydet"), document.getElementById("x").textContent]);
    assert.deepEqual(got, ["Kaydet", "Müsait"]);
    await page.close();
  });
});
