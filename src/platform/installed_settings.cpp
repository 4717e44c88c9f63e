/*
 * Hands out the settings folder that the build's KORVEX_INSTALLED_SETTINGSDIR macro fixes.
 */
#include "platform/installed_location.h"

const char* InstalledSettingsDirectory() {
  return KORVEX_INSTALLED_SETTINGSDIR;
}
