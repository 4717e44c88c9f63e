// For the Wine tests: watches device notifications the way the command
// line does (a message-only window registered for HID interfaces) and
// prints each event as it comes, with what discovery finds after it. Ends
// at the first removal that leaves no controller, or after the given
// number of seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "device/hid.h"
#include "device/host_system.h"
#include "platform/front_end_backend.h"

namespace {

class PrintingSink : public DeviceEventSink {
 public:
  explicit PrintingSink(CHid& hid) : m_hid(hid) {}

  void OnDeviceChange(uint32_t eventType, uintptr_t /*eventData*/) override {
    const char* name = eventType == kDeviceArrived        ? "arrival"
                       : eventType == kDeviceRemoved      ? "removal"
                       : eventType == kDeviceNodesChanged ? "nodes-changed"
                                                          : "other";
    const bool found = m_hid.ProbeDevice();
    std::printf("%s controller=%d\n", name, found ? 1 : 0);
    std::fflush(stdout);
    if (eventType == kDeviceRemoved && !found) done = true;
  }

  bool done = false;

 private:
  CHid& m_hid;
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  std::unique_ptr<HidBackend> backend = MakeFrontEndBackend(std::nullopt);
  std::unique_ptr<DeviceEventRoute> route = MakeDeviceEventRoute(*backend);
  CHid hid(*backend);
  PrintingSink sink(hid);
  if (route) route->SetSink(&sink);
  hid.m_hNotifyWnd = &sink;
  const bool found = hid.ProbeDevice();
  std::printf("ready controller=%d registered=%d\n", found ? 1 : 0, hid.m_hDevNotify ? 1 : 0);
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Waiting handles this thread's window messages, and so the events.
  while (!sink.done && std::chrono::steady_clock::now() < end) HostWaitAny(nullptr, 0, 100);
  return sink.done ? 0 : 1;
}
