#include "platform/user_locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>

#include "app/texts.h"

std::string AdoptUserLocale() {
  if (std::setlocale(LC_ALL, "") != nullptr) return nl_langinfo(CODESET);
  // Debian installs no locale but C.UTF-8 unless asked; a terminal set up
  // for a locale that is missing still shows that locale's codeset.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return std::string(CodesetOfLocaleName(value));
  }
  return {};
}
