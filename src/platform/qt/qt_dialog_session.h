// One run of the dialog in Qt: the window, CUpdateDlg on it, and the
// device events of the backend fed to the dialog on the GUI thread.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>

#include "app/update_dlg.h"
#include "device/hid_backend.h"
#include "platform/qt/qt_dialog_view.h"

class QtDialogSession {
 public:
  explicit QtDialogSession(HidBackend& backend);
  ~QtDialogSession();
  QtDialogSession(const QtDialogSession&) = delete;
  QtDialogSession& operator=(const QtDialogSession&) = delete;

  // OnInitDialog, then device events start to flow. Set the log folder
  // and hooks of the dialog before.
  void Start();

  // Where the advice about a controller that cannot be opened goes;
  // stderr unless set. Each distinct advice is given once.
  void SetAccessHintSink(std::function<void(const std::string&)> sink) {
    m_hintSink = std::move(sink);
  }

  QtDialogView view;
  CUpdateDlg dlg;

 private:
  void ReportAccessProblems();

  HidBackend& m_backend;
  std::unique_ptr<QSocketNotifier> m_events;
  std::function<void(const std::string&)> m_hintSink;
  std::string m_lastHint;
};
