/*
 * Builds a fake hidraw device inside a umockdev test bed: sysfs records, a FIFO as the device
 * node, and signal handlers that answer ioctl, read and write. An output report reaches OnWrite,
 * which records it, asks the output handler for a response and queues the replies, at once or by
 * timer. DeliverLocked pairs queued reports with waiting reads and updates the FIFO byte that poll
 * sees. Handlers run on umockdev's worker thread while tests call from their own, so queues,
 * counters and flags are shared under m_mutex. Unplugging marks the device gone first and removes
 * its records afterwards.
 */
#include "umockdev_hidraw.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// A vendor-defined device with one 64-byte input and one 64-byte output
// report and no report ids, as the controller describes itself.
constexpr guint8 kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page: vendor defined 0xFF00
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection: application
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size: 8 bits
    0x95, 0x40,        //   report count: 64
    0x09, 0x01,        //   usage 1
    0x81, 0x02,        //   input: data, variable, absolute
    0x95, 0x40,        //   report count: 64
    0x09, 0x01,        //   usage 1
    0x91, 0x02,        //   output: data, variable, absolute
    0xC0,              // end collection
};

// Pads to four lower-case digits, as sysfs writes USB ids: 0x3A gives "003a".
std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(v));
  return text;
}

// Touches only a to f, which is enough for the hex strings passed in. The hid names and HID_ID
// need upper case where the USB attributes need lower.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Adds one device and returns its sysfs path, which the caller passes as parent of the next. Both
// lists alternate name and value. They are taken by value because umockdev wants arrays of mutable
// char pointers, and the strings must outlive the call. An empty parent makes a top-level device.
std::string AddDevice(UMockdevTestbed* testbed, const char* subsystem, const std::string& name,
                      const std::string& parent, std::vector<std::string> attributes,
                      std::vector<std::string> properties) {
  std::vector<char*> attrs;
  for (std::string& a : attributes) attrs.push_back(a.data());
  // umockdev finds the end of each array by this null pointer.
  attrs.push_back(nullptr);
  std::vector<char*> props;
  for (std::string& p : properties) props.push_back(p.data());
  props.push_back(nullptr);
  gchar* path = umockdev_testbed_add_devicev(testbed, subsystem, name.c_str(),
                                             parent.empty() ? nullptr : parent.c_str(),
                                             attrs.data(), props.data());
  if (path == nullptr) throw std::runtime_error("umockdev refused device " + name);
  std::string result = path;
  g_free(path);
  return result;
}

// A delayed reply: handlers share umockdev's one worker thread, so they
// must not sleep; a timer on that thread's context stands in.
struct DelayedReplies {
  // Not owned. It stays valid because the device's destructor destroys its timers before the
  // device goes.
  EmulatedHidraw* device;
  std::vector<Report> replies;
};

}  // namespace

