// HidBackend over the browser's WebHID: the controllers this page may use
// (granted earlier, by the chooser, or by policy), opened and driven
// through korvexHid in the page's runtime.
#pragma once

#include <set>
#include <string>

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

  // Whether the last open of path found the controller held by another tab
  // of this page (Busy); this tab then waits for it, and an arrival comes
  // once it may use the controller.
  bool HeldByAnotherTab(const std::string& path) const;

 private:
  bool m_registered = false;
  std::set<std::string> m_heldByAnotherTab;
};
