/*
 * Narrows another backend to one path by exact string comparison, both in the list it returns and
 * again in Open, so a path outside that list is refused too.
 */
#include "device/only_device_backend.h"

OnlyDeviceBackend::OnlyDeviceBackend(std::unique_ptr<HidBackend> inner, std::string path)
    : m_inner(std::move(inner)), m_path(std::move(path)) {}

std::vector<HidDeviceInfo> OnlyDeviceBackend::Enumerate() {
  std::vector<HidDeviceInfo> shown;
  for (HidDeviceInfo& info : m_inner->Enumerate()) {
    if (info.path == m_path) shown.push_back(std::move(info));
  }
  return shown;
}

std::unique_ptr<HidConnection> OnlyDeviceBackend::Open(const std::string& path, HidAccess access,
                                                       HidOpenError* error) {
  if (path != m_path) {
    // The inner backend is not asked here, so the reason must be filled in on this side.
    if (error != nullptr) *error = HidOpenError::NotFound;
    return nullptr;
  }
  return m_inner->Open(path, access, error);
}
