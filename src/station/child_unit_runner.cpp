/*
 * Keeps one child process per port in a map and turns what it writes into calls on the station.
 * Start adds an entry, AskToEnd and ForceEnd only signal the process, and Pump alone removes it,
 * once both streams have ended and the exit code is collected.
 */
#include "station/child_unit_runner.h"

#include <chrono>

#include "station/output_lines.h"

bool ChildUnitRunner::Start(const StationPort& port, std::string* why) {
  std::unique_ptr<HostChildProcess> process = HostStartChild(m_arguments(port), why);
  if (!process) return false;
  // Reached only when the process started, so a failed start leaves the map as it was.
  m_children[port.port] = Child{std::move(process), {}, {}};
  return true;
}

void ChildUnitRunner::AskToEnd(const std::string& port) {
  const auto found = m_children.find(port);
  if (found != m_children.end()) found->second.process->AskToEnd();
}

void ChildUnitRunner::ForceEnd(const std::string& port) {
  const auto found = m_children.find(port);
  if (found != m_children.end()) found->second.process->ForceEnd();
}

void ChildUnitRunner::AddWaitables(std::vector<HostWaitable>* waitables) const {
  for (const auto& [port, child] : m_children) {
    for (const HostWaitable w : {child.process->OutputWaitable(), child.process->ErrorWaitable()}) {
      if (w != kNoWaitable) waitables->push_back(w);
    }
  }
}

void ChildUnitRunner::Pump(Station& station) {
  for (auto it = m_children.begin(); it != m_children.end();) {
    // A copy, since the map's key dies with the entry erased below while UnitEnded still needs it.
    const std::string port = it->first;
    Child& child = it->second;
    const auto steady = std::chrono::steady_clock::now();
    // A pipe's end shows as a hang-up, not as input: every stream is read
    // whatever woke the loop.
    if (child.process->OutputWaitable() != kNoWaitable) {
      const bool open = child.process->ReadOutput(&child.out);
      for (const std::string& line : TakeLines(&child.out, !open)) {
        station.UnitOutput(port, line, steady);
      }
    }
    if (child.process->ErrorWaitable() != kNoWaitable) {
      const bool open = child.process->ReadError(&child.err);
      for (const std::string& line : TakeLines(&child.err, !open)) {
        station.UnitError(port, line, steady);
      }
    }
    // One open stream is enough to keep the child for a later Pump, so its last lines reach the
    // station before its end does.
    if (child.process->OutputWaitable() != kNoWaitable ||
        child.process->ErrorWaitable() != kNoWaitable) {
      ++it;
      continue;
    }
    std::string how;
    const int code = child.process->WaitForExit(&how);
    // Erased before the station is told, so a child started from UnitEnded under the same port
    // gets a fresh entry.
    it = m_children.erase(it);
    // May start the next child, which lands in the map but not before it.
    station.UnitEnded(port, code, how, std::chrono::system_clock::now(),
                      std::chrono::steady_clock::now());
  }
}
