// What the page says when the browser's HID service fails it, run under Node
// against the web flash benchmark's module: the page's runtime, entry points
// and core as the site builds them, with the emulated controller compiled
// in behind a WebHID device. For each failure (the chooser rejecting with
// each DOMException name or choosing nothing, an open that fails and one
// that finds the controller busy), in English and Chinese, on a Linux host
// and elsewhere: the page shows that failure's own message (with the udev
// rule only where it helps), and an update run after it still succeeds,
// telling a screen reader each phase and quarter once.
//
//   node hid_errors.mjs korvex-bench-flash-web.js
import fs from "node:fs";
import {createRequire} from "node:module";
import path from "node:path";
import {fileURLToPath} from "node:url";

import {EmulatedHidDevice} from "../../bench/web/flash_bench.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const IDOK = 1;
const IDC_USB_UPDATE = 1009;
const IDC_PROGRESS = 1003;
// The engine's last word, in English in either language.
const SUCCESS_TEXT = "Updated successful!";
// Small, so that each update is quick; its blocks differ from what the
// emulated controller holds, so the first update really writes.
const IMAGE = {s1: 8 * 1024, s2: 4 * 1024, s2Address: 0x40000};

// What the udev rule is and where it goes, as the page must show it.
const RULE_LINES = fs.readFileSync(path.join(here, "../../res/70-korvex-update.rules"), "utf8")
                       .split("\n").filter((line) => line.trim() !== "" && !line.startsWith("#"));
const RULE_PLACES = ["/etc/udev/rules.d/70-korvex-update.rules", "res/70-korvex-update.rules",
                     "udevadm control --reload"];

const LANGUAGES = [
  {language: "en-US", barName: "Update progress",
   phases: ["Comparing the controller's firmware with the file", "Writing the firmware",
            "Reading the firmware back to check it", "Finishing the update"],
   quarters: ["25% done", "50% done", "100% done"],
   says: {
    NotChosen: "No controller was chosen, or the chosen controller is gone",
    NotAllowed: "refused this page permission",
    Blocked: "does not let this page use HID devices",
    OpenFailed: "the browser could not open it",
    Busy: "The controller is busy",
    Other: "could not reach the controller (AbortError)",
    udev: "udev rule",
  }},
  {language: "zh-CN", barName: "更新进度",
   phases: ["正在比较手柄中的固件与文件", "正在写入固件", "正在读回并校验固件", "正在完成更新"],
   quarters: ["已完成 25%", "已完成 50%", "已完成 100%"],
   says: {
    NotChosen: "没有选择控制器，或者所选的控制器已断开",
    NotAllowed: "浏览器拒绝了本页访问控制器的权限",
    Blocked: "浏览器不允许本页在这里使用 HID 设备",
    OpenFailed: "浏览器无法打开它",
    Busy: "控制器正忙",
    Other: "浏览器无法访问控制器（AbortError）",
    udev: "udev 规则",
  }},
];

