#include "platform/windows/screen_reader.h"

#include <windows.h>

#include <oleacc.h>

namespace {

// Not in every SDK's headers; the values are the system's.
constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr GUID kAccPropServicesClass = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID kAccPropServicesInterface = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr LONG kPolite = 1;
constexpr DWORD kLiveRegionChanged = 0x8019;  // EVENT_OBJECT_LIVEREGIONCHANGED

}  // namespace

bool MakeLiveRegion(void* control) {
  // The dialog's thread may not have COM yet; a second call only counts.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) return false;
  IAccPropServices* services = nullptr;
  if (FAILED(CoCreateInstance(kAccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER,
                              kAccPropServicesInterface, reinterpret_cast<void**>(&services)))) {
    return false;
  }
  VARIANT polite;
  VariantInit(&polite);
  polite.vt = VT_I4;
  polite.lVal = kPolite;
  const HRESULT set = services->SetHwndProp(static_cast<HWND>(control), OBJID_CLIENT, CHILDID_SELF,
                                            kLiveSettingProperty, polite);
  services->Release();
  return SUCCEEDED(set);
}

void AnnounceToScreenReader(void* control, const std::wstring& text) {
  HWND window = static_cast<HWND>(control);
  SetWindowTextW(window, text.c_str());  // the system raises the name change
  NotifyWinEvent(kLiveRegionChanged, window, OBJID_CLIENT, CHILDID_SELF);
}
