/*
 * Turns what the page's korvexHid object reports into the core's device list, connections and
 * change events. Enumerate parses a text list into device records. Open trades a path for a
 * numeric id, and the connection built on that id sends and takes reports until its destructor
 * closes it. Opening, sending and waiting suspend the caller until the page answers, while
 * listing, taking and closing return at once. Failed opens also update a set of paths held by
 * another tab, which HeldByAnotherTab reads.
 */
#include "platform/web/webhid_backend.h"

#include <emscripten.h>

#include <cstdlib>
#include <cstring>

// clang-format off
EM_JS(char*, korvex_hid_list, (), {
  // One line per device: path, vendor and product in hex, tab-separated.
  const text = Module.korvexHid.devices()
      .map((d) => d.path + "\t" + d.vendorId.toString(16) + "\t" + d.productId.toString(16))
      .join("\n");
  const size = lengthBytesUTF8(text) + 1;
  const out = _malloc(size);
  stringToUTF8(text, out, size);
  return out;
});
EM_ASYNC_JS(int, korvex_hid_open, (const char* path, int reads), {
  return await Module.korvexHid.open(UTF8ToString(path), reads !== 0);
});
EM_JS(void, korvex_hid_close, (int id), {
  Module.korvexHid.close(id);
});
// slice copies the report out of the program's memory before the wait, so the page's bytes stay
// valid while the caller is suspended. The first byte is handed over apart from the rest because
// WebHID takes the report ID as its own argument.
EM_ASYNC_JS(int, korvex_hid_send, (int id, const uint8_t* report, int length), {
  const bytes = HEAPU8.slice(report, report + length);
  return await Module.korvexHid.send(id, bytes[0], bytes.subarray(1));
});
EM_JS(int, korvex_hid_take, (int id, uint8_t* out, int capacity), {
  return Module.korvexHid.take(id, out, capacity);
});
EM_ASYNC_JS(int, korvex_hid_wait, (int id, int timeoutMs), {
  return await Module.korvexHid.wait(id, timeoutMs);
});
EM_JS(int, korvex_hid_take_event, (), {
  return Module.korvexHid.takeEvent();
});
// clang-format on

namespace {

constexpr int kGone = -2;
constexpr int kHeldByAnotherTab = -5;
constexpr int kEventArrival = 1;

class WebHidConnection : public HidConnection {
 public:
  explicit WebHidConnection(int id) : m_id(id) {}
  ~WebHidConnection() override { korvex_hid_close(m_id); }
  // Each connection owns its id; a copy would close the same id a second time.
  WebHidConnection(const WebHidConnection&) = delete;
  WebHidConnection& operator=(const WebHidConnection&) = delete;

  bool Write(const uint8_t* report, size_t length) override {
    if (length == 0) return false;
    return korvex_hid_send(m_id, report, static_cast<int>(length)) == 1;
  }

  HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received,
                     uint32_t timeoutMs) override {
    // At most one wait: take, wait, take again. With a timeout of 100 and nothing queued, the
    // first round waits up to 100 ms and the second only looks, then gives Timeout. A timeout of 0
    // just polls. A taken length of 0 still counts as a report.
    for (int round = 0; round < 2; ++round) {
      const int taken = korvex_hid_take(m_id, payload, static_cast<int>(capacity));
      if (taken >= 0) {
        *received = static_cast<size_t>(taken);
        return HidReadStatus::Report;
      }
      if (taken == kGone) return HidReadStatus::Failed;
      if (round == 1 || timeoutMs == 0) break;
      const int waited = korvex_hid_wait(m_id, static_cast<int>(timeoutMs));
      if (waited == kGone) return HidReadStatus::Failed;
      if (waited == 0) break;
    }
    return HidReadStatus::Timeout;
  }

 private:
  int m_id;
};

}  // namespace

std::vector<HidDeviceInfo> WebHidBackend::Enumerate() {
  char* list = korvex_hid_list();
  std::string text = list != nullptr ? list : "";
  std::free(list);
  std::vector<HidDeviceInfo> devices;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t tab1 = line.find('\t');
    // Without a first tab, npos + 1 wraps to 0 and this searches from the line's start; the test
    // below drops such a line anyway.
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    HidDeviceInfo info;
    info.path = line.substr(0, tab1);
    // strtoul stops at the tab, so the field needs no cutting: "p1\t10\tff" gives path p1, vendor
    // 16 and product 255.
    info.vendorId = static_cast<uint16_t>(std::strtoul(line.c_str() + tab1 + 1, nullptr, 16));
    info.productId = static_cast<uint16_t>(std::strtoul(line.c_str() + tab2 + 1, nullptr, 16));
    devices.push_back(info);
  }
  return devices;
}

std::unique_ptr<HidConnection> WebHidBackend::Open(const std::string& path, HidAccess access,
                                                   HidOpenError* error) {
  const int id = korvex_hid_open(path.c_str(), access == HidAccess::Write ? 0 : 1);
  // Every outcome updates the set, so a later open that succeeds or fails otherwise clears the
  // mark.
  if (id == kHeldByAnotherTab) {
    m_heldByAnotherTab.insert(path);
  } else {
    m_heldByAnotherTab.erase(path);
  }
  if (id > 0) {
    if (error != nullptr) *error = HidOpenError::None;
    return std::make_unique<WebHidConnection>(id);
  }
  if (error != nullptr) {
    // The browser gives every failed open the same name, so the cause
    // (held elsewhere, no rights to the node) stays unknown here; only an
    // open or close under way on the page, and another tab's lock, tell
    // themselves (busy).
    *error = id == -1                              ? HidOpenError::NotFound
             : id == -4 || id == kHeldByAnotherTab ? HidOpenError::Busy
                                                   : HidOpenError::Other;
  }
  return nullptr;
}

bool WebHidBackend::HeldByAnotherTab(const std::string& path) const {
  return m_heldByAnotherTab.count(path) != 0;
}

bool WebHidBackend::RegisterNotification() {
  m_registered = true;
  return true;
}

void WebHidBackend::UnregisterNotification() {
  m_registered = false;
}

void WebHidBackend::DispatchEvents(DeviceEventSink& sink) {
  // Drains the queue until 0. An arrival gives kDeviceArrived and then kDeviceNodesChanged when
  // registered, but only the latter when not; any other nonzero event counts as a removal.
  for (int event = korvex_hid_take_event(); event != 0; event = korvex_hid_take_event()) {
    if (m_registered) {
      sink.OnDeviceChange(event == kEventArrival ? kDeviceArrived : kDeviceRemoved, 0);
    }
    sink.OnDeviceChange(kDeviceNodesChanged, 0);
  }
}
