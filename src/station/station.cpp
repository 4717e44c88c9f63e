/*
 * Runs firmware updates on many ports at once, each through the UnitRunner, and records how each
 * attempt went. A port goes from Empty to Waiting, Updating and Ended, and back to Empty when its
 * controller is pulled; the attempt's working data sits in m_units under the port's key until
 * Record erases it. Seen or TakeBatch makes ports wait, StartWaiting launches them, UnitOutput and
 * UnitError follow them, and UnitEnded leads to Record and to the next start. A record that cannot
 * be written halts new starts. Ending a child takes two steps: Interrupt or Tick asks, and a later
 * Tick forces.
 */
#include "station/station.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/catalogue.h"
#include "app/end_messages.h"
#include "app/texts.h"
#include "device/hid.h"
#include "station/utc_time.h"
#include "update/exit_codes.h"
#include "update/inert_text.h"
#include "update/json_reader.h"

namespace {

// "Korvex Update v2.16 (Device: v1.9)" → "v1.9".
std::string DeviceVersionIn(const std::string& title) {
  const std::string mark = "(Device: ";
  const size_t at = title.find(mark);
  if (at == std::string::npos) return {};
  const size_t end = title.find(')', at);
  if (end == std::string::npos) return {};
  return title.substr(at + mark.size(), end - at - mark.size());
}

// Worse ends rank higher.
int Rank(int code) {
  // The exit codes' own values are not compared for severity; Record compares these ranks to keep
  // the run's worst end. A failed update and codes not named here share the highest rank.
  switch (code) {
    case kExitOk:
      return 0;
    case kExitCancelled:
      return 1;
    case kExitImageRefused:
      return 2;
    case kExitNoController:
      return 3;
    default:
      return 4;
  }
}

// "firmware V1.6" → "V1.6".
std::string VersionIn(const std::string& confirmation) {
  // Without a space the whole text is taken as the version.
  const size_t at = confirmation.find(' ');
  return at == std::string::npos ? confirmation : confirmation.substr(at + 1);
}

}  // namespace

std::string PortStateText(const StationPort& port) {
  switch (port.state) {
    case StationPort::State::Empty:
      return UiText(TextKey::StationPortEmpty);
    case StationPort::State::Waiting:
      return UiText(TextKey::StationPortWaiting);
    case StationPort::State::Updating:
      return port.stopping ? UiText(TextKey::StationPortStopping)
                           : UiText(TextKey::StationPortUpdating);
    case StationPort::State::Ended:
      return UiText(TextKey::StationPortPullOut);
  }
  return {};
}

std::string AttemptResultText(AttemptResult result) {
  switch (result) {
    case AttemptResult::Success:
      return UiText(TextKey::StationResultSuccess);
    case AttemptResult::Failed:
      return UiText(TextKey::StationResultFailed);
    case AttemptResult::AlreadyCurrent:
      return UiText(TextKey::StationResultAlreadyCurrent);
    case AttemptResult::Refused:
      return UiText(TextKey::StationResultRefused);
    case AttemptResult::Stopped:
      return UiText(TextKey::StationResultStopped);
    case AttemptResult::Started:
      return UiText(TextKey::StationResultStarted);
  }
  return {};
}

std::string PhaseText(const std::string& phase) {
  if (phase == "comparing") return UiText(TextKey::StationPhaseComparing);
  if (phase == "writing") return UiText(TextKey::StationPhaseWriting);
  if (phase == "verifying") return UiText(TextKey::StationPhaseVerifying);
  if (phase == "finishing") return UiText(TextKey::StationPhaseFinishing);
  // A phase without a text of its own is shown under the name the child gave it.
  return phase;
}

std::string DuplicateIdentityText(const std::string& place, const std::string& serial) {
  return UiText(TextKey::StationDuplicateIdentity, {place, InertText(serial)});
}

