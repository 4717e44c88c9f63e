// A window that draws and prints nothing, confirms every question with
// kAnswerOk and hands calls from other threads to the pumping thread, as the
// real windows do, so that a benchmark pays the same hand-over costs.
#pragma once

#include <optional>
#include <string>

#include "app/dialog_view.h"
#include "app/ui_call_queue.h"

class QuietView : public DialogView {
 public:
  explicit QuietView(UiCallQueue& queue) : m_queue(queue) {}

  DialogControl* GetDlgItem(int id) override;
  ProgressControl* GetProgressBar() override { return &m_progress; }
  void SetWindowText(const std::string& title) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  std::optional<std::string> ChooseImageFile(const std::string& initialDirectory,
                                             const std::string& filter) override;
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}

  void ChooseFile(std::optional<std::string> path) { m_chosen = std::move(path); }
  // How OK/Cancel questions are answered; kAnswerOk unless set.
  void AnswerQuestionsWith(int answer) { m_questionAnswer = answer; }
  bool ButtonEnabled() const { return m_button.enabled; }
  // The last message box text; a failed update says why here.
  const std::string& LastMessage() const { return m_lastMessage; }

 private:
  class Control : public ProgressControl {
   public:
    explicit Control(UiCallQueue& queue) : m_queue(queue) {}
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
    UiCallQueue& m_queue;
  };

  UiCallQueue& m_queue;
  Control m_button{m_queue};
  Control m_progress{m_queue};
  Control m_success{m_queue};
  Control m_hint{m_queue};
  std::string m_title;
  std::string m_lastMessage;
  std::optional<std::string> m_chosen;
  int m_questionAnswer = kAnswerOk;
};
