#include "station/station_tile_texts.h"

#include "station/station_window_texts.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TileLook LookOf(const StationPort& port) {
  if (port.state == StationPort::State::Updating) return TileLook::Updating;
  if (port.state == StationPort::State::Waiting) return TileLook::Waiting;
  if (port.state == StationPort::State::Empty || !port.lastResult) return TileLook::Empty;
  switch (*port.lastResult) {
    case AttemptResult::Success:
    case AttemptResult::AlreadyCurrent:
      return TileLook::Good;
    case AttemptResult::Failed:
    case AttemptResult::Refused:
      return TileLook::Bad;
    case AttemptResult::Stopped:
      return TileLook::Stopped;
    case AttemptResult::Started:
      break;  // a port's last result is an end
  }
  return TileLook::Empty;
}

}  // namespace

StationTileTexts TileTextsOf(const StationPort& port, const std::string& resultTime) {
  StationTileTexts out;
  out.port = FillIn(StationWindowText(StationText::Port), {port.port});
  if (port.state == StationPort::State::Updating || port.state == StationPort::State::Waiting) {
    out.word = Upper(PortStateText(port));
    if (port.state == StationPort::State::Updating && !port.phase.empty())
      out.detail = PhaseText(port.phase);
  } else if (port.lastResult) {
    const std::string result = AttemptResultText(*port.lastResult);
    std::string when = resultTime;
    if (!port.lastFailure.empty()) when += " · " + port.lastFailure;
    if (port.state == StationPort::State::Ended) {
      // The result stays in large type until the controller is pulled out.
      out.word = result;
      out.detail = when + "\n" + StationWindowText(StationText::PullOut);
    } else {
      out.word = Upper(PortStateText(port));
      out.detail = FillIn(StationWindowText(StationText::Last), {result + " " + when});
    }
  } else {
    out.word = Upper(PortStateText(port));
  }
  out.bar = port.state == StationPort::State::Updating;
  out.percent = port.percent;
  if (!port.versionAfter.empty() || !port.versionBefore.empty()) {
    out.versions = (port.versionBefore.empty() ? "?" : port.versionBefore) + " → " +
                   (port.versionAfter.empty() ? "—" : port.versionAfter);
  }
  out.look = LookOf(port);

  out.summary = out.port + ": " + out.word;
  if (out.bar) {
    out.summary += ' ';
    out.summary += std::to_string(port.percent);
    out.summary += '%';
  }
  std::string oneLine = out.detail;
  for (char& c : oneLine) {
    if (c == '\n') c = ' ';
  }
  if (!oneLine.empty()) out.summary += ", " + oneLine;

  if (port.state == StationPort::State::Ended) {
    out.spoken = out.port + ": " + out.word +
                 (port.lastFailure.empty() ? std::string() : ", " + port.lastFailure);
  } else if (out.bar && !port.phase.empty()) {
    out.spoken = out.port + ": " + PhaseText(port.phase);
  }
  return out;
}