const HOSTS = [
  {name: "Linux", linux: true,
   navigator: {platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64) Chrome/126"}},
  {name: "Linux (userAgentData)", linux: true,
   navigator: {userAgentData: {platform: "Linux"}, platform: "", userAgent: ""}},
  {name: "Windows", linux: false,
   navigator: {platform: "Win32", userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/126"}},
  {name: "Android", linux: false,
   navigator: {userAgentData: {platform: "Android"}, platform: "Linux armv81",
               userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) Chrome/126"}},
];

const rejectWith = (name, message = "refused") => () => Promise.reject(new DOMException(message, name));

// chooser: what requestDevice does; failingOpen: the DOMException name the
// controller's open() rejects with until it is replugged (NotAllowedError
// for every failed open in Chromium, InvalidStateError while another open
// or close of it is under way).
const CASES = [
  {name: "chooser: NotAllowedError", chooser: rejectWith("NotAllowedError"), says: "NotAllowed", udev: true},
  {name: "chooser: NotFoundError", chooser: rejectWith("NotFoundError"), says: "NotChosen", udev: false},
  {name: "chooser: SecurityError", chooser: rejectWith("SecurityError"), says: "Blocked", udev: false},
  {name: "chooser: another error", chooser: rejectWith("AbortError"), says: "Other", udev: false},
  {name: "chooser: nothing chosen", chooser: () => Promise.resolve([]), says: "NotChosen", udev: false},
  {name: "open rejects", failingOpen: "NotAllowedError", says: "OpenFailed", udev: true},
  {name: "open busy", failingOpen: "InvalidStateError", says: "Busy", udev: false},
];

function installNavigator(value) {
  Object.defineProperty(globalThis, "navigator", {value, configurable: true, writable: true});
}

class FakeHid extends EventTarget {
  constructor() {
    super();
    this.granted = [];
    this.chooser = () => Promise.resolve([]);
  }
  getDevices() { return Promise.resolve([...this.granted]); }
  requestDevice() { return this.chooser(); }
  plug(device) {
    this.granted.push(device);
    const event = new Event("connect");
    event.device = device;
    this.dispatchEvent(event);
  }
  unplug(device) {
    this.granted = this.granted.filter((d) => d !== device);
    const event = new Event("disconnect");
    event.device = device;
    this.dispatchEvent(event);
  }
}

async function loadPage(modulePath, language, host, failingOpen) {
  const state = {button: false, notices: [], lastMessage: "", image: null, faults: [], said: [],
                 barName: ""};
  const hid = new FakeHid();
  installNavigator({language, ...host.navigator, hid});
  const require = createRequire(import.meta.url);
  const module = await require(path.resolve(modulePath))({
    wasmBinary: fs.readFileSync(path.resolve(modulePath).replace(/\.js$/, ".wasm")),
    korvexView: {
      control(id, operation, number, text) {
        if (id === IDC_USB_UPDATE && operation === "enable") state.button = number !== 0;
        if (id === IDC_PROGRESS && operation === "name") state.barName = text;
      },
      setTitle() {},
      messageBox(text) {
        state.lastMessage = text;
        return IDOK;
      },
      chooseFile() { return state.image.length; },
      takeChosenFile() { return {name: "image.dat", bytes: state.image, problem: ""}; },
      setBusy() {},
      notice(text) { state.notices.push(text); },
      announce(text) { state.said.push(text); },
    },
    korvexOnFault(task, error) { state.faults.push(task + ": " + error); },
  });
  const productId = module._korvex_bench_plug(0);
  module._korvex_bench_short_waits(20);
  const pointer = module._korvex_bench_image(IMAGE.s1, IMAGE.s2, IMAGE.s2Address);
  state.image = module.HEAPU8.slice(pointer, pointer + module._korvex_bench_image_size());
  const device = new EmulatedHidDevice(module, productId);
  if (failingOpen) device.open = rejectWith(failingOpen, "Failed to open the device.");
  hid.granted.push(device);
  const run = (name) => {
    module.korvexTasks.schedule(name, () => module.ccall(name, null, [], [], {async: true}));
    return module.korvexTasks.idle();
  };
  await module.korvexHid.start(() => run("korvex_device_events"));
  await run("korvex_start");
  return {module, hid, device, productId, state, run};
}

const notice = (state) => state.notices.at(-1) ?? "";

async function check(modulePath, language, host, testCase) {
  const problems = [];
  const expect = (ok, what) => { if (!ok) problems.push(what); };
  const page = await loadPage(modulePath, language.language, host, testCase.failingOpen);
  const {module, hid, state} = page;

  if (testCase.failingOpen) {
    expect(!state.button, "USB_Update is enabled for a controller that could not be opened");
  } else {
    expect(state.button, "the controller was not identified at start");
    hid.chooser = testCase.chooser;
    await module.korvexConnect();
  }
  const text = notice(state);
  const wanted = language.says[testCase.says];
  expect(text.includes(wanted), "the page says " + JSON.stringify(text) + ", not " + JSON.stringify(wanted));
  for (const [other, words] of Object.entries(language.says)) {
    if (other !== testCase.says && other !== "udev") {
      expect(!text.includes(words), "the message also has the text for " + other);
    }
  }
  const udev = testCase.udev && host.linux;
  expect(text.includes(language.says.udev) === udev,
         udev ? "no udev rule in the message" : "the udev rule shown where it is no fix");
  for (const line of [...RULE_LINES, ...RULE_PLACES]) {
    expect(text.includes(line) === udev, (udev ? "missing: " : "shown: ") + line);
  }

  if (testCase.failingOpen) {
    // Freed (the other program ends), replugged: found again, the notice goes.
    hid.unplug(page.device);
    hid.plug(new EmulatedHidDevice(module, page.productId));
    await module.korvexTasks.idle();
    expect(notice(state) === "", "the notice stays once the controller opens: " + JSON.stringify(notice(state)));
  }
  expect(state.button, "USB_Update is not enabled after the error");
  if (state.button) {
    await page.run("korvex_click_update");
    expect(state.lastMessage === SUCCESS_TEXT,
           "the update after the error ended with " + JSON.stringify(state.lastMessage));
    expect(module._korvex_bench_holds(IMAGE.s1, IMAGE.s2, IMAGE.s2Address) === 1,
           "the controller does not hold the image");
    // What a screen reader hears of it: each phase once, in order, and
    // each quarter the bar reaches (three blocks: 33, 67, 100 %) once.
    const phases = state.said.filter((t) => !t.includes("%"));
    const quarters = state.said.filter((t) => t.includes("%"));
    expect(JSON.stringify(phases) === JSON.stringify(language.phases) &&
           JSON.stringify(quarters) === JSON.stringify(language.quarters),
           "the update announced " + JSON.stringify(state.said));
  }
  expect(state.barName === language.barName, "the progress bar is named " + JSON.stringify(state.barName));
  expect(state.faults.length === 0, "the page's code failed: " + state.faults.join("; "));
  return problems;
}

async function main() {
  // Every page loaded adds its own process listeners, and the runtime's
  // debug lines name each refusal provoked here.
  process.setMaxListeners(0);
  console.debug = () => {};
  const modulePath = process.argv[2];
  if (!modulePath) {
    process.stderr.write("usage: node hid_errors.mjs korvex-bench-flash-web.js\n");
    process.exit(2);
  }
  let failed = 0;
  let passed = 0;
  for (const language of LANGUAGES) {
    for (const host of HOSTS) {
      for (const testCase of CASES) {
        const label = language.language + ", " + host.name + ", " + testCase.name;
        const problems = await check(modulePath, language, host, testCase);
        if (problems.length === 0) {
          ++passed;
          continue;
        }
        ++failed;
        process.stderr.write("FAIL " + label + ":\n" + problems.map((p) => "  " + p + "\n").join(""));
      }
    }
  }
  console.log("hid_errors.mjs: " + passed + " passed, " + failed + " failed");
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((error) => {
  process.stderr.write("hid_errors.mjs: " + (error && error.stack ? error.stack : error) + "\n");
  process.exit(1);
});
