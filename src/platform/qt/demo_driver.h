// Drives the dialog without a user, for the screenshot script: presses the
// update button with a chosen file, answers every message box with OK, and
// saves pictures of the window on the way. Only with the emulated
// controller.
#pragma once

#include <QImage>
#include <QTimer>
#include <string>

#include "platform/qt/qt_dialog_session.h"

// The window's client area under a plain strip with its title: without a
// window manager (Xvfb) nothing else would show the title.
QImage SnapshotWithTitle(QtDialogView& view);

class DemoDriver {
 public:
  // file empty: only the idle picture. grabPrefix empty: no pictures.
  // closeMidUpdate: close the window once the progress reaches half.
  DemoDriver(QtDialogSession& session, std::string file, std::string grabPrefix,
             bool closeMidUpdate = false);

  // Installs the hooks; call before the dialog starts.
  void Install();
  // 0 when the demo did what it was asked, 1 otherwise.
  int ExitCode() const { return m_exitCode; }

 private:
  void AfterFirstPaint();
  void Press();
  void Finish();
  void Save(const char* suffix);
  // Calls next once the dialog's threads have ended.
  void WhenIdle(std::function<void()> next);

  QtDialogSession& m_session;
  std::string m_file;
  std::string m_prefix;
  bool m_closeMidUpdate;
  bool m_pressed = false;
  bool m_grabbedUpdating = false;
  bool m_saveFailed = false;
  int m_exitCode = 1;
  QTimer m_idlePoll;
  std::function<void()> m_whenIdle;
};
