// Flash time of the web build against the protocol floor, under Node.
//
// The page's own code runs here: its entry points, task queue, HID layer
// over a WebHID device, window code and the core, all as the site builds
// them (Asyncify). Only the browser around them is replaced: navigator.hid
// offers one device whose reports go to the emulated controller compiled
// into the same module, and its replies come back as input report events
// once their delay (1 ms) has passed, on the event loop's timers as a real
// device's would. The page's questions are answered OK at once.
//
// The floor is the controller's own time (the delays it asked for, plus how
// late the event loop's timers delivered them) and the protocol's fixed
// waits; what is above it is the page's code, Asyncify and the event loop.
//
//   node flash_bench.mjs korvex-bench-flash-web.js [--runs N] [--image 128|512]...
//                        [--latency-ms N]
import fs from "node:fs";
import {createRequire} from "node:module";
import path from "node:path";
import {performance} from "node:perf_hooks";
import {pathToFileURL} from "node:url";

const FLOOR_RATIO_TARGET = 1.03;
const CPU_SHARE_TARGET = 0.05;
const PAYLOAD = 64;
const IDOK = 1;
const IDC_USB_UPDATE = 1009;
const SUCCESS_TEXT = "Updated successful!";
const IMAGES = [
  {name: "128 KiB", kib: 128, s1: 112 * 1024, s2: 16 * 1024, s2Address: 0x40000},
  {name: "512 KiB", kib: 512, s1: 448 * 1024, s2: 64 * 1024, s2Address: 0x80000},
];

function usage(out) {
  out.write(
      "usage: node flash_bench.mjs MODULE.js [--runs N] [--image 128|512]... [--latency-ms N]\n" +
      "  --runs N        updates of each kind to take the median of (1-50, default 1)\n" +
      "  --image K       only the K KiB image (may be repeated; default both)\n" +
      "  --latency-ms N  the controller's reply latency (0-100, default 1)\n");
}

function fail(message) {
  process.stderr.write("flash_bench.mjs: " + message + "\n");
  process.exit(2);
}

function parseArguments(argv) {
  const options = {module: null, runs: 1, images: [], latencyMs: 1};
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg === "--help" || arg === "-h") {
      usage(process.stdout);
      process.exit(0);
    }
    if (["--runs", "--image", "--latency-ms"].includes(arg)) {
      const value = argv[++i];
      const n = /^[0-9]+$/.test(value ?? "") ? Number(value) : NaN;
      if (arg === "--runs") {
        if (!(n >= 1 && n <= 50)) fail("--runs takes a number from 1 to 50, not '" + value + "'");
        options.runs = n;
      } else if (arg === "--latency-ms") {
        if (!(n >= 0 && n <= 100)) fail("--latency-ms takes a number from 0 to 100, not '" + value + "'");
        options.latencyMs = n;
      } else {
        const image = IMAGES.find((candidate) => candidate.kib === n);
        if (!image) fail("--image takes 128 or 512, not '" + value + "'");
        options.images.push(image);
      }
      continue;
    }
    if (options.module === null && !arg.startsWith("-")) {
      options.module = arg;
      continue;
    }
    usage(process.stderr);
    fail("unknown or incomplete argument '" + arg + "'");
  }
  if (options.module === null) {
    usage(process.stderr);
    fail("the benchmark's module (korvex-bench-flash-web.js) is missing");
  }
  if (options.images.length === 0) options.images = IMAGES;
  return options;
}

// A WebHID device in front of the emulated controller (tests/web reuses it).
export class EmulatedHidDevice extends EventTarget {
  constructor(module, productId) {
    super();
    this.module = module;
    this.vendorId = 0x2dc8;
    this.productId = productId;
    this.opened = false;
    this.latenessMs = 0;  // how late the timers delivered replies, in all
    this.input = module._malloc(PAYLOAD + 1);
    this.replies = module._malloc(4 * PAYLOAD);
  }

  async open() {
    this.opened = true;
  }

