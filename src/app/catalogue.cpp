/*
 * Looks texts up in a table by language and key, and fills in their numbered placeholders; the
 * UiText overload without a language asks for the user's current one on each call.
 */
#include "app/catalogue.h"

#include "app/texts.h"

extern const char* const kCatalogueTexts[kUiLanguageCount][kTextKeyCount];

const char* CatalogueText(UiLanguage language, TextKey key) {
  const auto l = static_cast<size_t>(language);
  const auto k = static_cast<size_t>(key);
  // A negative enum value becomes a huge size_t, so this one comparison per index catches both
  // ends.
  if (l >= kUiLanguageCount || k >= kTextKeyCount) return "";
  return kCatalogueTexts[l][k];
}

const char* UiLanguageCode(UiLanguage language) {
  const auto l = static_cast<size_t>(language);
  return l < kUiLanguageCount ? kCatalogueLanguageCodes[l] : "";
}

UiLanguage CurrentUiLanguage() {
  return UiLanguageOfId(GetUserDefaultUILanguage());
}

std::string UiText(UiLanguage language, TextKey key, const std::vector<std::string>& values) {
  const char* text = CatalogueText(language, key);
  return values.empty() ? std::string(text) : FillIn(text, values);
}

std::string UiText(TextKey key, const std::vector<std::string>& values) {
  return UiText(CurrentUiLanguage(), key, values);
}

std::string FillIn(const std::string& text, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only one digit is read: "%10" is %1 followed by "0". A placeholder without a value stays as
    // written: "%1 of %2" with only "a" gives "a of %2".
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const size_t index = static_cast<size_t>(text[i + 1] - '1');
      if (index < values.size()) {
        out += values[index];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}
