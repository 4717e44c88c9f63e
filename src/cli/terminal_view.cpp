/*
 * Plays the dialog's window on a terminal: control calls become progress output, and message boxes
 * become printed text or questions. Calls from the dialog go through m_queue and then take
 * m_mutex, which guards the state behind the bar, the questions and the held message. Their
 * lambdas write to locals of the caller, so Invoke must have run them by the time it returns.
 * Private helpers such as DrawBar and AskOnTerminal expect the mutex to be held already; it is not
 * recursive, so they must not call a method that locks it. Other output first ends an open bar
 * line.
 */
#include "cli/terminal_view.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/catalogue.h"
#include "app/end_messages.h"
#include "app/signature_messages.h"
#include "app/texts.h"
#include "cli/output_streams.h"
#include "cli/text_columns.h"
#include "platform/console.h"
#include "update/json_line.h"

namespace {

std::string WithoutTrailingLineFeed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// With JSON m_progressIsTerminal is false, so no bar is ever drawn and m_barOpen stays false.
TerminalView::TerminalView(UiCallQueue& queue, bool json, bool assumeYes, std::string chosenFile)
    : m_queue(queue),
      m_json(json),
      m_assumeYes(assumeYes),
      m_progressIsTerminal(!json && StderrIsTerminal()),
      m_chosenFile(std::move(chosenFile)) {}

DialogControl* TerminalView::GetDlgItem(int id) {
  return SelectControl(id, &m_button, &m_progress, &m_success, &m_hint);
}

void TerminalView::Control::EnableWindow(bool enable) {
  // Only the update button's state is kept, for ButtonEnabled; the other controls ignore the call.
  if (m_id != IDC_USB_UPDATE) return;
  m_view.m_queue.Invoke([&] {
    std::lock_guard lock(m_view.m_mutex);
    m_view.m_buttonEnabled = enable;
  });
}

// The success label and the instructions are for a window; the terminal
// has the message box text and --help.
void TerminalView::Control::ShowWindow(bool) {}
void TerminalView::Control::SetWindowText(const std::string&) {}
void TerminalView::Control::SetRange(int, int) {}

void TerminalView::Control::SetPos(int position) {
  if (m_id != IDC_PROGRESS) return;
  m_view.m_queue.Invoke([&] { m_view.ShowProgress(position); });
}

void TerminalView::ShowProgress(int position) {
  std::lock_guard lock(m_mutex);
  // Repeated positions print nothing. The field starts at 0, so a reset to 0 at start-up ends here
  // too.
  if (position == m_lastProgress) return;
  m_lastProgress = position;
  // 0 is the bar's rest position (start-up, end of a run): nothing to show.
  if (position == 0) {
    FinishProgressLine();
    return;
  }
  if (m_json) {
    WriteStdout(JsonLine().Add("event", "progress").Add("percent", int64_t{position}).Text());
    return;
  }
  if (!m_progressIsTerminal) {
    std::fprintf(stderr, "progress %d%%\n", position);
    return;
  }
  DrawBar();
}

void TerminalView::ShowPhase(FlashPhase phase) {
  m_queue.Invoke([&] {
    std::lock_guard lock(m_mutex);
    if (phase == m_phase) return;
    m_phase = phase;
    if (phase == FlashPhase::Writing) m_writeStart = std::chrono::steady_clock::now();
    if (m_json) {
      WriteStdout(JsonLine().Add("event", "phase").Add("phase", FlashPhaseName(phase)).Text());
    } else if (!m_progressIsTerminal) {
      std::fprintf(stderr, "phase %s\n", FlashPhaseName(phase));
    } else {
      // Drawn at the last position, so the new phase shows before the next progress step arrives.
      DrawBar();
    }
  });
}

void TerminalView::ShowBlockCounts(uint32_t compared, uint32_t written) {
  if (!m_json) return;
  m_queue.Invoke([&] {
    std::lock_guard lock(m_mutex);
    WriteStdout(JsonLine()
                    .Add("event", "counts")
                    .Add("compared", int64_t{compared})
                    .Add("written", int64_t{written})
                    .Text());
  });
}

// The position must lie between 0 and 100, because a negative fill would turn into a huge size_t.
// Division rounds down: 50 gives 15 marks and 99 gives 29, so the bar is full only at 100.
void TerminalView::DrawBar() {
  constexpr int kWidth = 30;
  const int position = m_lastProgress;
  const int filled = position * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", position);
  // Redrawn from the start of its line, so it must not wrap: fitted to the
  // terminal, its last column left free (see FleetView).
  const std::string line = "[" + bar + "] " + percent + " " + ProgressDetail(position);
  // The erase after the text removes what is left of a longer earlier line.
  std::fprintf(stderr, "\r%s\x1b[K",
               FitToColumns(line, static_cast<size_t>(std::max(StderrColumns() - 1, 1))).c_str());
  std::fflush(stderr);
  // Set only after ProgressDetail has run, which reads it to tell whether this bar opens a new
  // line.
  m_barOpen = true;
}

// What the engine reports is the percentage of blocks written and the
// phase it is in; rate and time left follow from the clock.
std::string TerminalView::ProgressDetail(int position) {
  const auto now = std::chrono::steady_clock::now();
  // m_phase starts as Writing, so a first ShowPhase(Writing) sees no change and does not start the
  // clock. The first bar drawn starts it here instead.
  if (!m_barOpen && m_phase == FlashPhase::Writing) m_writeStart = now;
  const UiLanguage language = CurrentUiLanguage();
  switch (m_phase) {
    case FlashPhase::Comparing:
      return UiText(language, TextKey::TerminalComparing);
    case FlashPhase::Verifying:
      return UiText(language, TextKey::StationPhaseVerifying);
    case FlashPhase::Finishing:
      return UiText(language, TextKey::TerminalFinishing);
    case FlashPhase::Writing:
      break;
  }
  const double seconds = std::chrono::duration<double>(now - m_writeStart).count();
  // Without a total there is nothing to reckon with, and in the first 0.2 seconds the rate would
  // jump about, so only the phase is named.
  if (m_totalBytes == 0 || seconds < 0.2) return UiText(language, TextKey::StationPhaseWriting);
  // For example, 1048576 bytes at 25 % after 4 seconds: 262144 written, 65536 a second, 12 seconds
  // left. The text gets 256, 1024, 64.0 and 12. At 0 % the rate is 0, and the time left is set to
  // 0 rather than divided by it.
  const double written = static_cast<double>(m_totalBytes) * position / 100.0;
  const double rate = written / seconds;
  const double left = rate > 0 ? (static_cast<double>(m_totalBytes) - written) / rate : 0;
  const auto number = [](const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return std::string(text);
  };
  return UiText(
      language, TextKey::TerminalWriting,
      {number("%.0f", written / 1024), number("%.0f", static_cast<double>(m_totalBytes) / 1024),
       number("%.1f", rate / 1024), number("%.0f", left)});
}

void TerminalView::FinishProgressLine() {
  if (m_barOpen) {
    std::fputc('\n', stderr);
    m_barOpen = false;
  }
}

void TerminalView::SetWindowText(const std::string& title) {
  m_queue.Invoke([&] {
    std::lock_guard lock(m_mutex);
    // Kept with its line feeds; they are taken off on the way out, here and in Title.
    m_title = title;
    if (m_json)
      WriteStdout(
          JsonLine().Add("event", "title").Add("text", WithoutTrailingLineFeed(title)).Text());
  });
}

int TerminalView::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  int answer = kAnswerOk;
  m_queue.Invoke([&] {
    std::lock_guard lock(m_mutex);
    FinishProgressLine();
    // Questions are told apart first, so one is never held back, even if its text equals
    // m_holdText.
    if ((type & kBoxButtonsMask) == kBoxOkCancel) {
      answer = AskOkCancel(text) ? kAnswerOk : kAnswerCancel;
      return;
    }
    // The caller gets OK at once, although nothing was shown. A second box with the same text
    // replaces the first.
    if (!m_holdText.empty() && text == m_holdText) {
      m_held.emplace(text, caption);
      return;
    }
    ShowMessageLocked(text, caption);
  });
  return answer;
}

