// The setup wizard's page script: steps, zone rows and totals, the summary, the body it posts
// and how it shows the answer. The finish post is answered here in the browser, so the running
// server's demo venue is left as it is for the other checks.
import { base, email, password, fail, launchBrowser } from "./lib/check.mjs";
function expect(what, got, want) {
  if (JSON.stringify(got) !== JSON.stringify(want))
    fail(what + ": got " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(base + "/login");
  await page.fill("#login-email", email);
  await page.fill("#login-password", password);
  await Promise.all([page.waitForURL((u) => u.pathname !== "/login"), page.click("#form-signin button[type=submit]")]);

  await page.goto(base + "/setup");
  expect("title", await page.title(), "Korvel — Kurulum");
  const text = (sel) => page.textContent(sel);
  expect("progress", await text("#wiz-progress"), "1/4");
  expect("subtitle", await text("#wiz-subtitle"), "İşletme & konsept");
  expect("back hidden on step 1", await page.isHidden("#wiz-back"), true);

  await page.fill("#wiz-venue-name", "  Pelto Bistro ");
  await page.click("[data-concept=cafe]");
  await page.click("[data-tax='20']");
  await page.click("[data-currency='€']");
  await page.click("#wiz-next");

  expect("step 2", await text("#wiz-progress"), "2/4");
  expect("pill states", await page.$$eval(".wiz-pill", (ps) => ps.map((p) => p.className)),
    ["wiz-pill done", "wiz-pill active", "wiz-pill", "wiz-pill"]);
  expect("initial total", await text("#wiz-total"), "2 bölge · 14 masa");
  await page.click("#wiz-zone-plus");
  expect("added zone", await page.inputValue("#wiz-zones .wiz-zone:nth-child(3) input[type=text]"), "Teras");
  expect("total with Teras", await text("#wiz-total"), "3 bölge · 19 masa");
  // A count that is not a number counts as one table.
  await page.fill("#wiz-zones .wiz-zone:nth-child(3) label:nth-child(2) input", "");
  expect("blank count", await text("#wiz-total"), "3 bölge · 15 masa");
  await page.fill("#wiz-zones .wiz-zone:nth-child(2) input[type=text]", "   ");
  for (let i = 0; i < 5; i++) await page.click("#wiz-zone-plus");
  expect("eight zones at most", await text("#wiz-zone-count"), "8");
  await page.click("#wiz-zone-plus");
  expect("no ninth zone", await page.$$eval(".wiz-zone", (z) => z.length), 8);
  for (let i = 0; i < 8; i++) await page.click("#wiz-zone-minus");
  expect("one zone stays", await text("#wiz-zone-count"), "1");
  for (let i = 0; i < 2; i++) await page.click("#wiz-zone-plus");
  await page.fill("#wiz-zones .wiz-zone:nth-child(2) input[type=text]", "   ");
  await page.fill("#wiz-zones .wiz-zone:nth-child(3) label:nth-child(3) input", "");
  await page.click("#wiz-next");

  expect("step 3", await text("#wiz-subtitle"), "Modüller & QR");
  await page.uncheck("#wiz-kds");
  await page.check("#wiz-happy");
  await page.fill("#wiz-happy-percent", "0");
  await page.fill("#wiz-wifi-ssid", " Pelto Guest ");
  await page.click("#wiz-next");

  expect("step 4", await text("#wiz-progress"), "4/4");
  expect("next hidden on step 4", await page.isHidden("#wiz-next"), true);
  expect("summary venue", await text("#sum-venue"), "Pelto Bistro (Kafe)");
  expect("summary tax", await text("#sum-tax"), "KDV %20 • €");
  expect("summary floor", await text("#sum-floor"), "3 bölge · 18 masa");
  expect("summary zones", await text("#sum-zones"), "Ana Salon (8), Salon (5), Teras (5)");
  expect("summary modules", [await text("#sum-kds"), await text("#sum-cash"), await text("#sum-custom"), await text("#sum-happy")],
    ["KDS: Kapalı", "Kasa: Açık", "Özel: Kapalı", "Happy Hour: %1"]);
  expect("summary wifi", await text("#sum-wifi"), "Wi-Fi: Pelto Guest");

  // A refusal shows the answer's error and gives the button back.
  let posted = null;
  let answer = { status: 500, body: JSON.stringify({ ok: false, error: "disk full" }) };
  await page.route("**/api/setup/complete", async (route) => {
    posted = JSON.parse(route.request().postData());
    await route.fulfill({ status: answer.status, contentType: "application/json", body: answer.body });
  });
  await page.click("#wiz-finish");
  await page.waitForFunction(() => document.getElementById("wiz-error").textContent !== "");
  expect("error line", await text("#wiz-error"), "disk full");
  expect("button back", [await text("#wiz-finish"), await page.isEnabled("#wiz-finish")], ["Kurulumu Tamamla", true]);
  expect("posted body", posted, {
    venue_name: "Pelto Bistro", concept: "cafe", tax_rate_percent: 20, currency_symbol: "€",
    zones: [{ name: "Ana Salon", table_count: 8, seats: 4 }, { name: "Salon", table_count: 5, seats: 4 },
      { name: "Teras", table_count: 5, seats: 4 }],
    kds_enabled: false, cash_register_enabled: true, custom_section_enabled: false, happy_hour_enabled: true,
    happy_hour_percent: 1, wifi_ssid: "Pelto Guest", wifi_password: "", google_review_url: ""
  });

  answer = { status: 500, body: "not json" };
  await page.click("#wiz-finish");
  await page.waitForFunction(() => document.getElementById("wiz-error").textContent !== "");
  expect("fallback error", await text("#wiz-error"), "Kurulum kaydedilemedi.");

  // Success: the done panel, then the home page (which may send an unfinished venue back here,
  // since this answer came from the browser and not the server).
  answer = { status: 200, body: '{"ok":true}' };
  const home = page.waitForRequest((r) => new URL(r.url()).pathname === "/" && r.isNavigationRequest(),
    { timeout: 5000 }).catch(() => fail("no move to /"));
  await page.click("#wiz-finish");
  await page.waitForSelector("#wiz-done", { state: "visible" });
  expect("steps hidden", await page.isHidden(".wiz-step[data-step='4']"), true);
  await home;
} finally {
  await browser.close();
}
