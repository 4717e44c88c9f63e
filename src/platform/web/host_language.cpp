// The user's language in a page: the one the page chose (app.js sets
// korvexLanguage from ?lang= or navigator.languages), else the browser's
// own (navigator.language, e.g. "zh-CN"), by the core's table of locale
// names.
#include <emscripten.h>

#include <cstdlib>
#include <string>

#include "app/texts.h"
#include "device/host_system.h"

// clang-format off
EM_JS(char*, korvex_browser_language, (), {
  const language = (typeof self !== "undefined" && self.korvexLanguage) ||
                   (typeof navigator !== "undefined" && navigator.language) || "en";
  const size = lengthBytesUTF8(language) + 1;
  const text = _malloc(size);
  stringToUTF8(language, text, size);
  return text;
});
// clang-format on

uint16_t HostUserUiLanguage() {
  char* language = korvex_browser_language();
  const std::string name = language != nullptr ? language : "";
  std::free(language);
  return LanguageIdFromLocale(name);
}
