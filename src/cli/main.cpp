// korvex-update-cli: the updater for terminals and scripts. It runs the
// same dialog logic as the window, through a terminal view.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/texts.h"
#include "cli/catalog_commands.h"
#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/flash_all.h"
#include "cli/output_streams.h"
#include "cli/plan_commands.h"
#include "cli/records_command.h"
#include "cli/station_command.h"
#include "device/wire_trace.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/user_locale.h"
#include "sim/replay_controller.h"
#include "sim/simulated_state.h"
#include "update/exit_codes.h"
#include "update/inert_text.h"
#include "update/output_guard.h"
#include "update/update_log.h"

namespace {

int RunCommand(const CliOptions& options) {
  switch (options.command) {
    case CliOptions::Command::Help:
      std::fputs((options.helpFor.empty() ? CliUsage() : CliCommandUsage(options.helpFor)).c_str(),
                 stdout);
      return kExitOk;
    case CliOptions::Command::Version:
      std::printf("korvex-update-cli %s\n", KORVEX_VERSION);
      return kExitOk;
    case CliOptions::Command::List:
      return RunList(options);
    case CliOptions::Command::Info:
      return RunInfo(options);
    case CliOptions::Command::Inspect:
      return RunInspect(options);
    case CliOptions::Command::Flash:
      return options.all ? RunFlashAll(options) : RunFlash(options);
    case CliOptions::Command::Plan:
      return RunPlan(options);
    case CliOptions::Command::Verify:
      return RunVerify(options);
    case CliOptions::Command::Station:
      return RunStation(options);
    case CliOptions::Command::Records:
      return RunRecords(options);
    case CliOptions::Command::Check:
      return RunCheck(options);
    case CliOptions::Command::Update:
      return RunUpdate(options);
    case CliOptions::Command::Catalog:
      return RunMakeCatalog(options);
    case CliOptions::Command::None:
      break;
  }
  std::fputs(CliUsage().c_str(), stderr);
  return kExitUsage;
}

// Why an output of this run would overwrite one of its inputs; empty when
// none would.
std::string OutputOverInputOf(const CliOptions& options) {
  std::vector<InputFile> inputs;
  switch (options.command) {
    case CliOptions::Command::Inspect:
    case CliOptions::Command::Flash:
    case CliOptions::Command::Plan:
    case CliOptions::Command::Verify:
    case CliOptions::Command::Station:
      inputs.push_back({"the firmware image", options.file});
      break;
    case CliOptions::Command::Records:
      for (const std::string& file : options.files) inputs.push_back({"the record file", file});
      break;
    default:
      break;
  }
  inputs.push_back({"the trace that '--simulate-from' replays,", options.simulateFrom});
  std::vector<OutputFile> outputs;
  // A single flash without '--log' writes the log where it always goes.
  if (options.command == CliOptions::Command::Flash && !options.all && options.logFile.empty()) {
    for (const std::string& path : DefaultLogPaths())
      outputs.push_back({"", "the update log", path});
  }
  // flash --all writes no trace of its own; each child checks its own.
  outputs.push_back({"--trace", "the trace", options.all ? std::string() : options.trace});
  outputs.push_back({"--log", "the log", options.logFile});
  outputs.push_back({"--record", "the records", options.recordFile});
  return OutputOverInput(outputs, inputs);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareConsole();
  IgnoreBrokenPipes();
  // Our texts are UTF-8: Chinese only where the terminal shows UTF-8.
  SetUiCanShowNonAscii(IsUtf8Codeset(AdoptUserLocale()));
  const std::vector<std::string> args = CommandLineArguments(argc, argv);
  std::string error;
  std::optional<CliOptions> options = ParseCliOptions(args, &error);
  if (!options) {
    std::fprintf(stderr, "korvex-update-cli: %s\nTry 'korvex-update-cli --help'.\n", error.c_str());
    return kExitUsage;
  }
  ChooseDiagnostics(options->verbose);
  const std::string overwrite = OutputOverInputOf(*options);
  if (!overwrite.empty()) {
    std::fprintf(stderr, "korvex-update-cli: %s\n", overwrite.c_str());
    return kExitUsage;
  }
  if (!options->simulateFrom.empty()) {
    options->replay = ReplayController::Load(options->simulateFrom, options->replayFast, &error);
    if (!options->replay) {
      std::fprintf(stderr, "korvex-update-cli: %s\n", error.c_str());
      return kExitUsage;
    }
  }
  // flash --all hands each child a trace of its own.
  if (!options->trace.empty() && !options->all) {
    options->wireTrace = WireTrace::Create(options->trace, &error);
    if (!options->wireTrace) {
      std::fprintf(stderr, "korvex-update-cli: cannot write the trace %s: %s\n",
                   InertText(options->trace).c_str(), error.c_str());
      return kExitUsage;
    }
  }
  if (options->simulate) {
    std::string notice;
    options->keeper = SimulatedKeeper::OfTheUser(options->simulateFresh, &notice);
    if (!notice.empty()) std::fprintf(stderr, "korvex-update-cli: %s\n", notice.c_str());
  }
  const int code = RunCommand(*options);
  if (options->keeper && !options->keeper->Save(&error)) {
    std::fprintf(stderr, "korvex-update-cli: %s\n", error.c_str());
  }
  // A trace cut short (a full disk) must not pass for a whole one.
  if (options->wireTrace && options->wireTrace->Broken()) {
    std::fprintf(stderr, "korvex-update-cli: the trace %s stopped early: %s\n",
                 InertText(options->trace).c_str(), options->wireTrace->BrokenReason().c_str());
  }
  if (options->replay) {
    // A run that left the recorded path, or stopped short of its end,
    // proves nothing, whatever it ended as.
    const std::string divergence = options->replay->Mismatch();
    if (!divergence.empty()) {
      std::fprintf(stderr, "%s\n", divergence.c_str());
      return code == kExitOk ? kExitUpdateFailed : code;
    }
  }
  return code;
}
