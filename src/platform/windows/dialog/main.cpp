// korvex-update.exe: the dialog. CUpdateApp picks the backend and runs the
// dialog modally until it is closed.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/tracing_backend.h"
#include "platform/front_end_backend.h"
#include "platform/windows/dialog/dialog_options.h"
#include "platform/windows/dialog/win32_dialog.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windowed_program.h"
#include "sim/sim_presets.h"
#include "update/output_guard.h"
#include "update/update_log.h"

// After the core's headers, whose MB_OK and IDOK the macros would spoil.
#include <windows.h>

#include <commctrl.h>

namespace {

void Tell(const std::string& text, bool error) {
  TellUser("korvex-update", text, error);
}

class CUpdateApp {
 public:
  CUpdateApp(const DialogOptions& options, std::shared_ptr<WireTrace> trace)
      : m_options(options), m_trace(std::move(trace)) {}

  int InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    std::unique_ptr<HidBackend> backend = MakeBackend();
    if (m_trace) backend = std::make_unique<TracingBackend>(std::move(backend), m_trace);
    Win32Dialog dialog(*backend);
    dialog.dlg.SetTraceFile(m_options.trace);
    if (!m_options.chooseFile.empty()) dialog.view.SetChosenFile(m_options.chooseFile);
    if (dialog.DoModal() == -1) {
      Tell("korvex-update: the window could not be created (" + SystemErrorText(GetLastError()) +
               ").\n",
           true);
      return 1;
    }

    // A worker the user agreed to abandon is never joined: end the
    // process without destroying what it still uses.
    if (dialog.dlg.RunningThreads() > 0) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return 0;
  }

 private:
  std::unique_ptr<HidBackend> MakeBackend() const {
    if (!m_options.simulate || m_options.simulatedReplyDelayMs == 0) {
      return MakeFrontEndBackend(m_options.simulate);
    }
    auto backend = std::make_unique<SimHidBackend>();
    PlugSimulatedControllers(*backend, *m_options.simulate, 1, m_options.simulatedReplyDelayMs);
    return backend;
  }

  DialogOptions m_options;
  std::shared_ptr<WireTrace> m_trace;
};

}  // namespace

int main() {
  std::string error;
  const std::optional<DialogOptions> options = ParseDialogOptions(ProgramArguments(), &error);
  if (!options) {
    Tell("korvex-update: " + error + "\nTry 'korvex-update --help'.\n", true);
    return 2;
  }
  switch (options->action) {
    case DialogOptions::Action::Help:
      Tell(kDialogUsage, false);
      return 0;
    case DialogOptions::Action::Version:
      Tell(std::string("korvex-update ") + KORVEX_VERSION + "\n", false);
      return 0;
    case DialogOptions::Action::Run:
      break;
  }
  // The window writes the log where it always goes.
  std::vector<OutputFile> outputs;
  for (const std::string& path : DefaultLogPaths()) outputs.push_back({"", "the update log", path});
  outputs.push_back({"--trace", "the trace", options->trace});
  const std::string overwrite =
      OutputOverInput(outputs, {{"the firmware image", options->chooseFile}});
  if (!overwrite.empty()) {
    Tell("korvex-update: " + overwrite + "\n", true);
    return 2;
  }
  std::shared_ptr<WireTrace> trace;
  if (!options->trace.empty()) {
    trace = WireTrace::Create(options->trace, &error);
    if (!trace) {
      Tell("korvex-update: cannot write the trace " + options->trace + ": " + error + "\n", true);
      return 2;
    }
  }
  CUpdateApp theApp(*options, trace);
  return theApp.InitInstance();
}
