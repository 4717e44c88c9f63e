#include "station/station.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/end_messages.h"
#include "app/texts.h"
#include "device/hid.h"
#include "station/utc_time.h"
#include "update/exit_codes.h"
#include "update/flat_json.h"
#include "update/inert_text.h"

namespace {

std::string Words(const char* english, const char* chinese) {
  return IsChineseUi() ? chinese : english;
}

// "Korvex Update v2.16 (Device: v1.9)" → "v1.9".
std::string DeviceVersionIn(const std::string& title) {
  const std::string mark = "(Device: ";
  const size_t at = title.find(mark);
  if (at == std::string::npos) return {};
  const size_t end = title.find(')', at);
  if (end == std::string::npos) return {};
  return title.substr(at + mark.size(), end - at - mark.size());
}

// "firmware V1.6" → "V1.6".
std::string VersionIn(const std::string& confirmation) {
  const size_t at = confirmation.find(' ');
  return at == std::string::npos ? confirmation : confirmation.substr(at + 1);
}

}  // namespace

std::string PortStateText(const StationPort& port) {
  switch (port.state) {
    case StationPort::State::Empty:
      return Words("empty", "空闲");
    case StationPort::State::Waiting:
      return Words("waiting", "等待中");
    case StationPort::State::Updating:
      return port.stopping ? Words("stopping", "正在停止") : Words("updating", "更新中");
    case StationPort::State::Ended:
      return Words("pull out", "请拔出");
  }
  return {};
}

std::string AttemptResultText(AttemptResult result) {
  switch (result) {
    case AttemptResult::Success:
      return Words("SUCCESS", "成功");
    case AttemptResult::Failed:
      return Words("FAILED", "失败");
    case AttemptResult::AlreadyCurrent:
      return Words("ALREADY CURRENT", "已是最新");
    case AttemptResult::Refused:
      return Words("REFUSED", "已拒绝");
    case AttemptResult::Stopped:
      return Words("STOPPED", "已停止");
    case AttemptResult::Started:
      return Words("STARTED", "已开始");
  }
  return {};
}

std::string PhaseText(const std::string& phase) {
  if (phase == "comparing") return Words("comparing", "比较中");
  if (phase == "writing") return Words("writing", "写入中");
  if (phase == "verifying") return Words("verifying", "校验中");
  if (phase == "finishing") return Words("finishing", "完成中");
  return phase;
}

std::string DuplicateIdentityText(const std::string& place, const std::string& serial) {
  return Words("duplicate identity: the controller at ", "身份重复：") + place +
         Words(" reports the same serial number (", " 上的手柄报告了相同的序列号（") +
         InertText(serial) + Words(")", "）");
}

Station::Station(StationSetup setup, UnitRunner& runner, RecordSink& records, StationView& view)
    : m_setup(std::move(setup)), m_runner(runner), m_records(records), m_view(view) {}

StationPort* Station::Find(const std::string& port) {
  for (StationPort& p : m_ports) {
    if (p.port == port) return &p;
  }
  return nullptr;
}

int Station::Running() const {
  return static_cast<int>(std::count_if(m_ports.begin(), m_ports.end(), [](const StationPort& p) {
    return p.state == StationPort::State::Updating;
  }));
}

bool Station::Finished() const {
  return m_interrupts > 0 && Running() == 0;
}

