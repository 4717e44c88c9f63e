// The command line of korvex-update-cli.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CliOptions {
  enum class Command {
    None,
    List,
    Info,
    Inspect,
    Flash,
    Plan,
    Verify,
    Station,
    Records,
    Catalog,  // make a catalog from a folder of images
    Check,
    Update,
    Help,
    Version,
  };
  Command command = Command::None;
  std::string helpFor;               // "flash --help": the command whose help is asked for
  std::string file;                  // inspect, flash, plan, verify
  std::vector<std::string> files;    // records
  bool csv = false;                  // records: every record as CSV
  std::optional<uint16_t> simulate;  // product of the emulated controller
  // --simulate-fresh: a new emulated controller, not the one the last run
  // left in the user's state folder.
  bool simulateFresh = false;
  std::shared_ptr<class SimulatedKeeper> keeper;  // made by main unless fresh
  bool json = false;
  bool yes = false;
  bool verbose = false;  // diagnostic lines on stderr
  std::string device;    // the one controller this run may see; empty: any
  std::string logFile;   // the update log's path; empty: 1.txt where it always goes
  bool all = false;      // flash: every connected controller at once
  // flash: confirm only an image with this SHA-256 whose confirmation
  // reads this text; anything else is refused before it is written.
  // flash --all hands both to each child, so that a child writes exactly
  // what the user confirmed for that controller.
  std::string expectSha256;
  // Any of these (a station confirms one version per layout); empty: any.
  std::vector<std::string> expectConfirmations;
  // update and the station's children: the products the catalog lists
  // the image for; empty: any.
  std::vector<uint16_t> expectProducts;
  // flash, station: write an unsigned image without asking, though
  // trusted keys are installed; or refuse every image not signed by one.
  bool allowUnsigned = false;
  bool requireSignature = false;
  // station: write an image older than a controller's firmware; flash:
  // refuse such an image (the station's children are given this).
  bool allowOlder = false;
  bool refuseOlder = false;
  // Where the wire is recorded (JSON Lines); empty: nowhere. flash --all
  // gives each child a file of its own beside it.
  std::string trace;
  std::shared_ptr<class WireTrace> wireTrace;  // opened by main from trace
  // A trace played back as the controller, as recorded or at once.
  std::string simulateFrom;
  bool replayFast = false;
  std::shared_ptr<class ReplayController> replay;  // loaded by main from simulateFrom
  // flash --all: a child that shows no sign of life for this long is ended.
  uint32_t stallSeconds = 60;
  // station: updates at once, where the records go (empty: one file per
  // day in the user's folder), and with --simulate, how long a port stays
  // empty before a fresh emulated controller is plugged in (0: never).
  uint32_t maxParallel = 16;
  std::string recordFile;
  uint32_t simulatePlugEveryMs = 0;
  // --simulate: how many emulated controllers, and how late they answer.
  uint32_t simulatedControllers = 1;
  uint32_t simulatedReplyMs = 0;
  // check, update: the maker's catalog (else catalog_url of settings.ini).
  std::string catalogUrl;
  bool fromCatalog = false;  // station: the catalog's newest image, not FILE
  // catalog FOLDER: its serial (0: one more than the folder's catalog, or
  // 1), the products its images are for, their release date (empty: today).
  uint32_t catalogSerial = 0;
  std::vector<uint16_t> catalogProducts;
  std::string released;
};

// Parses argv; options may come before or after the command. On error
// returns nullopt and sets *error to a one-line reason.
std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args, std::string* error);

// The whole help, and the help of one command (the whole help for a name
// that is none).
std::string CliUsage();
std::string CliCommandUsage(const std::string& command);
