// The user's language on Linux, as gettext finds it: the locale is the
// first of LC_ALL, LC_MESSAGES, LANG that is set and not empty (none: "C").
// Unless that locale is C or POSIX, LANGUAGE, when set, wins: the first
// entry of its list that the catalogue has texts for (or English: en, C)
// decides, and none of them means English.
#include <cstdlib>
#include <string_view>

#include "app/catalogue.h"
#include "app/texts.h"
#include "device/host_system.h"

namespace {

const char* SetAndNotEmpty(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool IsCLocale(std::string_view locale) {
  return locale == "C" || locale == "POSIX";
}

// The language of the first entry of a LANGUAGE list that we have texts
// for; English when none has.
uint16_t LanguageFromList(std::string_view list) {
  while (!list.empty()) {
    const size_t colon = list.find(':');
    const std::string_view entry = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    if (entry.empty()) continue;
    // C asks for the untranslated texts, and English is ours.
    if (IsCLocale(entry) || entry.substr(0, entry.find_first_of("_.@")) == "en") {
      return kLangEnglishUs;
    }
    const uint16_t language = LanguageIdFromLocale(entry);
    if (UiLanguageOfId(language) != UiLanguage::En) return language;
  }
  return kLangEnglishUs;
}

uint16_t LanguageFromEnvironment() {
  const char* locale = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = SetAndNotEmpty(variable);
    if (locale != nullptr) break;
  }
  // The C locale's texts are fixed: LANGUAGE does not apply to it.
  if (locale == nullptr || IsCLocale(locale)) return kLangEnglishUs;
  if (const char* list = SetAndNotEmpty("LANGUAGE")) return LanguageFromList(list);
  return LanguageIdFromLocale(locale);
}

}  // namespace

uint16_t HostUserUiLanguage() {
  return LanguageFromEnvironment();
}