void Station::Seen(const std::vector<HidDeviceInfo>& devices, SystemTime now, SteadyTime steady) {
  std::vector<std::string> present;
  for (const HidDeviceInfo& info : devices) {
    if (!IsAcceptedProduct(info)) continue;
    const std::string key = info.port.empty() ? info.path : info.port;
    present.push_back(key);
    StationPort* port = Find(key);
    if (port == nullptr) {
      m_ports.emplace_back();
      port = &m_ports.back();
      port->port = key;
    }
    // Pulled out and another (or the same) plugged in between two looks:
    // the node's path alone does not tell, since Linux hands the next
    // controller the same one.
    const bool another = port->devicePath != info.path || port->serial != info.serial ||
                         port->instance != info.instance;
    const bool arrived = port->state == StationPort::State::Empty ||
                         (another && (port->state == StationPort::State::Ended ||
                                      port->state == StationPort::State::Waiting));
    if (arrived) {
      port->state = StationPort::State::Waiting;
      port->devicePath = info.path;
      port->serial = info.serial;
      port->instance = info.instance;
      port->productId = info.productId;
      port->phase.clear();
      port->percent = 0;
      port->arrival = ++m_arrivals;
      Changed(*port);
    }
  }
  for (StationPort& port : m_ports) {
    if (std::find(present.begin(), present.end(), port.port) != present.end()) continue;
    // A running update sees its controller go by itself and fails.
    if (port.state == StationPort::State::Waiting || port.state == StationPort::State::Ended) {
      port.state = StationPort::State::Empty;
      port.devicePath.clear();
      port.serial.clear();
      port.instance.clear();
      Changed(port);
    }
  }
  RefuseTwins(present, now, steady);
  StartWaiting(now, steady);
}

void Station::RefuseTwins(const std::vector<std::string>& present, SystemTime now,
                          SteadyTime steady) {
  std::vector<std::pair<StationPort*, std::string>> refused;
  for (StationPort& port : m_ports) {
    if (port.state != StationPort::State::Waiting || port.serial.empty()) continue;
    for (const StationPort& other : m_ports) {
      // A port whose update still runs may have lost its controller to
      // this one: moved, not a twin.
      if (&other == &port || other.serial != port.serial ||
          std::find(present.begin(), present.end(), other.port) == present.end())
        continue;
      refused.emplace_back(&port, DuplicateIdentityText(other.port, port.serial) +
                                      Words("; nothing was written. Update these controllers "
                                            "one at a time.",
                                            "；未写入任何数据。请逐个更新这些手柄。"));
      break;
    }
  }
  // Both of a pair are refused: decided before either is.
  for (auto& [port, why] : refused) EndUnstarted(*port, kExitImageRefused, why, now, steady);
}

void Station::EndUnstarted(StationPort& port, int code, const std::string& why, SystemTime now,
                           SteadyTime steady) {
  Unit unit;
  unit.start = now;
  unit.steadyStart = steady;
  unit.lastSign = steady;
  if (code == kExitImageRefused) {
    unit.lastNote = why;
  } else {
    unit.lastMessage = why;
  }
  port.stopping = false;
  port.versionBefore.clear();
  port.versionAfter.clear();
  port.state = StationPort::State::Updating;
  m_units[port.port] = unit;
  Record(port, m_units[port.port], code, {}, now, steady);
}

void Station::StartWaiting(SystemTime now, SteadyTime steady) {
  if (m_interrupts > 0 || !m_halted.empty()) return;
  for (;;) {
    if (Running() >= static_cast<int>(m_setup.maxParallel)) return;
    StationPort* next = nullptr;
    for (StationPort& port : m_ports) {
      if (port.state == StationPort::State::Waiting &&
          (next == nullptr || port.arrival < next->arrival)) {
        next = &port;
      }
    }
    if (next == nullptr) return;
    std::string why;
    Unit unit;
    unit.start = now;
    unit.steadyStart = steady;
    unit.lastSign = steady;
    if (!m_firstStart) m_firstStart = steady;
    next->stopping = false;
    next->versionBefore.clear();
    next->versionAfter.clear();
    // On the disk before the controller is touched: a station killed
    // mid-update leaves the attempt there, started and never ended.
    if (!RecordStart(*next, unit)) return;
    if (!m_runner.Start(*next, &why)) {
      // Recorded as a failed attempt: the controller stays until pulled.
      EndUnstarted(*next, kExitUpdateFailed, why, now, steady);
      continue;
    }
    next->state = StationPort::State::Updating;
    next->phase.clear();
    next->percent = 0;
    m_units[next->port] = unit;
    Changed(*next);
  }
}