  async sendReport(reportId, data) {
    const {module} = this;
    const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    module.HEAPU8[this.input] = reportId;
    module.HEAPU8.set(bytes.subarray(0, PAYLOAD), this.input + 1);
    const count = module._korvex_bench_request(this.input, Math.min(bytes.length, PAYLOAD) + 1,
                                               this.replies, 4 * PAYLOAD);
    if (count < 0) throw new DOMException("The device was disconnected.", "NotFoundError");
    const replies = [];
    for (let i = 0; i < count; ++i) {
      const start = this.replies + i * PAYLOAD;
      replies.push(module.HEAPU8.slice(start, start + PAYLOAD));
    }
    if (replies.length === 0) return;
    const delayMs = module._korvex_bench_last_delay_ms();
    const due = performance.now() + delayMs;
    setTimeout(() => {
      this.latenessMs += Math.max(0, performance.now() - due);
      for (const reply of replies) {
        const event = new Event("inputreport");
        event.device = this;
        event.reportId = 0;
        event.data = new DataView(reply.buffer);
        this.dispatchEvent(event);
      }
    }, delayMs);
  }
}

// The page's window, reduced to what the benchmark checks.
function makeView(state) {
  return {
    control(id, operation, number) {
      if (id === IDC_USB_UPDATE && operation === "enable") state.buttonEnabled = number !== 0;
    },
    setTitle() {},
    messageBox(text) {
      state.lastMessage = text;
      return IDOK;
    },
    chooseFile() {
      return state.image.length;
    },
    takeChosenFile() {
      return {name: "image.dat", bytes: state.image, problem: ""};
    },
    setBusy() {},
    announce() {},
  };
}

async function loadProgram(modulePath, latencyMs) {
  const state = {buttonEnabled: false, lastMessage: "", image: new Uint8Array(0), faults: []};
  const require = createRequire(import.meta.url);
  const createKorvexBench = require(path.resolve(modulePath));
  const module = await createKorvexBench({
    // Handed over, or the module would fetch() a path as if it were a URL.
    wasmBinary: fs.readFileSync(path.resolve(modulePath).replace(/\.js$/, ".wasm")),
    korvexView: makeView(state),
    korvexOnFault(task, error) {
      state.faults.push(task + ": " + error);
    },
  });
  const device = new EmulatedHidDevice(module, module._korvex_bench_plug(latencyMs));
  globalThis.navigator = {
    language: "en-US",
    hid: {
      addEventListener() {},
      getDevices: async () => [device],
      requestDevice: async () => [],
    },
  };
  const run = (name) => {
    module.korvexTasks.schedule(name, () => module.ccall(name, null, [], [], {async: true}));
    return module.korvexTasks.idle();
  };
  await module.korvexHid.start(() => run("korvex_device_events"));
  await run("korvex_start");
  if (!state.buttonEnabled) throw new Error("the emulated controller was not identified");
  return {module, device, state, run};
}

function readString(module, pointer) {
  const end = module.HEAPU8.indexOf(0, pointer);
  const text = new TextDecoder().decode(module.HEAPU8.subarray(pointer, end));
  module._free(pointer);
  return text;
}

