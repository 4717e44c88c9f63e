#include "device/system_name.h"

#include <emscripten.h>

#include <cstdlib>

// clang-format off
EM_JS(char*, korvex_user_agent, (), {
  const agent = (typeof navigator !== "undefined" && navigator.userAgent) || "";
  const size = lengthBytesUTF8(agent) + 1;
  const text = _malloc(size);
  stringToUTF8(agent, text, size);
  return text;
});
// clang-format on

std::string HostSystemName() {
  char* agent = korvex_user_agent();
  std::string name = std::string("browser: ") + (agent != nullptr ? agent : "");
  std::free(agent);
  return name;
}

// A page has no name on the network of its own.
std::string HostMachineName() {
  return "browser";
}
