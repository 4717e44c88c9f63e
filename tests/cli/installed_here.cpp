// Links in place of the library's answer, for a CLI that counts as
// installed where the build puts it.
#include "platform/installed_location.h"

const char* InstalledBinaryDirectory() {
  return KORVEX_TEST_INSTALLED_BINDIR;
}
