// The page's runtime for the core: one queue of tasks that enter the core,
// and the HID layer over WebHID. Loaded in front of the generated module.

// Asyncify resumes one suspended call at a time, so every entry into the
// core waits for the one before it to end.
Module.korvexTasks = (() => {
  const queue = [];
  let running = false;
  let idleWaiters = [];
  async function pump() {
    if (running) return;
    running = true;
    while (queue.length > 0) {
      const task = queue.shift();
      try {
        await task.run();
      } catch (error) {
        console.error("korvex: " + task.name + " failed", error);
        if (Module.korvexOnFault) Module.korvexOnFault(task.name, error);
      }
    }
    running = false;
    const waiters = idleWaiters;
    idleWaiters = [];
    waiters.forEach((resolve) => resolve());
  }
  return {
    schedule(name, run) {
      queue.push({name, run});
      pump();
    },
    // Resolves once no task runs and none waits, including those that
    // the tasks running now schedule meanwhile (the threads they start).
    idle() {
      return running ? new Promise((resolve) => idleWaiters.push(resolve)) : Promise.resolve();
    },
  };
})();

Module.korvexHid = (() => {
  const FILTERS = [
    {vendorId: 0x2dc8, productId: 0x3025},
    {vendorId: 0x2dc8, productId: 0x600d},
  ];
  const ARRIVAL = 1;
  const REMOVAL = 2;
  const byPath = new Map();    // path -> {device, path, gone, readers}
  const byDevice = new Map();  // HIDDevice -> entry
  const connections = new Map();
  const pendingEvents = [];
  let nextPath = 0;
  let nextConnection = 1;
  let onEvent = () => {};

  // One tab at a time holds a controller: a Web Lock per controller, held
  // from its first open until it is gone (or the tab is closed or
  // reloaded, which lets every lock go). Two tabs on one controller read
  // each other's replies. The other tab waits for the lock and, once it
  // is granted, finds the controller again. WebHID tells no serial number,
  // so two controllers of one kind and name share a lock.
  const locks = new Map();  // lock name -> {state: "held"|"waiting", release, abort}
  const lockName = (device) => "korvex-controller " + device.vendorId.toString(16) + ":" +
                               device.productId.toString(16) + " " + device.productName;
  const locksSupported = () => typeof navigator !== "undefined" && !!navigator.locks;

  function holdLock(name, granted) {
    return new Promise((release) => {
      locks.set(name, {state: "held", release});
      granted();
    });
  }

  // Resolves to true once this tab holds the controller's lock, false when
  // another tab holds it (this tab then waits for it).
  function claim(entry) {
    // The demo's emulated controller lives in this tab alone: a lock of its
    // name would keep a real controller of that name from another tab.
    if (!locksSupported() || Module.korvexHidSource) return Promise.resolve(true);
    const name = lockName(entry.device);
    const lock = locks.get(name);
    if (lock) return lock.state === "trying" ? lock.tried : Promise.resolve(lock.state === "held");
    const tried = new Promise((resolve) => {
      navigator.locks.request(name, {ifAvailable: true}, (granted) => {
        if (granted) return holdLock(name, () => resolve(true));
        resolve(false);
        return undefined;
      }).catch((error) => {
        console.debug("korvex: lock " + name + ": " + error);
        resolve(true);
      });
    }).then((held) => {
      if (held) {
        if (!usedByAny(name)) letGo(name);  // gone meanwhile
        return true;
      }
      const abort = new AbortController();
      locks.set(name, {state: "waiting", abort});
      navigator.locks.request(name, {signal: abort.signal}, () => holdLock(name, () => {
        if (usedByAny(name)) changed(ARRIVAL);
        else letGo(name);
      })).catch(() => {});  // aborted: the controller went
      return false;
    });
    locks.set(name, {state: "trying", tried});
    return tried;
  }

  const usedByAny = (name) => [...byPath.values()].some((entry) => lockName(entry.device) === name);

  function letGo(name) {
    const lock = locks.get(name);
    if (!lock || lock.state === "trying") return;
    locks.delete(name);
    if (lock.state === "held") lock.release();
    else lock.abort.abort();
  }

  function wake(connection, result) {
    const waiter = connection.waiter;
    connection.waiter = null;
    if (waiter) waiter(result);
  }

  // A device that comes back (or restarts as the other product) is a new
  // HIDDevice, so it gets a new path and is found again.
  function add(device) {
    if (byDevice.has(device)) return false;
    const entry = {device, path: "webhid:" + ++nextPath, gone: false, readers: new Set()};
    byPath.set(entry.path, entry);
    byDevice.set(device, entry);
    return true;
  }

  function remove(device) {
    const entry = byDevice.get(device);
    if (!entry) return false;
    entry.gone = true;
    byDevice.delete(device);
    byPath.delete(entry.path);
    entry.readers.forEach((connection) => wake(connection, -2));
    if (!usedByAny(lockName(device))) letGo(lockName(device));
    return true;
  }

  function onInputReport(event) {
    const entry = byDevice.get(event.device);
    if (!entry) return;
    const report = new Uint8Array(event.data.buffer.slice(event.data.byteOffset,
                                                          event.data.byteOffset + event.data.byteLength));
    entry.readers.forEach((connection) => {
      connection.queue.push(report);
      wake(connection, 1);
    });
  }

  // The browser's WebHID, or the demo's emulated controller in its place.
  const hid = () => Module.korvexHidSource || navigator.hid;

  function changed(kind) {
    pendingEvents.push(kind);
    onEvent();
  }

  return {
    supported() {
      return typeof navigator !== "undefined" && "hid" in navigator;
    },
    // Takes the controllers this page may already use and starts
    // watching for changes; sink is called whenever events are pending.
    async start(sink) {
      onEvent = sink;
      hid().addEventListener("connect", (event) => {
        if (add(event.device)) changed(ARRIVAL);
      });
      hid().addEventListener("disconnect", (event) => {
        if (remove(event.device)) changed(REMOVAL);
      });
      for (const device of await hid().getDevices()) add(device);
    },
    // The browser's chooser; must run from a click. Resolves to the number
    // of controllers chosen (some may be known already).
    async request() {
      const chosen = await hid().requestDevice({filters: FILTERS});
      for (const device of chosen) {
        if (add(device)) changed(ARRIVAL);
      }
      return chosen.length;
    },
    // Whether the browser runs on Linux (not Android), where a refused
    // device usually lacks the udev rule.
    linuxHost() {
      if (typeof navigator === "undefined") return false;
      const platform = (navigator.userAgentData && navigator.userAgentData.platform) ||
                       navigator.platform || "";
      const text = platform + " " + (navigator.userAgent || "");
      return /linux/i.test(text) && !/android/i.test(text);
    },
    devices() {
      return [...byPath.values()].map((entry) => ({
        path: entry.path,
        vendorId: entry.device.vendorId,
        productId: entry.device.productId,
      }));
    },
    takeEvent() {
      return pendingEvents.length > 0 ? pendingEvents.shift() : 0;
    },
    // A connection id, or -1 not found (gone), -3 the open failed, -4 busy,
    // -5 in use in another tab of this page (this one waits for it).
    // Chromium rejects every failed open as NotAllowedError, whether another
    // program holds the device or the system refused its node, so that name
    // tells nothing; InvalidStateError is an open or close of the same
    // device under way. The device stays open once opened: closing would
    // drop reports on their way, and this tab is the controller's only
    // user while it holds the lock.
    async open(path, reads) {
      const entry = byPath.get(path);
      if (!entry || entry.gone) return -1;
      const held = await claim(entry);
      if (entry.gone) return -1;
      if (!held) return -5;
      if (!entry.device.opened) {
        try {
          await entry.device.open();
        } catch (error) {
          console.debug("korvex: open " + path + ": " + error);
          if (entry.gone) return -1;
          return error && error.name === "InvalidStateError" ? -4 : -3;
        }
        if (entry.gone) return -1;
      }
      if (!entry.listening) {
        entry.device.addEventListener("inputreport", onInputReport);
        entry.listening = true;
      }
      const id = nextConnection++;
      const connection = {entry, queue: [], waiter: null};
      connections.set(id, connection);
      if (reads) entry.readers.add(connection);
      return id;
    },
    close(id) {
      const connection = connections.get(id);
      if (!connection) return;
      connection.entry.readers.delete(connection);
      wake(connection, -2);
      connections.delete(id);
    },
    async send(id, reportId, payload) {
      const connection = connections.get(id);
      if (!connection || connection.entry.gone) return 0;
      try {
        await connection.entry.device.sendReport(reportId, payload);
        return 1;
      } catch (error) {
        console.debug("korvex: sendReport: " + error);
        return 0;
      }
    },
    // The next queued report: its length once copied to HEAPU8 at out,
    // -1 when none is queued, -2 when the device is gone.
    take(id, out, capacity) {
      const connection = connections.get(id);
      if (!connection) return -2;
      if (connection.queue.length === 0) return connection.entry.gone ? -2 : -1;
      const report = connection.queue.shift();
      const n = Math.min(report.length, capacity);
      HEAPU8.set(report.subarray(0, n), out);
      return n;
    },
    // 1 once a report is queued, 0 after timeoutMs, -2 when the device goes.
    wait(id, timeoutMs) {
      const connection = connections.get(id);
      if (!connection || connection.entry.gone) return Promise.resolve(-2);
      if (connection.queue.length > 0) return Promise.resolve(1);
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          connection.waiter = null;
          resolve(0);
        }, timeoutMs);
        connection.waiter = (result) => {
          clearTimeout(timer);
          resolve(result);
        };
      });
    },
  };
})();

// The Connect button: the browser's chooser, then the core says how it
// went (every text about reaching a controller is the core's). Resolves
// once that has been shown.
Module.korvexConnect = async () => {
  let problem = "";
  try {
    if ((await Module.korvexHid.request()) === 0) problem = "NotFoundError";
  } catch (error) {
    console.debug("korvex: requestDevice: " + error);
    problem = (error && error.name) || "Error";
  }
  Module.korvexTasks.schedule("connect", () =>
    Module.ccall("korvex_connect_result", null, ["string"], [problem], {async: true}));
  return Module.korvexTasks.idle();
};
