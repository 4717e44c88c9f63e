// A backend that shows one device of another backend and hides the rest,
// for a run that is told which controller to use: discovery, opening and
// everything above see only that path.
#pragma once

#include <memory>
#include <string>

#include "device/hid_backend.h"

class OnlyDeviceBackend : public HidBackend {
 public:
  OnlyDeviceBackend(std::unique_ptr<HidBackend> inner, std::string path);

  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<HidConnection> Open(const std::string& path, HidAccess access,
                                      HidOpenError* error) override;
  bool RegisterNotification() override { return m_inner->RegisterNotification(); }
  void UnregisterNotification() override { m_inner->UnregisterNotification(); }
  HostWaitable EventWaitable() const override { return m_inner->EventWaitable(); }
  // Changes of other devices arrive too; they only make discovery look
  // again, and it finds the chosen one or nothing.
  void DispatchEvents(DeviceEventSink& sink) override { m_inner->DispatchEvents(sink); }

  HidBackend& Inner() { return *m_inner; }

 private:
  std::unique_ptr<HidBackend> m_inner;
  std::string m_path;
};
