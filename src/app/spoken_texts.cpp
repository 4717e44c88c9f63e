/*
 * Turns an update's phases and bar positions into texts to speak, taken from the catalogue.
 * UpdateAnnouncer remembers what the current run has said, so repeated calls return an empty
 * string, and a new run clears that memory.
 */
#include "app/spoken_texts.h"

#include "app/catalogue.h"

std::string ProgressBarName() {
  return UiText(TextKey::SpokenProgressBar);
}

std::string PhaseAnnouncement(FlashPhase phase) {
  switch (phase) {
    case FlashPhase::Comparing:
      return UiText(TextKey::SpokenComparing);
    case FlashPhase::Writing:
      return UiText(TextKey::SpokenWriting);
    case FlashPhase::Verifying:
      return UiText(TextKey::SpokenVerifying);
    case FlashPhase::Finishing:
      return UiText(TextKey::SpokenFinishing);
  }
  return {};
}

std::string ProgressAnnouncement(int percent) {
  return UiText(TextKey::SpokenPercentDone, {std::to_string(percent)});
}

std::string UpdateAnnouncer::OnPhase(FlashPhase phase) {
  // Comparing opens every run; what the run before said is said again.
  if (phase == FlashPhase::Comparing || !m_running) {
    m_running = true;
    for (bool& said : m_phaseSaid) said = false;
    m_quartersSaid = 0;
  }
  // The phase's numeric value is the index, so it must stay below 4, the size of m_phaseSaid.
  bool& said = m_phaseSaid[static_cast<int>(phase)];
  if (said) return {};
  said = true;
  return PhaseAnnouncement(phase);
}

std::string UpdateAnnouncer::OnProgress(int percent) {
  // The bar drops to 0 when a run ends; that is no news.
  if (!m_running || percent <= 0) return {};
  // Rounds down to a whole quarter: 60 gives 2 and says 50. A jump from 20 to 80 says only 75; the
  // quarters passed over stay unsaid.
  const int quarters = percent >= 100 ? 4 : percent / 25;
  if (quarters <= m_quartersSaid) return {};
  m_quartersSaid = quarters;
  return ProgressAnnouncement(quarters * 25);
}
