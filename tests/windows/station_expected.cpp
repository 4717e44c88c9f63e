/*
 * Computes the texts and records that station tests compare against, taking wording from the
 * application's own text functions instead of repeating it as literals. Functions with a language
 * flag go through one helper that installs a UI language source, builds the text and then resets
 * the source. That source is shared state, so the text must be complete before the reset. The
 * record reader is separate and uses no language setting.
 */
#include "station_expected.h"

#include <fstream>

#include "app/texts.h"
#include "station/attempt_record.h"
#include "station/station_image.h"
#include "station/station_port.h"
#include "station/station_window_texts.h"

namespace {

template <typename F>
std::string InLanguage(bool chinese, F texts) {
  // The source must be in place before texts() runs, because the callable looks its wording up
  // only when called.
  SetUiLanguageSource([chinese] { return chinese ? kLangChineseSimplified : kLangEnglishUs; });
  std::string result = texts();
  SetUiLanguageSource({});
  return result;
}

}  // namespace

std::string Expected(Said what, bool chinese) {
  // The explicit return type is what lets the fallback below return {} as an empty string.
  return InLanguage(chinese, [what]() -> std::string {
    switch (what) {
      case Said::Title:
        return StationWindowText(StationText::Title);
      case Said::ChooseImage:
        return StationWindowText(StationText::ChooseImage);
      case Said::Start:
        return StationWindowText(StationText::Start);
      case Said::Stop:
        return StationWindowText(StationText::Stop);
      case Said::EndUpdates:
        return StationWindowText(StationText::EndUpdates);
      case Said::MessageName:
        return StationWindowText(StationText::MessageName);
      case Said::TilesName:
        return StationWindowText(StationText::TilesName);
      case Said::PlugIn:
        return StationWindowText(StationText::PlugIn);
      case Said::Stopping:
        return StationWindowText(StationText::Stopping);
      case Said::Stopped:
        return StationWindowText(StationText::Stopped);
      case Said::Cancelled:
        return StationWindowText(StationText::Cancelled);
      case Said::CliMissingStart: {
        const std::string text = StationWindowText(StationText::CliMissing);
        // Keeps only what precedes the placeholder, so "Cannot find %1." would give "Cannot find
        // ". Without a placeholder, find returns npos and the whole text is kept.
        return text.substr(0, text.find("%1"));
      }
      case Said::CannotWriteStart: {
        const std::string text = StationWindowText(StationText::CannotWriteRecords);
        return text.substr(0, text.find("%1"));
      }
      case Said::CloseQuestionEnd: {
        const std::string text = StationWindowText(StationText::CloseQuestion);
        // The 2 skips the placeholder itself: "Close %1 now?" would give " now?". The text must
        // contain %1.
        return text.substr(text.find("%1") + 2);
      }
    }
    return {};
  });
}

std::string ExpectedResultWord(bool failed, bool chinese) {
  return InLanguage(chinese, [failed] {
    return AttemptResultText(failed ? AttemptResult::Failed : AttemptResult::Success);
  });
}

std::string ExpectedBarName(const std::string& port, bool chinese) {
  return InLanguage(chinese,
                    [&] { return FillIn(StationWindowText(StationText::TileBarName), {port}); });
}

// Takes no language flag, so the wording follows whichever language source is in force at the
// call.
std::string ExpectedConfirmation(const std::string& image) {
  CheckedImage checked;
  std::vector<StationConfirmation> confirmations;
  std::string error;
  // A failed read returns the error in parentheses in place of the question.
  if (!ReadStationImage(image, &checked, &confirmations, &error)) return "(" + error + ")";
  return StationQuestion(confirmations) + "\n\n" + StationRequest();
}

std::string ExpectedImageLine(const std::string& image, bool chinese) {
  return InLanguage(chinese, [&] {
    CheckedImage checked;
    std::vector<StationConfirmation> confirmations;
    std::string error;
    if (!ReadStationImage(image, &checked, &confirmations, &error)) return "(" + error + ")";
    return StationImageText(image, confirmations);
  });
}

// Appends without clearing, and stops at the first line that does not parse, leaving earlier
// records in the vector. An empty file succeeds and adds nothing.
bool ReadRecords(const std::string& path, std::vector<ReadRecord>* records) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const std::optional<AttemptRecord> record = ParseAttemptRecord(line);
    if (!record) return false;
    records->push_back(
        {record->port, AttemptResultName(record->result), record->failure, record->signature});
  }
  return true;
}
