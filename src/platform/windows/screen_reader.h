// What a screen reader needs of our Win32 windows beyond the controls' own
// texts: a live region that says texts once without moving the focus.
// Any of our windows may use it: give it a static control that no one
// sees (zero size) and pass that control's window. HWNDs as void*, as
// elsewhere where the core's headers are near.
#pragma once

#include <string>

// Marks control as a polite live region (UI Automation's LiveSetting, set
// through MSAA's annotation service). False where the system cannot
// (before Windows 8, or Wine); announcements still raise their events.
bool MakeLiveRegion(void* control);

// Says text once: control's text becomes text (its name changes) and the
// live region tells that it changed. On the control's thread.
void AnnounceToScreenReader(void* control, const std::wstring& text);
