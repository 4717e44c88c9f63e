#include "cli/terminal_view.h"

#include <cstdio>
#include <iostream>

#include "app/texts.h"
#include "cli/json_line.h"
#include "cli/output_streams.h"
#include "platform/console.h"

namespace {

std::string WithoutTrailingLineFeed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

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
  constexpr int kWidth = 40;
  const int filled = position * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), position);
  std::fflush(stderr);
  m_barOpen = true;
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
    m_title = title;
    if (m_json)
      WriteStdout(
          JsonLine().Add("event", "title").Add("text", WithoutTrailingLineFeed(title)).Text());
  });
}

int TerminalView::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  int answer = IDOK;
  m_queue.Invoke([&] {
    std::lock_guard lock(m_mutex);
    FinishProgressLine();
    if (type == MB_OKCANCEL) {
      answer = AskOkCancel(text) ? IDOK : IDCANCEL;
      return;
    }
    if (m_json) {
      WriteStdout(
          JsonLine().Add("event", "message").Add("caption", caption).Add("text", text).Text());
    } else {
      WriteStdout(text + "\n");
    }
  });
  return answer;
}

bool TerminalView::AskOkCancel(const std::string& text) {
  const bool chinese = IsChineseUi();
  if (m_assumeYes) {
    if (m_json) {
      WriteStdout(JsonLine().Add("event", "confirm").Add("text", text).Add("answer", "ok").Text());
    } else {
      WriteStdout(text + (chinese ? " (--yes：确定)\n" : " (confirmed by --yes)\n"));
    }
    return true;
  }
  // The question goes to stderr so that --json keeps stdout for objects.
  std::fprintf(
      stderr, "%s\n%s", text.c_str(),
      chinese ? "写入此固件？[确定 y / 取消 N] " : "Write this firmware? [OK: y / Cancel: N] ");
  std::fflush(stderr);
  std::string reply;
  const bool answered = static_cast<bool>(std::getline(std::cin, reply));
  const bool ok = answered && (reply == "y" || reply == "Y" || reply == "yes" || reply == "ok" ||
                               reply == "OK");
  if (m_json) {
    WriteStdout(JsonLine()
                    .Add("event", "confirm")
                    .Add("text", text)
                    .Add("answer", ok ? "ok" : "cancel")
                    .Text());
  }
  return ok;
}

std::optional<std::string> TerminalView::ChooseImageFile(const std::string&, const std::string&) {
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
