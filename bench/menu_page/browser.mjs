// The browser half of bench_menu_page: headless Chromium opens the terminal page of a big menu
// (KORVEL_URL + KORVEL_TARGET with the business cookie KORVEL_BIZ_COOKIE) and measures
// - the load event (navigation start to the end of the load event), best and median of three;
// - three search keystrokes and clearing the search, as a user types: from setting the search
//   box's value and its input event until the next frame was drawn (the filter, style, layout
//   and paint), and the part of it up to a forced layout; each step's target is the next frame
//   within 100 ms.
// Prints one line per figure with its target. Exits 0 with a note when Chromium cannot start.
import { launchBrowser } from "../../tests/browser/lib/harness.mjs";

const base = process.env.KORVEL_URL;
const target = process.env.KORVEL_TARGET;
const cookie = process.env.KORVEL_BIZ_COOKIE;

let browser;
try {
  browser = await launchBrowser();
} catch (e) {
  console.log("browser: skipped, Chromium cannot start (" + String(e.message).split("\n")[0] + ")");
  process.exit(0);
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const fmt = (ms) => ms.toFixed(1).padStart(7) + " ms";

try {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  await context.addCookies([{ name: "korvel_biz", value: cookie, url: base }]);
  const page = await context.newPage();
  // The event stream keeps a request open; it is not part of what is measured.
  await page.route("**/api/events", (route) => route.abort());

  const loads = [];
  for (let i = 0; i < 3; ++i) {
    await page.goto(base + target, { waitUntil: "load" });
    loads.push(await page.evaluate(() => {
      const nav = performance.getEntriesByType("navigation")[0];
      return nav.loadEventEnd || nav.loadEventStart;
    }));
  }
  const buttons = await page.evaluate(() => document.querySelectorAll(".menu-btn").length);
  // The buttons come in blocks the browser skips off screen; a block drawn further down must
  // keep the grid's columns (two buttons side by side, the same column widths as the grid).
  const lined = await page.evaluate(() => new Promise((resolve) => {
    const blocks = document.querySelectorAll(".menu-chunk");
    if (blocks.length < 2) return resolve("one block only");
    const block = blocks[1];
    block.scrollIntoView();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const [a, b] = block.querySelectorAll(".menu-btn");
      const grid = getComputedStyle(document.querySelector(".menu-grid")).gridTemplateColumns;
      const own = getComputedStyle(block).gridTemplateColumns;
      const ok = a && b && a.offsetTop === b.offsetTop && own === grid;
      blocks[0].scrollIntoView();
      resolve(ok ? "yes" : `NO (columns ${own} against ${grid})`);
    }));
  }));

  // As a user types: each step from setting the value (and its input event) until the next
  // frame was drawn; "to layout" is the part up to a forced style and layout pass.
  const steps = [["keystroke 'p'", "p"], ["keystroke 'pi'", "pi"], ["keystroke 'pid'", "pid"],
    ["clear search", ""]];
  const results = [];
  for (const [label, value] of steps) {
    await page.waitForTimeout(200);
    const r = await page.evaluate((value) => new Promise((resolve) => {
      const input = document.getElementById("menu-search-input");
      const grid = document.querySelector(".menu-grid");
      input.focus();
      requestAnimationFrame(() => setTimeout(() => {
        const t0 = performance.now();
        input.value = value;
        input.dispatchEvent(new Event("input", { bubbles: true }));
        void grid.offsetHeight;
        const layout = performance.now() - t0;
        requestAnimationFrame(() => setTimeout(() => {
          const frame = performance.now() - t0;
          const shown = Array.prototype.filter.call(document.querySelectorAll(".menu-btn"),
            (b) => b.style.display !== "none").length;
          resolve({ layout, frame, shown });
        }));
      }));
    }), value);
    results.push([label, r]);
  }

  console.log(`browser (headless Chromium, ${buttons} menu buttons, ${base}${target}):`);
  console.log(`  blocks keep the grid's columns: ${lined}`);
  console.log(`  load event    best ${fmt(Math.min(...loads))}  median ${fmt(median(loads))}  (target < 1000 ms: ${median(loads) < 1000 ? "met" : "NOT met"})`);
  for (const [label, r] of results) {
    console.log(`  ${label.padEnd(16)} to layout ${fmt(r.layout)}  to next frame ${fmt(r.frame)}  (${String(r.shown).padStart(5)} shown; target < 100 ms: ${r.frame < 100 ? "met" : "NOT met"})`);
  }
} finally {
  await browser.close();
}
