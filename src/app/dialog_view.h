// The window as the dialog's logic sees it: four controls, the title,
// message boxes, the file chooser and the wait cursor. The Qt dialog, the
// terminal and the tests' recorder implement it. Any thread may call it;
// each implementation hands calls from other threads to its user-interface
// thread and returns when they are done there.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "update/flash_window.h"

constexpr int IDC_PROGRESS = 1003;
constexpr int IDC_USB_UPDATE = 1009;
constexpr int IDC_SUCCESS_LABEL = -1;
constexpr int IDC_HINT = 1016;

class DialogControl {
 public:
  virtual ~DialogControl() = default;
  virtual void EnableWindow(bool enable) = 0;
  virtual void ShowWindow(bool show) = 0;
  virtual void SetWindowText(const std::string& text) = 0;
};

class ProgressControl : public DialogControl {
 public:
  virtual void SetRange(int lower, int upper) = 0;
  virtual void SetPos(int position) = 0;
};

// GetDlgItem for a view that keeps one object per control.
inline DialogControl* SelectControl(int id, DialogControl* button, DialogControl* progress,
                                    DialogControl* success, DialogControl* hint) {
  switch (id) {
    case IDC_USB_UPDATE:
      return button;
    case IDC_PROGRESS:
      return progress;
    case IDC_SUCCESS_LABEL:
      return success;
    case IDC_HINT:
      return hint;
    default:
      return nullptr;
  }
}

class DialogView {
 public:
  virtual ~DialogView() = default;

  // The controls by identifier (IDC_*); null for an unknown one.
  virtual DialogControl* GetDlgItem(int id) = 0;
  virtual ProgressControl* GetProgressBar() = 0;

  virtual void SetWindowText(const std::string& title) = 0;

  // Modal box owned by the dialog; type kBoxOk or kBoxOkCancel, perhaps with
  // kBoxWarning and kBoxCancelDefault (Cancel answers Enter); returns
  // kAnswerOk or kAnswerCancel.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;

  // Asks whether to write an image that is not signed while trusted keys
  // are installed; No (kAnswerCancel) is the default. A view that answers
  // confirmations by itself (the terminal's --yes) must still ask this.
  virtual int AskUnsignedImage(const std::string& text, const std::string& caption) {
    return MessageBox(text, caption, kBoxOkCancel | kBoxWarning | kBoxCancelDefault);
  }

  // Offers the maker catalog's newest image: kAnswerOk to download and use
  // it, kAnswerCancel to choose a file as without a catalog. Windows that
  // can name their buttons say "Yes" and "No, choose a file".
  virtual int AskUseCatalogImage(const std::string& text, const std::string& caption) {
    return MessageBox(text, caption, kBoxOkCancel);
  }

  // Lets the window repaint (the progress bar) while its own thread
  // downloads; input waits. Optional: a window on another thread needs
  // nothing.
  virtual void KeepWindowAlive() {}

  // Says text just before the confirmation (that the image is older than
  // the controller's firmware): a box of its own, so that the
  // confirmation's text stays as it is.
  virtual void SayBeforeConfirmation(const std::string& text, const std::string& caption) {
    MessageBox(text, caption, kBoxOk | kBoxWarning);
  }

  // Lets the user pick an image to open, starting in initialDirectory.
  // filter is "<description>(*.dat)|*.dat||". Empty when cancelled.
  virtual std::optional<std::string> ChooseImageFile(const std::string& initialDirectory,
                                                     const std::string& filter) = 0;

  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;

  // Runs call on the window's own thread and returns when it has run
  // there. A view whose one thread runs everything runs it at once.
  virtual void RunOnWindowThread(const std::function<void()>& call) { call(); }

  // What the update is doing; called from the update's thread. The
  // dialog's window shows the bar alone and ignores it.
  virtual void ShowPhase(FlashPhase /*phase*/) {}
  // The engine's block counts as they grow; called from the update's
  // thread. Only a view read by another program needs them.
  virtual void ShowBlockCounts(uint32_t /*compared*/, uint32_t /*written*/) {}

  // Tells assistive technology (a screen reader) text once, politely and
  // without moving the focus: the update's phases and its progress by
  // quarters. Called from the update's thread. The result needs none: its
  // message box is the alert.
  virtual void Announce(const std::string& /*text*/) {}
};
