// Language identifiers as Windows gives them (GetUserDefaultUILanguage),
// from the locale names of the other systems, and the catalogue's language
// code for each. Without Windows' header: the core names its own function
// as the Win32 call does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint16_t kLangChineseSimplified = 0x0804;
constexpr uint16_t kLangChineseTraditional = 0x0404;
constexpr uint16_t kLangChineseSingapore = 0x1004;
constexpr uint16_t kLangEnglishUs = 0x0409;

constexpr int kTextStopUpdate = 2;
constexpr int kTextFileType = 3;
constexpr int kTextTitle = 6;
constexpr int kTextInstructions = 14;
constexpr int kTextCount = 17;

// A locale name ("zh_CN.UTF-8", "de-AT", "C") to a language identifier:
// zh_CN, zh_TW, zh_HK, zh_MO and zh_SG to their own, the catalogue's other
// languages to their primary one's, everything else to English.
// Inline: the systems' language lookups use it without linking the core.
inline uint16_t LanguageIdFromLocale(std::string_view locale) {
  // Drop ".codeset" and "@modifier"; accept "zh-CN" as well as "zh_CN".
  const size_t end = locale.find_first_of(".@");
  std::string name(locale.substr(0, end));
  for (char& c : name) {
    if (c == '-') c = '_';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view language = std::string_view(name).substr(0, name.find('_'));
  if (language == "zh") {
    if (name == "zh_cn" || name == "zh_hans" || name.rfind("zh_hans_", 0) == 0) return 0x0804;
    if (name == "zh_tw" || name == "zh_hant" || name.rfind("zh_hant_", 0) == 0) return 0x0404;
    if (name == "zh_hk") return 0x0C04;
    if (name == "zh_mo") return 0x1404;
    if (name == "zh_sg") return 0x1004;
    return kLangEnglishUs;
  }
  if (language == "pt") return name == "pt_pt" ? 0x0816 : 0x0416;
  struct Primary {
    const char* code;
    uint16_t id;
  };
  constexpr Primary kPrimaries[] = {{"ru", 0x0419}, {"es", 0x0C0A}, {"de", 0x0407}, {"ja", 0x0411},
                                    {"fr", 0x040C}, {"ko", 0x0412}, {"pl", 0x0415}, {"tr", 0x041F}};
  for (const Primary& p : kPrimaries) {
    if (language == p.code) return p.id;
  }
  return kLangEnglishUs;
}

// A language identifier to the code of the catalogue's language for it
// ("zh_CN", "de"): 0x0804 Simplified Chinese; 0x0404, 0x0C04 and 0x1404
// Traditional; the primary language for the others; "en" otherwise
// (0x1004 included). Whether the catalogue has that language is
// UiLanguageOfId's to say.
inline std::string_view LanguageCodeOfId(uint16_t id) {
  if (id == kLangChineseSimplified) return "zh_CN";
  if (id == 0x0404 || id == 0x0C04 || id == 0x1404) return "zh_TW";
  switch (id & 0x3FF) {
    case 0x19:
      return "ru";
    case 0x0A:
      return "es";
    case 0x16:
      return "pt_BR";
    case 0x07:
      return "de";
    case 0x11:
      return "ja";
    case 0x0C:
      return "fr";
    case 0x12:
      return "ko";
    case 0x15:
      return "pl";
    case 0x1F:
      return "tr";
    default:
      break;
  }
  return "en";
}
