// A HidBackend whose devices live in this process: emulated controllers,
// and foreign devices that enumerate but never answer. Devices can be
// plugged and pulled from any thread while an update runs on another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/hid_backend.h"
#include "sim/emulated_controller.h"

class SimHidBackend : public HidBackend {
 public:
  SimHidBackend();
  ~SimHidBackend() override;
  SimHidBackend(const SimHidBackend&) = delete;
  SimHidBackend& operator=(const SimHidBackend&) = delete;

  // Plugs a controller (an emulated one, or a trace played back) in at path, or at the first free
  // "sim:N" when path is empty, and returns the path. Throws std::invalid_argument when a plugged
  // device already has the path or controller is null.
  std::string Plug(std::shared_ptr<DeviceModel> controller, std::string path = {});
  // A device that enumerates and opens but has nothing behind it: writes
  // are taken, nothing is ever read.
  std::string PlugForeign(uint16_t vendor, uint16_t product, std::string path);
  // Pulls the device out: its open connections fail from now on, even if
  // a device is plugged at the same path later. False when nothing was
  // plugged there.
  bool Unplug(const std::string& path);

  // Opens of path fail with error (HidOpenError::None lifts it).
  void SetOpenRefused(const std::string& path, HidOpenError error);
  void SetRegistrationRefused(bool refused);
  // A change of device nodes that is neither an arrival nor a removal.
  void QueueNodesChanged();

  // Open calls made for path, failed ones included.
  size_t OpenCount(const std::string& path) const;
  // Connections that exist now, on any path.
  size_t OpenConnections() const;
  bool Registered() const;
  // How late readers that waited for a delayed reply woke after it became
  // ready, summed: the emulated latency's timer overshoot, which benchmarks
  // count on the controller's side rather than the host's.
  uint64_t ReplyWakeLatenessUs() const;

  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<HidConnection> Open(const std::string& path, HidAccess access,
                                      HidOpenError* error) override;
  bool RegisterNotification() override;
  void UnregisterNotification() override;
  HostWaitable EventWaitable() const override;
  void DispatchEvents(DeviceEventSink& sink) override;

  struct State;

 private:
  // Connections may outlive the backend; they share this with it.
  std::shared_ptr<State> m_state;
};
