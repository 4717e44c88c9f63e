// One run of the station under a window: its records, the children that
// update the controllers, the devices (USB or the emulated bench) and the
// loop, on a worker thread of its own. What the loop shows is kept here,
// the latest progress of each port only, and taken by the window on its
// own thread when told there is something to take; so the loop never
// waits for the window, and the window never redraws faster than it wants.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/hid_backend.h"
#include "station/station_image.h"
#include "station/station_port.h"
#include "station/station_view.h"
#include "station/station_window_options.h"

class StationSession {
 public:
  // Called on the worker thread; a window hands them to its own.
  struct Events {
    std::function<void()> pending;                      // something to Take; once until taken
    std::function<void(const std::string& text)> line;  // the station's own line
    // An attempt's record was written (path) or no new update starts (halted).
    std::function<void(const std::string& path, const std::string& halted)> recorded;
    std::function<void()> ended;  // the loop has ended; the last call
  };

  StationSession(const StationOptions& options, Events events);
  ~StationSession();  // ends the updates under way, then waits for the loop
  StationSession(const StationSession&) = delete;
  StationSession& operator=(const StationSession&) = delete;

  // The record file; false with *error. *notice: a path passed over.
  bool OpenRecords(std::string* error, std::string* notice);
  const std::string& RecordPath() const;

  // Starts the loop; cli is korvex-update-cli's file, the image the one
  // the user confirmed. usb makes the system's devices, unless emulated.
  void Start(const std::string& cli, const std::string& imagePath, const CheckedImage& image,
             const std::vector<StationConfirmation>& confirmations,
             const std::function<std::unique_ptr<HidBackend>()>& usb, bool allowUnsigned);

  // The ports changed since the last call, in order, and the totals if changed.
  void Take(std::vector<StationPort>* ports, std::optional<StationTotals>* totals);

  // Stop, as Ctrl-C is to the CLI's station. 0: running; 1: no new update
  // starts; 2: the updates under way are ended too.
  int StopLevel() const { return m_level; }
  void PressStop();
  void EndEverything();  // straight to 2
  // After Events::ended.
  void Join();

 private:
  struct Parts;
  std::unique_ptr<Parts> m_parts;
  std::thread m_worker;
  std::atomic<int> m_presses{0};
  int m_level = 0;
};
