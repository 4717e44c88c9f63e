// The dialog's indexed texts (LoadLangText) and the rule that picks the
// user's language, asked afresh on every call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/language_ids.h"

// The user's UI language, asked afresh of the system on every call
// (HostUserUiLanguage) unless the user chose one (SetUiLanguageChoice).
// A language the system gives turns to English where the output cannot
// show anything but ASCII (SetUiCanShowNonAscii).
uint16_t GetUserDefaultUILanguage();

// Replaces the system's answer, for tests; an empty function restores it.
void SetUiLanguageSource(std::function<uint16_t()> source);

// --lang=CODE: the catalogue's language for a code ("de", "zh-CN",
// "pt_BR") from now on, whatever the system says and whatever the output
// is thought to show, since the user asked for it. False, and nothing
// changed, for a code the catalogue has no language for.
bool SetUiLanguageChoice(std::string_view code);
void ClearUiLanguageChoice();
// The code of the language chosen ("de"), to hand on to a child; empty
// when none was chosen.
std::string ChosenUiLanguageCode();

// For a front end whose output can show ASCII only (a terminal whose
// codeset is not UTF-8, in which our texts are written); true until set.
void SetUiCanShowNonAscii(bool canShow);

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
