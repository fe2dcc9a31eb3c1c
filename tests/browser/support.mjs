// The support page script in a real browser, on a phone: the tabs switch panel and title, and
// a ticket the server refuses keeps the form and shows the server's error text.
import { base, email, password, fail, launchBrowser } from "./lib/check.mjs";

const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  const signedIn = await context.request.post(base + "/login", { form: { email, password }, maxRedirects: 0 });
  if (signedIn.status() !== 303) fail("sign-in answered " + signedIn.status());

  await page.goto(base + "/support");
  const title = () => page.textContent("#support-page-title");
  const visible = (panel) => page.isVisible(`[data-support-panel='${panel}']`);
  if ((await title()) !== "Açık Destek Talepleri") fail("title at load " + (await title()));
  if (!(await visible("open")) || (await visible("create"))) fail("open panel not alone at load");

  await page.click("[data-support-tab='closed']");
  if ((await title()) !== "Tamamlanan Destek Talepleri") fail("closed title " + (await title()));
  if (!(await visible("closed")) || (await visible("open"))) fail("closed panel not alone");

  await page.click("[data-support-tab='create']");
  if ((await title()) !== "Yeni Destek Talebi Oluştur") fail("create title " + (await title()));
  const active = await page.getAttribute("[data-support-tab='create']", "class");
  if (!active.includes("active")) fail("create tab not marked active: " + active);

  // Local-only: the server refuses, the form stays and says why, in the page language.
  await page.fill("#sup-title", "  Yazıcı <b>çalışmıyor</b>  ");
  await page.fill("#sup-note", "Fiş çıkmıyor");
  const answered = page.waitForResponse((r) => r.url() === base + "/api/support/ticket");
  await page.click("#support-page-form button[type=submit]");
  const res = await answered;
  const sent = JSON.parse(res.request().postData());
  if (sent.title !== "Yazıcı <b>çalışmıyor</b>" || sent.note !== "Fiş çıkmıyor") fail("sent " + JSON.stringify(sent));
  await page.waitForSelector("#sup-status:not([hidden])");
  const status = await page.textContent("#sup-status");
  if (status !== "Bulut bağlantısı yapılandırılmamış") fail("status line " + status);
  if (page.url() !== base + "/support") fail("left the page: " + page.url());
  if (process.env.KORVEL_SHOTS) await page.screenshot({ path: process.env.KORVEL_SHOTS + "/support-phone.png" });
} finally {
  await browser.close();
}
