/*
 * Finds the first clash among the files a run would write and read, and words the refusal.
 * OutputOverInput compares the outputs with one another, then the named ones with the inputs, and
 * returns at the first match. Outputs are compared by file identity and also by the name they
 * would get, since they may not exist yet; inputs by identity alone. The helpers bring names into
 * one form and put them into the message.
 */
#include "update/output_guard.h"

#include <cctype>
#include <filesystem>

#include "device/host_system.h"
#include "update/inert_text.h"

namespace {

// Paths are UTF-8 here, on every system.
std::filesystem::path PathOf(const std::string& text) {
  // Built from char8_t so that the library reads the bytes as UTF-8; plain char would be read in
  // the system's own encoding, which on Windows is often another.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string TextOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The name a file not made yet will have: its existing folders resolved
// (links, "..", another spelling), the rest as written.
std::string NameToBe(const std::string& path) {
  std::error_code error;
  std::string name = TextOf(std::filesystem::weakly_canonical(PathOf(path), error));
  // Resolving can fail, for instance in a folder that may not be searched; the purely textual form
  // still turns "a/../b" into "b".
  if (error) name = TextOf(PathOf(path).lexically_normal());
  if (HostFileNamesIgnoreCase()) {
    // tolower takes only unsigned char values and EOF, so a UTF-8 byte above 0x7F must not reach
    // it as a negative char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// Whether writing a and b would write one file; either may not exist yet.
bool SameOutput(const std::string& a, const std::string& b) {
  return HostSameFile(a, b) || NameToBe(a) == NameToBe(b);
}

std::string Shown(const std::string& path, ShownName shown) {
  return shown != nullptr ? shown(path) : InertText(path);
}

std::string Named(const OutputFile& output, ShownName shown) {
  if (output.option.empty()) return output.what + " " + Shown(output.path, shown);
  return "'" + output.option + " " + Shown(output.path, shown) + "'";
}

}  // namespace

std::string OutputOverInput(const std::vector<OutputFile>& outputs,
                            const std::vector<InputFile>& inputs, OutputState state,
                            ShownName shown) {
  for (size_t later = 0; later < outputs.size(); ++later) {
    const OutputFile& output = outputs[later];
    // An output without an option is not reported as the later of a pair, but it stays in reach as
    // other, so a trace named onto the usual log is still refused.
    if (output.path.empty() || output.option.empty()) continue;
    for (size_t earlier = 0; earlier < later; ++earlier) {
      const OutputFile& other = outputs[earlier];
      if (other.path.empty() || !SameOutput(output.path, other.path)) continue;
      return Named(output, shown) + " is the same file as " + Named(other, shown) + ": " +
             output.what + " and " + other.what +
             " would write over each other. Nothing was written; give '" + output.option +
             "' a file of its own.";
    }
  }
  for (const OutputFile& output : outputs) {
    // The log where it always goes passes over the image by itself.
    if (output.path.empty() || output.option.empty()) continue;
    for (const InputFile& input : inputs) {
      if (input.path.empty() || !HostSameFile(output.path, input.path)) continue;
      const std::string clash = Named(output, shown) + " is the same file as " + input.what + " " +
                                Shown(input.path, shown) + ": ";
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
