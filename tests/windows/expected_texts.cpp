#include "expected_texts.h"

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
