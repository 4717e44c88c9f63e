#include "expected_texts.h"

#include "app/end_messages.h"
#include "app/spoken_texts.h"
#include "app/texts.h"

namespace {

uint16_t Language(bool chinese) {
  return chinese ? kLangChineseSimplified : kLangEnglishUs;
}

}  // namespace

std::string ExpectedTitle() {
  return LoadLangText(kTextTitle, kLangEnglishUs);
}

std::string ExpectedInstructions(bool chinese) {
  return chinese ? kInstructionsResource : kInstructionsEnglish;
}

// The engine's closing box, the same in both languages.
std::string ExpectedSuccessMessage() {
  return "Updated successful!";
}

std::string ExpectedSuccessLabel(bool chinese) {
  return chinese ? kSuccessLabelChinese : kSuccessLabelResource;
}

std::string ExpectedStopQuestion(bool chinese) {
  return LoadLangText(kTextStopUpdate, Language(chinese));
}

namespace {

// The core's texts in the language asked for, whatever the system's.
template <typename F>
auto InLanguage(bool chinese, F texts) {
  SetUiLanguageSource([chinese] { return Language(chinese); });
  auto result = texts();
  SetUiLanguageSource({});
  return result;
}

}  // namespace

std::string ExpectedProgressName(bool chinese) {
  return InLanguage(chinese, [] { return ProgressBarName(); });
}

std::vector<std::string> ExpectedAnnouncements(bool chinese) {
  return InLanguage(chinese, [] {
    std::vector<std::string> texts;
    for (FlashPhase phase : {FlashPhase::Comparing, FlashPhase::Writing, FlashPhase::Verifying,
                             FlashPhase::Finishing}) {
      texts.push_back(PhaseAnnouncement(phase));
    }
    for (int percent : {25, 50, 75, 100}) texts.push_back(ProgressAnnouncement(percent));
    return texts;
  });
}

std::vector<std::string> ExpectedUnfinishedEnd(bool chinese) {
  return InLanguage(chinese, [] {
    return std::vector<std::string>{QuietEndMessage(UpdateExit::Unfinished, FirmwareHeaders{}),
                                    AfterFailureMessage(UpdateExit::Unfinished, true)};
  });
}
