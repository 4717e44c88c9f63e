// A umockdev test bed with emulated hidraw controllers behind it: the real
// libudev enumeration, open(2), write(2), poll(2)+read(2) and udev monitor
// run unchanged against it. The test binary must run under
// umockdev-wrapper.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _GSource GSource;

using Report = std::vector<uint8_t>;

// What the emulated device does with one output report.
struct HidrawResponse {
  std::vector<Report> replies;  // input reports, as read(2) hands them out
  uint32_t delayMs = 0;         // the replies become readable this much later
  bool unplug = false;          // the device dies now; see UnplugRequested()
};
using OutputHandler = std::function<HidrawResponse(const uint8_t* report, size_t length)>;

// Where a device is plugged in: the USB device's sysfs name ("1-1.3"),
// and its serial number. Empty fields get names of the device's own.
struct UsbSite {
  std::string port;
  std::string serial;
  // The hidraw number to take, as Linux hands a freed one to the next
  // device; -1: one not used before. Its hid device is named anew either
  // way, as the kernel numbers every hid device it adds.
  int node = -1;
};

class EmulatedHidraw {
 public:
  EmulatedHidraw(UMockdevTestbed* testbed, const std::string& root, int minor, unsigned hidNumber,
                 uint16_t vendor, uint16_t product, OutputHandler handler,
                 const UsbSite& site = {});
  ~EmulatedHidraw();
  EmulatedHidraw(const EmulatedHidraw&) = delete;
  EmulatedHidraw& operator=(const EmulatedHidraw&) = delete;

  const std::string& DevNode() const { return m_devnode; }

  // Makes an input report readable now.
  void QueueInput(Report report);

  // While held, reads that find a report queued wait for the release
  // instead of taking it, so a test can let several readers see the same
  // report as ready before one of them takes it.
  void HoldReads(bool hold);

  // From now on poll(2) reports input although none is queued, as when
  // another reader of the same descriptor keeps taking the reports first.
  void RingWithoutInput();

  // Every output report written, in order, byte for byte.
  std::vector<Report> Writes() const;
  // Opens of the node, ever. umockdev reports them from its own thread,
  // a little after open(2) returned: wait for the count you expect.
  int OpenCount() const;
  bool WaitForOpens(int count, uint32_t timeoutMs) const;
  int IoctlCount() const;

  // Pulls the device out: remove uevents child first, then the sysfs
  // records. Descriptors still open fail from then on like a removed
  // hidraw node's. Idempotent.
  void Unplug();

  // An unplug asked for by the handler kills I/O at once; the uevents
  // follow from a thread of the harness, since umockdev's worker thread
  // (where handlers run) must not wait on itself. True once that is done.
  bool WaitForUnplug(uint32_t timeoutMs);

  // Sends a uevent for the hidraw node alone, e.g. "change".
  void SendUevent(const char* action);

  // Takes the handler off the node. An unplugged device keeps it, failing
  // every call, until its node is given to another device or the test bed
  // goes: umockdev ends a program that uses a descriptor whose handler is
  // gone, where a kernel would fail the call. Idempotent.
  void Detach();

 private:
  static int OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);

  // Both called with m_mutex held.
  void DeliverLocked();
  void UpdateDoorbellLocked();
  bool ReadersAreNonBlocking() const;
  void Enqueue(std::vector<Report> replies);

  UMockdevTestbed* m_testbed;
  UMockdevIoctlBase* m_handler = nullptr;
  std::string m_devnode;
  std::string m_fifo;
  int m_doorbell = -1;
  uint16_t m_vendor;
  uint16_t m_product;
  OutputHandler m_onOutput;
  std::vector<std::string> m_syspaths;  // parent first

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<Report> m_input;
  std::deque<UMockdevIoctlClient*> m_pendingReads;
  std::vector<Report> m_writes;
  std::vector<GSource*> m_timers;
  std::thread m_unplugger;
  bool m_removed = false;  // uevents sent, records gone
  bool m_rung = false;
  bool m_holdReads = false;
  bool m_ringWithoutInput = false;
  bool m_gone = false;
  bool m_unplugged = false;
  bool m_detached = false;
  int m_opens = 0;
  int m_ioctls = 0;
};

class HidrawTestbed {
 public:
  // Create it before any udev monitor and before any thread that uses
  // libudev: both pick up the emulated system only if it already exists.
  HidrawTestbed();
  ~HidrawTestbed();
  HidrawTestbed(const HidrawTestbed&) = delete;
  HidrawTestbed& operator=(const HidrawTestbed&) = delete;

  // Plugs in a device: usb device, interface, hid device, hidraw node, each
  // with its "add" uevent. Without a handler, writes are taken and nothing
  // answers. A site names the place and serial, e.g. to plug a device
  // back where it was after Release.
  EmulatedHidraw& Add(uint16_t vendor, uint16_t product, OutputHandler handler = {},
                      const UsbSite& site = {});
  // Unplugs a device and frees what the test bed holds for it, so that
  // long plug/unplug runs do not pile up descriptors of the bed's own.
  void Release(EmulatedHidraw& device);

 private:
  UMockdevTestbed* m_testbed;
  std::string m_root;
  int m_nextMinor = 0;
  unsigned m_hidDevices = 0;
  std::vector<std::unique_ptr<EmulatedHidraw>> m_devices;
};
