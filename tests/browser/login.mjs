// The demo business signs in through the login page: the form posts, the answer is 303 to "/"
// with the korvel_biz cookie, and the browser keeps that cookie.
import { base, email, password, fail, launchBrowser } from "./lib/check.mjs";

const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(base + "/login");
  if ((await page.title()) !== "Korvel — İşletme Girişi") fail("title " + (await page.title()));

  // The first answer to the form post, before the browser follows its redirect.
  const posted = page.waitForResponse(
    (r) => r.url() === base + "/login" && r.request().method() === "POST");
  await page.fill("#login-email", email);
  await page.fill("#login-password", password);
  await page.click("#form-signin button[type=submit]");
  const answer = await posted;
  if (answer.status() !== 303) fail("sign-in answered " + answer.status());
  const headers = await answer.allHeaders();
  if (headers["location"] !== "/") fail("Location " + headers["location"]);
  if (!/(^|\n)korvel_biz=[^;\n]+; Path=\/; Max-Age=31536000/.test(headers["set-cookie"] || ""))
    fail("Set-Cookie " + headers["set-cookie"]);
  // The browser follows the redirect with the new cookie; the gate lets it past the login page.
  await page.waitForURL((u) => u.pathname !== "/login", { timeout: 10000 }).catch(() => {});

  const cookies = await context.cookies(base);
  const biz = cookies.find((c) => c.name === "korvel_biz");
  if (!biz || !biz.value.startsWith("demo-restoran.")) fail("browser cookie " + JSON.stringify(biz));
  if (new URL(page.url()).pathname === "/login") fail("still on the login page");

  // A wrong password stays on the page with the error box.
  const again = await browser.newContext();
  const p2 = await again.newPage();
  await p2.goto(base + "/login");
  await p2.fill("#login-email", email);
  await p2.fill("#login-password", password + "x");
  const refused = p2.waitForResponse(
    (r) => r.url() === base + "/login" && r.request().method() === "POST");
  await p2.click("#form-signin button[type=submit]");
  if ((await refused).status() !== 200) fail("refusal answered " + (await refused).status());
  await p2.waitForLoadState();
  const err = await p2.textContent(".login-err");
  if (err !== "Invalid email or password.") fail("error box " + JSON.stringify(err));
  if ((await again.cookies(base)).some((c) => c.name === "korvel_biz")) fail("cookie after a refusal");
} finally {
  await browser.close();
}
if (!process.exitCode) console.log("ok");
