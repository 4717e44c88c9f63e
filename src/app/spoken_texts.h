// What the windows tell assistive technology beyond what they show: the
// progress bar's name and the announcements an update makes as it runs.
// In the user's language, from the catalogue.
#pragma once

#include <string>

#include "update/flash_phase.h"

// The progress bar's accessible name.
std::string ProgressBarName();

// Said when the update enters phase.
std::string PhaseAnnouncement(FlashPhase phase);

// Said when the bar reaches percent (a quarter: 25, 50, 75 or 100).
std::string ProgressAnnouncement(int percent);

// Decides what an update says, and when: each phase once, and the bar at
// each quarter once, never every percent. A run starts with Comparing.
class UpdateAnnouncer {
 public:
  // The text to say for this phase change; empty when nothing is said.
  std::string OnPhase(FlashPhase phase);
  // The text to say for this bar position; empty when nothing is said.
  std::string OnProgress(int percent);

 private:
  bool m_running = false;
  bool m_phaseSaid[4] = {};
  int m_quartersSaid = 0;
};
