// What the browser checks against the running server share: its address, the demo business's
// sign-in, a failure reporter that lets a check carry on and report everything it finds, and
// the browser itself.
export { launchBrowser } from "./harness.mjs";

export const base = process.env.KORVEL_URL;
export const email = process.env.KORVEL_DEMO_EMAIL || "demo@korvel.local";
export const password = process.env.KORVEL_DEMO_PASSWORD || "kelp908";

export function fail(msg) {
  console.error("FAIL: " + msg);
  process.exitCode = 1;
}

// The end of a check that changed the venue: undoes its changes newest first (reporting any
// that fail), closes the browser and says "ok" when nothing failed.
export async function finish(browser, cleanups) {
  for (const undo of cleanups.reverse()) {
    try { await undo(); } catch (e) { fail("putting the venue back: " + e); }
  }
  await browser.close();
  if (!process.exitCode) console.log("ok");
}

// A browser context signed in to the demo business. The file signs in once and its later
// contexts carry the same session: the server checks few passwords at once from one address,
// and the test files run side by side from 127.0.0.1. A sign-in refused as busy (429) is tried
// again a moment later, as a person would.
let session = null;
export async function signedInContext(browser, viewport) {
  if (!session) {
    const first = await browser.newContext();
    try {
      for (let attempt = 0; ; attempt++) {
        const res = await first.request.post(base + "/login", { form: { email, password }, maxRedirects: 0 });
        if (res.status() === 303) break;
        if (res.status() !== 429 || attempt >= 40) throw new Error("sign-in answered " + res.status());
        await new Promise((r) => setTimeout(r, 250));
      }
      session = await first.storageState();
    } finally {
      await first.close();
    }
  }
  return browser.newContext({ viewport, storageState: session });
}