EmulatedHidraw::EmulatedHidraw(UMockdevTestbed* testbed, const std::string& root, int minor,
                               unsigned hidNumber, uint16_t vendor, uint16_t product,
                               OutputHandler handler, const UsbSite& site)
    : m_testbed(testbed), m_vendor(vendor), m_product(product), m_onOutput(std::move(handler)) {
  const std::string n = std::to_string(minor);
  m_devnode = "/dev/hidraw" + n;
  m_fifo = root + m_devnode;

  // poll(2) is not forwarded to the handler and sees this FIFO, so one
  // byte in it stands for "input reports are waiting".
  if (mkfifo(m_fifo.c_str(), 0666) != 0 && errno != EEXIST) {
    throw std::runtime_error("mkfifo " + m_fifo + " failed");
  }
  // Opened for reading and writing, a Linux FIFO does not block in open and keeps a writer for as
  // long as this descriptor lives, so the program's end sees no hang-up. Non-blocking matters
  // because the byte is written and taken back with m_mutex held.
  m_doorbell = open(m_fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (m_doorbell < 0) throw std::runtime_error("cannot open " + m_fifo);

  m_handler = umockdev_ioctl_base_new();
  // Each handler gets this as its data pointer, so the object must stay at one address until the
  // destructor disconnects them. They are connected before the attach below, so that the first
  // client already finds them.
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&EmulatedHidraw::OnIoctl), this);
  g_signal_connect(m_handler, "handle-read", G_CALLBACK(&EmulatedHidraw::OnRead), this);
  g_signal_connect(m_handler, "handle-write", G_CALLBACK(&EmulatedHidraw::OnWrite), this);
  g_signal_connect(m_handler, "client-connected", G_CALLBACK(&EmulatedHidraw::OnConnected), this);
  g_signal_connect(m_handler, "client-vanished", G_CALLBACK(&EmulatedHidraw::OnVanished), this);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed, m_devnode.c_str(), m_handler, &error)) {
    std::string message = error != nullptr ? error->message : "?";
    g_clear_error(&error);
    throw std::runtime_error("attach_ioctl: " + message);
  }

  const std::string vid = Hex4(vendor);
  const std::string pid = Hex4(product);
  // Without a site, minor 2 becomes port "1-3" with serial "KX2", so devices on different nodes
  // get different names.
  const std::string usbName = site.port.empty() ? "1-" + std::to_string(minor + 1) : site.port;
  const std::string serial = site.serial.empty() ? "KX" + n : site.serial;
  char hidName[32];
  // Bus, vendor, product and a running number: ids 1a2b and 3c4d as the first hid device give
  // "0003:1A2B:3C4D.0001".
  std::snprintf(hidName, sizeof hidName, "0003:%s:%s.%04X", Upper(vid).c_str(), Upper(pid).c_str(),
                hidNumber);
  // The four records form a chain from USB device through interface and hid device to the hidraw
  // node. A program that finds the node reaches the ids and the serial by walking up its parents.
  const std::string usb =
      AddDevice(testbed, "usb", usbName, "", {"idVendor", vid, "idProduct", pid, "serial", serial},
                {"DEVTYPE", "usb_device", "ID_VENDOR_ID", vid, "ID_MODEL_ID", pid});
  const std::string intf = AddDevice(testbed, "usb", usbName + ":1.0", usb,
                                     {"bInterfaceClass", "03"}, {"DEVTYPE", "usb_interface"});
  const std::string hid = AddDevice(testbed, "hid", hidName, intf, {},
                                    {"HID_ID", "0003:0000" + Upper(vid) + ":0000" + Upper(pid),
                                     "HID_NAME", "Emulated " + vid + ":" + pid, "HID_UNIQ", serial,
                                     "HID_PHYS", "usb-emulated-" + n + "/input0"});
  // Chromium reads the descriptor from sysfs, not by ioctl, and skips a
  // device without one.
  guint8 descriptor[sizeof kReportDescriptor];  // the call takes no const
  std::memcpy(descriptor, kReportDescriptor, sizeof descriptor);
  umockdev_testbed_set_attribute_binary(testbed, hid.c_str(), "report_descriptor", descriptor,
                                        sizeof descriptor);
  const std::string raw =
      AddDevice(testbed, "hidraw", "hidraw/hidraw" + n, hid, {"dev", "243:" + n},
                {"DEVNAME", m_devnode, "MAJOR", "243", "MINOR", n});
  // The order matters: Unplug walks this list backwards to go child first, and SendUevent takes
  // the last entry as the hidraw node.
  m_syspaths = {usb, intf, hid, raw};
}

EmulatedHidraw::~EmulatedHidraw() {
  // An unplug started by OnWrite still uses this object, and destroying a joinable thread would
  // end the program. The join comes before the lock is taken because Unplug needs the same mutex.
  if (m_unplugger.joinable()) m_unplugger.join();
  {
    std::lock_guard lock(m_mutex);
    // Gives back the reference OnRead took for each waiting read.
    for (UMockdevIoctlClient* client : m_pendingReads) g_object_unref(client);
    m_pendingReads.clear();
  }
  // A reply still on its way must not reach a device that is gone.
  for (GSource* timer : m_timers) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  Detach();
  // Something else may still hold a reference to the handler object, so the unref alone would not
  // ensure that no signal arrives with a dangling this.
  g_signal_handlers_disconnect_by_data(m_handler, this);
  g_object_unref(m_handler);
  if (m_doorbell >= 0) close(m_doorbell);
}

// Makes the FIFO hold one byte or none, whatever the number of queued reports: three reports still
// mean one byte. m_rung changes only when the write or read worked, so a failed attempt is
// repeated at the next update.
void EmulatedHidraw::UpdateDoorbellLocked() {
  const bool ring = m_gone || m_ringWithoutInput || !m_input.empty();
  if (ring == m_rung) return;
  uint8_t byte = 1;
  const ssize_t n = ring ? write(m_doorbell, &byte, 1) : read(m_doorbell, &byte, 1);
  if (n == 1) m_rung = ring;
}