void TerminalView::ShowMessageLocked(const std::string& text, const std::string& caption) {
  if (m_json) {
    WriteStdout(
        JsonLine().Add("event", "message").Add("caption", caption).Add("text", text).Text());
  } else {
    WriteStdout(text + "\n");
  }
}

// The message is cleared once shown, so a second call returns false. m_holdText stays, and the
// same text would be held again.
bool TerminalView::ShowHeldMessage() {
  std::lock_guard lock(m_mutex);
  if (!m_held) return false;
  ShowMessageLocked(m_held->first, m_held->second);
  m_held.reset();
  return true;
}

bool TerminalView::AskOkCancel(const std::string& text) {
  // The guard comes before --yes is looked at, so it can refuse an assumed answer too. It runs
  // with m_mutex held and must not call methods that lock it, such as Note or Confirmed.
  const std::string refusal = m_confirmGuard ? m_confirmGuard(text) : std::string();
  if (!refusal.empty()) {
    m_guardRefused = true;
    // Dropped, or it would turn up before a later question it does not belong to.
    m_preface.clear();
    if (m_json) {
      WriteStdout(JsonLine().Add("event", "note").Add("text", refusal).Text());
      // A JSON reader still gets a confirm event, with the answer cancel, so a refusal looks like
      // any other answered question.
      WriteStdout(
          JsonLine().Add("event", "confirm").Add("text", text).Add("answer", "cancel").Text());
    } else {
      std::fprintf(stderr, "%s\n", refusal.c_str());
    }
    return false;
  }
  // Taken out as it is read, so it is said before one question only.
  const std::string preface = std::exchange(m_preface, {});
  if (!preface.empty()) {
    if (m_json) {
      WriteStdout(JsonLine().Add("event", "note").Add("text", preface).Text());
    } else {
      std::fprintf(stderr, "%s\n", preface.c_str());
    }
  }
  return AskOnTerminal(text, true, UiText(TextKey::TerminalConfirmPrompt));
}

