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