async function flash(program, image, blocksChange) {
  const {module, device, state, run} = program;
  module._korvex_bench_clear_requests();
  state.lastMessage = "";
  const delayBefore = module._korvex_bench_reply_delay_us();
  const latenessBefore = device.latenessMs;
  const cpuBefore = process.cpuUsage();
  const start = performance.now();
  await run("korvex_click_update");
  const wallMs = performance.now() - start;
  const cpu = process.cpuUsage(cpuBefore);

  const delayMs = (module._korvex_bench_reply_delay_us() - delayBefore) / 1000 +
                  (device.latenessMs - latenessBefore);
  const result = {
    wallMs,
    floorMs: delayMs + module._korvex_bench_protocol_waits_ms(),
    userMs: cpu.user / 1000,
    systemMs: cpu.system / 1000,
    exchanges: module._korvex_bench_exchanges(),
    expected: module._korvex_bench_expected_exchanges(image.s1, image.s2, blocksChange ? 1 : 0),
    mismatch: readString(module, module._korvex_bench_mismatch(image.s1, image.s2, blocksChange ? 1 : 0)),
    failure: "",
  };
  if (state.faults.length > 0) {
    result.failure = "the page's code failed: " + state.faults.join("; ");
  } else if (state.lastMessage !== SUCCESS_TEXT) {
    result.failure = "update did not succeed: " + (state.lastMessage || "no message");
  } else if (!module._korvex_bench_holds(image.s1, image.s2, image.s2Address)) {
    result.failure = "the controller's flash does not hold the image";
  }
  return result;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 === 1 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

function pad(text, width, left = false) {
  text = String(text);
  return left ? text.padEnd(width) : text.padStart(width);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const rows = [];
  let ok = true;
  for (const image of options.images) {
    const first = {image, pass: "first", blocksChange: true, runs: []};
    const again = {image, pass: "re-flash", blocksChange: false, runs: []};
    for (let run = 0; run < options.runs && ok; ++run) {
      // A fresh module per run: a freshly erased controller and a page
      // that has just opened.
      const program = await loadProgram(options.module, options.latencyMs);
      const pointer = program.module._korvex_bench_image(image.s1, image.s2, image.s2Address);
      program.state.image = program.module.HEAPU8.slice(pointer, pointer + program.module._korvex_bench_image_size());
      first.runs.push(await flash(program, image, true));
      again.runs.push(await flash(program, image, false));
      for (const result of [first.runs.at(-1), again.runs.at(-1)]) {
        if (result.failure) {
          process.stderr.write("flash_bench.mjs: " + image.name + ": " + result.failure + "\n");
          ok = false;
        }
      }
    }
    rows.push(first, again);
    if (!ok) break;
  }

  console.log("Flash time of the web build against the protocol floor: Node " + process.version +
              ", reply latency " + options.latencyMs + " ms, product timing, median of " +
              options.runs + " run(s)");
  console.log([pad("image", 8, true), pad("pass", 9, true), pad("exchanges", 9), pad("expected", 9),
               pad("check", 8, true), pad("wall ms", 9), pad("floor ms", 9), pad("ratio", 7),
               pad("cpu %", 7), pad("usr %", 7), pad("sys %", 7), " verdict"].join(" "));
  let allMatch = true;
  const excess = [];
  for (const row of rows) {
    if (row.runs.length === 0) continue;
    // Every run must send exactly the protocol's requests, not just the
    // median one.
    const match = row.runs.every((r) => r.mismatch === "");
    allMatch = allMatch && match;
    const wall = median(row.runs.map((r) => r.wallMs));
    const floor = median(row.runs.map((r) => r.floorMs));
    const ratio = median(row.runs.map((r) => r.wallMs / r.floorMs));
    const cpu = median(row.runs.map((r) => (r.userMs + r.systemMs) / r.wallMs));
    const usr = median(row.runs.map((r) => r.userMs / r.wallMs));
    const sys = median(row.runs.map((r) => r.systemMs / r.wallMs));
    const exchanges = row.runs.at(-1).exchanges;
    const expected = row.runs.at(-1).expected;
    const ratioMet = ratio <= FLOOR_RATIO_TARGET;
    const cpuMet = cpu <= CPU_SHARE_TARGET;
    console.log([pad(row.image.name, 8, true), pad(row.pass, 9, true), pad(exchanges, 9),
                 pad(expected, 9), pad(match ? "MATCH" : "MISMATCH", 8, true),
                 pad(wall.toFixed(1), 9), pad(floor.toFixed(1), 9), pad(ratio.toFixed(4), 7),
                 pad((cpu * 100).toFixed(2), 7), pad((usr * 100).toFixed(2), 7),
                 pad((sys * 100).toFixed(2), 7),
                 " " + (ratioMet && cpuMet ? "ok" : ratioMet ? "cpu MISSED" : cpuMet ? "ratio MISSED"
                                                                               : "ratio+cpu MISSED")]
                    .join(" "));
    const mismatched = row.runs.find((r) => r.mismatch !== "");
    if (mismatched) process.stdout.write(mismatched.mismatch.replace(/^/gm, "    ").replace(/ +$/, ""));
    excess.push({label: row.image.name + " " + row.pass, overUs: (wall - floor) * 1000 / exchanges});
  }
  console.log("targets: ratio <= " + FLOOR_RATIO_TARGET.toFixed(2) + ", cpu <= " +
              (CPU_SHARE_TARGET * 100).toFixed(0) + " % of wall time");
  console.log("\nHost time above the floor, per exchange:");
  for (const e of excess) console.log("  " + e.label.padEnd(18) + " " + e.overUs.toFixed(1).padStart(8) + " us");
  process.exit(ok && allMatch ? 0 : 1);
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  main().catch((error) => {
    process.stderr.write("flash_bench.mjs: " + (error && error.stack ? error.stack : error) + "\n");
    process.exit(1);
  });
}
