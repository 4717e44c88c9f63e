// The page around the dialog: it starts the core (korvex.js), gives it the
// window's elements, and offers what a page has that the desktop program
// does not need: the browser's device chooser and the log as a download.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  // The page's texts come from the catalogue (texts.js), in the language
  // ?lang= names, else the first of the browser's languages the catalogue
  // has (Simplified Chinese for zh-CN and zh-Hans, Traditional for zh-TW,
  // zh-HK, zh-MO and zh-Hant, Brazilian Portuguese for pt), else English.
  // The core (host_language.cpp) reads the same choice.
  const catalogue = self.korvexCatalogue;
  function catalogueCode(tag) {
    const parts = String(tag).replace(/_/g, "-").toLowerCase().split("-");
    const rest = parts.slice(1);
    if (parts[0] === "zh") {
      if (rest.includes("hant") || ["tw", "hk", "mo"].includes(rest[0])) return "zh_TW";
      if (rest.includes("hans") || rest[0] === "cn") return "zh_CN";
      return null;  // zh-SG and a bare zh read English, as on the desktop
    }
    if (parts[0] === "pt") return "pt_BR";
    return catalogue.languages.includes(parts[0]) ? parts[0] : null;
  }
  function chosenCode() {
    const asked = new URLSearchParams(location.search).get("lang");
    const browser = navigator.languages && navigator.languages.length
      ? [...navigator.languages] : [navigator.language || "en"];
    const candidates = asked ? [asked, ...browser] : browser;
    if (asked && !catalogueCode(asked)) {
      console.warn(`korvex: no texts in the language ${JSON.stringify(asked)}; ` +
                   `the page has ${catalogue.languages.join(", ")}`);
    }
    for (const tag of candidates) {
      const code = catalogueCode(tag);
      if (code && catalogue.languages.includes(code)) return code;
    }
    return "en";
  }
  const code = chosenCode();
  self.korvexLanguage = code;
  const pageLanguage = code.replace("_", "-");
  const column = catalogue.languages.indexOf(code);
  const text = (key) => catalogue.texts[key][column];
  const T = {
    intro: text("page.intro"),
    connect: text("page.connect"),
    log: text("page.log"),
    noLog: text("page.no_log"),
    ok: text("page.ok"),
    cancel: text("page.cancel"),
    yes: text("offer.yes"),
    chooseFile: text("offer.choose_file"),
    noWebHidTitle: text("page.no_web_hid_title"),
    noWebHidText: text("page.no_web_hid_text"),
    noWebHidLink: text("page.no_web_hid_link"),
    demoLink: text("page.demo_link"),
    siteUpdate: text("page.site_update"),
    insecure: text("page.insecure"),
    fault: text("page.fault"),
  };
  document.documentElement.lang = pageLanguage;
  // Some of the core's texts are English in both languages ("firmware
  // V1.6", "Updated successful!"), some Chinese in both ("文件不匹配"):
  // a text wholly in the other language carries its lang, so that a screen
  // reader speaks it in that language's voice. Mixed texts (Chinese with
  // "USB", English with a Chinese file name) are the page's language.
  const HAN = /[\u3400-\u9fff\uf900-\ufaff\u3000-\u303f\uff01-\uff5e]/;
  const LATIN = /[A-Za-z]/;
  function say(element, text) {
    element.textContent = text;
    const language = HAN.test(text) && !LATIN.test(text) ? "zh-CN"
                   : LATIN.test(text) && !HAN.test(text) ? "en" : pageLanguage;
    if (language === pageLanguage) element.removeAttribute("lang"); else element.lang = language;
  }
  const demoWanted = new URLSearchParams(location.search).has("demo");
  $("intro").textContent = T.intro;
  $("demo-link").textContent = T.demoLink;
  $("connect").textContent = T.connect;
  $("log").textContent = T.log;
  $("message-ok").textContent = T.ok;
  $("message-cancel").textContent = T.cancel;

  const status = (text) => say($("status"), text);

  // Installable and offline after the first visit: the manifest, and the
  // service worker that keeps the site's own files. A new version it
  // fetched is said, not forced on a page in use. Both once the page is
  // up: the browser reads the manifest at once, and on a busy machine that
  // delayed the first start by a fifth.
  const hadVersion = "serviceWorker" in navigator && !!navigator.serviceWorker.controller;
  function keepOffline() {
    const manifest = document.createElement("link");
    manifest.rel = "manifest";
    manifest.href = "manifest.webmanifest";
    document.head.append(manifest);
    if (!("serviceWorker" in navigator)) return;
    navigator.serviceWorker.register("sw.js").then((registration) => {
      registration.addEventListener("updatefound", () => {
        const worker = registration.installing;
        if (!hadVersion || !worker) return;
        worker.addEventListener("statechange", () => {
          if (worker.state !== "activated") return;
          $("site-update").textContent = T.siteUpdate;
          $("site-update").hidden = false;
        });
      });
    }, (error) => console.warn("korvex: no offline copy: " + error));
  }

  // Without WebHID the window cannot work, and is not shown. A Chromium
  // browser on a computer lacks it only on an insecure address; Firefox and
  // Safari lack it anywhere, and HTTPS would not help them.
  if (!("hid" in navigator) && !demoWanted) {
    const agent = navigator.userAgent || "";
    const chromium = /Chrom(e|ium)\//.test(agent) && !/Android|Mobile|CriOS/.test(agent);
    $("no-webhid-title").textContent = T.noWebHidTitle;
    $("no-webhid-text").textContent = chromium && !window.isSecureContext ? T.insecure : T.noWebHidText;
    $("no-webhid-link").textContent = T.noWebHidLink;
    $("no-webhid-demo").textContent = T.demoLink;
    $("no-webhid").hidden = false;
    $("window").hidden = true;
    $("tools").hidden = true;
    document.body.dataset.state = "unsupported";
    keepOffline();
    return;
  }

  // The four controls, by the identifiers the core uses.
  const IDC_PROGRESS = 1003;
  const IDC_USB_UPDATE = 1009;
  const IDC_SUCCESS_LABEL = -1;
  const IDC_HINT = 1016;
  const elements = {
    [IDC_PROGRESS]: $("progress"),
    [IDC_USB_UPDATE]: $("update"),
    [IDC_SUCCESS_LABEL]: $("success"),
    [IDC_HINT]: $("hint"),
  };
  const range = {min: 0, max: 100, pos: 0};
  function drawProgress() {
    const span = range.max - range.min;
    $("progress").value = span > 0 ? Math.max(0, Math.min(100, (range.pos - range.min) * 100 / span)) : 0;
  }
  let chosenFile = null;
  // The demo's hooks (demo.js), once loaded; never on a page without ?demo.
  let demo = null;
  const demoReady = demoWanted ? new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = "demo.js";
    script.onload = () => window.korvexDemo.start(text).then(resolve, reject);
    script.onerror = () => reject(new Error("demo.js did not load"));
    document.body.append(script);
  }) : Promise.resolve(null);

  // The keyboard goes back to USB_Update after a box, once it is enabled:
  // the result's box closes before the core enables the button again.
  let focusUpdateWhenEnabled = false;
  function focusUpdate() {
    if ($("update").disabled) {
      focusUpdateWhenEnabled = true;
      return;
    }
    focusUpdateWhenEnabled = false;
    $("update").focus();
  }

  const view = {
    control(id, operation, number, text) {
      const element = elements[id];
      if (!element) return;
      switch (operation) {
        case "enable":
          element.disabled = number === 0;
          if (id === IDC_USB_UPDATE && number !== 0 && focusUpdateWhenEnabled) focusUpdate();
          break;
        case "name": element.setAttribute("aria-label", text); break;
        case "show": element.hidden = number === 0; break;
        case "text": say(element, text); break;
        case "min": range.min = number; drawProgress(); break;
        case "max": range.max = number; drawProgress(); break;
        case "pos": range.pos = number; drawProgress(); break;
      }
    },
    setTitle(title) {
      document.title = (demo ? demo.titlePrefix : "") + title;
      say($("title"), title);
    },
    // 1 (OK) or 2 (Cancel); Esc counts as Cancel. A question whose safe
    // answer is Cancel (cancelFirst) opens with Cancel focused, so that
    // Enter gives it.
    messageBox(text, caption, okCancel, {warning = false, cancelFirst = false} = {}) {
      const dialog = $("message");
      say($("message-caption"), caption);
      say($("message-text"), text);
      $("message-cancel").hidden = !okCancel;
      dialog.classList.toggle("warning", warning);
      dialog.returnValue = "";
      return new Promise((resolve) => {
        dialog.addEventListener("close", () => {
          focusUpdate();
          resolve(dialog.returnValue === "ok" ? 1 : 2);
        }, {once: true});
        dialog.showModal();
        $(okCancel && cancelFirst ? "message-cancel" : "message-ok").focus();
      });
    },
    // The chosen file's size, -1 when none was chosen, -2 when the
    // browser could not read it. Its bytes are read (and kept for
    // takeChosenFile) only when the size is at most maxBytes: a file far
    // larger than any image is refused by its size, never copied.
    chooseFile(description, maxBytes) {
      if (!demo) return view.chooseOwnFile(description, maxBytes);
      // The demo's chooser: a sample image of the site, or the visitor's own.
      return demo.choose(maxBytes).then((choice) => {
        if (choice === "own") return view.chooseOwnFile(description, maxBytes);
        if (!choice) return -1;
        chosenFile = choice;
        return choice.bytes ? choice.bytes.length : -2;
      });
    },
    chooseOwnFile(description, maxBytes) {
      const input = $("file");
      input.title = description;
      input.value = "";
      return new Promise((resolve) => {
        const done = async () => {
          input.removeEventListener("change", done);
          input.removeEventListener("cancel", done);
          // The image, and its signature when picked with it (its name plus
          // ".minisig", or the one .minisig picked).
          const files = Array.from(input.files || []);
          const file = files.find((f) => !/\.minisig$/i.test(f.name));
          if (!file) return resolve(-1);
          const signatures = files.filter((f) => /\.minisig$/i.test(f.name));
          const signature = signatures.find((f) => f.name === file.name + ".minisig") ||
              (signatures.length === 1 ? signatures[0] : null);
          chosenFile = {name: file.name, bytes: null, problem: "", signature: null};
          if (signature) {
            // Read only when it can be one (64 KiB); else kept by its size.
            chosenFile.signature = {size: signature.size, bytes: null};
            if (signature.size <= 65536) {
              try {
                chosenFile.signature.bytes = new Uint8Array(await signature.arrayBuffer());
                chosenFile.signature.size = chosenFile.signature.bytes.length;
              } catch (error) {
                console.warn("korvex: reading " + signature.name + ": " + error);
              }
            }
          }
          if (file.size > maxBytes) return resolve(file.size);
          try {
            const bytes = new Uint8Array(await file.arrayBuffer());
            if (bytes.length <= maxBytes) chosenFile.bytes = bytes;  // else grown since chosen
            resolve(bytes.length);
          } catch (error) {
            console.warn("korvex: reading " + file.name + ": " + error);
            chosenFile.problem = "the browser could not read it (" + ((error && error.name) || error) + ")";
            resolve(-2);
          }
        };
        input.addEventListener("change", done);
        input.addEventListener("cancel", done);
        input.click();
      });
    },
    takeChosenFile() {
      const file = chosenFile;
      chosenFile = null;
      return file;
    },
    // The trusted keys: the .pub files that the site's keys/index.txt names
    // (one a line), as [{name, bytes}]. A site without the list has none.
    // The core takes them once a file is chosen (keysLoaded). The demo
    // trusts the key its samples are signed with too (demo.js).
    keys: [],
    async loadKeys() {
      const keys = [];
      if (demoWanted) {
        const demoKey = await (await demoReady.catch(() => null))?.loadKey?.();
        if (demoKey) keys.push(demoKey);
      }
      let list;
      try {
        const response = await fetch("keys/index.txt", {cache: "no-cache"});
        if (!response.ok) return keys;
        list = await response.text();
      } catch (error) {
        console.warn("korvex: no trusted keys: " + error);
        return keys;
      }
      for (const name of list.split(/\r?\n/).map((l) => l.trim())) {
        if (!/^[^/\\]+\.pub$/.test(name)) continue;
        try {
          const response = await fetch("keys/" + encodeURIComponent(name), {cache: "no-cache"});
          if (response.ok) keys.push({name, bytes: new Uint8Array(await response.arrayBuffer())});
        } catch (error) {
          console.warn("korvex: key " + name + ": " + error);
        }
      }
      return keys;
    },
    // The catalog's offer: Yes (1) or "No, choose a file" (2); the box's
    // buttons say so while it is open.
    async askCatalog(text, caption) {
      $("message-ok").textContent = T.yes;
      $("message-cancel").textContent = T.chooseFile;
      try {
        return await view.messageBox(text, caption, true);
      } finally {
        $("message-ok").textContent = T.ok;
        $("message-cancel").textContent = T.cancel;
      }
    },
    // The site's own catalog (catalog/catalog.json beside the page), as the
    // URL of its folder; "" when the site has none or cannot be reached.
    async siteCatalog() {
      const url = new URL("catalog/catalog.json", location.href);
      try {
        const response = await fetch(url, {method: "HEAD", cache: "no-cache"});
        return response.ok ? new URL("catalog/", location.href).href : "";
      } catch (error) {
        return "";
      }
    },
    // Fetches url of the page's own origin into view.fetched, at most
    // maxBytes: its size, or -1 with view.fetchError.
    async fetchBytes(url, maxBytes) {
      view.fetched = null;
      view.fetchError = "";
      try {
        const response = await fetch(url, {cache: "no-cache"});
        if (new URL(response.url).origin !== new URL(url).origin) {
          view.fetchError = "the server sent it to " + response.url + ", which is not the same host over the same scheme";
          return -1;
        }
        if (!response.ok) {
          view.fetchError = "the server answered HTTP " + response.status;
          return -1;
        }
        const reader = response.body.getReader();
        const parts = [];
        let size = 0;
        for (;;) {
          const {done, value} = await reader.read();
          if (done) break;
          size += value.length;
          if (size > maxBytes) {
            reader.cancel();
            view.fetchError = "it is larger than " + maxBytes + " bytes";
            return -1;
          }
          parts.push(value);
        }
        const bytes = new Uint8Array(size);
        let at = 0;
        for (const part of parts) {
          bytes.set(part, at);
          at += part.length;
        }
        view.fetched = bytes;
        return size;
      } catch (error) {
        view.fetchError = "the connection failed (" + ((error && error.name) || error) + ")";
        return -1;
      }
    },
    setBusy(busy) {
      document.body.classList.toggle("busy", busy);
    },
    // What the core says about reaching a controller; "" clears it.
    notice(text) {
      status(text);
    },
    // Said once by screen readers (the update's phases and quarters). Each
    // text is a line of its own: two texts set in one go (the last quarter,
    // then the read-back) would otherwise reach the reader as the second.
    announce(text) {
      const region = $("announce");
      const line = document.createElement("p");
      say(line, text);
      region.append(line);
      while (region.childElementCount > 3) region.firstElementChild.remove();
    },
  };

  window.Module = {
    korvexView: view,
    korvexOnFault(task, error) {
      status(T.fault + error);
      document.body.dataset.state = "fault";
    },
    onRuntimeInitialized() {
      const Module = window.Module;
      const call = (name) => () => Module.ccall(name, null, [], [], {async: true});
      const deviceEvents = () => Module.korvexTasks.schedule("device events", call("korvex_device_events"));
      // One update at a time: from the click until its chooser and the
      // update it starts have ended, further clicks are dropped. Queued,
      // each would open another chooser, and start another update, once
      // the tasks before it had run. (The desktop dialog's chooser is
      // modal, and the core disables the button only once the update runs.)
      let updateUnderWay = false;
      // The keys are in before any image is checked (the core waits for
      // them once a file is chosen, so the click opens the chooser at once).
      view.keysLoaded = view.loadKeys().then((keys) => { view.keys = keys; });
      $("update").addEventListener("click", () => {
        if (updateUnderWay) return;
        updateUnderWay = true;
        status("");
        Module.korvexTasks.schedule("update", call("korvex_click_update"));
        Module.korvexTasks.idle().then(() => { updateUnderWay = false; });
      });
      $("connect").addEventListener("click", () => {
        status("");
        Module.korvexConnect();
      });
      $("log").addEventListener("click", () => {
        const size = Module._korvex_log_size();
        if (size === 0) return status(T.noLog);
        const pointer = Module._korvex_log_data();
        const bytes = Module.HEAPU8.slice(pointer, pointer + size);
        const link = document.createElement("a");
        link.href = URL.createObjectURL(new Blob([bytes], {type: "text/plain"}));
        link.download = "1.txt";
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      });
      window.addEventListener("beforeunload", (event) => {
        if (Module._korvex_updating() !== 0) {
          event.preventDefault();
          event.returnValue = "";
        }
      });
      demoReady.then((hooks) => {
        demo = hooks;
        if (demo) Module.korvexHidSource = demo.hid;
        return Module.korvexHid.start(deviceEvents);
      }).then(() => {
        Module.korvexTasks.schedule("start", call("korvex_start"));
        return Module.korvexTasks.idle();
      }).then(() => {
        document.body.dataset.state = "ready";
        keepOffline();
      }, (error) => Module.korvexOnFault("start", error));
    },
  };
  const script = document.createElement("script");
  script.src = "korvex.js";
  document.body.appendChild(script);
})();
