// Links in place of the library's answer, for a CLI whose system keys
// folder a test chooses (KORVEX_TEST_SYSTEM_KEYS); the product has no such
// variable.
#include <cstdlib>

#include "platform/installed_location.h"

const char* InstalledKeyDirectory() {
  const char* folder = std::getenv("KORVEX_TEST_SYSTEM_KEYS");
  return folder != nullptr ? folder : "/nonexistent";
}
