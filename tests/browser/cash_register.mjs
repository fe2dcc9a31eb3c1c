// The cash register page script in a real browser: the drawer count fills the counted cash,
// the variance badge follows it, and a Z report without a printer alerts its message and gives
// the button back.
import { base, email, password, fail, launchBrowser } from "./lib/check.mjs";

const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  // Signed in through the context's own request client, which shares the browser's cookies.
  const signedIn = await context.request.post(base + "/login", { form: { email, password }, maxRedirects: 0 });
  if (signedIn.status() !== 303) fail("sign-in answered " + signedIn.status());

  await page.goto(base + "/cash-register");
  if (await page.$("form[action='/cash-register/close']")) {
    await page.click("form[action='/cash-register/close'] button[type=submit]");
    await page.waitForLoadState();
  }
  await page.fill("input[name=opening_cash]", "415.00");
  await Promise.all([
    page.waitForURL(base + "/cash-register"),
    page.click("form[action='/cash-register/open'] button[type=submit]"),
  ]);

  const badge = () => page.textContent("#cr-variance");
  const red = async () => (await page.getAttribute("#cr-variance", "class")).includes("cr-red");
  if ((await badge()) !== "₺0.00 (Fark yok)") fail("badge at load " + (await badge()));

  await page.click("#cr-denominations summary");
  await page.fill("input[data-denomination='200']", "2");
  await page.fill("input[data-denomination='5']", "3");
  if ((await page.inputValue("#closing_cash")) !== "415.00") fail("count " + (await page.inputValue("#closing_cash")));
  if ((await badge()) !== "₺0.00 (Fark yok)" || (await red())) fail("badge after count " + (await badge()));

  await page.fill("#closing_cash", "410");
  if ((await badge()) !== "-₺5.00 (Açık)" || !(await red())) fail("short " + (await badge()));
  await page.fill("#closing_cash", "420.5");
  if ((await badge()) !== "+₺5.50 (Fazla)" || (await red())) fail("over " + (await badge()));
  await page.fill("#closing_cash", "");
  if ((await badge()) !== "-₺415.00 (Açık)") fail("empty " + (await badge()));

  // No printer in a fresh venue: the answer's message in an alert, the button enabled again.
  let alerted = null;
  page.once("dialog", async (d) => {
    alerted = d.message();
    await d.dismiss();
  });
  const answered = page.waitForResponse((r) => r.url() === base + "/cash-register/print-z");
  await page.click("#cr-print-z");
  await answered;
  await page.waitForFunction(() => !document.getElementById("cr-print-z").disabled);
  if (alerted !== "Aktif yazıcı bulunamadı! Ayarlar -> Yazıcılar bölümünden bir yazıcı ekleyin.")
    fail("alert " + JSON.stringify(alerted));
} finally {
  await browser.close();
}
if (!process.exitCode) console.log("ok");
