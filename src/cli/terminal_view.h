// The dialog's window on a terminal: progress on stderr (a bar on a
// terminal, plain lines otherwise), message boxes printed, OK/Cancel asked
// on the terminal or answered by --yes, the chosen file taken from the
// command line. With --json, everything a script needs is one JSON object
// per line on stdout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/dialog_view.h"
#include "app/ui_call_queue.h"
#include "device/host_system.h"

class TerminalView : public DialogView {
 public:
  TerminalView(UiCallQueue& queue, bool json, bool assumeYes, std::string chosenFile);

  DialogControl* GetDlgItem(int id) override;
  ProgressControl* GetProgressBar() override { return &m_progress; }
  void SetWindowText(const std::string& title) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  // Asked on the terminal even with --yes: --allow-unsigned answers it.
  int AskUnsignedImage(const std::string& text, const std::string& caption) override;
  // A line of its own just before the question, not a message: unless the
  // confirm guard answers the question first, whose refusal says it.
  void SayBeforeConfirmation(const std::string& text, const std::string& caption) override;
  std::optional<std::string> ChooseImageFile(const std::string& initialDirectory,
                                             const std::string& filter) override;
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void RunOnWindowThread(const std::function<void()>& call) override { m_queue.Invoke(call); }
  void ShowPhase(FlashPhase phase) override;
  // With --json, {"event":"counts"}: a reader learns what was written even
  // of an update that never gets to its result.
  void ShowBlockCounts(uint32_t compared, uint32_t written) override;

  std::string Title() const;
  bool ButtonEnabled() const;

  // A line of our own for the user (not one of the dialog's texts): on
  // stderr, or as {"event":"note"} with --json.
  void Note(const std::string& text);
  // Ends a progress bar line that is still open.
  void FinishProgressLine();
  // Asked before every OK/Cancel question: a reason to answer Cancel
  // without asking, or empty to go on as usual.
  void SetConfirmGuard(std::function<std::string(const std::string& question)> guard) {
    m_confirmGuard = std::move(guard);
  }
  // Whether the guard answered Cancel.
  bool GuardRefused() const {
    std::lock_guard lock(m_mutex);
    return m_guardRefused;
  }
  // An interrupt (see HostCatchInterrupts) ends the OK/Cancel question
  // as Cancel; interrupted is called first, on the asking thread.
  void SetInterrupts(HostWaitable waitable, std::function<void()> interrupted) {
    m_interrupt = waitable;
    m_interrupted = std::move(interrupted);
  }
  // A message box (OK only) with exactly this text is kept back, not shown,
  // until ShowHeldMessage: for a success that is not known to be one yet.
  void HoldMessage(std::string text) {
    std::lock_guard lock(m_mutex);
    m_holdText = std::move(text);
  }
  // Shows the kept message, if one came; true when it did.
  bool ShowHeldMessage();
  // The question answered OK (by the user or --yes); empty until then.
  std::string Confirmed() const {
    std::lock_guard lock(m_mutex);
    return m_confirmed;
  }
  // The bytes the update writes, for the bar's "written of total".
  void SetTotalBytes(uint64_t total) { m_totalBytes = total; }

 private:
  class Control : public ProgressControl {
   public:
    Control(TerminalView& view, int id) : m_view(view), m_id(id) {}
    void EnableWindow(bool enable) override;
    void ShowWindow(bool show) override;
    void SetWindowText(const std::string& text) override;
    void SetRange(int lower, int upper) override;
    void SetPos(int position) override;

   private:
    TerminalView& m_view;
    int m_id;
  };

  void ShowProgress(int position);
  void DrawBar();
  std::string ProgressDetail(int position);
  bool AskOkCancel(const std::string& text);
  // The question on the terminal; the confirmation (not the unsigned
  // question) is the one --yes answers and Confirmed() tells.
  bool AskOnTerminal(const std::string& text, bool confirmation, const std::string& prompt);
  void ShowMessageLocked(const std::string& text, const std::string& caption);

  UiCallQueue& m_queue;
  const bool m_json;
  const bool m_assumeYes;
  const bool m_progressIsTerminal;
  const std::string m_chosenFile;
  mutable std::mutex m_mutex;
  std::string m_title;
  bool m_buttonEnabled = true;
  int m_lastProgress = 0;
  bool m_barOpen = false;
  uint64_t m_totalBytes = 0;
  std::function<std::string(const std::string&)> m_confirmGuard;
  std::string m_preface;  // said before the next question
  bool m_guardRefused = false;
  HostWaitable m_interrupt = kNoWaitable;
  std::function<void()> m_interrupted;
  std::string m_holdText;
  std::optional<std::pair<std::string, std::string>> m_held;  // text, caption
  std::string m_confirmed;
  FlashPhase m_phase = FlashPhase::Writing;
  std::chrono::steady_clock::time_point m_writeStart;
  Control m_button{*this, IDC_USB_UPDATE};
  Control m_progress{*this, IDC_PROGRESS};
  Control m_success{*this, IDC_SUCCESS_LABEL};
  Control m_hint{*this, IDC_HINT};
};
