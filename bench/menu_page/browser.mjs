// The browser half of bench_menu_page: headless Chromium opens the terminal page of a big menu
// (KORVEL_URL + KORVEL_TARGET with the business cookie KORVEL_BIZ_COOKIE) and measures
// - the load event (navigation start to the end of the load event), best and median of three;
// - three search keystrokes and clearing the search, as a user types: from setting the search
//   box's value and its input event until the next frame was drawn (the filter, style, layout
//   and paint), and the part of it up to a forced layout;
// - that scrolling to the end of the drawn buttons draws more.
// Targets (KORVEL_ITEMS is the menu's size): load under 1 s; at 5,000 items every step's next
// frame within 100 ms; at 20,000 items the keystrokes within 150 ms and clearing within 100 ms.
// Prints one line per figure with its target. Exits 0 with a note when Chromium cannot start.
import { launchBrowser } from "../../tests/browser/lib/harness.mjs";

const base = process.env.KORVEL_URL;
const target = process.env.KORVEL_TARGET;
const cookie = process.env.KORVEL_BIZ_COOKIE;
const items = Number(process.env.KORVEL_ITEMS || 0);
const keystrokeTarget = items > 5000 ? 150 : 100;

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
  // The menu pane shows in the order view; scrolling to the end of the drawn buttons of a menu
  // bigger than what is drawn must draw more.
  const scrolls = await page.evaluate(() => new Promise((resolve) => {
    const all = () => document.querySelectorAll(".menu-grid .menu-btn");
    const before = all().length;
    all()[before - 1].scrollIntoView();
    const wait = (n) => requestAnimationFrame(() => (n ? wait(n - 1) : setTimeout(() => {
      const after = all().length;
      window.scrollTo(0, 0);
      resolve(`${before} drawn, ${after} after scrolling to the last`);
    }, 50)));
    wait(3);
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

  console.log(`browser (headless Chromium, ${items} menu items, ${buttons} buttons drawn at load, ${base}${target}):`);
  console.log(`  paging: ${scrolls}`);
  console.log(`  load event    best ${fmt(Math.min(...loads))}  median ${fmt(median(loads))}  (target < 1000 ms: ${median(loads) < 1000 ? "met" : "NOT met"})`);
  for (const [label, r] of results) {
    const goal = label === "clear search" ? 100 : keystrokeTarget;
    console.log(`  ${label.padEnd(16)} to layout ${fmt(r.layout)}  to next frame ${fmt(r.frame)}  (${String(r.shown).padStart(5)} shown; target < ${goal} ms: ${r.frame < goal ? "met" : "NOT met"})`);
  }
} finally {
  await browser.close();
}
