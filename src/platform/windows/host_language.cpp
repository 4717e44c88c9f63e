// The user's language on Windows: the system's own setting. (texts.h has
// a function of the same name as the Win32 call; it is not included here.)
#include <windows.h>

#include "device/host_system.h"

uint16_t HostUserUiLanguage() {
  return GetUserDefaultUILanguage();
}