// Pairs the oldest waiting read with the oldest report, one report for each read, until either
// runs out. HoldReads stops this, but a device that is gone overrides the hold, so its waiting
// reads fail instead of hanging.
void EmulatedHidraw::DeliverLocked() {
  while (!m_pendingReads.empty() && (m_gone || (!m_holdReads && !m_input.empty()))) {
    UMockdevIoctlClient* client = m_pendingReads.front();
    m_pendingReads.pop_front();
    if (m_gone) {
      umockdev_ioctl_client_complete(client, -1, EIO);
    } else {
      Report report = std::move(m_input.front());
      m_input.pop_front();
      UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
      // A read smaller than the report gets its beginning and the rest is dropped, since the
      // report has already left the queue: a 32-byte read of a 64-byte report returns 32.
      const size_t n = report.size() < static_cast<size_t>(arg->data_len)
                           ? report.size()
                           : static_cast<size_t>(arg->data_len);
      umockdev_ioctl_data_update(arg, 0, report.data(), static_cast<int>(n));
      umockdev_ioctl_client_complete(client, static_cast<long>(n), 0);
    }
    // Balances the reference taken in OnRead, once the client has been completed.
    g_object_unref(client);
  }
  UpdateDoorbellLocked();
}

void EmulatedHidraw::Enqueue(std::vector<Report> replies) {
  std::lock_guard lock(m_mutex);
  // Delayed replies can come due after an unplug. They are dropped here.
  if (m_gone) return;
  for (Report& r : replies) m_input.push_back(std::move(r));
  DeliverLocked();
}

void EmulatedHidraw::QueueInput(Report report) {
  std::vector<Report> one;
  one.push_back(std::move(report));
  Enqueue(std::move(one));
}

void EmulatedHidraw::HoldReads(bool hold) {
  std::lock_guard lock(m_mutex);
  m_holdReads = hold;
  // On release, this hands the queued reports to the reads that piled up meanwhile.
  DeliverLocked();
}

void EmulatedHidraw::RingWithoutInput() {
  std::lock_guard lock(m_mutex);
  // Nothing clears this flag, so poll keeps reporting input for the rest of the device's life.
  m_ringWithoutInput = true;
  UpdateDoorbellLocked();
}

bool EmulatedHidraw::ReadersAreNonBlocking() const {
  // umockdev does not say which descriptor a read came from, so every
  // descriptor of this process that reads the node stands in for it:
  // only when all are non-blocking does an empty queue mean EAGAIN.
  struct stat fifo {};
  // Device and inode number identify the FIFO among the open descriptors, whatever path each was
  // opened by.
  if (fstat(m_doorbell, &fifo) != 0) return false;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool anyReader = false;
  bool allNonBlocking = true;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    struct stat st {};
    // The doorbell is itself a non-blocking reader of the FIFO and would distort the answer. The
    // folder's own descriptor and any closed since the listing are skipped too.
    if (fd == m_doorbell || fd == dirfd(dir) || fstat(fd, &st) != 0) continue;
    if (st.st_dev != fifo.st_dev || st.st_ino != fifo.st_ino) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) continue;
    anyReader = true;
    if ((flags & O_NONBLOCK) == 0) allNonBlocking = false;
  }
  closedir(dir);
  // With no reader found the answer is false, so OnRead lets the read wait rather than fail it
  // with EAGAIN.
  return anyReader && allNonBlocking;
}

std::vector<Report> EmulatedHidraw::Writes() const {
  std::lock_guard lock(m_mutex);
  return m_writes;
}

int EmulatedHidraw::OpenCount() const {
  std::lock_guard lock(m_mutex);
  return m_opens;
}

// Counts opens since the device was added, not those still open. Returns at once if the count is
// already reached, and false when the time runs out first.
bool EmulatedHidraw::WaitForOpens(int count, uint32_t timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_opens >= count; });
}

int EmulatedHidraw::IoctlCount() const {
  std::lock_guard lock(m_mutex);
  return m_ioctls;
}

bool EmulatedHidraw::WaitForUnplug(uint32_t timeoutMs) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return m_removed; });
}

void EmulatedHidraw::Detach() {
  {
    std::lock_guard lock(m_mutex);
    if (m_detached) return;
    m_detached = true;
  }
  // Called after the lock is released, because the handlers on umockdev's worker thread take the
  // same mutex.
  umockdev_testbed_detach_ioctl(m_testbed, m_devnode.c_str(), nullptr);
}

void EmulatedHidraw::SendUevent(const char* action) {
  umockdev_testbed_uevent(m_testbed, m_syspaths.back().c_str(), action);
}

