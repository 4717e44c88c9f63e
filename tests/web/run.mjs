// The browser front end in Debian's Chromium against emulated controllers
// behind umockdev hidraw nodes. Run by scripts/test-web.sh as
//   korvex-web-controller node run.mjs SITE IMAGE WORKDIR
// under umockdev-wrapper: the controllers' host answers on fds 3/4 (see
// web_controller_host.cpp), and Chromium, started from here, inherits the
// test bed. The device is granted to the page by a Chromium policy file,
// removed again at the end. Besides the updates: the page as assistive
// technology sees it (Chromium's accessibility tree, the live region at
// each phase, axe-core in both languages), a whole update from the
// keyboard alone, the page without WebHID, and the page offline after its
// first visit.
import {spawn, spawnSync} from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import readline from "node:readline";
import puppeteer from "puppeteer-core";

const [siteArgument, imagePath, workDir] = process.argv.slice(2);
if (!siteArgument || !imagePath || !workDir) {
  console.error("usage: run.mjs SITE IMAGE WORKDIR");
  process.exit(2);
}
const site = path.resolve(siteArgument);
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const POLICY_DIR = "/etc/chromium/policies/managed";
const POLICY = path.join(POLICY_DIR, "korvex-web-test.json");
const START_TRIES = 4;
const START_WAIT_MS = 15000;
const TITLE = "Korvex Update v2.16";

// --- the controllers' host ---------------------------------------------
const toHost = fs.createWriteStream(null, {fd: 3});
const answers = readline.createInterface({input: fs.createReadStream(null, {fd: 4})});
const pending = [];
answers.on("line", (line) => pending.shift()?.(line));
function host(command) {
  return new Promise((resolve, reject) => {
    pending.push((line) => line.startsWith("ok")
      ? resolve(line.slice(2).trim())
      : reject(new Error(`host: ${command}: ${line}`)));
    toHost.write(command + "\n");
  });
}
const readLines = (file) => fs.readFileSync(file, "utf8").split("\n").filter((l) => l);

// --- checks ---------------------------------------------------------------
const failures = [];
function check(name, ok, detail = "") {
  console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok || !detail ? "" : ": " + detail}`);
  if (!ok) failures.push(name);
}

// --- the site, served as static files -----------------------------------
const TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
               ".wasm": "application/wasm", ".webmanifest": "application/manifest+json",
               ".png": "image/png"};
let pageRequests = 0;
let served = [];  // the path of every request that reached the server
let workerSuffix = "";  // appended to sw.js: a new version of the site
let siteKeys = null;  // the site's keys/ folder, name -> contents; null: none
let siteCatalog = null;  // the site's catalog/ folder, name -> contents; null: none
// Files of the samples/ folder a site built with the maker's key has (the
// samples' signatures, the demo's key), name -> contents; null: none.
let signedSamples = null;
const server = http.createServer((request, response) => {
  const name = new URL(request.url, "http://x").pathname.replace(/^\/$/, "/index.html");
  served.push(name);
  const sampleExtra = signedSamples && name.startsWith("/samples/") && signedSamples[name.slice(9)];
  if (sampleExtra) return response.writeHead(200, {"Content-Type": "application/octet-stream"}).end(sampleExtra);
  if (name.startsWith("/catalog/")) {
    const file = siteCatalog && siteCatalog[decodeURIComponent(name.slice(9))];
    if (file === undefined || file === null) return response.writeHead(404).end();
    response.writeHead(200, {"Content-Type": "application/octet-stream"});
    return response.end(request.method === "HEAD" ? undefined : file);
  }
  if (name.startsWith("/keys/")) {
    const key = siteKeys && siteKeys[decodeURIComponent(name.slice(6))];
    if (key === undefined || key === null) return response.writeHead(404).end();
    return response.writeHead(200, {"Content-Type": "text/plain"}).end(key);
  }
  const file = path.join(site, path.normalize(name));
  if (!file.startsWith(site + path.sep) || !fs.existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  if (name === "/index.html") ++pageRequests;
  response.writeHead(200, {"Content-Type": TYPES[path.extname(file)] || "application/octet-stream"});
  if (name === "/sw.js" && workerSuffix) {
    response.end(fs.readFileSync(file, "utf8") + workerSuffix);
    return;
  }
  fs.createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// --- the grant -----------------------------------------------------------
fs.mkdirSync(POLICY_DIR, {recursive: true});
fs.writeFileSync(POLICY, JSON.stringify({WebHidAllowDevicesForUrls: [{
  devices: [{vendor_id: 0x2dc8, product_id: 0x3025}, {vendor_id: 0x2dc8, product_id: 0x600d}],
  urls: [origin],
}]}));
const browsers = new Set();
function cleanUp() {
  for (const child of browsers) {
    try { process.kill(-child.pid, "SIGKILL"); } catch {}
  }
  try { fs.unlinkSync(POLICY); } catch {}
}
process.on("exit", cleanUp);
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(130));

// --- Chromium ----------------------------------------------------------
// About one start in five hangs inside the test bed (a forked child blocks
// on a lock of umockdev's preload library and ignores SIGTERM): such a
// start is killed, process group and all, and tried again.
async function startBrowser(lang) {
  for (let attempt = 1; attempt <= START_TRIES; ++attempt) {
    const profile = fs.mkdtempSync(path.join(workDir, "profile-"));
    const child = spawn(CHROMIUM, [
      "--headless=new", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
      "--disable-gpu", "--remote-debugging-port=0",
      ...(process.env.KORVEX_WEB_VERBOSE ? ["--enable-logging=stderr", "--v=1"] : []), `--user-data-dir=${profile}`,
      `--lang=${lang}`, `--accept-lang=${lang}`, "about:blank",
    ], {detached: true, stdio: ["ignore", "ignore", "pipe"],
        env: {...process.env, LANGUAGE: lang.replace("-", "_")}});
    browsers.add(child);
    let log = "";
    const endpoint = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), START_WAIT_MS);
      child.stderr.on("data", (chunk) => {
        log += chunk;
        const found = /DevTools listening on (ws:\S+)/.exec(log);
        if (found) {
          clearTimeout(timer);
          resolve(found[1]);
        }
      });
      child.on("exit", () => resolve(null));
    });
    if (endpoint) {
      const browser = await puppeteer.connect({browserWSEndpoint: endpoint, defaultViewport: null});
      const page = (await browser.pages())[0] || await browser.newPage();
      await page.setViewport({width: 720, height: 640});
      watchConsole(page);
      await countCspViolations(page);
      const before = pageRequests;
      const loadStart = Date.now();
      const failure = await openPage(page).then(() => null, (error) => error);
      const loadMs = Date.now() - loadStart;
      if (failure && process.env.KORVEX_WEB_VERBOSE) console.log(`open: ${failure.message}`);
      if (!failure) return {browser, child, page, attempt, loadMs};
      if (pageRequests > before) {
        // Served but not started: no start-up hang, a fault of the page.
        console.log(`page loaded but did not start: ${failure.message}`);
        console.log(`state ${await page.evaluate(() => document.body.dataset.state).catch(() => "?")}; console:\n${consoleLines.join("\n")}`);
        throw failure;
      }
      await browser.disconnect().catch(() => {});
    }
    console.log(`note: Chromium start ${attempt} of ${START_TRIES} hung (${endpoint ? "page not loaded" : "no DevTools endpoint"}); killing it and trying again`);
    if (process.env.KORVEX_WEB_VERBOSE) console.log(log.split("\n").slice(-40).join("\n"));
    try { process.kill(-child.pid, "SIGKILL"); } catch {}
    browsers.delete(child);
  }
  throw new Error(`Chromium did not start in ${START_TRIES} tries`);
}

// The page's console, shown when something goes wrong.
const consoleLines = [];
function watchConsole(page) {
  page.on("console", (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => consoleLines.push(`page error: ${error.message}`));
}

async function stopBrowser(session) {
  await session.browser.close().catch(() => {});
  try { process.kill(-session.child.pid, "SIGKILL"); } catch {}
  browsers.delete(session.child);
}

async function openPage(page) {
  await page.goto(origin + "/", {timeout: START_WAIT_MS});
  await page.waitForSelector("body[data-state=ready], body[data-state=fault]", {timeout: START_WAIT_MS});
}

// --- screenshots, when KORVEX_WEB_SCREENSHOTS names a folder --------------
const shotDir = process.env.KORVEX_WEB_SCREENSHOTS;
async function screenshot(page, name) {
  if (!shotDir) return;
  fs.mkdirSync(shotDir, {recursive: true});
  await page.screenshot({path: path.join(shotDir, `web-${name}.png`)});
}
async function screenshotUpdating(page, name) {
  if (!shotDir) return;
  await page.waitForFunction(() => document.querySelector("#progress").value >= 40, {timeout: 60000, polling: 10});
  await screenshot(page, name);
}

// --- the page, as a user drives it -------------------------------------
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const visible = (page, selector) => page.$eval(selector, (e) => !e.hidden);
const title = (page) => page.$eval("#title", (e) => e.textContent.trim());

// Waits for a modal box, answers it, and returns its text.
async function answerBox(page, button = "ok", timeout = 120000) {
  await page.waitForSelector("dialog#message[open]", {timeout});
  const box = await page.$eval("dialog#message", (d) => ({
    text: d.querySelector("#message-text").textContent,
    caption: d.querySelector("#message-caption").textContent,
    ok: d.querySelector("#message-ok").textContent,
    cancel: d.querySelector("#message-cancel").hidden ? null : d.querySelector("#message-cancel").textContent,
  }));
  // A box with OK alone is answered OK.
  await page.click(`#message-${button === "cancel" && box.cancel === null ? "ok" : button}`);
  // The core may show the next box at once (after "Updated failed!", what
  // to do next), in the same dialog: closed, or showing another text.
  await page.waitForFunction((answered) => {
    const dialog = document.querySelector("dialog#message");
    return !dialog.open || dialog.querySelector("#message-text").textContent !== answered;
  }, {}, box.text);
  return box;
}

