/*
 * Hands out the key folder that the build's KORVEX_INSTALLED_KEYDIR macro fixes.
 */
#include "platform/installed_location.h"

const char* InstalledKeyDirectory() {
  return KORVEX_INSTALLED_KEYDIR;
}
