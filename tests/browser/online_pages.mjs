// The online orders terminal and the kitchen display in a real browser, signed in as the demo
// business: their scripts run without errors and draw the queues, the summary pill, the
// platform dialog and the live clock.
import { base, email, password, fail, launchBrowser } from "./lib/check.mjs";

const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(base + "/login");
  await page.fill("#login-email", email);
  await page.fill("#login-password", password);
  await Promise.all([page.waitForURL((u) => u.pathname !== "/login"), page.click("#form-signin button[type=submit]")]);

  await page.goto(base + "/online");
  if ((await page.title()) !== "Korvel - Online Orders") fail("title " + (await page.title()));
  const before = parseInt(await page.textContent("#ot-count-new"), 10);
  if (Number.isNaN(before)) fail("new count not drawn");
  const summary = await page.textContent("#ot-summary");
  if (!/ • \d+ (dk|min)$/.test(summary)) fail("summary pill " + summary);

  await page.click('.ot-platform[data-platform="Korvel Web"]');
  if ((await page.textContent("#ot-platform-title")) !== "Korvel Web Integration") fail("platform dialog");
  await page.click("#ot-platform-dialog .ot-close");

  await page.goto(base + "/kds");
  if ((await page.title()) !== "Korvel — Kitchen Display") fail("kds title " + (await page.title()));
  await page.waitForFunction(() => document.getElementById("kds-live-clock").textContent !== "--:--:--");
  if (errors.length) fail("page errors " + errors.join("; "));
} catch (e) {
  fail(e.stack || String(e));
} finally {
  await browser.close();
}