// How many file choosers the page opens within ms without a click of the
// test's own (each one cancelled, as a user would).
async function strayChoosers(page, ms) {
  const until = Date.now() + ms;
  let count = 0;
  for (;;) {
    const left = until - Date.now();
    if (left <= 0) return count;
    const chooser = await page.waitForFileChooser({timeout: left}).catch(() => null);
    if (!chooser) return count;
    ++count;
    await chooser.cancel();
  }
}

async function pressUpdateWith(page, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser({timeout: 30000}), page.click("#update")]);
  await chooser.accept(Array.isArray(file) ? file : [file]);
}

// Generous: a page on a busy machine can take seconds to find its
// controller again, and only a fault waits the bound out.
async function waitTitle(page, expected, timeout = 60000) {
  await page.waitForFunction((t) => document.querySelector("#title").textContent.trim() === t,
                             {timeout}, expected).catch(() => {});
  return title(page);
}

async function downloadLog(session, into) {
  fs.mkdirSync(into, {recursive: true});
  const cdp = await session.browser.target().createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", {behavior: "allow", downloadPath: into});
  await session.page.click("#log");
  const file = path.join(into, "1.txt");
  for (let i = 0; i < 100 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 100));
  return fs.existsSync(file) ? fs.readFileSync(file) : null;
}

// A sparse file of size bytes (nothing written to the disk), beginning
// with the bytes of from when given.
function sizedFile(name, size, from) {
  const file = path.join(workDir, name);
  if (from) fs.copyFileSync(from, file); else fs.writeFileSync(file, "");
  fs.truncateSync(file, size);
  return file;
}

// Counts, in window.fileReads, every way a page can read a file's bytes.
async function countFileReads(page) {
  await page.evaluate(() => {
    window.fileReads = 0;
    const count = (prototype, name) => {
      const real = prototype[name];
      if (typeof real !== "function" || real.korvexCounted) return;
      prototype[name] = function (...args) {
        ++window.fileReads;
        return real.apply(this, args);
      };
      prototype[name].korvexCounted = true;
    };
    for (const name of ["arrayBuffer", "bytes", "stream", "text", "slice"]) count(Blob.prototype, name);
    for (const name of ["readAsArrayBuffer", "readAsBinaryString", "readAsDataURL", "readAsText"]) {
      count(FileReader.prototype, name);
    }
  });
}

// The core enables the button again once the run it ended is over, a
// moment after the last box closed.
const pageGoesOn = (page) => page.waitForFunction(() =>
  document.body.dataset.state === "ready" && !document.querySelector("#update").disabled,
  {timeout: 10000}).then(() => true, () => false);

// --- as assistive technology sees the page ----------------------------------
const AXE = fs.readFileSync(new URL("./node_modules/axe-core/axe.min.js", import.meta.url), "utf8");
// axe-core's findings on the page as it is now, one line per rule broken.
async function axeViolations(page) {
  await page.evaluate(AXE);
  return page.evaluate(async () => (await window.axe.run(document)).violations.map((v) =>
    `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`));
}
// Chromium's accessibility tree, flattened.
async function axNodes(page) {
  const nodes = [];
  const walk = (node) => {
    nodes.push(node);
    (node.children || []).forEach(walk);
  };
  const root = await page.accessibility.snapshot({interestingOnly: false});
  if (root) walk(root);
  return nodes;
}
const axFind = (nodes, role, name) =>
  nodes.find((n) => n.role === role && (name === undefined || n.name === name));