std::string UnitEventLine::Field(const char* name) const {
  // A missing field reads as empty, so callers can compare kinds and texts without first asking
  // whether the field is there.
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

void StationView::UnitEvent(const StationPort& port, const UnitEventLine& event) {
  const std::string kind = event.Field("event");
  if (kind == "counts") return;  // kept in the account; nothing shown changes
  if (kind == "message" && IsAfterFailureAdvice(event.Field("text"))) {
    // For the person at the bench, not the failure's name.
    Line(&port, event.Field("text"));
  } else if (kind == "progress" || kind == "phase" || kind == "title" || kind == "confirm" ||
             kind == "message" || kind == "note" || kind == "result") {
    PortChanged(port);
  } else if (!event.line.empty()) {
    // A line of an unknown kind, or one that is no JSON event at all, is shown as it came.
    Line(&port, event.line);
  }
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
  if (Running() > 0) return false;
  // Without a batch more controllers may always arrive, so only an interrupt lets the station
  // finish, and then once the running updates are done.
  if (!m_batch) return m_interrupts > 0;
  // Halted, the ones still waiting would never start.
  return !m_halted.empty() ||
         std::none_of(m_ports.begin(), m_ports.end(),
                      [](const StationPort& p) { return p.state == StationPort::State::Waiting; });
}

// Expects m_ports to be empty: the second loop relies on m_ports[i] belonging to units[i]. All
// units are added before any refusal is recorded, and arrival numbers follow the list, so the
// starts do too. An empty confirmation marks a unit as refused, with the reason in its refusal.
void Station::TakeBatch(const std::vector<BatchUnit>& units, SystemTime now, SteadyTime steady) {
  m_batch = true;
  for (const BatchUnit& unit : units) {
    StationPort port;
    port.port = port.devicePath = unit.path;
    port.confirmation = unit.confirmation;
    port.state = StationPort::State::Waiting;
    port.arrival = ++m_arrivals;
    m_ports.push_back(std::move(port));
  }
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].confirmation.empty()) {
      EndUnstarted(m_ports[i], kExitImageRefused, units[i].refusal, now, steady);
    }
  }
  StartWaiting(now, steady);
}

// devices must be the full list of what is plugged in now: a waiting or ended port missing from it
// is taken as pulled out. The order of the steps matters: arrivals first, then departures, then
// twins, and starts last.
void Station::Seen(const std::vector<HidDeviceInfo>& devices, SystemTime now, SteadyTime steady) {
  if (m_batch) return;  // its controllers were taken at the start
  std::vector<std::string> present;
  for (const HidDeviceInfo& info : devices) {
    if (!IsAcceptedProduct(info)) continue;
    // The port names the place on the bench and stays the same from one controller to the next;
    // the path stands in when the port is not known.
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
    // An ended port whose controller is unchanged does not count as an arrival, so a finished
    // controller is not updated again while it stays plugged in. An updating port is left alone
    // whatever its identity, since its attempt has to end first.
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
      port->logFile.clear();
      // A new number puts the port at the back of the queue, also when a waiting controller was
      // swapped for another.
      port->arrival = ++m_arrivals;
      Changed(*port);
    }
  }
  for (StationPort& port : m_ports) {
    if (std::find(present.begin(), present.end(), port.port) != present.end()) continue;
    // A running update sees its controller go by itself and fails.
    if (port.state == StationPort::State::Waiting || port.state == StationPort::State::Ended) {
      // The entry stays in m_ports with its last result; the identity is cleared, so the next
      // controller here counts as an arrival and the old serial cannot make a twin.
      port.state = StationPort::State::Empty;
      port.devicePath.clear();
      port.serial.clear();
      port.instance.clear();
      Changed(port);
    }
  }
  // Must come before StartWaiting, or one of two controllers with the same serial could be started
  // before the pair is noticed.
  RefuseTwins(present, now, steady);
  StartWaiting(now, steady);
}

void Station::RefuseTwins(const std::vector<std::string>& present, SystemTime now,
                          SteadyTime steady) {
  // The pointers stay good until the last loop is done, because nothing is added to m_ports in
  // between.
  std::vector<std::pair<StationPort*, std::string>> refused;
  for (StationPort& port : m_ports) {
    // Only waiting ports are refused. When the twin is already updating or ended and still plugged
    // in, that one keeps its state and just the newcomer is turned away.
    if (port.state != StationPort::State::Waiting || port.serial.empty()) continue;
    for (const StationPort& other : m_ports) {
      // A port whose update still runs may have lost its controller to
      // this one: moved, not a twin.
      if (&other == &port || other.serial != port.serial ||
          std::find(present.begin(), present.end(), other.port) == present.end())
        continue;
      refused.emplace_back(&port, UiText(TextKey::StationDuplicateRefused,
                                         {DuplicateIdentityText(other.port, port.serial)}));
      // One twin is enough: with three alike, going on would list this port twice and record two
      // ends for it.
      break;
    }
  }
  // Both of a pair are refused: decided before either is.
  for (auto& [port, why] : refused) EndUnstarted(*port, kExitImageRefused, why, now, steady);
}

