/*
 * Plays the user and the windows for the dialog under test. Calls that show or change something go
 * through m_queue.Invoke, which must not return before its lambda has run, since the lambdas
 * capture locals by reference and fill in return values. There the new state is stored, an event
 * line is appended and a scripted action may run. m_mutex guards state, events and script alike.
 */
#include "support/recording_view.h"

RecordingView::RecordingView(UiCallQueue& queue) : m_queue(queue) {
  m_success.visible = true;  // as the resource makes them; the dialog hides it
}

void RecordingView::Record(const std::string& event) {
  std::lock_guard lock(m_mutex);
  m_events.push_back(event);
}

DialogControl* RecordingView::GetDlgItem(int id) {
  return SelectControl(id, &m_button, &m_progress, &m_success, &m_hint);
}

// The inner block frees the mutex before Record locks it again; holding it across that call would
// deadlock. The setters below keep to the same order.
void RecordingView::Control::EnableWindow(bool enable) {
  m_view.m_queue.Invoke([&] {
    {
      std::lock_guard lock(m_view.m_mutex);
      enabled = enable;
    }
    m_view.Record(m_name + (enable ? ":enable" : ":disable"));
  });
}

void RecordingView::Control::ShowWindow(bool show) {
  m_view.m_queue.Invoke([&] {
    {
      std::lock_guard lock(m_view.m_mutex);
      visible = show;
    }
    m_view.Record(m_name + (show ? ":show" : ":hide"));
  });
}

void RecordingView::Control::SetWindowText(const std::string& value) {
  m_view.m_queue.Invoke([&] {
    {
      std::lock_guard lock(m_view.m_mutex);
      text = value;
    }
    m_view.Record(m_name + ":text:" + value);
  });
}

void RecordingView::Control::SetRange(int lower, int upper) {
  m_view.m_queue.Invoke([&] {
    m_view.Record(m_name + ":range:" + std::to_string(lower) + "-" + std::to_string(upper));
  });
}

void RecordingView::Control::SetPos(int value) {
  m_view.m_queue.Invoke([&] {
    std::function<void(int)> action;
    {
      std::lock_guard lock(m_view.m_mutex);
      position = value;
      // Copied out and called with the mutex free, so the action can use the view's getters or
      // replace itself; Progress() already gives the new value then.
      action = m_view.m_whenProgress;
    }
    m_view.Record(m_name + ":" + std::to_string(value));
    if (action) action(value);
  });
}

void RecordingView::SetWindowText(const std::string& title) {
  m_queue.Invoke([&] {
    {
      std::lock_guard lock(m_mutex);
      m_title = title;
    }
    Record("title:" + title);
  });
}

// The order matters: event, then the open-box action, then the answer. An action can therefore
// still queue the answer for this very box, and a box it opens itself takes the front answer
// first.
int RecordingView::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  int answer = kAnswerOk;
  m_queue.Invoke([&] {
    // Buttons, icon and default are separate fields of type, each compared under its own mask. A
    // warning with OK and Cancel that defaults to Cancel gives "okcancel,warning,default-cancel".
    std::string kind = (type & kBoxButtonsMask) == kBoxOkCancel ? "okcancel" : "ok";
    if ((type & kBoxIconMask) == kBoxWarning) kind += ",warning";
    if ((type & kBoxDefaultMask) == kBoxCancelDefault) kind += ",default-cancel";
    Record("msgbox:" + text + "|" + caption + "|" + kind);
    std::function<void(const std::string&)> action;
    {
      std::lock_guard lock(m_mutex);
      action = m_whileBoxOpen;
    }
    if (action) action(text);
    std::lock_guard lock(m_mutex);
    if (!m_answers.empty()) {
      answer = m_answers.front();
      m_answers.pop_front();
    }
  });
  return answer;
}

std::optional<std::string> RecordingView::ChooseImageFile(const std::string& initialDirectory,
                                                          const std::string& filter) {
  std::optional<std::string> chosen;
  m_queue.Invoke([&] {
    Record("chooser:" + filter);
    // Locked only after Record, which takes the same mutex. The chosen file is not used up: later
    // choosers get it too, until ChooseFile replaces it.
    std::lock_guard lock(m_mutex);
    m_chooserDirectory = initialDirectory;
    m_chooserFilter = filter;
    chosen = m_chosenFile;
  });
  return chosen;
}

void RecordingView::BeginWaitCursor() {
  m_queue.Invoke([&] { Record("cursor:wait"); });
}
void RecordingView::EndWaitCursor() {
  m_queue.Invoke([&] { Record("cursor:restore"); });
  std::function<void()> action;
  {
    std::lock_guard lock(m_mutex);
    action = m_whenCursorEnds;
  }
  // A second Invoke, so the action finds the restore event already recorded and the mutex free.
  if (action) m_queue.Invoke(action);
}

void RecordingView::WhenWaitCursorEnds(std::function<void()> action) {
  std::lock_guard lock(m_mutex);
  m_whenCursorEnds = std::move(action);
}

void RecordingView::ShowPhase(FlashPhase phase) {
  m_queue.Invoke([&] { Record(std::string("phase:") + FlashPhaseName(phase)); });
}

void RecordingView::Announce(const std::string& text) {
  m_queue.Invoke([&] { Record("announce:" + text); });
}

// Answers are used up in the order given, one a box.
void RecordingView::AnswerNextMessageBox(int answer) {
  std::lock_guard lock(m_mutex);
  m_answers.push_back(answer);
}

void RecordingView::WhileMessageBoxOpen(std::function<void(const std::string&)> action) {
  std::lock_guard lock(m_mutex);
  m_whileBoxOpen = std::move(action);
}

void RecordingView::WhenProgress(std::function<void(int)> action) {
  std::lock_guard lock(m_mutex);
  m_whenProgress = std::move(action);
}

void RecordingView::ChooseFile(std::optional<std::string> path) {
  std::lock_guard lock(m_mutex);
  m_chosenFile = std::move(path);
}

std::vector<std::string> RecordingView::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<std::string> RecordingView::EventsStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& e : Events()) {
    // rfind from 0 can match only at the start, so the prefix further along a line does not count.
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

std::vector<std::string> RecordingView::MessageTexts() const {
  std::vector<std::string> out;
  // 7 is the length of "msgbox:". In "msgbox:Done|Title|ok" the first bar is at 11, so 4
  // characters are taken: "Done". A text with a bar of its own is cut there.
  for (const std::string& e : EventsStartingWith("msgbox:"))
    out.push_back(e.substr(7, e.find('|') - 7));
  return out;
}

std::string RecordingView::Title() const {
  std::lock_guard lock(m_mutex);
  return m_title;
}
bool RecordingView::ButtonEnabled() const {
  std::lock_guard lock(m_mutex);
  return m_button.enabled;
}
bool RecordingView::SuccessLabelVisible() const {
  std::lock_guard lock(m_mutex);
  return m_success.visible;
}
int RecordingView::Progress() const {
  std::lock_guard lock(m_mutex);
  return m_progress.position;
}
std::string RecordingView::HintText() const {
  std::lock_guard lock(m_mutex);
  return m_hint.text;
}
std::string RecordingView::SuccessText() const {
  std::lock_guard lock(m_mutex);
  return m_success.text;
}
std::string RecordingView::LastChooserDirectory() const {
  std::lock_guard lock(m_mutex);
  return m_chooserDirectory;
}
std::string RecordingView::LastChooserFilter() const {
  std::lock_guard lock(m_mutex);
  return m_chooserFilter;
}
// Drops only the event lines; control state, title and script stay as they are.
void RecordingView::ClearEvents() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}
