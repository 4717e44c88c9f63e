// A DialogView for tests: records every call as a line of text, answers
// message boxes and the file chooser from a script, and hands calls from
// other threads to the test's thread through a UiCallQueue, as the real
// windows do.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_view.h"
#include "app/ui_call_queue.h"

class RecordingView : public DialogView {
 public:
  explicit RecordingView(UiCallQueue& queue);

  DialogControl* GetDlgItem(int id) override;
  ProgressControl* GetProgressBar() override { return &m_progress; }
  void SetWindowText(const std::string& title) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  std::optional<std::string> ChooseImageFile(const std::string& initialDirectory,
                                             const std::string& filter) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void RunOnWindowThread(const std::function<void()>& call) override { m_queue.Invoke(call); }
  void ShowPhase(FlashPhase phase) override;
  void Announce(const std::string& text) override;

  // Script.
  void AnswerNextMessageBox(int answer);             // default kAnswerOk
  void ChooseFile(std::optional<std::string> path);  // default: cancel
  // Runs on the test's thread while a box is open, before it is answered
  // (the user doing something else while the program waits).
  void WhileMessageBoxOpen(std::function<void(const std::string& text)> action);
  // Runs on the test's thread as the bar moves, before the update goes on.
  void WhenProgress(std::function<void(int position)> action);
  // Runs on the test's thread each time the wait cursor is put back.
  void WhenWaitCursorEnds(std::function<void()> action);

  // What happened.
  std::vector<std::string> Events() const;
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const;
  std::vector<std::string> MessageTexts() const;
  std::string Title() const;
  bool ButtonEnabled() const;
  bool SuccessLabelVisible() const;
  int Progress() const;
  std::string HintText() const;
  std::string SuccessText() const;
  std::string LastChooserDirectory() const;
  std::string LastChooserFilter() const;
  void ClearEvents();

 private:
  class Control : public ProgressControl {
   public:
    Control(RecordingView& view, std::string name) : m_view(view), m_name(std::move(name)) {}
    void EnableWindow(bool enable) override;
    void ShowWindow(bool show) override;
    void SetWindowText(const std::string& text) override;
    void SetRange(int lower, int upper) override;
    void SetPos(int position) override;

    bool enabled = true;
    bool visible = true;
    int position = 0;
    std::string text;

   private:
    RecordingView& m_view;
    std::string m_name;
  };

  void Record(const std::string& event);

  UiCallQueue& m_queue;
  mutable std::mutex m_mutex;
  Control m_button{*this, "button"};
  Control m_progress{*this, "progress"};
  Control m_success{*this, "success"};
  Control m_hint{*this, "hint"};
  std::string m_title;
  std::vector<std::string> m_events;
  std::deque<int> m_answers;
  std::optional<std::string> m_chosenFile;
  std::function<void(const std::string&)> m_whileBoxOpen;
  std::function<void(int)> m_whenProgress;
  std::function<void()> m_whenCursorEnds;
  std::string m_chooserDirectory;
  std::string m_chooserFilter;
};
