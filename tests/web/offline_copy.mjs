// The site's offline copy (the service worker) in Debian's Chromium, no
// controller needed. Run by scripts/test-web.sh as
//   node offline_copy.mjs SITE WORKDIR
// The site is served as a common static host serves it (ETag, a max-age),
// under several folders of one origin: each folder is a copy of the site
// with a service worker of its own scope. Checked: the first visit fetches
// each file once; a half-deployed site (new page, old core) is never kept
// and the finished deploy is; two copies on one origin keep each other's
// offline copy.
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import puppeteer from "puppeteer-core";

const [siteArgument, workDir] = process.argv.slice(2);
if (!siteArgument || !workDir) {
  console.error("usage: offline_copy.mjs SITE WORKDIR");
  process.exit(2);
}
const site = path.resolve(siteArgument);
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const WAIT_MS = 20000;

const failures = [];
function check(name, ok, detail = "") {
  console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok || !detail ? "" : ": " + detail}`);
  if (!ok) failures.push(name);
}

// The site's own files, as the build wrote them, by name (its folders, the
// demo's samples and the keys, are no part of the offline copy).
const siteFiles = new Map(fs.readdirSync(site, {withFileTypes: true})
                            .filter((entry) => entry.isFile())
                            .map((entry) => [entry.name, fs.readFileSync(path.join(site, entry.name))]));
const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");
const VERSION = /const VERSION = "([0-9a-f]{16})"/.exec(siteFiles.get("sw.js").toString())?.[1];

// --- the host --------------------------------------------------------------
const TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
               ".wasm": "application/wasm", ".webmanifest": "application/manifest+json",
               ".png": "image/png"};
const served = [];             // "/folder/name" of every full (200) answer
const replaced = new Map();    // "/folder/name" -> the bytes served instead
let offline = false;           // the host unreachable: every connection dropped
const server = http.createServer((request, response) => {
  if (offline) {
    request.socket.destroy();
    return;
  }
  const url = new URL(request.url, "http://x");
  const match = /^\/([a-z]+)\/([^/]*)$/.exec(url.pathname);
  const name = match && (match[2] || "index.html");
  const key = match && `/${match[1]}/${name}`;
  const bytes = match && (replaced.get(key) || siteFiles.get(name));
  if (!bytes) {
    response.writeHead(404).end();
    return;
  }
  const tag = `"${sha256(bytes).slice(0, 20)}"`;
  const headers = {"Content-Type": TYPES[path.extname(name)] || "application/octet-stream",
                   "Cache-Control": "max-age=600", "ETag": tag};
  if (request.headers["if-none-match"] === tag) {
    response.writeHead(304, headers).end();
    return;
  }
  served.push(key);
  response.writeHead(200, headers).end(bytes);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
// A copy of the site whose worker names another version (an older or a
// newer deploy of the same files).
const workerOfVersion = (version) => Buffer.from(siteFiles.get("sw.js").toString()
  .replace(`const VERSION = "${VERSION}"`, `const VERSION = "${version}"`));

// --- the browser -----------------------------------------------------------
const profile = fs.mkdtempSync(path.join(workDir, "offline-profile-"));
const browser = await puppeteer.launch({
  executablePath: CHROMIUM, headless: "new", userDataDir: profile,
  args: ["--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu"],
});
const page = await browser.newPage();
const consoleLines = [];
page.on("console", (message) => consoleLines.push(`${message.type()}: ${message.text()}`));

async function visit(folder) {
  await page.goto(`${origin}/${folder}/`, {timeout: WAIT_MS});
  await page.waitForSelector("body[data-state]:not([data-state=''])", {timeout: WAIT_MS});
  return page.evaluate(() => document.body.dataset.state);
}

// Resolves with "activated" or "redundant": how the next worker of folder
// that is installed ends up. Watched from before the page registers it;
// workers seen first past their installation are older ones.
async function workerOutcome(folder) {
  const cdp = await page.createCDPSession();
  const script = `${origin}/${folder}/sw.js`;
  const installed = new Set();
  const outcome = new Promise((resolve) => {
    cdp.on("ServiceWorker.workerVersionUpdated", ({versions}) => {
      for (const version of versions) {
        if (version.scriptURL !== script) continue;
        if (["new", "installing"].includes(version.status)) installed.add(version.versionId);
        if (installed.has(version.versionId) && ["activated", "redundant"].includes(version.status)) resolve(version.status);
      }
    });
  });
  await cdp.send("ServiceWorker.enable");
  return {outcome: Promise.race([outcome, new Promise((resolve) => setTimeout(() => resolve("(no worker settled)"), WAIT_MS))])
    .finally(() => cdp.detach().catch(() => {}))};
}

// Once this page's worker is active and done activating.
const activeWorker = () => page.evaluate((ms) => Promise.race([
  navigator.serviceWorker.ready.then((registration) => new Promise((resolve) => {
    const worker = registration.active;
    if (worker.state === "activated") return resolve(true);
    worker.addEventListener("statechange", () => worker.state === "activated" && resolve(true));
  })),
  new Promise((resolve) => setTimeout(() => resolve(false), ms)),
]), WAIT_MS);

// Every cache of the origin: its name and, per entry, the path and the
// SHA-256 of the bytes kept.
const cachesNow = () => page.evaluate(async () => {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
  const all = [];
  for (const name of await caches.keys()) {
    const cache = await caches.open(name);
    const entries = [];
    for (const request of await cache.keys()) {
      const bytes = await (await cache.match(request)).arrayBuffer();
      entries.push({path: new URL(request.url).pathname, sha256: hex(await crypto.subtle.digest("SHA-256", bytes))});
    }
    all.push({name, entries});
  }
  return all;
});
const cachesOf = (all, folder) => all.filter((c) => c.entries.some((e) => e.path.startsWith(`/${folder}/`)));
// The entries of folder's caches whose bytes are not the site's file.
const foreignEntries = (all, folder) => cachesOf(all, folder).flatMap((c) => c.entries)
  .filter((e) => sha256(siteFiles.get(path.basename(e.path)) || "") !== e.sha256).map((e) => e.path);
const holdsTheSite = (cache) => JSON.stringify(cache.entries.map((e) => path.basename(e.path)).sort()) ===
  JSON.stringify([...siteFiles.keys()].filter((n) => n !== "sw.js").sort());

let exitCode = 1;
try {
  console.log(`Chromium ${await browser.version()}, site version ${VERSION}`);
  {
    // The first visit: each file reaches the host once; the worker takes
    // the page's own downloads from the browser's cache.
    const worker = await workerOutcome("first");
    check("first visit: the page starts", await visit("first") === "ready");
    check("first visit: the offline copy is made", await worker.outcome === "activated");
    const counts = {};
    for (const key of served.filter((k) => k.startsWith("/first/"))) counts[key] = (counts[key] || 0) + 1;
    const twice = Object.entries(counts).filter(([, n]) => n > 1).map(([k, n]) => `${k} ${n} times`);
    check("first visit: icon-256.png fetched once", counts["/first/icon-256.png"] === 1, String(counts["/first/icon-256.png"]));
    check("first visit: no file of the site fetched twice", twice.length === 0, twice.join(", "));
  }
  {
    // A half-deployed site: the new page, worker and app.js, but the old
    // core (korvex.js, korvex.wasm) still served, as an edge cache may.
    replaced.set("/deploy/korvex.js", Buffer.concat([siteFiles.get("korvex.js"), Buffer.from("\nself.korvexOldCore = true;\n")]));
    // A custom section at the end: another module, still a valid one.
    replaced.set("/deploy/korvex.wasm", Buffer.concat([siteFiles.get("korvex.wasm"), Buffer.from([0, 8, 3, 0x6f, 0x6c, 0x64, 1, 2, 3, 4])]));
    const worker = await workerOutcome("deploy");
    await visit("deploy");
    const outcome = await worker.outcome;
    const kept = await cachesNow();
    check("half-deployed site: no copy keeps a file that is not this version's",
          foreignEntries(kept, "deploy").length === 0, foreignEntries(kept, "deploy").join(", "));
    check("half-deployed site: no worker takes over", outcome === "redundant", outcome);
    // The deploy completes; three reloads later the page runs the new core
    // from a copy of the new site.
    replaced.clear();
    await visit("deploy");
    const active = await activeWorker();
    check("deploy complete: the next visit makes the offline copy", active);
    await visit("deploy");
    await visit("deploy");
    const state = await page.evaluate(() => ({old: self.korvexOldCore === true, controlled: !!navigator.serviceWorker.controller}));
    check("deploy complete: the page runs the new core", !state.old && state.controlled, JSON.stringify(state));
    const after = await cachesNow();
    const copies = cachesOf(after, "deploy");
    check("deploy complete: one copy, of the whole new site",
          copies.length === 1 && holdsTheSite(copies[0]) && foreignEntries(after, "deploy").length === 0,
          JSON.stringify(copies));
  }
  {
    // Two copies on one origin: /a/ an older deploy, /b/ the current one.
    replaced.set("/a/sw.js", workerOfVersion("0123456789abcdef"));
    await visit("a");
    check("two copies: /a/ keeps an offline copy", await activeWorker());
    await visit("b");
    check("two copies: /b/ keeps an offline copy", await activeWorker());
    // What an earlier worker left, under the name it used for every copy.
    await page.evaluate(async (base) => {
      await (await caches.open("korvex-site-1111111111111111")).put(base + "/b/index.html", new Response("b"));
      await (await caches.open("korvex-site-2222222222222222")).put(base + "/a/index.html", new Response("a"));
    }, origin);
    // /b/ is deployed again: its new worker removes /b/'s old copies only.
    replaced.set("/b/sw.js", workerOfVersion("fedcba9876543210"));
    const worker = await workerOutcome("b");
    await visit("b");
    check("two copies: /b/'s new version takes over", await worker.outcome === "activated");
    const all = await cachesNow();
    const names = all.map((c) => c.name);
    check("two copies: /b/'s new worker removed /b/'s old copies", cachesOf(all, "b").length === 1 &&
          cachesOf(all, "b")[0].name.includes("fedcba9876543210"), JSON.stringify(names));
    check("two copies: /a/'s copy and what an older worker left of /a/ are kept",
          cachesOf(all, "a").length === 2 && cachesOf(all, "a").some(holdsTheSite), JSON.stringify(names));
    // Offline, and the browser's own cache gone (its entries expire): the
    // pages come from the offline copies alone.
    offline = true;
    const cdp = await page.createCDPSession();
    await cdp.send("Network.clearBrowserCache");
    await cdp.detach();
    for (const folder of ["a", "b"]) {
      const state = await visit(folder).catch((error) => `(${error.message})`);
      check(`two copies offline: /${folder}/ starts`, state === "ready", state);
    }
    offline = false;
  }
  exitCode = failures.length === 0 ? 0 : 1;
} catch (error) {
  console.log(`FAIL the run stopped: ${error.stack || error}`);
  console.log(consoleLines.join("\n"));
} finally {
  await browser.close().catch(() => {});
  server.close();
}
console.log(failures.length === 0 && exitCode === 0 ? "offline copy: all passed"
                                                    : `offline copy: ${failures.length} failed${exitCode ? " or stopped" : ""}`);
process.exit(exitCode);
