// The unattended bench: every supported controller plugged in is updated
// once, at most maxParallel at a time in the order they came; a port then
// waits for its controller to be pulled out, so a controller left in is
// never updated twice and one plugged in again is a new unit. Each
// attempt ends as one record. It draws nothing and starts nothing itself:
// a view shows it, a runner runs the updates, a sink keeps the records.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/hid_backend.h"
#include "station/attempt_record.h"
#include "station/station_port.h"
#include "station/station_view.h"
#include "station/unit_runner.h"
#include "station/update_account.h"

struct StationSetup {
  std::string imageName;  // the file name, for the records
  std::string imageSha256;
  size_t maxParallel = 16;
  std::string stationName;  // the host's name
  std::string program;      // this program's version
  // An update that shows no sign of life for this long is ended.
  std::chrono::seconds stallAfter{60};
  // How long an update asked to end has before it is ended.
  std::chrono::seconds endGrace{3};
  // What the user confirmed ("firmware V1.6"): a child that confirmed
  // anything else did not make the update asked for.
  std::vector<std::string> confirmed;
};

class Station {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  Station(StationSetup setup, UnitRunner& runner, RecordSink& records, StationView& view);

  // The HID devices present now (unsupported ones are passed over).
  void Seen(const std::vector<HidDeviceInfo>& devices, SystemTime now, SteadyTime steady);
  // One line of an update's output (a JSON event) or of its errors.
  void UnitOutput(const std::string& port, const std::string& line, SteadyTime steady);
  void UnitError(const std::string& port, const std::string& line, SteadyTime steady);
  // The update ended with the CLI's exit code, or -1 and how it ended.
  void UnitEnded(const std::string& port, int code, const std::string& how, SystemTime now,
                 SteadyTime steady);
  // Ctrl-C: the first lets the running updates end and starts no more,
  // the second ends them too.
  void Interrupt(SteadyTime steady);
  // Stalled updates are asked to end, then ended.
  void Tick(SteadyTime steady);

  // Interrupted, and no update runs any more.
  bool Finished() const;
  bool Draining() const { return m_interrupts > 0; }
  // Why no new update starts (the records cannot be written); empty when they do.
  const std::string& Halted() const { return m_halted; }
  const std::vector<StationPort>& Ports() const { return m_ports; }
  const StationTotals& Totals() const { return m_totals; }
  int Running() const;

 private:
  struct Unit {
    SystemTime start;
    SteadyTime steadyStart;
    SteadyTime lastSign;
    std::optional<SteadyTime> forceAt;
    std::string endedBy;      // "stopped", or the stall; empty otherwise
    UpdateAccount account;    // what the update told of itself
    std::string lastMessage;  // the dialog's last message
    std::string lastNote;     // the CLI's last note (a refusal says why there)
  };

  StationPort* Find(const std::string& port);
  void StartWaiting(SystemTime now, SteadyTime steady);
  AttemptRecord RecordOf(const StationPort& port, const Unit& unit) const;
  // The attempt's first line; false (and halted) when it cannot be written.
  bool RecordStart(const StationPort& port, const Unit& unit);
  // Waiting controllers that share a serial with another one plugged in
  // are refused: the records could not tell them apart.
  void RefuseTwins(const std::vector<std::string>& present, SystemTime now, SteadyTime steady);
  // An attempt that ends before its update starts, as refused or failed.
  void EndUnstarted(StationPort& port, int code, const std::string& why, SystemTime now,
                    SteadyTime steady);
  void Record(StationPort& port, Unit& unit, int code, const std::string& how, SystemTime now,
              SteadyTime steady);
  void Halt(const std::string& error);
  void Changed(const StationPort& port) { m_view.PortChanged(port); }
  void Count(AttemptResult result, SteadyTime steady);

  StationSetup m_setup;
  UnitRunner& m_runner;
  RecordSink& m_records;
  StationView& m_view;
  std::vector<StationPort> m_ports;  // in the order first seen
  std::map<std::string, Unit> m_units;
  StationTotals m_totals;
  std::optional<SteadyTime> m_firstStart;  // rates follow the steady clock
  uint64_t m_arrivals = 0;
  int m_interrupts = 0;
  std::string m_halted;
};
