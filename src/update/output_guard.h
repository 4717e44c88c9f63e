// Files a run writes must never be files it reads: a trace or a log
// opened over the image empties it before a byte of it is read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A file the run writes (the log, the trace, the records), as the user
// named it.
struct OutputFile {
  std::string option;  // "--trace"; empty: written without being named
  std::string what;    // "the trace"
  std::string path;    // empty: not written
};

// A file the run reads and must keep (the image, the trace replayed).
struct InputFile {
  std::string what;  // "the firmware image"
  std::string path;  // empty: not read
};

// Whether the outputs are still to be opened (then refusing keeps every
// input as it was) or already being written, as a window's trace is when
// a file is chosen.
enum class OutputState { NotOpened, BeingWritten };

// How the files' names are put into the text: InertText (null), or, for
// a window, IsolatedText.
using ShownName = std::string (*)(std::string_view);

// Why the first output that is the same file as an earlier output (by
// identity, or by the name it will have), or as an input (by the files'
// identity, not their names), is refused; empty when none is. An output
// without an option (the log where it always goes) is only compared with
// the later ones.
std::string OutputOverInput(const std::vector<OutputFile>& outputs,
                            const std::vector<InputFile>& inputs,
                            OutputState state = OutputState::NotOpened, ShownName shown = nullptr);
