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