// Gives an attempt that never got a child a result, by building a unit just for Record to consume.
// Its start is now, so the time taken is 0 seconds. It writes no start line itself; after a failed
// launch StartWaiting has already written one with the same time, so the two lines still pair up.
void Station::EndUnstarted(StationPort& port, int code, const std::string& why, SystemTime now,
                           SteadyTime steady) {
  Unit unit;
  unit.start = now;
  unit.steadyStart = steady;
  unit.lastSign = steady;
  if (code == kExitImageRefused) {
    // Record looks at the note first for a refusal and at the message first for a failure, so the
    // reason is put where it will be found.
    unit.lastNote = why;
  } else {
    unit.lastMessage = why;
  }
  port.stopping = false;
  port.versionBefore.clear();
  port.versionAfter.clear();
  port.state = StationPort::State::Updating;
  m_units[port.port] = unit;
  Record(port, m_units[port.port], code, {}, now, steady, &why);
}

// Fills the free places, oldest arrival first, until maxParallel updates run or nothing waits.
// With a limit of 4 and 3 running, one port is started and the next round returns.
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
    // Set once, at the first launch tried; Count measures the hourly rate from here. Refusals
    // before that do not start the clock.
    if (!m_firstStart) m_firstStart = steady;
    next->stopping = false;
    // Has to be cleared before RecordStart, which copies versionBefore: the previous controller's
    // version would otherwise be written for this one.
    next->versionBefore.clear();
    next->versionAfter.clear();
    // On the disk before the controller is touched: a station killed
    // mid-update leaves the attempt there, started and never ended.
    if (!RecordStart(*next, unit)) return;
    if (!m_runner.Start(*next, &why)) {
      // Recorded as a failed attempt: the controller stays until pulled.
      EndUnstarted(*next, kExitUpdateFailed, why, now, steady);
      // The failed launch took no place, so the next waiting port is tried at once.
      continue;
    }
    next->state = StationPort::State::Updating;
    next->phase.clear();
    next->percent = 0;
    // UnitOutput and UnitEnded ignore a key without an entry here, so the runner must not deliver
    // either from inside Start.
    m_units[next->port] = unit;
    Changed(*next);
  }
}

void Station::UnitOutput(const std::string& key, const std::string& line, SteadyTime steady) {
  StationPort* port = Find(key);
  const auto found = m_units.find(key);
  if (port == nullptr || found == m_units.end()) return;
  Unit& unit = found->second;
  // Any line is a sign of life, even one that does not parse, and puts off the stall check in
  // Tick.
  unit.lastSign = steady;
  const std::map<std::string, std::string> fields = ParseFlatJson(line);
  const UnitEventLine event{line, fields};
  const std::string kind = event.Field("event");
  unit.account.Take(fields);
  if (kind == "progress") {
    // Missing or non-numeric text gives 0, and "137" is held to 100.
    port->percent = std::clamp(std::atoi(event.Field("percent").c_str()), 0, 100);
  } else if (kind == "phase") {
    port->phase = event.Field("phase");
  } else if (kind == "title") {
    // A device event elsewhere on the bench can make the child look for its
    // controller again and show the plain title for a moment; the version
    // identification read at the start stays the version before. Once the
    // update is confirmed, a title is the controller back after its finish,
    // with the version it has now.
    const std::string version = DeviceVersionIn(event.Field("text"));
    if (!version.empty() && unit.account.Confirmation().empty()) port->versionBefore = version;
  } else if (kind == "message") {
    const std::string text = event.Field("text");
    // The advice after a failure is not the failure's name.
    if (!IsAfterFailureAdvice(text)) unit.lastMessage = text;
  } else if (kind == "note") {
    unit.lastNote = event.Field("text");
  } else if (kind == "result") {
    // Where the child's log really went (it may have had to fall back).
    port->logFile = event.Field("log");
  }
  m_view.UnitEvent(*port, event);
}

