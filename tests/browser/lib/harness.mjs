// Test bench for the built-in page scripts: a loopback HTTP server that serves the scripts from
// server/static/js, small fixture pages, scripted JSON answers and a controllable /api/events
// stream, plus one headless Chromium per test file.
import http from "node:http";
import { before, after, beforeEach } from "node:test";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../../..");
const require = createRequire(path.join(repoRoot, "package.json"));
const { chromium } = require("playwright-core");

const scriptDir = path.join(repoRoot, "server/static/js");

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

// A whole page of the application shell: the given body markup followed by the four scripts
// in the order and with the deferral the real pages use.
export function shellPage({ body = "", lang = "tr", sse = false, mode = "client", bodyAttrs = "", head = "" } = {}) {
  const langAttr = lang === null ? "" : ` data-lang="${lang}"`;
  return `<!doctype html><html><head><meta charset="utf-8"><title>fixture</title>${head}</head>
<body${langAttr} data-enable-sse="${sse}" ${bodyAttrs}>
${body}
<script>window.KORVEL_MODE = ${JSON.stringify(mode)};</script>
<script src="/static/js/i18n.js"></script>
<script src="/static/js/core.js" defer></script>
<script src="/static/js/terminal.js" defer></script>
<script src="/static/js/settings.js" defer></script>
</body></html>`;
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
  });
}

// Routes are "METHOD /path" keys (path without the query). A route value is either an
// answer object {status, json, text, type} or a function (req) => answer | Promise<answer>.
export async function startBench() {
  const bench = {
    pages: new Map(),
    routes: new Map(),
    requests: [],
    streams: new Set(),
    reset() {
      this.pages.clear();
      this.routes.clear();
      this.requests.length = 0;
      for (const s of this.streams) s.end();
      this.streams.clear();
    },
    page(pathname, html) { this.pages.set(pathname, html); },
    route(key, answer) { this.routes.set(key, answer); },
    // Requests seen for "METHOD /path", with their parsed JSON bodies.
    seen(key) { return this.requests.filter((r) => r.key === key); },
    send(message) {
      for (const s of this.streams) s.write("data: " + message + "\n\n");
    },
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const key = req.method + " " + url.pathname;
    const raw = await readBody(req);
    let json;
    try { json = raw ? JSON.parse(raw) : undefined; } catch { json = undefined; }
    const entry = { key, method: req.method, path: url.pathname, query: url.searchParams, raw, json, headers: req.headers };
    bench.requests.push(entry);

    if (req.method === "GET" && url.pathname.startsWith("/static/js/")) {
      const file = path.join(scriptDir, path.basename(url.pathname));
      if (fs.existsSync(file)) {
        res.writeHead(200, { "Content-Type": "application/javascript; charset=utf-8", "Cache-Control": "no-store" });
        res.end(fs.readFileSync(file));
        return;
      }
    }
    if (req.method === "GET" && bench.pages.has(url.pathname)) {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(bench.pages.get(url.pathname));
      return;
    }
    if (bench.routes.has(key)) {
      let answer = bench.routes.get(key);
      if (typeof answer === "function") answer = await answer(entry);
      answer = answer || {};
      if (answer.hang) return; // never answered: a request still in flight
      if (answer.destroy) { req.socket.destroy(); return; } // a network failure
      const status = answer.status || 200;
      if (answer.json !== undefined) {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(JSON.stringify(answer.json));
      } else {
        res.writeHead(status, { "Content-Type": answer.type || "text/html; charset=utf-8" });
        res.end(answer.text || "");
      }
      return;
    }
    if (key === "GET /api/events") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      res.flushHeaders();
      bench.streams.add(res);
      req.on("close", () => bench.streams.delete(res));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  bench.url = "http://127.0.0.1:" + server.address().port;
  bench.close = () => new Promise((resolve) => {
    for (const s of bench.streams) s.end();
    server.closeAllConnections();
    server.close(resolve);
  });
  return bench;
}

// Waits until fn() is truthy (polling in node), or fails with the message.
export async function until(fn, message, timeout = 8000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out: " + message);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Records alerts and prompts of a page: dialogs.alerts is the list of alert texts; prompt
// answers are taken from dialogs.answers (null = cancel).
export function watchDialogs(page) {
  const dialogs = { alerts: [], prompts: [], answers: [] };
  page.on("dialog", async (d) => {
    if (d.type() === "alert") {
      dialogs.alerts.push(d.message());
      await d.accept();
    } else if (d.type() === "prompt") {
      dialogs.prompts.push({ message: d.message(), value: d.defaultValue() });
      const answer = dialogs.answers.length ? dialogs.answers.shift() : null;
      if (answer === null) await d.dismiss(); else await d.accept(answer);
    } else {
      await d.accept();
    }
  });
  return dialogs;
}

// The browser and bench of the current test file, set by useBench's hooks (live bindings).
export let browser;
export let bench;

// Starts one browser and one bench for the test file, and clears the bench before each test.
export function useBench() {
  before(async () => {
    [browser, bench] = await Promise.all([launchBrowser(), startBench()]);
  });
  after(async () => {
    await browser?.close();
    await bench?.close();
  });
  beforeEach(() => bench.reset());
}
