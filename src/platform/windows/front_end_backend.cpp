/*
 * Builds the simulated backend when one is asked for and the Win32 one otherwise; for a Win32
 * backend it also makes the route that brings device events to a sink.
 */
#include "platform/front_end_backend.h"

#include "platform/windows/device_event_window.h"
#include "platform/windows/win32_hid_backend.h"
#include "sim/sim_presets.h"

std::unique_ptr<HidBackend> MakeFrontEndBackend(
    const std::optional<SimulatedControllers>& simulated, std::vector<std::string>* notices) {
  if (simulated) return MakeSimulatedBackend(*simulated, notices);
  return std::make_unique<Win32HidBackend>();
}

namespace {

class WindowRoute : public DeviceEventRoute {
 public:
  // m_window is constructed before this body runs, so its handle can be passed on here.
  explicit WindowRoute(Win32HidBackend& backend) { backend.SetNotifyWindow(m_window.Handle()); }
  void SetSink(DeviceEventSink* sink) override { m_window.SetSink(sink); }

 private:
  DeviceEventWindow m_window;
};

}  // namespace

std::unique_ptr<DeviceEventRoute> MakeDeviceEventRoute(HidBackend& backend) {
  auto* win32 = dynamic_cast<Win32HidBackend*>(&backend);
  if (win32 == nullptr) return nullptr;  // the emulated controller signals its own
  return std::make_unique<WindowRoute>(*win32);
}
