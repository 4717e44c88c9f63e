#include "cli/fleet_view.h"

#include <algorithm>
#include <cstdio>

#include "cli/json_line.h"
#include "cli/output_streams.h"
#include "platform/console.h"

namespace {

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

double UnitSeconds(const FleetUnit& unit) {
  const auto end = unit.ended ? unit.finished : std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - unit.started).count();
}

FleetView::FleetView(const std::vector<FleetUnit>& units, bool json)
    : m_units(units), m_json(json), m_redraw(!json && StderrIsTerminal()) {}

std::string FleetView::UnitLine(const FleetUnit& unit) const {
  size_t pathWidth = 0;
  for (const FleetUnit& u : m_units) pathWidth = std::max(pathWidth, u.path.size());
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", unit.percent);
  return Pad(unit.path, pathWidth) + "  " + unit.product + "  " + percent + "  " + unit.state;
}

void FleetView::ClearBlock() {
  if (m_drawnLines == 0) return;
  std::fprintf(stderr, "\x1b[%dA\r\x1b[J", m_drawnLines);
  m_drawnLines = 0;
}

void FleetView::Draw() {
  if (!m_redraw) return;
  ClearBlock();
  for (const FleetUnit& unit : m_units) std::fprintf(stderr, "%s\n", UnitLine(unit).c_str());
  m_drawnLines = static_cast<int>(m_units.size());
  std::fflush(stderr);
}

void FleetView::Event(const FleetUnit& unit, const std::string& jsonLine) {
  if (m_json) {
    // The child's own object, with the controller in front.
    const size_t brace = jsonLine.find('{');
    if (brace == std::string::npos) return;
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
  std::fprintf(stderr, "%s%s\n", unit != nullptr ? (unit->path + ": ").c_str() : "", text.c_str());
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
    m_drawnLines = 0;
  }
  size_t pathWidth = 6, productWidth = 7, resultWidth = 6;
  for (const FleetUnit& unit : m_units) {
    pathWidth = std::max(pathWidth, unit.path.size());
    productWidth = std::max(productWidth, unit.product.size());
    resultWidth = std::max(resultWidth, unit.result.size());
  }
  std::string table = Pad("DEVICE", pathWidth) + "  " + Pad("PRODUCT", productWidth) + "  " +
                      Pad("RESULT", resultWidth) + "  TIME\n";
  for (const FleetUnit& unit : m_units) {
    table += Pad(unit.path, pathWidth) + "  " + Pad(unit.product, productWidth) + "  " +
             Pad(unit.result, resultWidth) + "  " + Seconds(UnitSeconds(unit)) + "\n";
  }
  WriteStdout(table);
}
