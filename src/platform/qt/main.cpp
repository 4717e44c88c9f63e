// korvex-update: the dialog. CUpdateApp picks the backend, loads Qt's own
// Chinese texts when the user's language is Chinese, and runs the dialog
// until it is closed.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/catalog_offer.h"
#include "app/texts.h"
#include "device/tracing_backend.h"
#include "platform/diagnostics.h"
#include "platform/front_end_backend.h"
#include "platform/qt/demo_driver.h"
#include "platform/qt/gui_options.h"
#include "platform/qt/qt_dialog_session.h"
#include "platform/qt/qt_texts.h"
#include "sim/simulated_state.h"
#include "update/inert_text.h"
#include "update/output_guard.h"
#include "update/update_log.h"

namespace {

// Qt aborts when it finds no display; say it plainly instead.
bool DisplayAvailable(int argc, char** argv) {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-platform") return true;
  }
  return false;
}

class CUpdateApp {
 public:
  CUpdateApp(const GuiOptions& options, std::shared_ptr<WireTrace> trace)
      : m_options(options), m_trace(std::move(trace)) {}

  int InitInstance(int& argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvex-update"));
    QApplication::setApplicationVersion(QStringLiteral(KORVEX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("korvex-update"));

    QTranslator qtTexts;
    LoadQtTexts(qtTexts);

    // The emulated controller is the one the last run left, kept again as
    // this one ends, however it ends.
    std::shared_ptr<SimulatedKeeper> keeper;
    std::optional<SimulatedControllers> simulated;
    std::string notice;
    if (m_options.simulate) {
      keeper = SimulatedKeeper::OfTheUser(m_options.simulateFresh, &notice);
      simulated = SimulatedControllers{*m_options.simulate, 1, 0, keeper.get()};
    }
    std::vector<std::string> notices;
    if (!notice.empty()) notices.push_back(notice);
    std::unique_ptr<HidBackend> backend = MakeFrontEndBackend(simulated, &notices);
    for (const std::string& notice : notices)
      std::fprintf(stderr, "korvex-update: %s\n", notice.c_str());
    const auto keep = [&keeper] {
      std::string error;
      if (keeper && !keeper->Save(&error))
        std::fprintf(stderr, "korvex-update: %s\n", error.c_str());
    };
    if (m_trace) backend = std::make_unique<TracingBackend>(std::move(backend), m_trace);
    QtDialogSession session(*backend);
    session.dlg.SetTraceFile(m_options.trace);
    // A catalog that cannot be had is one line here, not a box.
    session.dlg.SetCatalogOffer(CatalogOfferFromSettings(HostFetchUrl, [](const std::string& line) {
      std::fprintf(stderr, "korvex-update: %s\n", line.c_str());
    }));
    DemoDriver demo(session, m_options.demoFlashFile, m_options.grabPrefix,
                    m_options.demoCloseMidUpdate);
    const bool demoRun = !m_options.demoFlashFile.empty() || !m_options.grabPrefix.empty();
    if (demoRun) {
      demo.Install();
    } else if (m_options.exitAfterFirstPaint) {
      session.view.SetFirstPaintHook([&session] { session.view.reject(); });
    }

    session.Start();
    session.view.exec();
    keep();

    // A worker may still be running (or waiting for this thread): it is
    // never joined, so end the process without destroying what it uses.
    if (session.dlg.RunningThreads() > 0) {
      std::fflush(stdout);
      std::fflush(stderr);
      std::quick_exit(0);
    }
    return demoRun ? demo.ExitCode() : 0;
  }

 private:
  GuiOptions m_options;
  std::shared_ptr<WireTrace> m_trace;
};

}  // namespace

int main(int argc, char** argv) {
  // The C library's texts follow the user too. The window draws Chinese
  // with its fonts whatever the locale's codeset.
  std::setlocale(LC_ALL, "");
  std::string error;
  const std::optional<GuiOptions> options =
      ParseGuiOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "korvex-update: %s\nTry 'korvex-update --help'.\n", error.c_str());
    return 2;
  }
  switch (options->action) {
    case GuiOptions::Action::Help:
      std::fputs(GuiUsage().c_str(), stdout);
      return 0;
    case GuiOptions::Action::Version:
      std::printf("korvex-update %s\n", KORVEX_VERSION);
      return 0;
    case GuiOptions::Action::Run:
      break;
  }
  ChooseDiagnostics(options->verbose);
  if (!DisplayAvailable(argc, argv)) {
    std::fprintf(stderr,
                 "korvex-update: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "On a terminal, use korvex-update-cli.\n");
    return 1;
  }
  // The window writes the log where it always goes.
  std::vector<OutputFile> outputs;
  for (const std::string& path : DefaultLogPaths()) outputs.push_back({"", "the update log", path});
  outputs.push_back({"--trace", "the trace", options->trace});
  const std::string overwrite =
      OutputOverInput(outputs, {{"the firmware image", options->demoFlashFile}});
  if (!overwrite.empty()) {
    std::fprintf(stderr, "korvex-update: %s\n", overwrite.c_str());
    return 2;
  }
  std::shared_ptr<WireTrace> trace;
  if (!options->trace.empty()) {
    trace = WireTrace::Create(options->trace, &error);
    if (!trace) {
      std::fprintf(stderr, "korvex-update: cannot write the trace %s: %s\n",
                   InertText(options->trace).c_str(), error.c_str());
      return 2;
    }
  }
  CUpdateApp theApp(*options, trace);
  const int code = theApp.InitInstance(argc, argv);
  if (trace && trace->Broken()) {
    std::fprintf(stderr, "korvex-update: the trace %s stopped early: %s\n",
                 InertText(options->trace).c_str(), trace->BrokenReason().c_str());
  }
  return code;
}