void Station::UnitError(const std::string& key, const std::string& line, SteadyTime steady) {
  StationPort* port = Find(key);
  const auto found = m_units.find(key);
  if (port == nullptr || found == m_units.end()) return;
  // An empty error line is not shown but still counts as a sign of life.
  found->second.lastSign = steady;
  if (!line.empty()) m_view.Line(port, line);
}

void Station::UnitEnded(const std::string& key, int code, const std::string& how, SystemTime now,
                        SteadyTime steady) {
  StationPort* port = Find(key);
  const auto found = m_units.find(key);
  // Record erases the entry, so a second end reported for the same attempt stops here and is not
  // counted twice.
  if (port == nullptr || found == m_units.end()) return;
  Record(*port, found->second, code, how, now, steady);
  StartWaiting(now, steady);
}

// Fills what the start and end lines have in common. Station, port and start must come out the
// same in both, because RecordsSummary pairs the lines by these three.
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
  record.signature = m_setup.signature;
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
  // m_halted is both the reason and the flag, so error must not be empty. The first reason is kept
  // and shown once. Updates already running go on to their end.
  if (!m_halted.empty()) return;
  m_halted = error;
  m_view.Line(nullptr, UiText(TextKey::StationRecordHalt, {error}));
}

std::vector<std::string> Station::Expected(const StationPort& port) const {
  // A batch unit has a confirmation of its own; other ports accept those given in the setup.
  if (!port.confirmation.empty()) return {port.confirmation};
  return m_setup.confirmed;
}

// Turns an ended attempt into its record, the port's last result and the totals. unstarted is set
// when no child ran, and holds the reason. The outcome is judged twice: end.code feeds the worst
// exit code of the run, record.result goes to the file and the counters.
void Station::Record(StationPort& port, Unit& unit, int code, const std::string& how,
                     SystemTime now, SteadyTime steady, const std::string* unstarted) {
  AttemptRecord record = RecordOf(port, unit);
  record.end = IsoUtc(now);
  record.blocksCompared = unit.account.Compared();
  record.blocksWritten = unit.account.Written();
  // Taken from the steady clock, so setting the system's time during an update does not distort
  // it, though start and end would show the change.
  record.seconds = std::chrono::duration<double>(steady - unit.steadyStart).count();
  // An update the station had to end failed, unless it finished first;
  // an exit status of 0 without the update's own result is no success.
  const bool shown = code == kExitOk && unit.account.ShowsUpdate(Expected(port));
  AttemptEnd end;
  end.started = unstarted == nullptr;
  if (unstarted != nullptr) end.why = *unstarted;
  end.exitCode = code;
  end.how = how;
  end.endedBy = shown ? std::string() : unit.endedBy;
  end.lastMessage = unit.lastMessage;
  if (shown) {
    // Any other case is mapped below: a child that exits with 0 but shows no update becomes
    // kExitUpdateFailed, as does one the station ended, while kExitNoController is passed on as it
    // is.
    end.code = kExitOk;
  } else if (code == kExitOk || !end.endedBy.empty() || code < 0 || code == kExitInterrupted) {
    // A child interrupted by someone else did not finish, but the run
    // itself was not interrupted.
    end.code = kExitUpdateFailed;
  } else {
    end.code = code;
  }
  if (shown) {
    record.result =
        record.blocksWritten == 0 ? AttemptResult::AlreadyCurrent : AttemptResult::Success;
    // Filled only for a shown update, so a failed attempt leaves the version after empty and the
    // summary does not count one.
    record.versionAfter = VersionIn(unit.account.Confirmation());
  } else if (code == kExitOk && unit.endedBy.empty()) {
    record.result = AttemptResult::Failed;
    record.failure = FailureAt(NoResultText(), port.percent);
  } else if (!unit.endedBy.empty()) {
    // Stopped needs both signs of a second interrupt. A stalled update also has endedBy set, but
    // not stopping, so it is recorded as Failed.
    record.result = port.stopping && unit.endedBy == UiText(TextKey::StationEndedStopped)
                        ? AttemptResult::Stopped
                        : AttemptResult::Failed;
    record.failure = FailureAt(unit.endedBy, port.percent);
  } else if (code == kExitImageRefused || code == kExitCancelled) {
    record.result = AttemptResult::Refused;
    // A refusal prefers the note over the message; the failure branch below goes the other way,
    // taking how first, then the message, and the note last.
    record.failure = !unit.lastNote.empty() ? unit.lastNote : unit.lastMessage;
  } else {
    record.result = AttemptResult::Failed;
    std::string why = !how.empty() ? how : unit.lastMessage;
    if (code == kExitNoController && why.empty()) {
      why = UiText(TextKey::StationControllerNotFound);
    }
    if (why.empty()) why = unit.lastNote;
    record.failure = FailureAt(why, port.percent);
  }
  port.state = StationPort::State::Ended;
  // Cleared only now, because the choice between Stopped and Failed above reads it.
  port.stopping = false;
  port.phase.clear();
  port.lastResult = record.result;
  port.lastFailure = record.failure;
  port.lastTime = now;
  port.versionAfter = record.versionAfter;
  port.lastEnd = end;
  // unit refers to this entry, so it must not be used after this line.
  m_units.erase(port.port);
  Count(record.result, steady);
  // If a cancelled attempt is followed by a missing controller and then a refused image, the ranks
  // are 1, 3 and 2, and the missing controller stays the worst.
  if (Rank(end.code) > Rank(m_totals.worst)) m_totals.worst = end.code;

  std::string error;
  if (!m_records.Append(record, &error)) {
    // The attempt stays in the totals and is still shown; what is lost is its line in the file.
    ++m_totals.unrecorded;
    Halt(error);
  }
  m_view.Recorded(record);
  m_view.AttemptEnded(port);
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
  // 12 controllers done in 30 minutes give 12 / 0.5 = 24. Those found already current count as
  // done, as in the summary's Updates. Before any launch the hours are 0 and so is the rate.
  m_totals.perHour = hours > 0 ? done / hours : 0;
  const int results = done + m_totals.failed + m_totals.refused + m_totals.stopped;
  // Early rates mislead: 2 done after 6 seconds would read as 1200 an hour. So the rate counts as
  // meaningful after one minute or ten results.
  m_totals.perHourMeaningful = hours * 60 >= 1 || results >= 10;
}

