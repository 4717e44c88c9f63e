/*
 * Turns phase changes and bar positions into sentences to be spoken, in the current language.
 * UpdateAnnouncer remembers what the run has already said, so a caller can report every change and
 * speak just the results that are not empty.
 */
#include "app/spoken_texts.h"

#include "app/texts.h"

namespace {

std::string Pick(const char* chinese, const char* english) {
  return IsChineseUi() ? chinese : english;
}

}  // namespace

std::string ProgressBarName() {
  return Pick("更新进度", "Update progress");
}

std::string PhaseAnnouncement(FlashPhase phase) {
  switch (phase) {
    case FlashPhase::Comparing:
      return Pick("正在比较手柄中的固件与文件",
                  "Comparing the controller's firmware with the file");
    case FlashPhase::Writing:
      return Pick("正在写入固件", "Writing the firmware");
    case FlashPhase::Verifying:
      return Pick("正在读回并校验固件", "Reading the firmware back to check it");
    case FlashPhase::Finishing:
      return Pick("正在完成更新", "Finishing the update");
  }
  return {};
}

std::string ProgressAnnouncement(int percent) {
  const std::string number = std::to_string(percent);
  return IsChineseUi() ? "已完成 " + number + "%" : number + "% done";
}

std::string UpdateAnnouncer::OnPhase(FlashPhase phase) {
  // Comparing opens every run; what the run before said is said again.
  if (phase == FlashPhase::Comparing || !m_running) {
    m_running = true;
    for (bool& said : m_phaseSaid) said = false;
    m_quartersSaid = 0;
  }
  // The phase's value is the index, so the enumerators must stay within 0 to 3, the bounds of the
  // array.
  bool& said = m_phaseSaid[static_cast<int>(phase)];
  if (said) return {};
  said = true;
  return PhaseAnnouncement(phase);
}

std::string UpdateAnnouncer::OnProgress(int percent) {
  // The bar drops to 0 when a run ends; that is no news.
  if (!m_running || percent <= 0) return {};
  // A jump says just the highest quarter reached: from 20 to 80 gives 3, spoken as 75%, and 25 and
  // 50 stay unsaid for this run.
  const int quarters = percent >= 100 ? 4 : percent / 25;
  if (quarters <= m_quartersSaid) return {};
  m_quartersSaid = quarters;
  return ProgressAnnouncement(quarters * 25);
}