// What the live region says, each text as it is put there.
async function recordAnnouncements(page) {
  await page.evaluate(() => {
    window.announced = [];
    new MutationObserver((records) => {
      for (const record of records) record.addedNodes.forEach((node) => window.announced.push(node.textContent));
    }).observe(document.querySelector("#announce"), {childList: true});
  });
}
// Content-Security-Policy refusals, counted from before the page's scripts.
async function countCspViolations(page) {
  await page.evaluateOnNewDocument(() => {
    window.cspViolations = [];
    document.addEventListener("securitypolicyviolation", (event) =>
      window.cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
}
const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

// A whole update from the keyboard alone: Tab to USB_Update, Enter, the
// file, Enter on the confirmation's OK, Enter on the result's. Returns what
// went wrong, or "".
// In the demo (file null), Enter takes the first sample image in the
// demo's chooser.
async function keyboardUpdate(page, file) {
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  for (let tabs = 0; tabs < 10 && (await focusedId(page)) !== "update"; ++tabs) {
    await page.keyboard.press("Tab");
  }
  if ((await focusedId(page)) !== "update") return "Tab never reached USB_Update";
  if (file) {
    const [chooser] = await Promise.all([page.waitForFileChooser({timeout: 10000}), page.keyboard.press("Enter")]);
    await chooser.accept([file]);
  } else {
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog#demo-files[open]", {timeout: 10000});
    const focused = await page.evaluate(() => document.activeElement && document.activeElement.value);
    if (focused !== "sample:0") return `the demo's chooser opened with ${focused} focused, not the first sample`;
    await page.keyboard.press("Enter");
  }
  const boxWith = (pattern) => page.waitForFunction((p) => {
    const dialog = document.querySelector("dialog#message");
    return dialog.open && new RegExp(p).test(dialog.querySelector("#message-text").textContent);
  }, {timeout: 180000}, pattern);
  await boxWith("V1\\.6|V12");
  if ((await focusedId(page)) !== "message-ok") return "the confirmation's OK is not focused";
  await page.keyboard.press("Enter");
  await boxWith("^Updated successful!$");
  if ((await focusedId(page)) !== "message-ok") return "the result's OK is not focused";
  await page.keyboard.press("Enter");
  const back = await page.waitForFunction(() => document.activeElement && document.activeElement.id === "update",
                                          {timeout: 10000}).then(() => true, () => false);
  return back ? "" : `the focus is on #${await focusedId(page)}, not back on USB_Update`;
}

// The language a screen reader speaks an element's text in.
const spokenIn = (page, selector) => page.$eval(selector, (e) => e.closest("[lang]").lang);

// Whether the open box fits the window: its edges and its OK inside,
// nothing to scroll sideways.
const boxFits = (page) => page.evaluate(() => {
  const inside = (r) => r.left >= 0 && r.right <= window.innerWidth;
  const box = document.querySelector("dialog#message").getBoundingClientRect();
  const ok = document.querySelector("#message-ok").getBoundingClientRect();
  return {fits: inside(box) && inside(ok) && document.documentElement.scrollWidth <= window.innerWidth,
          box: `${Math.round(box.left)}..${Math.round(box.right)} px`, ok: `${Math.round(ok.left)}..${Math.round(ok.right)} px`};
});

// The demo (?demo) as a visitor goes through it: the emulated controller
// of the page, the demo's chooser (a sample image, or with file the
// visitor's own), the confirmation, the progress, the result. The texts of
// the language the page speaks (DEMO_TEXTS). Screenshots when asked.
const DEMO_TEXTS = {
  "en": {note: "No controller is touched", tag: "Demo \u2014 no controller is touched", tab: "Demo \u2014 ",
         link: "Try it with an emulated controller"},
  "zh-CN": {note: "不会访问任何控制器", tag: "演示——不会访问任何控制器", tab: "演示——", link: "用模拟控制器试一试"},
  "de": {note: "Kein Controller wird angesprochen", tag: "Demo \u2013 kein Controller wird angesprochen", tab: "Demo \u2013 "},
  "ru": {note: "Ни один контроллер не затрагивается", tag: "Демо \u2014 контроллеры не затрагиваются", tab: "Демо \u2014 "},
  "ja": {note: "コントローラーには一切触れず", tag: "デモ \u2014 コントローラーには触れません", tab: "デモ \u2014 "},
};
async function openDemo(page, query = "") {
  await page.goto(origin + "/?demo" + query, {timeout: START_WAIT_MS});
  await page.waitForSelector("body[data-state=ready], body[data-state=fault]", {timeout: START_WAIT_MS});
  return waitTitle(page, `${TITLE} (Device: v1.9)`);
}
async function demoUpdate(page, language, {file = null, shots = ""} = {}) {
  const said = DEMO_TEXTS[language];
  const problems = [];
  const expect = (ok, what) => { if (!ok) problems.push(what); };
  if (shots) await screenshot(page, `${shots}-idle`);
  await page.click("#update");
  await page.waitForSelector("dialog#demo-files[open]", {timeout: 10000});
  if (file) {
    const [chooser] = await Promise.all([page.waitForFileChooser({timeout: 10000}),
                                         page.click("#demo-files button[value=own]")]);
    await chooser.accept([file]);
  } else {
    await page.click("#demo-files button[value='sample:0']");
  }
  await page.waitForSelector("dialog#message[open]", {timeout: 30000});
  expect(await page.$eval("#message-demo", (e) => !e.hidden && e.textContent) === said.tag, "the confirmation does not say it is the demo");
  const confirm = await answerBox(page, "ok", 1000);
  const started = Date.now();
  expect(/^firmware V1\.6$/.test(confirm.text), `confirmation "${confirm.text}"`);
  if (shots) await screenshotUpdating(page, `${shots}-updating`);
  await page.waitForSelector("dialog#message[open]", {timeout: 180000});
  expect(await page.$eval("#message-demo", (e) => !e.hidden), "the result's box does not say it is the demo");
  console.log(`     demo: the update took ${((Date.now() - started) / 1000).toFixed(1)} s (${file ? "own file" : "sample image"})`);
  const end = await answerBox(page, "ok", 1000);
  expect(end.text === "Updated successful!", `result "${end.text}"`);
  await page.waitForFunction(() => !document.querySelector("#success").hidden, {timeout: 5000}).catch(() => {});
  expect(await visible(page, "#success"), "no success label");
  expect(await visible(page, "#demo-note") && (await text(page, "#demo-note")).includes(said.note), "the page does not say it is the demo");
  if (shots) await screenshot(page, `${shots}-done`);
  return problems.join("; ");
}

async function flashCount() {
  const file = path.join(workDir, "count.txt");
  await host(`writes ${file}`);
  return readLines(file).length;
}

// --- the tests ---------------------------------------------------------
const wrongTag = path.join(workDir, "wrong-tag.dat");
{
  const bytes = fs.readFileSync(imagePath);
  bytes[20] = 0xe0;  // below the lowest format tag a controller takes
  fs.writeFileSync(wrongTag, bytes);
}

let exitCode = 1;
try {
  // The desktop program's update of the same controller, for comparison.
  const desktopLog = path.join(workDir, "desktop-1.txt");
  const desktopWrites = path.join(workDir, "desktop-writes.txt");
  const desktopStart = Date.now();
  await host(`cli-flash ${imagePath} ${desktopLog} ${desktopWrites}`);
  console.log(`     the desktop program's update took ${((Date.now() - desktopStart) / 1000).toFixed(1)} s`);

  await host("plug 3025");
  let session = await startBrowser("en-US");
  let page = session.page;
  console.log(`Chromium ${await session.browser.version()} started (try ${session.attempt})`);
  {
    // Figures for docs/performance.md, not checks.
    const loadMs = session.loadMs;
    const metrics = await page.metrics();
    const wasmBytes = await page.evaluate(() => Module.HEAPU8.length);
    console.log(`     page load to ready ${loadMs} ms (identification included); JS heap ${(metrics.JSHeapUsedSize / 1048576).toFixed(1)} MiB, WebAssembly memory ${(wasmBytes / 1048576).toFixed(0)} MiB`);
  }

  // A whole update.
  check("title with the two-number version", await waitTitle(page, `${TITLE} (Device: v1.9)`) === `${TITLE} (Device: v1.9)`, await title(page));
  check("English instructions", (await text(page, "#hint")).startsWith("1. While the controller is off"));
  check("the page of a real controller is no demo",
        await page.evaluate(() => (document.querySelector("#demo-note")?.hidden ?? true) && !document.body.dataset.demo &&
                                  !document.querySelector("script[src='demo.js'], script[src='korvex-demo.js']") &&
                                  !document.querySelector("#message-demo")?.textContent));
  const offersDemo = (page, selector) => page.evaluate((selector, link) => {
    const a = document.querySelector(selector);
    return !!a && a.textContent === link && a.getAttribute("href") === "?demo";
  }, selector, DEMO_TEXTS.en.link);
  check("the page offers the demo", await offersDemo(page, "#demo-link"));
  check("update button enabled", await page.$eval("#update", (b) => !b.disabled));
  {
    // As a screen reader finds the idle page: every control named, the bar
    // a progressbar with its value, no hidden success label.
    const nodes = await axNodes(page);
    const bar = axFind(nodes, "progressbar");
    check("accessibility tree: the progress bar is named", bar && bar.name === "Update progress", JSON.stringify(bar));
    check("accessibility tree: the bar's value 0 of 0..100",
          bar && bar.valuemin === 0 && bar.valuemax === 100 && (bar.value === 0 || bar.value === "0"),
          JSON.stringify(bar));
    check("accessibility tree: USB_Update is a button", !!axFind(nodes, "button", "USB_Update"));
    check("accessibility tree: the title is a heading", !!axFind(nodes, "heading", `${TITLE} (Device: v1.9)`));
    check("accessibility tree: no hidden success label", !nodes.some((n) => n.name === "Updated successful!"));
    check("accessibility tree: a live region for announcements",
          await page.$eval("#announce", (e) => e.getAttribute("role") === "status" && e.getAttribute("aria-live") === "polite"));
    check("the live region is not drawn", await page.$eval("#announce", (e) => e.getBoundingClientRect().width <= 1));
    const unnamed = nodes.filter((n) => ["button", "progressbar", "link", "dialog", "alertdialog"].includes(n.role) && !n.name);
    check("accessibility tree: every control has a name", unnamed.length === 0, JSON.stringify(unnamed));
    const violations = await axeViolations(page);
    check("axe-core: no violation on the idle page (English)", violations.length === 0, violations.join("; "));
  }
  // The program sets the bar back to 0 at the end, so watch it on the way.
  await page.evaluate(() => {
    window.highestProgress = 0;
    setInterval(() => {
      window.highestProgress = Math.max(window.highestProgress, document.querySelector("#progress").value);
    }, 10);
  });
  const identifyWrites = await flashCount();  // the requests of identification
  await recordAnnouncements(page);
  await pressUpdateWith(page, imagePath);
  {
    // The box, as assistive technology meets it: an alert dialog named by
    // its caption, described by its text, the focus on OK.
    await page.waitForSelector("dialog#message[open]", {timeout: 30000});
    const nodes = await axNodes(page);
    const box = axFind(nodes, "alertdialog");
    check("the confirmation is an alert dialog named by its caption",
          box && box.name === TITLE && /V1\.6/.test(box.description || ""), JSON.stringify(box && {name: box.name, description: box.description}));
    check("the confirmation's OK has the focus", (await focusedId(page)) === "message-ok");
    const violations = await axeViolations(page);
    check("axe-core: no violation with the confirmation open", violations.length === 0, violations.join("; "));
  }
  const confirm = await answerBox(page, "ok", 30000);
  {
    // The bar's value as the tree gives it while the update runs.
    await page.waitForFunction(() => document.querySelector("#progress").value >= 25, {timeout: 60000, polling: 10});
    const bar = axFind(await axNodes(page), "progressbar");
    check("accessibility tree: the bar's value moves with the update", bar && Number(bar.value) >= 25, JSON.stringify(bar));
  }
  check("confirmation asks OK/Cancel", confirm.cancel === "Cancel" && confirm.ok === "OK", JSON.stringify(confirm));
  const started = Date.now();
  const end = await answerBox(page, "ok", 180000);
  console.log(`     the update took ${((Date.now() - started) / 1000).toFixed(1)} s in the page`);
  check("whole update ends in \"Updated successful!\"", end.text === "Updated successful!", end.text);
  // The label comes after the box is answered, from the core's thread.
  await page.waitForFunction(() => !document.querySelector("#success").hidden, {timeout: 5000}).catch(() => {});
  check("success label shown", await visible(page, "#success") && (await text(page, "#success")) === "Updated successful!");
  const progress = await page.evaluate(() => [window.highestProgress, document.querySelector("#progress").value]);
  check("progress went to 100, then back to 0", progress[0] === 100 && progress[1] === 0, String(progress));
  {
    const said = await page.evaluate(() => window.announced);
    const expected = ["Comparing the controller's firmware with the file", "Writing the firmware",
                      "Reading the firmware back to check it", "Finishing the update"];
    const phases = said.filter((t) => !t.includes("%"));
    const quarters = said.filter((t) => t.includes("%"));
    check("live region: each phase once, in order", JSON.stringify(phases) === JSON.stringify(expected), JSON.stringify(said));
    check("live region: each quarter once, in order",
          JSON.stringify(quarters) === JSON.stringify(["25% done", "50% done", "75% done", "100% done"]), JSON.stringify(said));
    const nodes = await axNodes(page);
    const region = nodes.find((n) => n.role === "status" &&
                              JSON.stringify(n).includes('"name":"Finishing the update"'));
    check("accessibility tree: the live region holds the last phase", !!region);
    check("accessibility tree: the shown success label is read", nodes.some((n) => n.name === "Updated successful!"));
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "update",
                               {timeout: 5000}).catch(() => {});
    check("the keyboard is back on USB_Update after the boxes", (await focusedId(page)) === "update", await focusedId(page));
  }
  check("controller's flash equals the image", (await host(`flash-matches ${imagePath}`)) === "yes");
  const webWrites = path.join(workDir, "web-writes.txt");
  await host(`writes ${webWrites}`);
  const web = readLines(webWrites), desktop = readLines(desktopWrites);
  const firstDiff = web.findIndex((line, i) => line !== desktop[i]);
  check("request stream the same as the desktop program's", web.length === desktop.length && firstDiff < 0,
        `${web.length} vs ${desktop.length} reports, first difference at ${firstDiff}`);
  const log = await downloadLog(session, path.join(workDir, "download-en"));
  const expectedLog = fs.readFileSync(desktopLog);
  check("log download: 1.txt with the desktop log's bytes", log !== null && log.equals(expectedLog),
        log ? `${log.length} bytes vs ${expectedLog.length}` : "no download");

  // Two tabs, one controller: the tab that has it keeps it and updates it
  // undisturbed; the other says the controller is in use in another tab,
  // sends nothing, and takes it over once the first lets it go.
  await host("plug 3025");
  await openPage(page);
  await waitTitle(page, `${TITLE} (Device: v1.9)`);
  {
    const identified = await flashCount();
    const second = await session.browser.newPage();
    await second.setViewport({width: 720, height: 640});
    await openPage(second);
    const inUse = (p) => p.waitForFunction(() => /in use in another tab/.test(document.querySelector("#status").textContent),
                                           {timeout: 20000}).then(() => true, () => false);
    check("second tab: says the controller is in use in another tab", await inUse(second), await text(second, "#status"));
    check("second tab: the plain title, USB_Update disabled",
          (await title(second)) === TITLE && await second.$eval("#update", (b) => b.disabled), await title(second));
    check("second tab: nothing sent to the controller", (await flashCount()) === identified);
    await page.bringToFront();
    await pressUpdateWith(page, imagePath);
    await answerBox(page, "ok", 30000);
    const end = await answerBox(page, "ok", 180000).catch(() => ({text: "(no box)"}));
    check("first tab, with a second one open: \"Updated successful!\"", end.text === "Updated successful!", end.text);
    check("first tab, with a second one open: the controller holds the image", (await host(`flash-matches ${imagePath}`)) === "yes");
    const file = path.join(workDir, "two-tabs-writes.txt");
    await host(`writes ${file}`);
    const sent = readLines(file).slice(identified), expected = readLines(desktopWrites).slice(identifyWrites);
    check("first tab, with a second one open: the requests of exactly one update",
          sent.length === expected.length && sent.every((line, i) => line === expected[i]),
          `${sent.length} reports vs ${expected.length}`);
    check("second tab: still the plain title", (await title(second)) === TITLE, await title(second));
    // The first tab reloaded lets go: the second takes the controller over
    // and the first waits; the second closed, the first has it again.
    const updated = `${TITLE} (Device: v1.6)`;
    await openPage(page);
    check("first tab reloaded: the second tab takes the controller over",
          await waitTitle(second, updated) === updated && (await text(second, "#status")) === "", await title(second));
    check("first tab reloaded: it says the controller is in use in another tab", await inUse(page), await text(page, "#status"));
    await second.close();
    check("second tab closed: the first takes the controller over",
          await waitTitle(page, updated) === updated && (await text(page, "#status")) === "", await title(page));
    check("second tab closed: USB_Update enabled again", await pageGoesOn(page));
  }

  // A refused image: nothing reaches the controller.
  await host("plug 3025");
  await openPage(page);
  await waitTitle(page, `${TITLE} (Device: v1.9)`);
  const before = await flashCount();
  await pressUpdateWith(page, wrongTag);
  await page.waitForSelector("dialog#message[open]", {timeout: 30000});
  const refusedIn = await spokenIn(page, "#message-text");
  const refused = await answerBox(page, "ok", 30000);
  check("\"文件不匹配\" on the English page is spoken as Chinese", refusedIn === "zh-CN", refusedIn);
  check("wrong tag refused with \"文件不匹配\"", refused.text === "文件不匹配", refused.text);
  await new Promise((r) => setTimeout(r, 500));
  check("wrong tag: nothing sent", (await flashCount()) === before);
  check("wrong tag: button enabled again", await page.$eval("#update", (b) => !b.disabled));

  // Files far larger than any image are refused by their size with the
  // desktop program's message, before a byte of them is read: not copied
  // into the page's memory, and a size past 2 GiB not taken for a cancel.
  const MIB16 = 16 * 1024 * 1024;
  for (const [name, size] of [["too-large.dat", MIB16 + 1], ["huge.dat", 3 * 1024 ** 3]]) {
    const file = sizedFile(name, size);
    const sent = await flashCount();
    const memory = await page.evaluate(() => Module.HEAPU8.length);
    await countFileReads(page);
    await pressUpdateWith(page, file);
    const box = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box within 30 s)"}));
    fs.unlinkSync(file);
    check(`${name} (${size} bytes) refused with the desktop program's message`,
          box.text === `Cannot open \u2068/${name}\u2069: it is larger than 16 MiB, far larger than any firmware image. Choose another file.`,
          box.text);
    const reads = await page.evaluate(() => window.fileReads);
    check(`${name}: not read`, reads === 0, `${reads} reads`);
    const grown = (await page.evaluate(() => Module.HEAPU8.length)) - memory;
    check(`${name}: not copied into the page's memory`, grown < 1024 * 1024, `WebAssembly memory grew by ${grown} bytes`);
    await new Promise((r) => setTimeout(r, 500));
    check(`${name}: nothing sent`, (await flashCount()) === sent);
    check(`${name}: the page goes on`, await pageGoesOn(page));
  }
  {
    // A narrow window (320 px: 1280 px at 400 %) and a 240-character file
    // name: the page and the box fit, OK is on the screen.
    await page.setViewport({width: 320, height: 640});
    const scrolls = await page.evaluate(() => document.documentElement.scrollWidth);
    check("320 px: the page needs no sideways scrolling", scrolls <= 320, `${scrolls} px wide`);
    const file = sizedFile("k".repeat(236) + ".dat", MIB16 + 1);
    await pressUpdateWith(page, file);
    await page.waitForSelector("dialog#message[open]", {timeout: 30000});
    const fit = await boxFits(page);
    // By the keyboard: a mouse cannot reach an OK off the screen.
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => !document.querySelector("dialog#message").open, {timeout: 10000});
    fs.unlinkSync(file);
    check("320 px, a 240-character file name: the box and its OK fit the window", fit.fits, JSON.stringify(fit));
    await page.setViewport({width: 720, height: 640});
    check("320 px: the page goes on", await pageGoesOn(page));
  }
  // Names from outside are isolated from the message around them: one with
  // a right-to-left override (made inert too), one written right to left.
  for (const [name, shown] of [["\u202Etad.exe", "\\xE2\\x80\\xAEtad.exe"], ["\u05e7\u05d5\u05d1\u05e5 2.dat", "\u05e7\u05d5\u05d1\u05e5 2.dat"]]) {
    const file = sizedFile(name, MIB16 + 1);
    await pressUpdateWith(page, file);
    const box = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box within 30 s)"}));
    fs.unlinkSync(file);
    check(`the name ${JSON.stringify(name)} is isolated in the message`,
          box.text === `Cannot open \u2068/${shown}\u2069: it is larger than 16 MiB, far larger than any firmware image. Choose another file.`,
          JSON.stringify(box.text));
    check(`the name ${JSON.stringify(name)}: the page goes on`, await pageGoesOn(page));
  }
  {
    // The bound itself is allowed: this one is the sample image and zeros.
    const file = sizedFile("at-limit.dat", MIB16, imagePath);
    await pressUpdateWith(page, file);
    const box = await answerBox(page, "cancel", 30000).catch(() => ({text: "(no box within 30 s)"}));
    fs.unlinkSync(file);
    check("exactly 16 MiB: read, and the version asked to confirm", box.cancel !== null && box.cancel !== undefined, box.text);
    check("exactly 16 MiB: the page goes on", await pageGoesOn(page));
  }
  {
    // A file the browser fails to read is said so, not taken for a cancel.
    await page.evaluate(() => {
      window.realArrayBuffer = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = () =>
        Promise.reject(new DOMException("The requested file could not be read", "NotReadableError"));
    });
    const sent = await flashCount();
    await pressUpdateWith(page, imagePath);
    const box = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box within 30 s)"}));
    await page.evaluate(() => { Blob.prototype.arrayBuffer = window.realArrayBuffer; });
    check("unreadable file: the browser's reason shown",
          box.text === `Cannot open \u2068/${path.basename(imagePath)}\u2069: the browser could not read it (NotReadableError). Choose another file.`,
          box.text);
    check("unreadable file: nothing sent", (await flashCount()) === sent);
    check("unreadable file: the page goes on", await pageGoesOn(page));
  }

  // One update at a time: more clicks on USB_Update while the chooser is
  // open or the update runs start nothing, then or after it.
  await host("plug 3025");
  await openPage(page);
  await waitTitle(page, `${TITLE} (Device: v1.9)`);
  const identified = await flashCount();
  {
    const [chooser] = await Promise.all([page.waitForFileChooser({timeout: 10000}),
                                         page.click("#update", {count: 2})]);
    const stray = strayChoosers(page, 3000);
    await chooser.cancel();
    const strays = await stray;
    check("double click, chooser cancelled: no second chooser", strays === 0, `${strays} more`);
    check("double click, chooser cancelled: nothing sent", (await flashCount()) === identified);
  }
  {
    const [chooser] = await Promise.all([page.waitForFileChooser({timeout: 10000}), page.click("#update")]);
    await page.click("#update");
    await page.click("#update", {count: 2});
    await chooser.accept([imagePath]);
    await answerBox(page, "ok", 30000);
    await page.waitForFunction(() => document.querySelector("#progress").value > 0, {timeout: 60000, polling: 10});
    for (let i = 0; i < 3; ++i) await page.click("#update", {count: i + 1});
    await page.waitForSelector("dialog#message[open]", {timeout: 180000});
    const stray = strayChoosers(page, 3000);
    const end = await answerBox(page, "ok", 1000);
    const strays = await stray;
    check("clicks during the chooser and the run: the update ends in \"Updated successful!\"",
          end.text === "Updated successful!", end.text);
    check("clicks during the chooser and the run: no second chooser", strays === 0, `${strays} more`);
    const file = path.join(workDir, "once-writes.txt");
    await host(`writes ${file}`);
    const once = readLines(file).slice(identified), expected = readLines(desktopWrites).slice(identifyWrites);
    check("clicks during the chooser and the run: the requests of exactly one update",
          once.length === expected.length && once.every((line, i) => line === expected[i]),
          `${once.length} reports vs ${expected.length}`);
    check("clicks during the chooser and the run: the page goes on", await pageGoesOn(page));
  }

  // Pulled out and another controller plugged in, while the page stays:
  // found again through disconnect and connect, with the other version form.
  await host("plug 3025-single");
  check("replugged: found again, title with the one-number version",
        await waitTitle(page, `${TITLE} (Device: v12)`) === `${TITLE} (Device: v12)`, await title(page));
  await openPage(page);
  check("title with the one-number version after a reload",
        await waitTitle(page, `${TITLE} (Device: v12)`) === `${TITLE} (Device: v12)`, await title(page));

  // Pulled out mid-update.
  await host("plug 3025");
  await openPage(page);
  await waitTitle(page, `${TITLE} (Device: v1.9)`);
  await host("unplug-after 300");
  await pressUpdateWith(page, imagePath);
  await answerBox(page, "ok", 30000);
  const pulledAt = Date.now();
  const failed = await answerBox(page, "ok", 60000).catch(() => ({text: "(no box within 60 s)"}));
  check("pulled out mid-update ends in \"Updated failed!\"", failed.text === "Updated failed!", failed.text);
  console.log(`     ended ${((Date.now() - pulledAt) / 1000).toFixed(1)} s after the confirmation`);
  // Then a box on what the controller holds now; the core waits on it.
  const next = await answerBox(page, "ok", 10000).catch(() => ({text: "(no box within 10 s)"}));
  check("pulled out: the next step is said", /controller/.test(next.text), next.text);
  await host("wait-unplugged");
  check("pulled out: title back to the plain title", await waitTitle(page, TITLE) === TITLE);
  check("pulled out: button disabled", await page.waitForFunction(() => document.querySelector("#update").disabled, {timeout: 10000}).then(() => true, () => false));
  // Pulled out at the very end, after every block was read back: at the
  // information record, or once the finish command is on its way (then
  // leaving the page must still be guarded, although the busy flag is
  // already clear). Never "Updated successful!".
  await page.evaluateOnNewDocument(() => {
    const send = HIDDevice.prototype.sendReport;
    HIDDevice.prototype.sendReport = function (reportId, data) {
      const bytes = new Uint8Array(data.buffer || data, data.byteOffset || 0, 3);
      if (bytes[0] === 5 && bytes[1] === 7 && bytes[2] === 0) {  // the finish command
        Promise.resolve().then(() => { window.korvexGuardedAtFinish = window.Module._korvex_updating(); });
      }
      return send.call(this, reportId, data);
    };
  });
  for (const at of ["set-info", "finish"]) {
    await host("plug 3025");
    await openPage(page);
    await waitTitle(page, `${TITLE} (Device: v1.9)`);
    await host(`unplug-at ${at}`);
    await pressUpdateWith(page, imagePath);
    await answerBox(page, "ok", 30000);
    const end = await answerBox(page, "ok", 120000).catch(() => ({text: "(no box within 120 s)"}));
    check(`pulled out at ${at}: the update is not finished`,
          end.text.startsWith("Update not finished:"), end.text);
    const next = await answerBox(page, "ok", 10000).catch(() => ({text: "(no box within 10 s)"}));
    check(`pulled out at ${at}: run the update again`, /run the update again/.test(next.text), next.text);
    if (at === "finish") {
      check("leaving the page is guarded while the finish command is answered",
            (await page.evaluate(() => window.korvexGuardedAtFinish)) === 1,
            String(await page.evaluate(() => window.korvexGuardedAtFinish)));
    }
    await host("wait-unplugged");
    check(`pulled out at ${at}: no success label`, await page.$eval("#success", (e) => e.hidden));
  }

  // Signed images: a key made here by minisign in the site's keys/, the
  // .minisig picked together with the image.
  {
    const keyDir = fs.mkdtempSync(path.join(workDir, "signing-"));
    const secret = path.join(keyDir, "korvex.key");
    const minisign = (...args) => spawnSync("minisign", args, {stdio: "ignore"}).status === 0;
    if (!minisign("-G", "-f", "-W", "-p", path.join(keyDir, "Korvex.pub"), "-s", secret)) {
      check("signing: minisign makes a throwaway key", false, "is minisign installed?");
    } else {
      siteKeys = {"index.txt": "Korvex.pub\n", "Korvex.pub": fs.readFileSync(path.join(keyDir, "Korvex.pub"))};
      const signed = path.join(keyDir, "fw.dat");
      fs.copyFileSync(imagePath, signed);
      minisign("-S", "-s", secret, "-m", signed);
      const tampered = path.join(keyDir, "tampered.dat");
      fs.writeFileSync(tampered, Buffer.concat([fs.readFileSync(imagePath), Buffer.from("x")]));
      fs.copyFileSync(signed + ".minisig", tampered + ".minisig");
      await host("plug 3025");
      await openPage(page);
      await waitTitle(page, `${TITLE} (Device: v1.9)`);
      await pressUpdateWith(page, [signed, signed + ".minisig"]);
      const signer = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box)"}));
      check("signed: the signer in a box of its own",
            /^Signed by Korvex \(key [0-9A-F]{16}\): the signature \/fw\.dat\.minisig verifies\.$/.test(signer.text), signer.text);
      const older = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box)"}));
      check("signed: the image older than the controller's v1.9 named in a box of its own",
            older.text === "V1.6 is older than the controller's v1.9" && older.cancel === null, older.text);
      const confirmation = await answerBox(page, "cancel", 30000).catch(() => ({text: "(no box)"}));
      check("signed: then the confirmation, as it always reads", confirmation.text === "firmware V1.6", confirmation.text);
      await pressUpdateWith(page, [tampered, tampered + ".minisig"]);
      const refused = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box)"}));
      check("tampered image: refused",
            refused.text.startsWith("Refused: the signature /tampered.dat.minisig does not verify"), refused.text);
      await pressUpdateWith(page, imagePath);
      const question = await answerBox(page, "cancel", 30000).catch(() => ({text: "(no box)", cancel: null}));
      check("unsigned while a key is trusted: asked, Cancel offered",
            question.text.startsWith("This image is not signed by the maker") && question.cancel !== null, question.text);
      check("signing: nothing written to the controller", (await host(`flash-matches ${imagePath}`)) !== "yes");

      // The site's own catalog: its newest image offered before the chooser,
      // downloaded, checked and written through the usual confirmation.
      const newer = Buffer.from(fs.readFileSync(imagePath));
      newer[0] = 2;  // header 1's version: "V2.6"
      const newerPath = path.join(keyDir, "fw-2.6.dat");
      fs.writeFileSync(newerPath, newer);
      minisign("-S", "-s", secret, "-m", newerPath);
      const publish = (sha256) => {
        const catalogPath = path.join(keyDir, "catalog.json");
        fs.writeFileSync(catalogPath, JSON.stringify({format: 1, serial: 1, images: [{
          file: "fw-2.6.dat", size: newer.length, sha256, products: ["3025"],
          versions: {"two-section": "V2.6"}, released: "2026-12-01", changes: {en: "Faster start"}}]}));
        minisign("-S", "-s", secret, "-m", catalogPath);
        siteCatalog = {"catalog.json": fs.readFileSync(catalogPath),
                       "catalog.json.minisig": fs.readFileSync(catalogPath + ".minisig"),
                       "fw-2.6.dat": newer, "fw-2.6.dat.minisig": fs.readFileSync(newerPath + ".minisig")};
      };
      publish("0".repeat(64));
      await openPage(page);
      await waitTitle(page, `${TITLE} (Device: v1.9)`);
      await page.click("#update");
      const offered = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box)"}));
      check("catalog: the newest image offered, Yes / No, choose a file",
            offered.text === "Firmware \u2068V2.6\u2069 is available from \u2068Korvex\u2069: use it?\n\n\u2068Faster start\u2069" &&
            offered.ok === "Yes" && offered.cancel === "No, choose a file", JSON.stringify(offered));
      const wrongHash = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box)"}));
      check("catalog: an image with another hash is refused",
            /fw-2\.6\.dat: its SHA-256 is [0-9a-f]{64}, not 0{64} as the catalog says\. Nothing was written\.$/.test(wrongHash.text),
            wrongHash.text);
      publish(crypto.createHash("sha256").update(newer).digest("hex"));
      await openPage(page);
      await waitTitle(page, `${TITLE} (Device: v1.9)`);
      await page.click("#update");
      await answerBox(page, "ok", 30000).catch(() => {});
      const catalogSigner = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box)"}));
      check("catalog: the downloaded image's signer",
            catalogSigner.text.startsWith("Signed by Korvex (key "), catalogSigner.text);
      const catalogConfirmation = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box)"}));
      check("catalog: then the confirmation, as it always reads",
            catalogConfirmation.text === "firmware V2.6", catalogConfirmation.text);
      const catalogEnd = await answerBox(page, "ok", 180000).catch(() => ({text: "(no box)"}));
      check("catalog: the update ends in \"Updated successful!\"", catalogEnd.text === "Updated successful!", catalogEnd.text);
      check("catalog: the controller holds the catalog's image", (await host(`flash-matches ${newerPath}`)) === "yes");
      siteCatalog = null;
      // The demo of such a site: its samples signed with the build's own
      // key, which the demo trusts, the signature found beside the sample.
      const demoKey = path.join(keyDir, "demo.pub");
      const demoSecret = path.join(keyDir, "demo.key");
      const sample = path.join(keyDir, "sample-firmware.dat");
      fs.copyFileSync(path.join(site, "samples", "sample-firmware.dat"), sample);
      minisign("-G", "-f", "-W", "-p", demoKey, "-s", demoSecret);
      minisign("-S", "-s", demoSecret, "-m", sample);
      signedSamples = {
        "demo-key.pub": "untrusted comment: Demo samples\n" + fs.readFileSync(demoKey, "utf8").split("\n")[1] + "\n",
        "sample-firmware.dat.minisig": fs.readFileSync(sample + ".minisig"),
      };
      await openDemo(page);
      await page.click("#update");
      await page.waitForSelector("dialog#demo-files[open]", {timeout: 10000});
      await page.click("#demo-files button[value='sample:0']");
      const demoSigner = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box)"}));
      check("demo with the maker's key: its sample is signed",
            /^Signed by Demo samples \(key [0-9A-F]{16}\): the signature \/sample-firmware\.dat\.minisig verifies\.$/.test(demoSigner.text),
            demoSigner.text);
      const demoOlder = await answerBox(page, "ok", 30000).catch(() => ({text: "(no box)"}));
      check("demo with the maker's key: the sample named older than v1.9",
            demoOlder.text === "V1.6 is older than the controller's v1.9", demoOlder.text);
      const demoConfirmation = await answerBox(page, "cancel", 30000).catch(() => ({text: "(no box)"}));
      check("demo with the maker's key: then the confirmation", demoConfirmation.text === "firmware V1.6",
            demoConfirmation.text);
      signedSamples = null;
      siteKeys = null;
    }
  }

  // A browser without WebHID (as Firefox and Safari are) is told to use
  // the desktop program, and the core is not even loaded.
  const plain = await session.browser.newPage();
  await plain.evaluateOnNewDocument(() => { delete Navigator.prototype.hid; });
  await plain.goto(origin + "/", {timeout: START_WAIT_MS});
  await plain.waitForSelector("body[data-state=unsupported]", {timeout: START_WAIT_MS}).catch(() => {});
  check("without WebHID: the page says to use the desktop program",
        !(await plain.$eval("#no-webhid", (e) => e.hidden)) &&
        (await text(plain, "#no-webhid-text")).includes("desktop program korvex-update"));
  check("without WebHID: the core is not loaded", await plain.evaluate(() => !document.querySelector("script[src='korvex.js']")));
  {
    const panel = await plain.$eval("#no-webhid", (e) => ({text: e.textContent, href: e.querySelector("a").getAttribute("href")}));
    check("without WebHID: names what works", /Chrome, Edge or another Chromium-based browser on a computer/.test(panel.text), panel.text);
    check("without WebHID: a relative link to the desktop downloads", panel.href === "downloads.html", panel.href);
    check("without WebHID: no dead update window",
          await plain.$eval("section.window", (e) => e.hidden && e.getBoundingClientRect().height === 0));
    const nodes = await axNodes(plain);
    check("without WebHID: a screen reader meets no update window",
          !axFind(nodes, "button", "USB_Update") && !axFind(nodes, "progressbar") && !axFind(nodes, "heading", TITLE));
    check("without WebHID: the demo is offered", await offersDemo(plain, "#no-webhid-demo"));
    const violations = await axeViolations(plain);
    check("axe-core: no violation on the page without WebHID", violations.length === 0, violations.join("; "));
    const [response] = await Promise.all([plain.waitForNavigation({timeout: START_WAIT_MS}), plain.click("#no-webhid-link")]);
    const downloads = await plain.content();
    // The names the release gives its downloads (packaging/artefacts).
    const artefacts = Object.fromEntries(readLines(new URL("../../packaging/artefacts", import.meta.url))
      .filter((l) => !l.startsWith("#")).map((l) => l.split("=")));
    const version = /Korvex Update ([\d.]+)/.exec(downloads)?.[1];
    const named = (kind, arch = "") => artefacts[kind].replaceAll("{version}", version).replaceAll("{arch}", arch);
    check("without WebHID: the link leads to the downloads page",
          response && response.ok() && [named("setup"), named("portable"), named("deb", "amd64"), named("deb", "arm64")]
            .every((name) => downloads.includes(`href="${name}"`)), named("setup"));
    const onDownloads = await axeViolations(plain);
    check("axe-core: no violation on the downloads page", onDownloads.length === 0, onDownloads.join("; "));
  }
  {
    // The demo runs without WebHID too.
    await plain.goto(origin + "/?demo", {timeout: START_WAIT_MS});
    await plain.waitForSelector("body[data-state=ready], body[data-state=fault]", {timeout: START_WAIT_MS}).catch(() => {});
    check("without WebHID: the demo starts with its emulated controller",
          await waitTitle(plain, `${TITLE} (Device: v1.9)`) === `${TITLE} (Device: v1.9)`, await title(plain));
  }
  await plain.close();
  // Firefox and Safari have no WebHID on any address, so HTTPS would not
  // help them; a Chromium browser lacks it only on an insecure address,
  // where HTTPS or localhost does.
  {
    const FIREFOX = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
    const SAFARI = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15";
    const cases = [["Firefox over HTTPS", FIREFOX, true, false], ["Firefox over plain HTTP", FIREFOX, false, false],
                   ["Safari over plain HTTP", SAFARI, false, false], ["Chromium over plain HTTP", null, false, true]];
    for (const [name, agent, secure, addressIsTheProblem] of cases) {
      const other = await session.browser.newPage();
      if (agent) await other.setUserAgent(agent);
      await other.evaluateOnNewDocument((secure) => {
        delete Navigator.prototype.hid;
        Object.defineProperty(window, "isSecureContext", {get: () => secure});
      }, secure);
      await other.goto(origin + "/", {timeout: START_WAIT_MS});
      await other.waitForSelector("body[data-state=unsupported]", {timeout: START_WAIT_MS}).catch(() => {});
      const said = await text(other, "#no-webhid-text");
      check(addressIsTheProblem ? `${name}: told to open the page over HTTPS or from localhost`
                                : `${name}: told to use another browser, not HTTPS`,
            addressIsTheProblem ? /HTTPS/.test(said) && /localhost/.test(said)
                                : !/HTTPS/.test(said) && said.includes("Chrome, Edge or another Chromium-based browser"),
            said);
      await other.close();
    }
  }

  // Offline after the first visit: the service worker's copy starts the
  // page and updates the controller with no request reaching the server.
  {
    const ready = await page.evaluate(() => navigator.serviceWorker.ready.then((r) => !!r.active));
    check("offline: a service worker keeps the site", ready);
    const cdp = await page.createCDPSession();
    const manifest = await cdp.send("Page.getAppManifest").catch((error) => ({url: "", errors: [error.message]}));
    check("installable: the page has a web app manifest that parses",
          manifest.url.endsWith("/manifest.webmanifest") && manifest.errors.length === 0,
          JSON.stringify(manifest.errors));
    await cdp.detach();
    const cached = await page.evaluate(async () => {
      const names = [];
      for (const key of await caches.keys()) {
        for (const request of await (await caches.open(key)).keys()) names.push(new URL(request.url).pathname);
      }
      return names.sort();
    });
    check("offline: the copy holds the site's own files and nothing else",
          JSON.stringify(cached) === JSON.stringify(["/app.js", "/demo.js", "/downloads.html", "/icon-256.png", "/index.html",
                                                     "/korvex-demo.js", "/korvex-demo.wasm", "/korvex.js", "/korvex.wasm",
                                                     "/manifest.webmanifest", "/style.css", "/texts.js"]),
          JSON.stringify(cached));
    await host("plug 3025");
    await page.setOfflineMode(true);
    const servedBefore = served.length;
    await openPage(page).catch((error) => console.log(`offline reload: ${error.message}`));
    check("offline: the page starts", await page.evaluate(() => document.body.dataset.state) === "ready");
    await waitTitle(page, `${TITLE} (Device: v1.9)`);
    await pressUpdateWith(page, imagePath);
    await answerBox(page, "ok", 30000).catch(() => {});
    const box = await answerBox(page, "ok", 180000).catch(() => ({text: "(no box)"}));
    check("offline: the update ends in \"Updated successful!\"", box.text === "Updated successful!", box.text);
    check("offline: the controller holds the image", (await host(`flash-matches ${imagePath}`)) === "yes");
    const cachedNow = await page.evaluate(async () => {
      let count = 0;
      for (const key of await caches.keys()) count += (await (await caches.open(key)).keys()).length;
      return count;
    });
    check("offline: the chosen image was not kept", cachedNow === cached.length, `${cachedNow} entries`);
    // The browser still asks for sw.js (is there a new version?); it may.
    const reached = served.slice(servedBefore).filter((name) => name !== "/sw.js");
    check("offline: nothing of the page reached the server", reached.length === 0, reached.join(", "));
    await page.setOfflineMode(false);
    // A new version of the site: the worker changes, the page says so.
    workerSuffix = "\n// a new version\n";
    await page.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r.update()));
    const said = await page.waitForFunction(() => !document.querySelector("#site-update").hidden,
                                            {timeout: 20000}).then(() => true, () => false);
    check("a new version of the site is said", said &&
          (await text(page, "#site-update")) === "A new version of this page is ready: reload the page to use it.");
    workerSuffix = "";
    const violations = await page.evaluate(() => window.cspViolations);
    check("Content-Security-Policy: nothing the page needs is refused", violations.length === 0, violations.join("; "));
  }
  {
    // The demo, with a real controller (v12) plugged in beside it: that
    // one is never touched, nor is WebHID asked for anything.
    await host("plug 3025-single");
    await openPage(page);
    await waitTitle(page, `${TITLE} (Device: v12)`);
    const realWrites = await flashCount();
    await page.evaluateOnNewDocument(() => {
      window.hidCalls = [];
      if (!navigator.hid) return;
      const count = (prototype, name) => {
        const real = prototype[name];
        prototype[name] = function (...args) {
          window.hidCalls.push(name);
          return real.apply(this, args);
        };
      };
      for (const name of ["getDevices", "requestDevice"]) count(HID.prototype, name);
      for (const name of ["open", "sendReport"]) count(HIDDevice.prototype, name);
    });
    const demoStart = Date.now();
    const demoTitle = await openDemo(page);
    console.log(`     demo: load to ready with the emulated controller identified ${Date.now() - demoStart} ms`);
    check("demo: the emulated controller, not the one plugged in",
          demoTitle === `${TITLE} (Device: v1.9)`, await title(page));
    check("demo: the page says so from the start",
          await visible(page, "#demo-note") && (await text(page, "#demo-note")).includes(DEMO_TEXTS.en.note));
    check("demo: the tab's title says so", (await page.title()).startsWith(DEMO_TEXTS.en.tab), await page.title());
    check("demo: no chooser of real controllers", await page.$eval("#connect", (b) => b.hidden));
    const sample = await demoUpdate(page, "en", {shots: "en"});
    check("demo: a whole update with a sample image of the site", sample === "", sample);
    const own = await demoUpdate(page, "en", {file: imagePath});
    check("demo: a whole update with a file of one's own", own === "", own);
    await openDemo(page);
    const keys = await keyboardUpdate(page, null).catch((error) => error.message);
    check("demo: a whole update from the keyboard alone", keys === "", keys);
    await page.click("#update");
    await page.waitForSelector("dialog#demo-files[open]", {timeout: 10000});
    const violations = await axeViolations(page);
    check("axe-core: no violation in the demo's chooser", violations.length === 0, violations.join("; "));
    await page.keyboard.press("Escape");
    check("demo: the chooser cancelled, the page goes on", await pageGoesOn(page));
    const refused = await page.evaluate(() => window.cspViolations);
    check("demo: the Content-Security-Policy refuses nothing it needs", refused.length === 0, refused.join("; "));
    const calls = await page.evaluate(() => window.hidCalls);
    check("demo: WebHID is never used", calls.length === 0, calls.join(", "));
    check("demo: the real controller was never touched", (await flashCount()) === realWrites);
    await openPage(page);
    check("after the demo, the page shows the real controller again",
          await waitTitle(page, `${TITLE} (Device: v12)`) === `${TITLE} (Device: v12)`, await title(page));
  }
  await stopBrowser(session);

  // Chinese.
  await host("plug 3025");
  session = await startBrowser("zh-CN");
  page = session.page;
  console.log(`Chromium started with --lang=zh-CN (try ${session.attempt})`);
  check("Chinese: navigator.language", await page.evaluate(() => navigator.language) === "zh-CN");
  check("Chinese: title", await waitTitle(page, `${TITLE} (Device: v1.9)`) === `${TITLE} (Device: v1.9)`, await title(page));
  check("Chinese: instructions", (await text(page, "#hint")).startsWith("1.  手柄关机状态下按住 LB + RB"));
  await pressUpdateWith(page, imagePath);
  await page.waitForSelector("dialog#message[open]", {timeout: 30000});
  const confirmIn = await spokenIn(page, "#message-text");
  const confirmZh = await answerBox(page, "ok", 30000);
  check("Chinese: \"firmware V1.6\" is spoken as English", confirmIn === "en", confirmIn);
  check("Chinese: confirmation buttons", confirmZh.ok === "确定" && confirmZh.cancel === "取消", JSON.stringify(confirmZh));
  await page.waitForSelector("dialog#message[open]", {timeout: 180000});
  const endIn = await spokenIn(page, "#message-text");
  const endZh = await answerBox(page, "ok", 180000);
  check("Chinese: \"Updated successful!\" is spoken as English", endIn === "en", endIn);
  check("Chinese: update ends in \"Updated successful!\"", endZh.text === "Updated successful!", endZh.text);
  check("Chinese: success label", (await text(page, "#success")) === "更新成功！");
  check("Chinese: the success label and instructions are spoken as Chinese",
        (await spokenIn(page, "#success")) === "zh-CN" && (await spokenIn(page, "#hint")) === "zh-CN");
  check("Chinese: flash equals the image", (await host(`flash-matches ${imagePath}`)) === "yes");
  {
    const nodes = await axNodes(page);
    check("Chinese: the progress bar's name", !!axFind(nodes, "progressbar", "更新进度"));
    const violations = await axeViolations(page);
    check("axe-core: no violation on the page (Chinese)", violations.length === 0, violations.join("; "));
    // A whole update from the keyboard alone, on a fresh controller.
    await host("plug 3025");
    await openPage(page);
    await waitTitle(page, `${TITLE} (Device: v1.9)`);
    await recordAnnouncements(page);
    const problem = await keyboardUpdate(page, imagePath).catch((error) => error.message);
    check("Chinese: a whole update from the keyboard alone", problem === "", problem);
    check("Chinese: keyboard update: the controller holds the image", (await host(`flash-matches ${imagePath}`)) === "yes");
    const said = await page.evaluate(() => window.announced);
    check("Chinese: live region: each phase and quarter once",
          JSON.stringify([...said].sort()) === JSON.stringify(["正在比较手柄中的固件与文件", "正在写入固件", "正在读回并校验固件",
                                                              "正在完成更新", "已完成 25%", "已完成 50%", "已完成 75%",
                                                              "已完成 100%"].sort()), JSON.stringify(said));
  }
  {
    // The demo in Chinese: the whole update, and from the keyboard.
    check("Chinese demo: the emulated controller", await openDemo(page) === `${TITLE} (Device: v1.9)`, await title(page));
    check("Chinese demo: the tab's title says so", (await page.title()).startsWith(DEMO_TEXTS["zh-CN"].tab), await page.title());
    const sample = await demoUpdate(page, "zh-CN", {shots: "zh"});
    check("Chinese demo: a whole update with a sample image of the site", sample === "", sample);
    await openDemo(page);
    const keys = await keyboardUpdate(page, null).catch((error) => error.message);
    check("Chinese demo: a whole update from the keyboard alone", keys === "", keys);
    const violations = await axeViolations(page);
    check("axe-core: no violation in the demo (Chinese)", violations.length === 0, violations.join("; "));
  }
  {
    // German by ?lang=, in the same browser: the page's choice wins over
    // navigator.language, and the core speaks it too.
    await host("plug 3025");
    await page.goto(origin + "/?lang=de", {timeout: START_WAIT_MS});
    await page.waitForSelector("body[data-state=ready], body[data-state=fault]", {timeout: START_WAIT_MS});
    check("German: the page's language", await page.evaluate(() => document.documentElement.lang) === "de",
          await page.evaluate(() => document.documentElement.lang));
    check("German: title", await waitTitle(page, `${TITLE} (Device: v1.9)`) === `${TITLE} (Device: v1.9)`, await title(page));
    check("German: instructions", (await text(page, "#hint")).startsWith("1. Halten Sie bei ausgeschaltetem Controller LB + RB"),
          await text(page, "#hint"));
    check("German: the connect button", (await text(page, "#connect")) === "Controller verbinden\u2026", await text(page, "#connect"));
    check("German: no text runs out of the page",
          await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await pressUpdateWith(page, imagePath);
    await page.waitForSelector("dialog#message[open]", {timeout: 30000});
    const confirmDe = await answerBox(page, "ok", 30000);
    check("German: the confirmation stays \"firmware V1.6\"", confirmDe.text === "firmware V1.6", confirmDe.text);
    check("German: confirmation buttons", confirmDe.ok === "OK" && confirmDe.cancel === "Abbrechen", JSON.stringify(confirmDe));
    await page.waitForSelector("dialog#message[open]", {timeout: 180000});
    const endDe = await answerBox(page, "ok", 180000);
    check("German: update ends in \"Updated successful!\"", endDe.text === "Updated successful!", endDe.text);
    check("German: flash equals the image", (await host(`flash-matches ${imagePath}`)) === "yes");
    const nodes = await axNodes(page);
    check("German: the progress bar's name", !!axFind(nodes, "progressbar", "Fortschritt der Aktualisierung"));
  }
  // The demo in German, Russian and Japanese by ?lang=: a whole update, each
  // text inside the page, the screenshots of each.
  for (const [language, hint] of [["de", "1. Halten Sie"], ["ru", "1. На выключенном"], ["ja", "1. コントローラーの電源"]]) {
    check(`${language} demo: the emulated controller`, await openDemo(page, `&lang=${language}`) === `${TITLE} (Device: v1.9)`,
          await title(page));
    check(`${language} demo: instructions`, (await text(page, "#hint")).startsWith(hint), await text(page, "#hint"));
    check(`${language} demo: no text runs out of the page`,
          await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    const sample = await demoUpdate(page, language, {shots: language});
    check(`${language} demo: a whole update with a sample image of the site`, sample === "", sample);
  }
  // Spanish, Brazilian Portuguese (as the browser's pt-BR), French, Polish,
  // Turkish, Korean and Traditional Chinese (as zh-TW): the instructions and
  // the idle page fit, without another whole update.
  for (const [language, hint] of [["es", "1. Con el mando apagado"], ["pt-BR", "1. Com o controle desligado"],
                                  ["fr", "1. Manette éteinte"], ["pl", "1. Przy wyłączonym"],
                                  ["tr", "1. Kumanda kapalıyken"], ["ko", "1. 컨트롤러가 꺼진 상태에서"],
                                  ["zh-TW", "1. 在控制器關機狀態下"]]) {
    check(`${language} demo: the emulated controller`, await openDemo(page, `&lang=${language}`) === `${TITLE} (Device: v1.9)`,
          await title(page));
    check(`${language} demo: instructions`, (await text(page, "#hint")).startsWith(hint), await text(page, "#hint"));
    check(`${language} demo: no text runs out of the page`,
          await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  }
  await stopBrowser(session);
  exitCode = failures.length === 0 ? 0 : 1;
} catch (error) {
  console.log(`FAIL the run stopped: ${error.stack || error}`);
} finally {
  server.close();
  cleanUp();
}
console.log(failures.length === 0 && exitCode === 0 ? "web tests: all passed" : `web tests: ${failures.length} failed${exitCode ? " or stopped" : ""}`);
// The host takes the result from here: node's own exit may hang inside
// the test bed (see web_controller_host.cpp).
await host(`done ${exitCode}`).catch(() => {});
process.exit(exitCode);
