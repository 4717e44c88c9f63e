// HidBackend over the browser's WebHID: the controllers this page may use
// (granted earlier, by the chooser, or by policy), opened and driven
// through korvexHid in the page's runtime.
#pragma once

#include "device/hid_backend.h"

class WebHidBackend : public HidBackend {
 public:
  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<HidConnection> Open(const std::string& path, HidAccess access,
                                      HidOpenError* error) override;
  bool RegisterNotification() override;
  void UnregisterNotification() override;
  HostWaitable EventWaitable() const override { return kNoWaitable; }
  void DispatchEvents(DeviceEventSink& sink) override;

 private:
  bool m_registered = false;
};
