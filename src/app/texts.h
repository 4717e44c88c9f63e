// The user's texts in Simplified Chinese and English, and the rule that
// picks one: Chinese only for the language identifier 0x0804.
#pragma once

#include <cstdint>
#include <functional>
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

// A locale name ("zh_CN.UTF-8", "en_GB", "C") to a language identifier:
// zh_CN, zh_TW and zh_SG to their own, everything else to English.
// Inline: the systems' language lookups use it without linking the core.
inline uint16_t LanguageIdFromLocale(std::string_view locale) {
  // Drop ".codeset" and "@modifier"; accept "zh-CN" as well as "zh_CN".
  const size_t end = locale.find_first_of(".@");
  std::string name(locale.substr(0, end));
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  if (name == "zh_CN") return kLangChineseSimplified;
  if (name == "zh_TW") return kLangChineseTraditional;
  if (name == "zh_SG") return kLangChineseSingapore;
  return kLangEnglishUs;
}

// The user's UI language, asked afresh of the system on every call
// (HostUserUiLanguage). Chinese turns to English where the output cannot
// show it (SetUiCanShowChinese).
uint16_t GetUserDefaultUILanguage();

// Replaces the system's answer, for tests; an empty function restores it.
void SetUiLanguageSource(std::function<uint16_t()> source);

// For a front end whose output cannot show Chinese (a terminal whose
// codeset is not UTF-8); true until set.
void SetUiCanShowChinese(bool canShow);

// The codeset a locale name gives ("UTF-8" of "zh_CN.UTF-8@x"), or empty.
std::string_view CodesetOfLocaleName(std::string_view locale);

// Whether a codeset is UTF-8 ("UTF-8", "utf8"), in which our texts are
// written.
bool IsUtf8Codeset(std::string_view codeset);

bool IsChineseUi();

// Text index 0 to 16 in the user's language; empty when the index has no
// text in that language (or is out of range).
std::string LoadLangText(int index);
std::string LoadLangText(int index, uint16_t languageId);

// Fixed texts chosen by the same rule where they are shown.
extern const char* const kSuccessLabelChinese;
constexpr const char* kSuccessLabelResource = "Updated successful!";
extern const char* const kInstructionsEnglish;
extern const char* const kInstructionsResource;  // the label's own (Chinese) text
constexpr const char* kUpdateButtonText = "USB_Update";
constexpr const char* kFileFilterPattern = "(*.dat)|*.dat||";
