/*
 * Watches the interrupts' waitable with a socket notifier, so that end runs from Qt's event loop;
 * without a waitable nothing is watched.
 */
#include "platform/qt/station/station_end_signals.h"

#include <QSocketNotifier>

#include "platform/child_process.h"

StationEndSignals::StationEndSignals(std::function<void()> end) {
  const HostWaitable interrupts = HostCatchInterrupts();
  if (interrupts == kNoWaitable) return;
  m_notifier =
      std::make_unique<QSocketNotifier>(static_cast<qintptr>(interrupts), QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [end = std::move(end)] {
    for (int n = HostTakeInterrupts(); n > 0; --n) end();
  });
}

// QSocketNotifier is a complete type here, which unique_ptr needs to delete it.
StationEndSignals::~StationEndSignals() = default;