void Station::UnitOutput(const std::string& key, const std::string& line, SteadyTime steady) {
  StationPort* port = Find(key);
  const auto found = m_units.find(key);
  if (port == nullptr || found == m_units.end()) return;
  Unit& unit = found->second;
  unit.lastSign = steady;
  const std::map<std::string, std::string> event = ParseFlatJson(line);
  const auto field = [&event](const char* name) {
    const auto it = event.find(name);
    return it == event.end() ? std::string() : it->second;
  };
  const std::string kind = field("event");
  unit.account.Take(event);
  if (kind == "progress") {
    port->percent = std::clamp(std::atoi(field("percent").c_str()), 0, 100);
  } else if (kind == "phase") {
    port->phase = field("phase");
  } else if (kind == "title") {
    // A device event elsewhere on the bench can make the child look for its
    // controller again and show the plain title for a moment; the version
    // identification read at the start stays the version before.
    const std::string version = DeviceVersionIn(field("text"));
    if (!version.empty()) port->versionBefore = version;
  } else if (kind == "confirm") {
  } else if (kind == "message") {
    const std::string text = field("text");
    // The advice after a failure is for the person at the bench, not the
    // failure's name.
    if (IsAfterFailureAdvice(text)) {
      m_view.Line(port, text);
      return;
    }
    unit.lastMessage = text;
  } else if (kind == "note") {
    unit.lastNote = field("text");
  } else if (kind == "counts") {
    return;  // kept in the account; nothing shown changes
  } else if (kind == "result") {
  } else {
    if (!line.empty()) m_view.Line(port, line);
    return;
  }
  Changed(*port);
}

void Station::UnitError(const std::string& key, const std::string& line, SteadyTime steady) {
  StationPort* port = Find(key);
  const auto found = m_units.find(key);
  if (port == nullptr || found == m_units.end()) return;
  found->second.lastSign = steady;
  if (!line.empty()) m_view.Line(port, line);
}

void Station::UnitEnded(const std::string& key, int code, const std::string& how, SystemTime now,
                        SteadyTime steady) {
  StationPort* port = Find(key);
  const auto found = m_units.find(key);
  if (port == nullptr || found == m_units.end()) return;
  Record(*port, found->second, code, how, now, steady);
  StartWaiting(now, steady);
}

AttemptRecord Station::RecordOf(const StationPort& port, const Unit& unit) const {
  AttemptRecord record;
  record.start = IsoUtc(unit.start);
  record.station = m_setup.stationName;
  record.port = port.port;
  record.serial = port.serial;
  record.productId = port.productId;
  record.versionBefore = port.versionBefore;
  record.image = m_setup.imageName;
  record.imageSha256 = m_setup.imageSha256;
  record.program = m_setup.program;
  return record;
}

bool Station::RecordStart(const StationPort& port, const Unit& unit) {
  AttemptRecord record = RecordOf(port, unit);
  record.result = AttemptResult::Started;
  std::string error;
  if (m_records.Append(record, &error)) return true;
  Halt(error);
  return false;
}

void Station::Halt(const std::string& error) {
  if (!m_halted.empty()) return;
  m_halted = error;
  m_view.Line(nullptr, Words("Cannot write the record: ", "无法写入记录：") + error +
                           Words(". No new controller is taken until the station is started "
                                 "again with room for its records; what was written stays.",
                                 "。在有空间写入记录并重新启动工作站之前，不再接受新的手柄；"
                                 "已写入的记录保留。"));
}

