/*
 * Turns the station's callbacks into JSON lines on stdout, a block of rows redrawn in place, or
 * plain lines on stderr. The constructor fixes which of the three it is, and JSON wins over the
 * screen. Draw reads ports and totals from the station afresh, so on a screen a callback mostly
 * decides when to draw, not what. m_drawnLines ties one draw to the next: text written between
 * draws needs ClearBlock before it and Draw after it. Summary comes last and leaves its block
 * standing.
 */
#include "cli/station_terminal.h"

#include <algorithm>
#include <ctime>

#include "app/catalogue.h"
#include "cli/cli_session.h"
#include "cli/output_streams.h"
#include "cli/text_columns.h"
#include "platform/console.h"
#include "station/station_window_texts.h"
#include "update/inert_text.h"
#include "update/json_line.h"

namespace {

// Counts terminal columns, not bytes, so names with accents or wide characters still line up. Text
// already wider than width is returned uncut.
std::string Pad(std::string text, size_t width) {
  const size_t columns = TextColumns(text);
  if (columns < width) text.append(width - columns, ' ');
  return text;
}

// The local time of day a result came, for people at the bench.
std::string Clock(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  // Only the station's thread asks, so the shared result is safe here.
  const std::tm* local = std::localtime(&t);
  // Stays as it is when localtime cannot convert the time and returns null.
  char text[16] = "--:--:--";
  if (local != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", local);
  return text;
}

}  // namespace

// With JSON the screen is dropped, so a non-null m_screen also means that JSON is off.
StationTerminal::StationTerminal(const Station& station, bool json, std::FILE* screen)
    : m_station(station), m_json(json), m_screen(json ? nullptr : screen) {}

std::string StationTerminal::Row(const StationPort& port) const {
  // Measured over all ports for each row, so the columns agree within one block. Ports "1-2" and
  // "1-10.3" give a width of 6; shorter names alone give 4.
  size_t portWidth = 4;
  for (const StationPort& p : m_station.Ports())
    portWidth = std::max(portWidth, TextColumns(p.port));
  std::string row = Pad(port.port, portWidth) + "  " + Pad(PortStateText(port), 10);
  if (port.state == StationPort::State::Updating) {
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", port.percent);
    row += std::string(percent) + "  " + Pad(PhaseText(port.phase), 10);
  } else if (port.lastResult) {
    row += AttemptResultText(*port.lastResult) + " " + Clock(port.lastTime);
    if (!port.versionAfter.empty()) {
      // An unknown earlier version shows as "?", for example "? -> 1.4". With only the earlier
      // version known, it stands without an arrow.
      row += "  " + (port.versionBefore.empty() ? "?" : port.versionBefore) + " -> " +
             port.versionAfter;
    } else if (!port.versionBefore.empty()) {
      row += "  " + port.versionBefore;
    }
    // A failure stays in sight until its controller is pulled out.
    if (!port.lastFailure.empty() && port.state == StationPort::State::Ended) {
      row += "  " + port.lastFailure;
    }
  }
  return row;
}

std::string StationTerminal::TotalsText() const {
  const StationTotals& t = m_station.Totals();
  const UiLanguage language = CurrentUiLanguage();
  std::string text = UiText(
      language, TextKey::TerminalTotals,
      {std::to_string(t.succeeded), std::to_string(t.failed), std::to_string(t.alreadyCurrent)});
  if (t.refused > 0)
    text += UiText(language, TextKey::TerminalTotalsRefused, {std::to_string(t.refused)});
  if (t.stopped > 0)
    text += UiText(language, TextKey::TerminalTotalsStopped, {std::to_string(t.stopped)});
  if (t.unrecorded > 0) {
    text += UiText(language, TextKey::TerminalTotalsUnrecorded, {std::to_string(t.unrecorded)});
  }
  // The counts joined so far become an argument of the rate text, so the translation decides where
  // the rate stands.
  return UiText(language, TextKey::TerminalTotalsRate, {text, StationRateText(t)});
}

// Moves the cursor up over the block and erases to the end of the screen; 3 ports and the totals
// make 4 lines. Without a screen the count stays 0, and the early return keeps the null m_screen
// from being used.
void StationTerminal::ClearBlock() {
  if (m_drawnLines == 0) return;
  std::fprintf(m_screen, "\x1b[%dA\r\x1b[J", m_drawnLines);
  m_drawnLines = 0;
}

void StationTerminal::Draw() {
  if (m_screen == nullptr) return;
  m_lastDraw = std::chrono::steady_clock::now();
  ClearBlock();
  // A row that wrapped would take two screen lines but count as one, and ClearBlock would then go
  // up too little. The last column is left free for the same reason.
  const size_t width = static_cast<size_t>(std::max(StderrColumns() - 1, 1));
  for (const StationPort& port : m_station.Ports()) {
    std::fprintf(m_screen, "%s\n", FitToColumns(Row(port), width).c_str());
    ++m_drawnLines;
  }
  std::fprintf(m_screen, "%s\n", FitToColumns(TotalsText(), width).c_str());
  ++m_drawnLines;
  std::fflush(m_screen);
}

// A progress step skipped here is not lost, because the next Draw reads the current percentage. A
// port in any state but Updating is drawn at once.
void StationTerminal::PortChanged(const StationPort& port) {
  if (m_screen != nullptr) {
    // Progress comes often; a row redrawn ten times a second is enough.
    if (std::chrono::steady_clock::now() - m_lastDraw >= std::chrono::milliseconds(100) ||
        port.state != StationPort::State::Updating) {
      Draw();
    }
    return;
  }
  // The percentage is left out of this key, so only a new state or phase prints a line.
  const std::string shown = PortStateText(port) + "|" + port.phase;
  auto it = std::find_if(m_plainShown.begin(), m_plainShown.end(),
                         [&port](const auto& entry) { return entry.first == port.port; });
  // A new port starts with an empty text. The key holds at least "|", so its first report always
  // differs and is printed.
  if (it == m_plainShown.end()) it = m_plainShown.insert(m_plainShown.end(), {port.port, ""});
  if (it->second == shown) return;
  it->second = shown;
  if (m_json) {
    WriteStdout(JsonLine()
                    .Add("event", "port")
                    .Add("port", port.port)
                    .Add("state", PortStateText(port))
                    .Add("phase", port.phase)
                    .Add("device", port.devicePath)
                    .Text());
    return;
  }
  std::string line = port.port + ": " + PortStateText(port);
  if (port.state == StationPort::State::Updating && !port.phase.empty()) {
    line += " (" + PhaseText(port.phase) + ")";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void StationTerminal::TotalsChanged(const StationTotals&) {
  if (m_screen != nullptr) Draw();
}

void StationTerminal::Line(const StationPort* port, const std::string& text) {
  if (m_json) {
    JsonLine line;
    line.Add("event", "line");
    if (port != nullptr) line.Add("port", port->port);
    WriteStdout(line.Add("text", text).Text());
    return;
  }
  // The text takes the place of the block, which is then drawn again below it. On plain output
  // both calls do nothing.
  ClearBlock();
  std::fprintf(stderr, "%s%s\n", port != nullptr ? (port->port + ": ").c_str() : "", text.c_str());
  Draw();
}

void StationTerminal::Recorded(const AttemptRecord& record) {
  if (m_json) {
    std::string line = AttemptRecordLine(record);
    // The record's own fields, tagged as an event.
    line.insert(1, "\"event\":\"record\",");
    WriteStdout(line);
    return;
  }
  if (m_screen != nullptr) return;  // its row shows it
  std::string text = record.port + ": " + AttemptResultText(record.result);
  if (!record.failure.empty()) text += " (" + record.failure + ")";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, ", %.1f s", record.seconds);
  std::fprintf(stderr, "%s%s\n", text.c_str(), seconds);
}

void StationTerminal::Summary(const std::string& recordPath) {
  const StationTotals& t = m_station.Totals();
  if (m_json) {
    WriteStdout(JsonLine()
                    .Add("event", "summary")
                    .Add("succeeded", int64_t{t.succeeded})
                    .Add("failed", int64_t{t.failed})
                    .Add("already_current", int64_t{t.alreadyCurrent})
                    .Add("refused", int64_t{t.refused})
                    .Add("stopped", int64_t{t.stopped})
                    .AddDecimal("per_hour", t.perHour)
                    .Add("record", recordPath)
                    .Add("not_recorded", int64_t{t.unrecorded})
                    .Text());
    return;
  }
  if (m_screen != nullptr) {
    Draw();
    // With the count at 0, a later ClearBlock has nothing to erase and the final block survives
    // the lines printed below.
    m_drawnLines = 0;  // stays on the screen
  } else {
    std::fprintf(stderr, "%s\n", TotalsText().c_str());
  }
  std::fprintf(stderr, "%s\n", UiText(TextKey::StationRecords, {InertText(recordPath)}).c_str());
  if (t.unrecorded > 0) {
    std::fprintf(
        stderr, "%s\n",
        UiText(t.unrecorded == 1 ? TextKey::TerminalNotRecordedOne : TextKey::TerminalNotRecorded,
               {std::to_string(t.unrecorded), m_station.Halted()})
            .c_str());
  }
}
