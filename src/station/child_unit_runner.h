// Each controller's update in a child process of its own (the engine's
// state is process-wide, and one update that hangs must leave the others
// alone); their output is read here and handed to the station.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "station/station.h"
#include "station/unit_runner.h"

class ChildUnitRunner : public UnitRunner {
 public:
  // The command line of one controller's update.
  using Arguments = std::function<std::vector<std::string>(const StationPort&)>;
  explicit ChildUnitRunner(Arguments arguments) : m_arguments(std::move(arguments)) {}

  bool Start(const StationPort& port, std::string* why) override;
  void AskToEnd(const std::string& port) override;
  void ForceEnd(const std::string& port) override;

  // The streams to wait on, appended to *waitables.
  void AddWaitables(std::vector<HostWaitable>* waitables) const;
  // Reads what every child wrote, without waiting, and tells the station;
  // children whose streams both ended are waited for and reported ended.
  void Pump(Station& station);
  size_t Count() const { return m_children.size(); }

 private:
  struct Child {
    std::unique_ptr<HostChildProcess> process;
    std::string out;
    std::string err;
  };
  Arguments m_arguments;
  std::map<std::string, Child> m_children;
};