void Station::Record(StationPort& port, Unit& unit, int code, const std::string& how,
                     SystemTime now, SteadyTime steady) {
  AttemptRecord record = RecordOf(port, unit);
  record.end = IsoUtc(now);
  record.blocksCompared = unit.account.Compared();
  record.blocksWritten = unit.account.Written();
  record.seconds = std::chrono::duration<double>(steady - unit.steadyStart).count();
  // An update the station had to end failed, unless it finished first.
  if (code == kExitOk && unit.account.ShowsUpdate(m_setup.confirmed)) {
    record.result =
        record.blocksWritten == 0 ? AttemptResult::AlreadyCurrent : AttemptResult::Success;
    record.versionAfter = VersionIn(unit.account.Confirmation());
  } else if (code == kExitOk && unit.endedBy.empty()) {
    record.result = AttemptResult::Failed;
    record.failure = FailureAt(NoResultText(), port.percent);
  } else if (!unit.endedBy.empty()) {
    record.result = port.stopping && unit.endedBy == Words("stopped", "已停止")
                        ? AttemptResult::Stopped
                        : AttemptResult::Failed;
    record.failure = FailureAt(unit.endedBy, port.percent);
  } else if (code == kExitImageRefused || code == kExitCancelled) {
    record.result = AttemptResult::Refused;
    record.failure = !unit.lastNote.empty() ? unit.lastNote : unit.lastMessage;
  } else {
    record.result = AttemptResult::Failed;
    std::string why = !how.empty() ? how : unit.lastMessage;
    if (code == kExitNoController && why.empty()) {
      why = Words("controller not found", "未找到手柄");
    }
    if (why.empty()) why = unit.lastNote;
    record.failure = FailureAt(why, port.percent);
  }
  port.state = StationPort::State::Ended;
  port.stopping = false;
  port.phase.clear();
  port.lastResult = record.result;
  port.lastFailure = record.failure;
  port.lastTime = now;
  port.versionAfter = record.versionAfter;
  m_units.erase(port.port);
  Count(record.result, steady);

  std::string error;
  if (!m_records.Append(record, &error)) {
    ++m_totals.unrecorded;
    Halt(error);
  }
  m_view.Recorded(record);
  Changed(port);
  m_view.TotalsChanged(m_totals);
}

void Station::Count(AttemptResult result, SteadyTime steady) {
  switch (result) {
    case AttemptResult::Success:
      ++m_totals.succeeded;
      break;
    case AttemptResult::AlreadyCurrent:
      ++m_totals.alreadyCurrent;
      break;
    case AttemptResult::Failed:
      ++m_totals.failed;
      break;
    case AttemptResult::Refused:
      ++m_totals.refused;
      break;
    case AttemptResult::Stopped:
      ++m_totals.stopped;
      break;
    case AttemptResult::Started:
      break;
  }
  const double hours =
      m_firstStart ? std::chrono::duration<double>(steady - *m_firstStart).count() / 3600 : 0;
  const int done = m_totals.succeeded + m_totals.alreadyCurrent;
  m_totals.perHour = hours > 0 ? done / hours : 0;
  const int results = done + m_totals.failed + m_totals.refused + m_totals.stopped;
  m_totals.perHourMeaningful = hours * 60 >= 1 || results >= 10;
}

void Station::Interrupt(SteadyTime steady) {
  ++m_interrupts;
  if (m_interrupts == 1) {
    m_view.Line(nullptr,
                Words("Interrupted: no new update is started; the updates under way end by "
                      "themselves. Press Ctrl-C again to stop them.",
                      "已中断：不再启动新的更新，进行中的更新将自行结束。再按一次 Ctrl-C "
                      "可停止它们。"));
    return;
  }
  if (m_interrupts != 2) return;
  if (Running() > 0) {
    m_view.Line(nullptr, Words("Stopping the updates under way; their controllers are left half "
                               "written. Update them again.",
                               "正在停止进行中的更新；这些手柄只写入了一部分，请重新更新。"));
  }
  for (StationPort& port : m_ports) {
    if (port.state != StationPort::State::Updating) continue;
    Unit& unit = m_units[port.port];
    if (unit.forceAt) continue;
    port.stopping = true;
    unit.endedBy = Words("stopped", "已停止");
    unit.forceAt = steady + m_setup.endGrace;
    m_runner.AskToEnd(port.port);
    Changed(port);
  }
}

void Station::Tick(SteadyTime steady) {
  for (StationPort& port : m_ports) {
    if (port.state != StationPort::State::Updating) continue;
    const auto found = m_units.find(port.port);
    if (found == m_units.end()) continue;
    Unit& unit = found->second;
    if (unit.forceAt) {
      if (steady >= *unit.forceAt) m_runner.ForceEnd(port.port);
      continue;
    }
    if (steady - unit.lastSign < m_setup.stallAfter) continue;
    unit.endedBy = Words("no sign of progress for ", "无进展超过 ") +
                   std::to_string(m_setup.stallAfter.count()) + Words(" s, ended", " 秒，已结束");
    m_view.Line(&port, unit.endedBy);
    unit.forceAt = steady + m_setup.endGrace;
    m_runner.AskToEnd(port.port);
  }
}
