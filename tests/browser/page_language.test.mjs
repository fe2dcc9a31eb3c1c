// The page language as the browser reads it: a Turkish page says lang="tr", so text the styles
// put in capitals reads "SİPARİŞ", not "SIPARIŞ"; an English page says lang="en". Talks to the
// running korvel-pos (KORVEL_URL, set by tests/browser/run).
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./lib/harness.mjs";
import { signedInContext } from "./lib/check.mjs";

const base = process.env.KORVEL_URL;

let browser;

async function signedIn(lang) {
  // Signed in once for the file (lib/check.mjs): the other files sign in from 127.0.0.1 too.
  const context = await signedInContext(browser, { width: 1366, height: 768 });
  if (lang) await context.addCookies([{ name: "korvel_lang", value: lang, url: base }]);
  return context;
}

// The text of the first `selector` that reads `text` (any, when not given) as shown once the
// styles put it in capitals; null when there is none.
async function inCapitals(page, selector, text) {
  return page.$$eval(selector, (els, text) => {
    const el = els.find((e) => text === undefined || e.textContent.trim() === text);
    if (!el) return null;
    el.style.textTransform = "uppercase";
    return el.innerText.trim();
  }, text);
}

describe("page language", { skip: !base && "KORVEL_URL not set" }, () => {
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  it("a Turkish page is lang tr and capitalises the Turkish way", async () => {
    const context = await signedIn();
    const page = await context.newPage();
    for (const path of ["/", "/terminal", "/cash-register", "/reports", "/settings", "/online"]) {
      await page.goto(base + path);
      assert.equal(await page.evaluate(() => document.documentElement.lang), "tr", path);
    }
    await page.goto(base + "/terminal");
    assert.equal(await inCapitals(page, "#open-history-btn"), "SİPARİŞ GEÇMİŞİ");
    await page.goto(base + "/cash-register");
    assert.equal(await inCapitals(page, ".cr-main h2", "Kasa Geçmişi"), "KASA GEÇMİŞİ");
    await context.close();
  });

  it("an English page is lang en", async () => {
    const context = await signedIn("en");
    const page = await context.newPage();
    await page.goto(base + "/terminal");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await inCapitals(page, "#open-history-btn"), "ORDER HISTORY");
    await context.close();
  });
});
