// The reports page in the dark theme on a phone and a till, against the running korvel-pos
// (KORVEL_URL, set by tests/browser/run): every panel's links read at 4.5:1 or better, and every
// table that scrolls sideways is a named region the keyboard can reach.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { launchBrowser, repoRoot } from "./lib/harness.mjs";
import { signedInContext } from "./lib/check.mjs";

const base = process.env.KORVEL_URL;
const require = createRequire(path.join(repoRoot, "package.json"));
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

let browser;

describe("reports page in the dark theme", { skip: !base && "KORVEL_URL not set" }, () => {
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  it("links at 4.5:1 and scrolling tables reachable by keyboard on every panel, at 390 and 1366 px", async () => {
    const context = await signedInContext(browser, { width: 390, height: 844 });
    // A closed order of today, so the orders list has its receipt links and the staff audit a row.
    const name = "Qa Rapor " + Date.now();
    assert.equal((await context.request.post(base + "/settings/tables/add", { form: { name, zone: "Qa", seats: "2" }, maxRedirects: 0 })).status(), 303);
    const grid = await (await context.request.get(base + "/partials/tables?selected=0")).text();
    const table = Number([...grid.matchAll(/data-table-id="(\d+)"[^>]*>[\s\S]*?class="table-name">([^<]+)</g)].find((m) => m[2].trim() === name)[1]);
    const menu = await (await context.request.get(base + "/terminal")).text();
    const item = Number(menu.match(/data-item-id="(\d+)"[^>]*data-has-options="false"/)[1]);
    const post = async (p, data) => assert.ok((await context.request.post(base + p, { data })).ok(), p);
    await post(`/api/orders/${table}/items`, { menu_item_id: item, delta: 1, option_ids: [], item_note: null, server_name: "Qa Uzun Adlı Garson Ayşegül" });
    await post(`/api/orders/${table}/pay`, { payment_method: "Cash", amount: null, item_payments: null });
    try {
      const page = await context.newPage();
      await page.addInitScript(() => localStorage.setItem("korvel_global_ui_prefs", JSON.stringify({ theme: "dark" })));
      for (const width of [390, 1366]) {
        await page.setViewportSize({ width, height: width < 800 ? 844 : 768 });
        await page.goto(base + "/reports?range=today");
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
        const panels = await page.$$eval(".rp-nav[data-panel]", (bs) => bs.map((b) => b.dataset.panel));
        let links = 0;
        for (const panel of panels) {
          await page.click(`.rp-nav[data-panel="${panel}"]`);
          await page.evaluate(axeSource);
          const found = await page.evaluate(() => window.axe.run(document.querySelector(".rp-main"), {
            runOnly: { type: "rule", values: ["color-contrast", "scrollable-region-focusable"] }, resultTypes: ["violations"],
          }));
          const faults = found.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")} ${JSON.stringify((n.any[0] || {}).data || {})}`));
          assert.deepEqual(faults, [], `${width} px, panel ${panel}`);
          // Every region of the panel is named, in the page's language where the dictionary has it.
          const regions = await page.$$eval(`.rp-panel[data-panel="${panel}"] [role=region]`, (rs) => rs.map((r) => [r.getAttribute("aria-label"), r.tabIndex]));
          for (const [label, tab] of regions) assert.ok(label && tab === 0, `${panel}: region ${label} ${tab}`);
          links += await page.$$eval(`.rp-panel[data-panel="${panel}"] a`, (as) => as.filter((a) => a.getClientRects().length).length);
        }
        // The links the dark theme once drew in the browser's blue were there to be read.
        assert.ok(links >= 3, `${width} px: ${links} links`);
        const labels = await page.$$eval("[role=region].rp-table-wrap", (rs) => rs.map((r) => r.getAttribute("aria-label")));
        assert.ok(labels.includes("Son Kapanan Siparişler"), labels.join(", "));
        if (width === 390) {
          // The premise on a phone: the staff audit's table is wider than the screen and scrolls.
          await page.click('.rp-nav[data-panel="staff_audit"]');
          const wrap = await page.$eval('.rp-panel[data-panel="staff_audit"] .rp-table-wrap', (w) => w.scrollWidth > w.clientWidth);
          assert.equal(wrap, true);
        }
      }
    } finally {
      await context.request.post(base + `/settings/tables/${table}/delete`, { maxRedirects: 0 });
      await context.close();
    }
  });
});
