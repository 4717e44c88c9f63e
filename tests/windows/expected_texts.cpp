/*
 * Builds the strings that a test compares with the screen, mostly by asking the core's own text
 * functions. Where a lookup accepts a language, the locale name is turned into an id, and for
 * catalogue texts into a catalogue. The other functions take no language, so they run inside
 * InLanguage, which sets the shared language source around one call.
 */
#include "expected_texts.h"

#include "app/catalogue.h"
#include "app/end_messages.h"
#include "app/spoken_texts.h"
#include "app/texts.h"

namespace {

uint16_t Language(const std::string& language) {
  return LanguageIdFromLocale(language);
}

UiLanguage Catalogue(const std::string& language) {
  return UiLanguageOfId(Language(language));
}

}  // namespace

std::string ExpectedTitle() {
  // Fixed to US English, so the title expected is the same for every locale.
  return LoadLangText(kTextTitle, kLangEnglishUs);
}

std::string ExpectedInstructions(const std::string& language) {
  return CatalogueText(Catalogue(language), TextKey::DialogInstructionsLabel);
}

// The engine's closing box, the same in both languages.
std::string ExpectedSuccessMessage() {
  return "Updated successful!";
}

std::string ExpectedSuccessLabel(const std::string& language) {
  return CatalogueText(Catalogue(language), TextKey::DialogSuccessLabel);
}

std::string ExpectedStopQuestion(const std::string& language) {
  return LoadLangText(kTextStopUpdate, Language(language));
}

namespace {

// The core's texts in the language asked for, whatever the system's.
template <typename F>
auto InLanguage(const std::string& language, F texts) {
  // The lambda holds its own copy of the name, so the source doesn't depend on the caller's
  // string.
  SetUiLanguageSource([language] { return Language(language); });
  // The texts must be built before the source is reset, and are returned by value.
  auto result = texts();
  // Puts back an empty source, not the previous one, so calls must not be nested.
  SetUiLanguageSource({});
  return result;
}

}  // namespace

std::string ExpectedProgressName(const std::string& language) {
  return InLanguage(language, [] { return ProgressBarName(); });
}

std::vector<std::string> ExpectedAnnouncements(const std::string& language) {
  return InLanguage(language, [] {
    std::vector<std::string> texts;
    // Grouped by kind: four phases, then four percentages, eight texts in all.
    for (FlashPhase phase : {FlashPhase::Comparing, FlashPhase::Writing, FlashPhase::Verifying,
                             FlashPhase::Finishing}) {
      texts.push_back(PhaseAnnouncement(phase));
    }
    for (int percent : {25, 50, 75, 100}) texts.push_back(ProgressAnnouncement(percent));
    return texts;
  });
}

std::vector<std::string> ExpectedUnfinishedEnd(const std::string& language) {
  return InLanguage(language, [] {
    // The headers are default-constructed; no image is read for this text.
    return std::vector<std::string>{QuietEndMessage(UpdateExit::Unfinished, FirmwareHeaders{}),
                                    AfterFailureMessage(UpdateExit::Unfinished, true)};
  });
}
