// Every text a front end shows, in every language of the catalogue
// (res/po, turned into a table at build time by tools/catalogue.py).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/language_ids.h"
#include "catalogue_keys.h"

// The text of key in language: never null, empty only where the language
// has no text (English's index 13 of the dialog's table).
const char* CatalogueText(UiLanguage language, TextKey key);

// "en", "zh_CN": the language's code, as its .po file is named.
const char* UiLanguageCode(UiLanguage language);

// The catalogue's language for a language identifier of the user's UI
// (GetUserDefaultUILanguage): LanguageCodeOfId's, English where the
// catalogue lacks it. Inline: the systems' language lookups use it.
inline UiLanguage UiLanguageOfId(uint16_t languageId) {
  const std::string_view code = LanguageCodeOfId(languageId);
  for (int i = 0; i < kUiLanguageCount; ++i) {
    if (code == kCatalogueLanguageCodes[i]) return static_cast<UiLanguage>(i);
  }
  return UiLanguage::En;
}

// The language the user reads now, asked afresh on every call.
UiLanguage CurrentUiLanguage();

// key's text in the user's language, with %1 … %9 replaced by values[0] …
// values[8]; the values themselves are not searched again.
std::string UiText(TextKey key, const std::vector<std::string>& values = {});
std::string UiText(UiLanguage language, TextKey key, const std::vector<std::string>& values = {});

// text with %1 … %9 replaced by values[0] … values[8].
std::string FillIn(const std::string& text, const std::vector<std::string>& values);
