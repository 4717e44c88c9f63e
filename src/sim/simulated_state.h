// The emulated controller of --simulate kept between runs: its flash and
// the version it reports are saved in the user's state folder as a run
// ends and taken up by the next one, so that an update written once is
// there the next time, as on a real controller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/emulated_controller.h"

class SimulatedKeeper {
 public:
  // folder: where the states are kept (the user's state folder).
  explicit SimulatedKeeper(std::string folder);
  ~SimulatedKeeper();
  SimulatedKeeper(const SimulatedKeeper&) = delete;
  SimulatedKeeper& operator=(const SimulatedKeeper&) = delete;

  // Gives controller, plugged at path, what the last run left it. A file
  // that is missing leaves it as made; one that is broken, not ours, or
  // not a regular file of its own (a link, a FIFO) leaves it as made too,
  // and *notice then says so (the file itself is then left alone).
  void Restore(const std::shared_ptr<EmulatedController>& controller, const std::string& path,
               std::string* notice);
  // Writes the state of each restored controller that changed, each file
  // replaced in one step; false with *error for the first that could not be.
  bool Save(std::string* error);

  // The file that keeps the controller of product at path.
  std::string FileFor(uint16_t productId, const std::string& path) const;

 private:
  struct Kept {
    std::shared_ptr<EmulatedController> controller;
    std::string file;
    std::vector<uint8_t> state;  // as restored, to tell a change
    bool leaveAlone = false;
  };
  std::string m_folder;
  std::vector<Kept> m_kept;
};
