#include "station/station_window_texts.h"

#include <algorithm>
#include <cmath>

#include "app/catalogue.h"

namespace {

TextKey KeyOf(StationText text) {
  switch (text) {
    case StationText::Title:
      return TextKey::StationTitle;
    case StationText::ChooseImage:
      return TextKey::StationChooseImage;
    case StationText::ChooseImageName:
      return TextKey::StationChooseImageName;
    case StationText::Start:
      return TextKey::StationStart;
    case StationText::StartName:
      return TextKey::StationStartName;
    case StationText::Stop:
      return TextKey::StationStop;
    case StationText::StopName:
      return TextKey::StationStopName;
    case StationText::EndUpdates:
      return TextKey::StationEndUpdates;
    case StationText::MessageName:
      return TextKey::StationMessageName;
    case StationText::FileFilter:
      return TextKey::StationFileFilter;
    case StationText::NoImage:
      return TextKey::StationNoImage;
    case StationText::Records:
      return TextKey::StationRecords;
    case StationText::Idle:
      return TextKey::StationIdle;
    case StationText::ImageChecked:
      return TextKey::StationImageChecked;
    case StationText::CliMissing:
      return TextKey::StationCliMissing;
    case StationText::Cancelled:
      return TextKey::StationCancelled;
    case StationText::CannotWriteRecords:
      return TextKey::StationCannotWriteRecords;
    case StationText::LeftAlone:
      return TextKey::StationLeftAlone;
    case StationText::PlugIn:
      return TextKey::StationPlugIn;
    case StationText::Stopping:
      return TextKey::StationStopping;
    case StationText::EndQuestion:
      return TextKey::StationEndQuestion;
    case StationText::Ending:
      return TextKey::StationEnding;
    case StationText::CloseQuestion:
      return TextKey::StationCloseQuestion;
    case StationText::Closing:
      return TextKey::StationClosing;
    case StationText::Stopped:
      return TextKey::StationStopped;
    case StationText::Halted:
      return TextKey::StationHalted;
    case StationText::Port:
      return TextKey::StationPort;
    case StationText::PullOut:
      return TextKey::StationPullOut;
    case StationText::Last:
      return TextKey::StationLast;
    case StationText::TileBarName:
      return TextKey::StationTileBarName;
    case StationText::TilesName:
      return TextKey::StationTilesName;
  }
  return TextKey::StationTitle;
}

}  // namespace

std::string StationWindowText(StationText text) {
  return UiText(KeyOf(text));
}

std::string StationTotalsText(const StationTotals& totals) {
  const UiLanguage language = CurrentUiLanguage();
  std::string text = UiText(language, TextKey::StationTotals,
                            {std::to_string(totals.succeeded), std::to_string(totals.failed),
                             std::to_string(totals.alreadyCurrent)});
  if (totals.refused > 0)
    text += UiText(language, TextKey::StationTotalsRefused, {std::to_string(totals.refused)});
  if (totals.stopped > 0)
    text += UiText(language, TextKey::StationTotalsStopped, {std::to_string(totals.stopped)});
  if (totals.unrecorded > 0) {
    text += UiText(language, TextKey::StationTotalsUnrecorded, {std::to_string(totals.unrecorded)});
  }
  return text;
}

std::string StationRateText(const StationTotals& totals) {
  if (!totals.perHourMeaningful) return UiText(TextKey::StationRate, {"—"});
  const long tenths = std::lround(std::max(0.0, totals.perHour) * 10);
  const std::string number = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  return UiText(TextKey::StationRate, {number});
}

std::string StationImageText(const std::string& path,
                             const std::vector<StationConfirmation>& confirmations) {
  std::string versions;
  for (const StationConfirmation& c : confirmations) {
    if (!versions.empty()) versions += " / ";
    versions += c.text;
  }
  return StationFileName(path) + " — " + versions;
}
