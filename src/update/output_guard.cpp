#include "update/output_guard.h"

#include "device/host_system.h"

std::string OutputOverInput(const std::vector<OutputFile>& outputs,
                            const std::vector<InputFile>& inputs, OutputState state) {
  for (const OutputFile& output : outputs) {
    if (output.path.empty()) continue;
    for (const InputFile& input : inputs) {
      if (input.path.empty() || !HostSameFile(output.path, input.path)) continue;
      const std::string clash = "'" + output.option + " " + output.path + "' is the same file as " +
                                input.what + " " + input.path + ": ";
      if (state == OutputState::BeingWritten) {
        return clash + output.what + " is being written there, so it holds nothing else. Choose " +
               input.what + " itself; next time give '" + output.option + "' a file of its own.";
      }
      return clash + "writing " + output.what +
             " there would destroy it. Nothing was written; give '" + output.option +
             "' a file of its own.";
    }
  }
  return {};
}
