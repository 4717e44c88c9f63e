/*
 * Decides which language the interface speaks and fetches the dialog's texts in it by index. A
 * language set by SetUiLanguageChoice wins; otherwise the installed source or the system is asked,
 * and the answer may be replaced by English for limited output. The settings are shared by the
 * whole process and kept in atomics or under a mutex, so they can change while another thread
 * looks up a text.
 */
#include "app/texts.h"

#include <atomic>
#include <mutex>

#include "app/catalogue.h"
#include "device/host_system.h"

namespace {

// The dialog's text indexes, in their order.
constexpr TextKey kIndexed[kTextCount] = {
    TextKey::DialogSearch,
    TextKey::DialogUpdate,
    TextKey::DialogStopUpdate,
    TextKey::DialogFileType,
    TextKey::DialogUpgradeSucceeded,
    TextKey::DialogNewFirmware,
    TextKey::DialogTitle,
    TextKey::DialogUpdateFailure,
    TextKey::DialogSearchingBluetooth,
    TextKey::DialogWarning,
    TextKey::DialogBluetoothError,
    TextKey::DialogBootMode,
    TextKey::DialogUpgrade,
    TextKey::DialogUpgradeLatest,
    TextKey::DialogInstructions,
    TextKey::DialogCurrentVersion,
    TextKey::DialogResetHint,
};

std::atomic<bool> g_uiCanShowNonAscii{true};
// The language the user chose (--lang); 0: none.
std::atomic<uint16_t> g_uiLanguageChoice{0};
// Guards g_uiLanguageSource, since a std::function cannot be replaced while another thread copies
// it.
std::mutex g_languageSourceMutex;
std::function<uint16_t()> g_uiLanguageSource;

uint16_t AskedLanguage() {
  std::function<uint16_t()> source;
  {
    // Only the copy is made under the lock. The source runs after it is released, so it may call
    // SetUiLanguageSource without deadlock.
    std::lock_guard lock(g_languageSourceMutex);
    source = g_uiLanguageSource;
  }
  return source ? source() : HostUserUiLanguage();
}

}  // namespace

const char* const kInstructionsEnglish =
    CatalogueText(UiLanguage::En, TextKey::DialogInstructionsLabel);
const char* const kInstructionsResource =
    CatalogueText(UiLanguage::ZhCN, TextKey::DialogInstructions);
const char* const kSuccessLabelChinese =
    CatalogueText(UiLanguage::ZhCN, TextKey::DialogSuccessLabel);

uint16_t GetUserDefaultUILanguage() {
  // Loaded once, so a choice cleared by another thread in between cannot make this return 0.
  if (const uint16_t chosen = g_uiLanguageChoice) return chosen;
  const uint16_t language = AskedLanguage();
  // An id that maps to English is returned unchanged, even if it is not kLangEnglishUs.
  if (UiLanguageOfId(language) != UiLanguage::En && !g_uiCanShowNonAscii) return kLangEnglishUs;
  return language;
}

bool SetUiLanguageChoice(std::string_view code) {
  const uint16_t id = LanguageIdFromLocale(code);
  const UiLanguage language = UiLanguageOfId(id);
  // English only for a code that says English, not for one unknown.
  std::string first(code.substr(0, code.find_first_of("_-.@")));
  for (char& c : first) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const bool english = first == "en";
  // An unknown code maps to English too, so the code's own first part decides: "EN_gb" folds to
  // "en" and is accepted.
  if (code.empty() || (language == UiLanguage::En && !english)) return false;
  g_uiLanguageChoice = id;
  return true;
}

std::string ChosenUiLanguageCode() {
  const uint16_t chosen = g_uiLanguageChoice;
  // Gives the catalogue's code for the language, which may differ from the spelling the user
  // typed.
  return chosen != 0 ? UiLanguageCode(UiLanguageOfId(chosen)) : std::string();
}

void ClearUiLanguageChoice() {
  g_uiLanguageChoice = 0;
}

void SetUiLanguageSource(std::function<uint16_t()> source) {
  std::lock_guard lock(g_languageSourceMutex);
  g_uiLanguageSource = std::move(source);
}

void SetUiCanShowNonAscii(bool canShow) {
  g_uiCanShowNonAscii = canShow;
}

std::string_view CodesetOfLocaleName(std::string_view locale) {
  const size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = locale.substr(dot + 1);
  // Without an '@', find returns npos and substr keeps everything after the dot.
  return rest.substr(0, rest.find('@'));
}

bool IsUtf8Codeset(std::string_view codeset) {
  std::string folded;
  for (const char c : codeset) {
    if (c == '-' || c == '_') continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Case, '-' and '_' no longer count here, so "UTF-8" and "utf_8" both match.
  return folded == "utf8";
}

bool IsChineseUi() {
  return GetUserDefaultUILanguage() == kLangChineseSimplified;
}

std::string LoadLangText(int index, uint16_t languageId) {
  // Keeps the index inside kIndexed, whose order must match the dialog's text indexes.
  if (index < 0 || index >= kTextCount) return {};
  return CatalogueText(UiLanguageOfId(languageId), kIndexed[index]);
}

std::string LoadLangText(int index) {
  return LoadLangText(index, GetUserDefaultUILanguage());
}
