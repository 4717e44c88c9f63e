#include "platform/linux/hidraw_backend.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The largest report hidraw hands out; reading less would drop the tail of
// a longer report without telling us.
constexpr size_t kMaxReportSize = 4096;

class HidrawConnection : public HidConnection {
 public:
  explicit HidrawConnection(int fd) : m_fd(fd) {}
  ~HidrawConnection() override { close(m_fd); }
  HidrawConnection(const HidrawConnection&) = delete;
  HidrawConnection& operator=(const HidrawConnection&) = delete;

  bool Write(const uint8_t* report, size_t length) override {
    for (;;) {
      const ssize_t n = write(m_fd, report, length);
      if (n < 0 && errno == EINTR) continue;
      // hidraw takes a report whole or not at all; a short count is a
      // failure, not something to continue.
      return n >= 0 && static_cast<size_t>(n) == length;
    }
  }

  HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received,
                     uint32_t timeoutMs) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int wait = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
      pollfd pfd{m_fd, POLLIN, 0};
      const int ready = poll(&pfd, 1, wait);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return HidReadStatus::Failed;
      }
      if (ready == 0) {
        if (Clock::now() < deadline) continue;
        return HidReadStatus::Timeout;
      }
      // A removed device shows POLLERR|POLLHUP, possibly beside reports it
      // queued before it went: those are of no use to anyone now.
      if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return HidReadStatus::Failed;
      }
      uint8_t report[kMaxReportSize];
      const ssize_t n = read(m_fd, report, sizeof report);
      if (n < 0) {
        // EAGAIN: another thread reading this descriptor took the report
        // that woke us. Wait on for what is left of the time-out, and no
        // longer, however often that happens.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
          if (Clock::now() >= deadline) return HidReadStatus::Timeout;
          continue;
        }
        return HidReadStatus::Failed;  // EIO, ENODEV: the device is gone
      }
      if (n == 0) return HidReadStatus::Failed;
      // No report-id byte to strip: hidraw gives the payload alone for
      // devices without numbered reports.
      const size_t count = static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity;
      if (count > 0) std::memcpy(payload, report, count);
      *received = count;
      return HidReadStatus::Report;
    }
  }

 private:
  int m_fd;
};

bool ParseHexField(const char* begin, const char* end, unsigned long max, unsigned long* value) {
  if (begin == end || end - begin > 8) return false;
  unsigned long v = 0;
  for (const char* p = begin; p != end; ++p) {
    const char c = *p;
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * 16 + static_cast<unsigned long>(digit);
  }
  if (v > max) return false;
  *value = v;
  return true;
}

}  // namespace

std::optional<HidIdentity> ParseHidId(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* first = std::strchr(text, ':');
  if (first == nullptr) return std::nullopt;
  const char* second = std::strchr(first + 1, ':');
  if (second == nullptr) return std::nullopt;
  const char* end = second + 1 + std::strlen(second + 1);
  unsigned long bus = 0, vendor = 0, product = 0;
  if (!ParseHexField(text, first, 0xFFFF, &bus) ||
      !ParseHexField(first + 1, second, 0xFFFF, &vendor) ||
      !ParseHexField(second + 1, end, 0xFFFF, &product)) {
    return std::nullopt;
  }
  return HidIdentity{static_cast<uint16_t>(bus), static_cast<uint16_t>(vendor),
                     static_cast<uint16_t>(product)};
}

HidOpenError OpenErrorFromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return HidOpenError::AccessDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return HidOpenError::NotFound;
    case EBUSY:
      return HidOpenError::Busy;
    default:
      return HidOpenError::Other;
  }
}

LinuxHidBackend::LinuxHidBackend() {
  m_udev = udev_new();
  if (m_udev == nullptr) return;
  m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  if (m_monitor == nullptr) return;
  // "udev", not "kernel": by the time udevd passes an event on, its rules
  // (the uaccess tag among them) have been applied to the node.
  if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0) {
    udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
  }
}

LinuxHidBackend::~LinuxHidBackend() {
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  if (m_udev != nullptr) udev_unref(m_udev);
}

std::vector<HidDeviceInfo> LinuxHidBackend::Enumerate() {
  std::vector<HidDeviceInfo> found;
  if (m_udev == nullptr) return found;
  udev_enumerate* enumerate = udev_enumerate_new(m_udev);
  if (enumerate == nullptr) return found;
  if (udev_enumerate_add_match_subsystem(enumerate, "hidraw") < 0 ||
      udev_enumerate_scan_devices(enumerate) < 0) {
    udev_enumerate_unref(enumerate);
    return found;
  }
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
    udev_device* dev = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
    if (dev == nullptr) continue;
    const char* node = udev_device_get_devnode(dev);
    // The parent belongs to dev; it is not unreferenced separately.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
    const std::optional<HidIdentity> id =
        hid != nullptr ? ParseHidId(udev_device_get_property_value(hid, "HID_ID")) : std::nullopt;
    if (node != nullptr && id) {
      HidDeviceInfo info(node, id->vendorId, id->productId);
      // The kernel numbers every hid device it adds ("0003:2DC8:3025.0007"),
      // while the hidraw node's name is reused by the next controller.
      if (const char* added = udev_device_get_sysname(hid)) info.instance = added;
      // The USB device's own name is its place on the bus ("1-1.3").
      if (udev_device* usb =
              udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
        if (const char* place = udev_device_get_sysname(usb)) info.port = place;
        if (const char* serial = udev_device_get_sysattr_value(usb, "serial")) info.serial = serial;
      }
      found.push_back(std::move(info));
    }
    udev_device_unref(dev);
  }
  udev_enumerate_unref(enumerate);
  return found;
}

std::unique_ptr<HidConnection> LinuxHidBackend::Open(const std::string& path, HidAccess access,
                                                     HidOpenError* error) {
  // Handles that read are non-blocking: the window's thread and the update
  // worker may both poll one handle and both be woken by one report, and
  // a blocking read of the one who comes second would wait for ever.
  int flags = O_CLOEXEC;
  switch (access) {
    case HidAccess::Read:
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case HidAccess::Write:
      flags |= O_WRONLY;
      break;
    case HidAccess::ReadWrite:
      flags |= O_RDWR | O_NONBLOCK;
      break;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error != nullptr) *error = OpenErrorFromErrno(errno);
    return nullptr;
  }
  if (error != nullptr) *error = HidOpenError::None;
  return std::make_unique<HidrawConnection>(fd);
}

bool LinuxHidBackend::RegisterNotification() {
  m_registered = m_monitor != nullptr;
  return m_registered;
}

void LinuxHidBackend::UnregisterNotification() {
  m_registered = false;
}

HostWaitable LinuxHidBackend::EventWaitable() const {
  return m_monitor != nullptr ? udev_monitor_get_fd(m_monitor) : kNoWaitable;
}

void LinuxHidBackend::DispatchEvents(DeviceEventSink& sink) {
  if (m_monitor == nullptr) return;
  // The socket is non-blocking, so this ends when the queue is empty.
  while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
    const char* action = udev_device_get_action(dev);
    uint32_t kind = 0;
    if (action != nullptr && std::strcmp(action, "add") == 0) kind = kDeviceArrived;
    if (action != nullptr && std::strcmp(action, "remove") == 0) kind = kDeviceRemoved;
    udev_device_unref(dev);
    // The sink rescans at once; the device record is not needed for that.
    if (m_registered && kind != 0) sink.OnDeviceChange(kind, 0);
    sink.OnDeviceChange(kDeviceNodesChanged, 0);
  }
}
