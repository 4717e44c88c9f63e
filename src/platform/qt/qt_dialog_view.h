// The dialog's window in Qt: the fixed-size dialog with its four controls.
// Calls from any thread other than the GUI thread are handed to it and
// block the caller until done, as window messages did.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dialog_view.h"

class QLabel;
class QProgressBar;
class QPushButton;

// "File type(*.dat)|*.dat||" to Qt's name filters: "File type(*.dat)".
// A description without its patterns in brackets gets them appended.
QStringList QtNameFilters(const std::string& filter);

// A title as the window shows it: without the line feed it may end with.
QString DisplayTitle(const std::string& title);

// Dialog units to pixels: the dialog was laid out in units of a 9-point
// font whose base units are 6 x 13 pixels at 96 dpi.
QRect DialogUnitsToPixels(int x, int y, int width, int height, double dpi);

class QtDialogView : public QDialog, public DialogView {
 public:
  explicit QtDialogView(QWidget* parent = nullptr);
  ~QtDialogView() override;
  QtDialogView(const QtDialogView&) = delete;
  QtDialogView& operator=(const QtDialogView&) = delete;

  DialogControl* GetDlgItem(int id) override;
  ProgressControl* GetProgressBar() override;
  void SetWindowText(const std::string& title) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  int AskUseCatalogImage(const std::string& text, const std::string& caption) override;
  void KeepWindowAlive() override;
  std::optional<std::string> ChooseImageFile(const std::string& initialDirectory,
                                             const std::string& filter) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void RunOnWindowThread(const std::function<void()>& call) override { RunOnGuiThread(call); }
  void Announce(const std::string& text) override;

  // Stand-ins for the modal boxes and the file chooser (tests, demo). They
  // run on the GUI thread, where the real ones would.
  using MessageBoxHook =
      std::function<int(const std::string& text, const std::string& caption, unsigned type)>;
  using FileChooserHook = std::function<std::optional<std::string>(
      const std::string& initialDirectory, const std::string& filter)>;
  void SetMessageBoxHook(MessageBoxHook hook) { m_messageBoxHook = std::move(hook); }
  void SetFileChooserHook(FileChooserHook hook) { m_fileChooserHook = std::move(hook); }
  // Runs on the GUI thread after each control or title change.
  void SetChangedHook(std::function<void()> hook) { m_changedHook = std::move(hook); }
  // Runs once, from the event loop, after the dialog was first painted.
  void SetFirstPaintHook(std::function<void()> hook) { m_firstPaintHook = std::move(hook); }
  void SetUpdateClickedHandler(std::function<void()> handler);
  // Asked before the window closes (Esc, the close button, reject());
  // false keeps it open. Without one, it closes.
  void SetCloseRequestHandler(std::function<bool()> handler) {
    m_closeRequested = std::move(handler);
  }

  // Closes the window once the close request handler agrees.
  void reject() override;

  QPushButton* UpdateButton() const { return m_button; }
  QProgressBar* ProgressBar() const { return m_progress; }
  QLabel* SuccessLabel() const { return m_success; }
  QLabel* HintLabel() const { return m_hint; }
  int WaitCursorDepth() const { return m_waitCursors; }

  // Runs call on the GUI thread and returns when it has run there.
  void RunOnGuiThread(const std::function<void()>& call);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class Control;

  void Changed();

  QProgressBar* m_progress = nullptr;
  QLabel* m_hint = nullptr;
  QLabel* m_success = nullptr;
  QPushButton* m_button = nullptr;
  std::unique_ptr<Control> m_progressControl;
  std::unique_ptr<Control> m_hintControl;
  std::unique_ptr<Control> m_successControl;
  std::unique_ptr<Control> m_buttonControl;
  int m_waitCursors = 0;
  bool m_painted = false;
  MessageBoxHook m_messageBoxHook;
  FileChooserHook m_fileChooserHook;
  std::function<void()> m_changedHook;
  std::function<void()> m_firstPaintHook;
  std::function<void()> m_updateClicked;
  std::function<bool()> m_closeRequested;
};