// The first call stops new starts and lets running updates finish; the second asks the running
// ones to end. Later calls change nothing but the count, since forcing is left to Tick.
void Station::Interrupt(SteadyTime steady) {
  ++m_interrupts;
  const InterruptWords& words = m_setup.words;
  if (m_interrupts == 1) {
    m_view.Line(nullptr, !words.interrupted.empty() ? words.interrupted
                                                    : UiText(TextKey::StationInterrupted));
    // A batch's controllers still waiting have their result now.
    if (m_batch) {
      // The records need wall-clock time, and the caller passes only the steady one.
      const auto now = std::chrono::system_clock::now();
      for (StationPort& port : m_ports) {
        if (port.state != StationPort::State::Waiting) continue;
        EndUnstarted(
            port, kExitCancelled,
            !words.notStarted.empty() ? words.notStarted : UiText(TextKey::StationNotStarted), now,
            steady);
      }
    }
    return;
  }
  if (m_interrupts != 2) return;
  if (Running() > 0) {
    m_view.Line(nullptr, !words.stopping.empty() ? words.stopping
                                                 : UiText(TextKey::StationStoppingHalfWritten));
  }
  for (StationPort& port : m_ports) {
    if (port.state != StationPort::State::Updating) continue;
    Unit& unit = m_units[port.port];
    // Already asked to end because it stalled: its reason and its deadline are kept, and it is
    // recorded as a failure.
    if (unit.forceAt) continue;
    port.stopping = true;
    unit.endedBy = UiText(TextKey::StationEndedStopped);
    // Nothing is forced here; the child has endGrace to finish by itself, and Tick has to keep
    // being called for the deadline to take effect.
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
      // Repeated at each tick past the deadline until UnitEnded removes the unit, so ForceEnd has
      // to bear being called again.
      if (steady >= *unit.forceAt) m_runner.ForceEnd(port.port);
      continue;
    }
    // With stallAfter at 60 seconds and the last line at second 100, a tick at 159 passes on and
    // one at 160 asks the child to end. Before any output, the time counts from the start.
    if (steady - unit.lastSign < m_setup.stallAfter) continue;
    unit.endedBy = UiText(TextKey::StationStalled, {std::to_string(m_setup.stallAfter.count())});
    m_view.Line(&port, unit.endedBy);
    unit.forceAt = steady + m_setup.endGrace;
    m_runner.AskToEnd(port.port);
  }
}
