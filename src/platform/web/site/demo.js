// The page's demo (index.html?demo). The emulated controller that the
// desktop programs plug in with --simulate, compiled into korvex-demo.wasm,
// stands behind a WebHID device of its own, and the file chooser offers the
// site's sample images beside the visitor's own files. navigator.hid is
// never used, so no controller is touched; the page says so throughout.
// app.js loads this file only for ?demo.
"use strict";

window.korvexDemo = (() => {
  const PAYLOAD = 64;
  const MAX_REPLIES = 4;
  const $ = (id) => document.getElementById(id);

  // Its texts, from the catalogue by app.js's text(key).
  function textsOf(text) {
    return {
      note: text("demo.note"),
      leave: text("demo.leave"),
      tag: text("demo.tag"),
      intro: text("demo.intro"),
      tab: text("demo.tab"),
      chooseTitle: text("demo.choose_title"),
      chooseText: text("demo.choose_text"),
      own: text("demo.own"),
      cancel: text("demo.cancel"),
      unfetched: text("demo.unfetched"),
      failed: text("demo.failed"),
      samples: [text("demo.sample"), text("demo.small_sample")],
    };
  }
  const SAMPLES = ["samples/sample-firmware.dat", "samples/sample-firmware-small.dat"];

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = src;
      script.onload = resolve;
      script.onerror = () => reject(new Error(src + " did not load"));
      document.body.append(script);
    });
  }

  // A WebHID device in front of the emulated controller: each output report
  // goes to it, and its replies come back as input reports on the event
  // loop's timers, as a real device's would.
  class EmulatedDevice extends EventTarget {
    constructor(module) {
      super();
      this.module = module;
      this.vendorId = 0x2dc8;
      this.productId = module._korvex_demo_plug();
      this.productName = "Korvex emulated controller";
      this.collections = [];
      this.opened = false;
      this.input = module._malloc(PAYLOAD + 1);
      this.replies = module._malloc(MAX_REPLIES * PAYLOAD);
    }

    async open() { this.opened = true; }
    async close() { this.opened = false; }
    async forget() {}

    async sendReport(reportId, data) {
      const {module} = this;
      const bytes = new Uint8Array(data.buffer || data, data.byteOffset || 0, data.byteLength);
      module.HEAPU8.fill(0, this.input, this.input + PAYLOAD + 1);
      module.HEAPU8[this.input] = reportId;
      module.HEAPU8.set(bytes.subarray(0, PAYLOAD), this.input + 1);
      const count = module._korvex_demo_request(this.input, PAYLOAD + 1, this.replies,
                                                MAX_REPLIES * PAYLOAD);
      if (count < 0) throw new DOMException("The device was disconnected.", "NotFoundError");
      const replies = [];
      for (let i = 0; i < count; ++i) {
        const start = this.replies + i * PAYLOAD;
        replies.push(module.HEAPU8.slice(start, start + PAYLOAD));
      }
      if (replies.length === 0) return;
      setTimeout(() => {
        for (const reply of replies) {
          const event = new Event("inputreport");
          event.device = this;
          event.reportId = 0;
          event.data = new DataView(reply.buffer);
          this.dispatchEvent(event);
        }
      }, module._korvex_demo_last_delay_ms());
    }
  }

  // What the page's HID layer asks of navigator.hid, with the one emulated
  // controller always chosen and plugged in.
  class EmulatedHid extends EventTarget {
    constructor(device) {
      super();
      this.device = device;
    }
    async getDevices() { return [this.device]; }
    async requestDevice() { return [this.device]; }
  }

  function element(tag, properties, ...children) {
    const made = Object.assign(document.createElement(tag), properties);
    made.append(...children);
    return made;
  }

  // The chooser of the demo, a modal box like the page's others.
  function makeChooser(T) {
    const buttons = element("div", {className: "buttons stacked"},
      ...T.samples.map((label, i) => element("button", {value: "sample:" + i, textContent: label})),
      element("button", {value: "own", textContent: T.own}),
      element("button", {value: "cancel", textContent: T.cancel}));
    const dialog = element("dialog", {id: "demo-files"},
      element("form", {method: "dialog"},
        element("h2", {id: "demo-files-title", textContent: T.chooseTitle}),
        element("p", {id: "demo-files-text", textContent: T.chooseText}),
        buttons));
    dialog.setAttribute("aria-labelledby", "demo-files-title");
    dialog.setAttribute("aria-describedby", "demo-files-text");
    document.body.append(dialog);
    return dialog;
  }

  // A site built with the maker's key signs its samples with a key of its
  // own build (samples/demo-key.pub), which the demo alone trusts; a site
  // without keys has neither, and its demo is unsigned.
  let signedSamples = false;
  async function loadKey() {
    try {
      const response = await fetch("samples/demo-key.pub");
      if (!response.ok) return null;
      signedSamples = true;
      return {name: "demo-key.pub", bytes: new Uint8Array(await response.arrayBuffer())};
    } catch (error) {
      return null;
    }
  }

  // The sample's signature beside it, as the page's chooser gives one
  // picked with an image; null where there is none.
  async function fetchSignature(file) {
    if (!signedSamples) return null;
    try {
      const response = await fetch(file + ".minisig");
      if (!response.ok) return null;
      const bytes = new Uint8Array(await response.arrayBuffer());
      return {size: bytes.length, bytes: bytes.length <= 65536 ? bytes : null};
    } catch (error) {
      return null;
    }
  }

  async function fetchSample(file, T, maxBytes) {
    const name = file.slice(file.lastIndexOf("/") + 1);
    try {
      const response = await fetch(file);
      if (!response.ok) return {name, bytes: null, problem: `${T.unfetched} (HTTP ${response.status})`};
      const bytes = new Uint8Array(await response.arrayBuffer());
      const signature = await fetchSignature(file);
      return bytes.length <= maxBytes ? {name, bytes, problem: "", signature}
                                      : {name, bytes: null, problem: T.unfetched, signature};
    } catch (error) {
      return {name, bytes: null, problem: `${T.unfetched} (${(error && error.name) || error})`};
    }
  }

  return {
    // Loads the emulated controller and marks the page as the demo.
    // Resolves to what app.js plugs in: the HID source, the chooser and
    // the texts it shows.
    async start(text) {
      const T = textsOf(text);
      try {
        await loadScript("korvex-demo.js");
        const module = await window.createKorvexDemo();
        const device = new EmulatedDevice(module);
        const chooser = makeChooser(T);
        $("demo-note-text").textContent = T.note;
        $("demo-leave").textContent = T.leave;
        $("demo-note").hidden = false;
        $("message-demo").textContent = T.tag;
        $("message-demo").hidden = false;
        $("intro").textContent = T.intro;
        $("connect").hidden = true;
        $("demo-offer").hidden = true;
        document.body.dataset.demo = "on";
        return {
          hid: new EmulatedHid(device),
          titlePrefix: T.tab,
          loadKey,
          // "own" for the visitor's own file, a sample's {name, bytes,
          // problem}, or null when cancelled.
          choose(maxBytes) {
            chooser.returnValue = "";
            return new Promise((resolve) => {
              chooser.addEventListener("close", () => {
                const value = chooser.returnValue;
                if (value === "own") return resolve("own");
                if (!value.startsWith("sample:")) return resolve(null);
                resolve(fetchSample(SAMPLES[Number(value.slice(7))], T, maxBytes));
              }, {once: true});
              chooser.showModal();
              chooser.querySelector("button").focus();
            });
          },
        };
      } catch (error) {
        throw new Error(T.failed + ((error && error.message) || error));
      }
    },
  };
})();
