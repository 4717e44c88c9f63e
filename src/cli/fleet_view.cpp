/*
 * Shows the progress and outcome of a batch in one of three forms: JSON objects, rows redrawn in
 * place, or plain lines. The form is fixed at construction. The view holds no progress of its own:
 * it reads the caller's units at each call, so a unit must be updated before Event or Draw is
 * called for it. Text printed between redraws first removes the rows, counted in m_drawnLines, and
 * then draws them again below.
 */
#include "cli/fleet_view.h"

#include <algorithm>
#include <cstdio>

#include "cli/output_streams.h"
#include "cli/text_columns.h"
#include "platform/console.h"
#include "update/json_line.h"

namespace {

// text and spaces up to width columns (Chinese characters count two).
std::string Pad(std::string text, size_t width) {
  // Text already wider than the column comes back whole; the test also keeps the unsigned
  // subtraction from wrapping.
  const size_t columns = TextColumns(text);
  if (columns < width) text.append(width - columns, ' ');
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

double UnitSeconds(const FleetUnit& unit) {
  // A unit still running is measured up to now, so repeated calls give growing values.
  const auto end = unit.ended ? unit.finished : std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - unit.started).count();
}

FleetView::FleetView(const std::vector<FleetUnit>& units, bool json)
    : FleetView(units, json, !json && StderrIsTerminal() ? FleetScreen{stderr, 0} : FleetScreen{}) {
}

// Only a reference to units is kept, so the vector must outlive the view. With json set, even a
// given stream gets no rows.
FleetView::FleetView(const std::vector<FleetUnit>& units, bool json, FleetScreen screen)
    : m_units(units), m_json(json), m_screen(screen), m_redraw(!json && screen.stream != nullptr) {}

// One line of the terminal: what does not fit is cut, so that the line
// never wraps. The last column stays free, since some terminals (the
// Windows console) wrap as soon as it is written. On a narrow terminal
// the product goes first, so that the percentage and the state stay.
std::string FleetView::UnitLine(const FleetUnit& unit) const {
  // Measured over all units, so that the columns after the path line up from row to row.
  size_t pathWidth = 0;
  for (const FleetUnit& u : m_units) pathWidth = std::max(pathWidth, TextColumns(u.path));
  char percent[8];
  // 7 gives "  7%" and 100 gives "100%", both four columns wide, so the state does not shift.
  std::snprintf(percent, sizeof percent, "%3d%%", unit.percent);
  const int columns = m_screen.columns > 0 ? m_screen.columns : StderrColumns();
  // 80 columns leave 79. The lower bound of 1 keeps a width of 0 from becoming -1 and then a huge
  // size_t.
  const size_t width = static_cast<size_t>(std::max(columns - 1, 1));
  const std::string path = Pad(unit.path, pathWidth) + "  ";
  const std::string progress = percent + std::string("  ") + unit.state;
  std::string line = path + unit.product + "  " + progress;
  if (TextColumns(line) > width) line = path + progress;
  return FitToColumns(line, width);
}

void FleetView::ClearBlock() {
  // Also covers views without rows, whose stream may be null. A count of 0 must not reach the
  // sequence below, as terminals take it as one line up.
  if (m_drawnLines == 0) return;
  // Moves up over the drawn rows, returns to the first column and erases from there to the end of
  // the screen.
  std::fprintf(m_screen.stream, "\x1b[%dA\r\x1b[J", m_drawnLines);
  m_drawnLines = 0;
}

void FleetView::Draw() {
  if (!m_redraw) return;
  ClearBlock();
  for (const FleetUnit& unit : m_units) {
    std::fprintf(m_screen.stream, "%s\n", UnitLine(unit).c_str());
  }
  // Correct only because UnitLine keeps each row to one terminal line.
  m_drawnLines = static_cast<int>(m_units.size());
  std::fflush(m_screen.stream);
}

void FleetView::Event(const FleetUnit& unit, const std::string& jsonLine) {
  if (m_json) {
    // The child's own object, with the controller in front.
    const size_t brace = jsonLine.find('{');
    if (brace == std::string::npos) return;
    // The child's opening brace is replaced by one that already holds the device member; the rest
    // of its object follows unchanged.
    WriteStdout("{\"device\":\"" + JsonEscape(unit.path) + "\"," + jsonLine.substr(brace + 1) +
                "\n");
    return;
  }
  if (m_redraw) {
    Draw();
    return;
  }
  std::string line = unit.path;
  line.append(": ").append(unit.state);
  // Percent appears only once there is progress and until the end, as in "path: state 40%".
  if (unit.percent > 0 && !unit.ended)
    line.append(" ").append(std::to_string(unit.percent)).append("%");
  line.append("\n");
  WriteStdout(line);
}

void FleetView::Line(const FleetUnit* unit, const std::string& text) {
  if (m_json) {
    JsonLine line;
    if (unit != nullptr) line.Add("device", unit->path);
    WriteStdout(line.Add("event", "note").Add("text", text).Text());
    return;
  }
  ClearBlock();
  // The temporary string behind c_str() lives until the end of the full expression, so it outlasts
  // the call.
  std::fprintf(m_redraw ? m_screen.stream : stderr, "%s%s\n",
               unit != nullptr ? (unit->path + ": ").c_str() : "", text.c_str());
  if (m_redraw) Draw();
}

void FleetView::Summary(int code, bool interrupted) {
  if (m_json) {
    for (const FleetUnit& unit : m_units) {
      WriteStdout(JsonLine()
                      .Add("event", "summary")
                      .Add("device", unit.path)
                      .Add("product", unit.product)
                      .Add("result", unit.result)
                      .Add("code", int64_t{unit.code})
                      .Add("percent", int64_t{unit.percent})
                      .Add("milliseconds", static_cast<int64_t>(UnitSeconds(unit) * 1000))
                      .Add("log", unit.logFile)
                      .Text());
    }
    WriteStdout(JsonLine()
                    .Add("event", "result")
                    .Add("code", int64_t{code})
                    .Add("interrupted", interrupted)
                    .Text());
    return;
  }
  if (m_redraw) {
    Draw();  // the last state stays on the screen
    // Forgets the rows, so that no later ClearBlock erases them.
    m_drawnLines = 0;
  }
  // The starting widths are the lengths of the titles DEVICE, PRODUCT and RESULT.
  size_t pathWidth = 6, productWidth = 7, resultWidth = 6;
  for (const FleetUnit& unit : m_units) {
    pathWidth = std::max(pathWidth, TextColumns(unit.path));
    productWidth = std::max(productWidth, TextColumns(unit.product));
    resultWidth = std::max(resultWidth, TextColumns(unit.result));
  }
  std::string table = Pad("DEVICE", pathWidth) + "  " + Pad("PRODUCT", productWidth) + "  " +
                      Pad("RESULT", resultWidth) + "  TIME\n";
  for (const FleetUnit& unit : m_units) {
    table += Pad(unit.path, pathWidth) + "  " + Pad(unit.product, productWidth) + "  " +
             Pad(unit.result, resultWidth) + "  " + Seconds(UnitSeconds(unit)) + "\n";
  }
  WriteStdout(table);
}
