// korvex-update.exe: the dialog. CUpdateApp picks the backend and runs the
// dialog modally until it is closed.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/catalog_offer.h"
#include "device/tracing_backend.h"
#include "platform/front_end_backend.h"
#include "platform/windows/dialog/dialog_options.h"
#include "platform/windows/dialog/win32_dialog.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windowed_program.h"
#include "sim/sim_presets.h"
#include "sim/simulated_state.h"
#include "update/inert_text.h"
#include "update/output_guard.h"
#include "update/update_log.h"

#include <windows.h>

#include <commctrl.h>

namespace {

void Tell(const std::string& text, bool error) {
  TellUser("korvex-update", text, error);
}

// InitInstance does the whole run, and its result becomes the exit code: 1 when the window could
// not be created, 0 otherwise. m_keeper is set only when simulating. The backend is handed a bare
// pointer to it, so it is held here, beyond InitInstance's locals.
class CUpdateApp {
 public:
  CUpdateApp(const DialogOptions& options, std::shared_ptr<WireTrace> trace)
      : m_options(options), m_trace(std::move(trace)) {}

  int InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    // The emulated controller is the one the last run left, kept again as
    // this one ends, however it ends.
    std::optional<SimulatedControllers> simulated;
    std::string notice;
    if (m_options.simulate) {
      m_keeper = SimulatedKeeper::OfTheUser(m_options.simulateFresh, &notice);
      simulated = SimulatedControllers{*m_options.simulate, 1, m_options.simulatedReplyDelayMs,
                                       m_keeper.get()};
    }
    std::vector<std::string> notices;
    if (!notice.empty()) notices.push_back(notice);
    std::unique_ptr<HidBackend> backend = MakeFrontEndBackend(simulated, &notices);
    for (const std::string& notice : notices) Tell("korvex-update: " + notice + "\n", false);
    // Wrapped before the dialog exists, because Win32Dialog keeps a reference to this backend and
    // its constructor looks for a TracingBackend to record device changes. backend is declared
    // before dialog and so is destroyed after it.
    if (m_trace) backend = std::make_unique<TracingBackend>(std::move(backend), m_trace);
    Win32Dialog dialog(*backend);
    dialog.dlg.SetTraceFile(m_options.trace);
    // A catalog that cannot be had is one diagnostic line, not a box.
    dialog.dlg.SetCatalogOffer(CatalogOfferFromSettings(
        HostFetchUrl, [](const std::string& line) { HostDebugOutput("korvex-update: " + line); }));
    if (!m_options.chooseFile.empty()) dialog.view.SetChosenFile(m_options.chooseFile);
    const intptr_t shown = dialog.DoModal();
    // The error code is read before Keep(), whose calls could replace it. -1 is how
    // DialogBoxParamW reports that it could not make the window.
    const DWORD why = shown == -1 ? GetLastError() : 0;
    // Saved ahead of both early ends below: the failure return, and _Exit, which runs no
    // destructors.
    Keep();
    if (shown == -1) {
      Tell("korvex-update: the window could not be created (" + SystemErrorText(why) + ").\n",
           true);
      return 1;
    }

    // A worker the user agreed to abandon is never joined: end the
    // process without destroying what it still uses.
    if (dialog.dlg.RunningThreads() > 0) {
      // _Exit need not flush stdio, so the buffered output of the open streams is written first.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return 0;
  }

 private:
  // Does nothing without a keeper. A failed save is shown to the user but leaves the exit code as
  // it was.
  void Keep() {
    std::string error;
    if (m_keeper && !m_keeper->Save(&error)) Tell("korvex-update: " + error + "\n", true);
  }

  DialogOptions m_options;
  std::shared_ptr<WireTrace> m_trace;
  std::shared_ptr<SimulatedKeeper> m_keeper;
};

}  // namespace

int main() {
  std::string error;
  const std::optional<DialogOptions> options = ParseDialogOptions(ProgramArguments(), &error);
  // Exit code 2 stands for a run refused before the window opens: bad options, an output that
  // would overwrite an input, or a trace that cannot be created.
  if (!options) {
    Tell("korvex-update: " + error + "\nTry 'korvex-update --help'.\n", true);
    return 2;
  }
  switch (options->action) {
    case DialogOptions::Action::Help:
      Tell(DialogUsage(), false);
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
  // Checked before WireTrace::Create below, so that a trace path naming the chosen firmware image
  // is refused before the trace is created.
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
      Tell("korvex-update: cannot write the trace " + InertText(options->trace) + ": " + error +
               "\n",
           true);
      return 2;
    }
  }
  CUpdateApp theApp(*options, trace);
  return theApp.InitInstance();
}