void TerminalView::SayBeforeConfirmation(const std::string& text, const std::string& /*caption*/) {
  std::lock_guard lock(m_mutex);
  m_preface = text;
}

int TerminalView::AskUnsignedImage(const std::string& text, const std::string& /*caption*/) {
  bool ok = false;
  m_queue.Invoke([&] {
    std::lock_guard lock(m_mutex);
    FinishProgressLine();
    // Passing false keeps --yes and Confirmed() out of it. A waiting preface is left for the
    // confirmation itself.
    ok = AskOnTerminal(text, false, UiText(TextKey::FleetUnsignedPrompt));
  });
  return ok ? kAnswerOk : kAnswerCancel;
}

bool TerminalView::AskOnTerminal(const std::string& text, bool confirmation,
                                 const std::string& prompt) {
  // The unsigned question has an event of its own, so that no reader takes
  // it for the confirmation.
  const char* event = confirmation ? "confirm" : "unsigned-question";
  // Called with m_mutex held.
  if (confirmation && m_assumeYes) {
    m_confirmed = text;
    if (m_json) {
      WriteStdout(JsonLine().Add("event", "confirm").Add("text", text).Add("answer", "ok").Text());
    } else {
      WriteStdout(UiText(TextKey::TerminalConfirmedByYes, {text}) + "\n");
    }
    return true;
  }
  // The question goes to stderr so that --json keeps stdout for objects.
  std::fprintf(stderr, "%s\n%s", text.c_str(), prompt.c_str());
  std::fflush(stderr);
  std::string reply;
  const AnswerRead read = ReadAnswerLine(&reply, m_interrupt);
  if (read == AnswerRead::Interrupted) {
    // The terminal's "^C" stands after the question, not at a line start.
    std::fputc('\n', stderr);
    // Called with m_mutex still held, so the callback must not use methods that lock it. No answer
    // event is written for an interrupted question.
    if (m_interrupted) m_interrupted();
    return false;
  }
  const bool answered = read == AnswerRead::Line;
  if (!answered) {
    std::fprintf(stderr, "\n%s\n",
                 (confirmation ? UnansweredMessage() : UnsignedUnansweredMessage()).c_str());
  }
  // Only these exact replies agree. An empty line, "Yes" or the lack of any answer counts as
  // Cancel.
  const bool ok = answered && (reply == "y" || reply == "Y" || reply == "yes" || reply == "ok" ||
                               reply == "OK");
  if (ok && confirmation) m_confirmed = text;
  if (m_json) {
    WriteStdout(JsonLine()
                    .Add("event", event)
                    .Add("text", text)
                    .Add("answer", ok ? "ok" : "cancel")
                    .Text());
  }
  return ok;
}

std::optional<std::string> TerminalView::ChooseImageFile(const std::string&, const std::string&) {
  // Always holds a value, even when the file name is empty.
  return m_chosenFile;
}

std::string TerminalView::Title() const {
  std::lock_guard lock(m_mutex);
  return WithoutTrailingLineFeed(m_title);
}

bool TerminalView::ButtonEnabled() const {
  std::lock_guard lock(m_mutex);
  return m_buttonEnabled;
}

void TerminalView::Note(const std::string& text) {
  std::lock_guard lock(m_mutex);
  FinishProgressLine();
  if (m_json) {
    WriteStdout(JsonLine().Add("event", "note").Add("text", text).Text());
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}