void EmulatedHidraw::Unplug() {
  {
    std::lock_guard lock(m_mutex);
    // Tests m_unplugged and not m_gone: OnWrite sets m_gone before its thread gets here, and that
    // call must still remove the node and the records. A second caller returns at once, perhaps
    // before the first has finished, so use WaitForUnplug to know that it is done.
    if (m_unplugged) return;
    m_unplugged = true;
    m_gone = true;
    // Fails the waiting reads and rings the doorbell, so a program blocked in read or poll wakes
    // up and notices.
    DeliverLocked();
  }
  // The node goes before anything else: without it, an open fails as for
  // a device pulled out. The handler stays (see Detach): a descriptor
  // still open gets ENODEV from it, as from a removed hidraw node, however
  // late the program comes to use it.
  unlink(m_fifo.c_str());
  // Child first: the other way round leaves the node openable.
  for (auto it = m_syspaths.rbegin(); it != m_syspaths.rend(); ++it) {
    umockdev_testbed_uevent(m_testbed, it->c_str(), "remove");
  }
  // A second pass, so that each record still exists while the remove events go out.
  for (auto it = m_syspaths.rbegin(); it != m_syspaths.rend(); ++it) {
    umockdev_testbed_remove_device(m_testbed, it->c_str());
  }
  std::lock_guard lock(m_mutex);
  // Set last, so that WaitForUnplug returns true only once the events are sent and the records are
  // gone.
  m_removed = true;
  m_changed.notify_all();
}

int EmulatedHidraw::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* dev = static_cast<EmulatedHidraw*>(self);
  {
    std::lock_guard lock(dev->m_mutex);
    // Counted before any check, so calls that fail are included.
    ++dev->m_ioctls;
    if (dev->m_gone) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
  }
  const gulong request = umockdev_ioctl_client_get_request(client);
  if (request == HIDIOCGRDESCSIZE || request == HIDIOCGRDESC) {
    // Asked by Wine's HID bus, which builds the Windows device from it.
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (request == HIDIOCGRDESCSIZE) {
      // The ioctl's argument is a pointer into the calling program. Resolving it gives a buffer
      // for what it points at, and the update below writes the answer there.
      UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
      int size = sizeof kReportDescriptor;
      if (data != nullptr) {
        umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&size), sizeof size);
      }
    } else {
      UMockdevIoctlData* data =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), nullptr);
      guint8 descriptor[sizeof kReportDescriptor];  // the call takes no const
      std::memcpy(descriptor, kReportDescriptor, sizeof descriptor);
      if (data != nullptr) {
        // Starts at value, past the size field, which hidraw has the caller fill in.
        umockdev_ioctl_data_update(data, offsetof(hidraw_report_descriptor, value), descriptor,
                                   sizeof descriptor);
      }
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
  if (request == HIDIOCGRAWINFO) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_devinfo), nullptr);
    if (data != nullptr) {
      hidraw_devinfo info{};
      info.bustype = 3;
      // The kernel's struct holds signed 16-bit ids, so 0x8001 is stored as -32767 and the reader
      // has to cast it back to unsigned.
      info.vendor = static_cast<int16_t>(dev->m_vendor);
      info.product = static_cast<int16_t>(dev->m_product);
      umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&info), sizeof info);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
  }
  // Any other request ends here with the error for an ioctl the device does not know.
  umockdev_ioctl_client_complete(client, -1, ENOTTY);
  return TRUE;
}

int EmulatedHidraw::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* dev = static_cast<EmulatedHidraw*>(self);
  std::lock_guard lock(dev->m_mutex);
  // With nothing queued a non-blocking read fails with EAGAIN, and a
  // blocking one waits until a report comes, as hidraw's do.
  if (!dev->m_gone && dev->m_input.empty() && dev->ReadersAreNonBlocking()) {
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
    return TRUE;
  }
  // The client may be completed long after this handler returns, so it needs a reference of its
  // own. A read on a device that is gone also passes through the queue, and DeliverLocked fails it
  // at once with EIO.
  dev->m_pendingReads.push_back(G_TYPE_CHECK_INSTANCE_CAST(
      g_object_ref(client), umockdev_ioctl_client_get_type(), UMockdevIoctlClient));
  dev->DeliverLocked();
  return TRUE;
}

