/*
 * Returns a string fixed at compile time; changing it needs a rebuild.
 */
#include "platform/installed_location.h"

const char* InstalledBinaryDirectory() {
  return KORVEX_INSTALLED_BINDIR;
}
