/*
 * Connects window, dialog and backend: clicks and close requests go from view to dlg, and a
 * notifier on the backend's event descriptor has device events dispatched on the GUI thread.
 */
#include "platform/qt/qt_dialog_session.h"

#include <cstdio>

#include "platform/access_hint.h"

// view is declared before dlg in the class, so it is already built when dlg receives it.
QtDialogSession::QtDialogSession(HidBackend& backend) : dlg(backend, view), m_backend(backend) {
  view.SetUpdateClickedHandler([this] { dlg.OnBnClickedUsbUpdate(); });
  view.SetCloseRequestHandler([this] { return dlg.OnCancel(); });
  m_hintSink = [](const std::string& hint) {
    std::fputs(hint.c_str(), stderr);
    if (!hint.empty() && hint.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

QtDialogSession::~QtDialogSession() = default;

void QtDialogSession::Start() {
  dlg.OnInitDialog();
  ReportAccessProblems();
  const HostWaitable fd = m_backend.EventWaitable();
  // Without a descriptor there is no notifier, and the access check above is the only one.
  if (fd == kNoWaitable) return;
  m_events = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(m_events.get(), &QSocketNotifier::activated, &view, [this] {
    dlg.m_Hid.DispatchDeviceEvents();
    ReportAccessProblems();
  });
}

void QtDialogSession::ReportAccessProblems() {
  const std::string hint = DescribeAccessProblems(dlg.m_Hid.InaccessibleDevices());
  // An empty hint leaves m_lastHint alone, so a problem that goes away and comes back unchanged is
  // not reported again.
  if (hint.empty() || hint == m_lastHint) return;
  m_lastHint = hint;
  if (m_hintSink) m_hintSink(hint);
}