int EmulatedHidraw::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* dev = static_cast<EmulatedHidraw*>(self);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // Copied because the report is still needed after the client is completed below.
  Report report(arg->data, arg->data + arg->data_len);
  {
    std::lock_guard lock(dev->m_mutex);
    if (dev->m_gone) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    // Recorded before the write is completed, so a test finds the report in Writes() as soon as
    // its write has returned.
    dev->m_writes.push_back(report);
  }
  umockdev_ioctl_client_complete(client, static_cast<long>(report.size()), 0);
  if (!dev->m_onOutput) return TRUE;

  // Runs without m_mutex, so the handler may call back into this device, for example QueueInput.
  // The write has already been completed, so the program may be polling before any reply is
  // queued.
  HidrawResponse response = dev->m_onOutput(report.data(), report.size());
  if (response.unplug) {
    std::lock_guard lock(dev->m_mutex);
    // Someone else has unplugged the device in the meantime. Starting a thread here as well could
    // overwrite one that is still joinable, which ends the program. Replies that come with an
    // unplug are not delivered.
    if (dev->m_gone) return TRUE;
    dev->m_gone = true;
    dev->DeliverLocked();
    dev->m_unplugger = std::thread([dev] { dev->Unplug(); });
    return TRUE;
  }
  if (response.replies.empty()) return TRUE;
  if (response.delayMs == 0) {
    dev->Enqueue(std::move(response.replies));
    return TRUE;
  }
  auto* later = new DelayedReplies{dev, std::move(response.replies)};
  GSource* timer = g_timeout_source_new(response.delayMs);
  // The timer owns the replies: the last argument deletes them when the source goes, whether it
  // fired or the destructor destroyed it first.
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<DelayedReplies*>(data);
        d->device->Enqueue(std::move(d->replies));
        return G_SOURCE_REMOVE;
      },
      later, [](gpointer data) { delete static_cast<DelayedReplies*>(data); });
  g_source_attach(timer, g_main_context_get_thread_default());
  std::lock_guard lock(dev->m_mutex);
  dev->m_timers.push_back(timer);  // keeps the reference; see the destructor
  return TRUE;
}

void EmulatedHidraw::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, void* self) {
  auto* dev = static_cast<EmulatedHidraw*>(self);
  std::lock_guard lock(dev->m_mutex);
  ++dev->m_opens;
  dev->m_changed.notify_all();
}

// Without this, DeliverLocked would hand the next report to a reader that is gone, and the report
// would be lost to the live one.
void EmulatedHidraw::OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* dev = static_cast<EmulatedHidraw*>(self);
  std::lock_guard lock(dev->m_mutex);
  // A read still waiting belongs to a descriptor that no longer exists.
  for (auto it = dev->m_pendingReads.begin(); it != dev->m_pendingReads.end();) {
    if (*it == client) {
      g_object_unref(*it);
      it = dev->m_pendingReads.erase(it);
    } else {
      ++it;
    }
  }
}

HidrawTestbed::HidrawTestbed() : m_testbed(umockdev_testbed_new()) {
  gchar* root = umockdev_testbed_get_root_dir(m_testbed);
  m_root = root;
  g_free(root);
  // umockdev makes no /dev folder until a device needs one; the FIFOs come
  // before their devices.
  mkdir((m_root + "/dev").c_str(), 0755);
}

HidrawTestbed::~HidrawTestbed() {
  // The devices go first, because their destructors still detach from the test bed.
  m_devices.clear();
  g_object_unref(m_testbed);
}

// The reference is invalid afterwards. If an unplug asked for by the handler is still running,
// Unplug returns early and the device's destructor waits for that thread.
void HidrawTestbed::Release(EmulatedHidraw& device) {
  device.Unplug();
  std::erase_if(m_devices, [&](const auto& held) { return held.get() == &device; });
}

EmulatedHidraw& HidrawTestbed::Add(uint16_t vendor, uint16_t product, OutputHandler handler,
                                   const UsbSite& site) {
  const int minor = site.node >= 0 ? site.node : m_nextMinor++;
  // A device unplugged from this node keeps its handler until now.
  const std::string devnode = "/dev/hidraw" + std::to_string(minor);
  // Devices that were unplugged but not released stay in the list. Their handler has to leave the
  // node before the constructor below attaches a new one to it.
  for (const auto& held : m_devices) {
    if (held->DevNode() == devnode) held->Detach();
  }
  m_devices.push_back(std::make_unique<EmulatedHidraw>(m_testbed, m_root, minor, ++m_hidDevices,
                                                       vendor, product, std::move(handler), site));
  // The list holds pointers, so this reference stays valid when later devices make the vector
  // grow. It ends with Release or the test bed.
  return *m_devices.back();
}
