// korvex-update-station: the service bench's window. Each controller's
// update is korvex-update-cli's, found beside this program.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/texts.h"
#include "platform/qt/qt_texts.h"
#include "platform/qt/station/station_end_signals.h"
#include "platform/qt/station/station_grab.h"
#include "platform/qt/station/station_window.h"
#include "station/station_window_options.h"

namespace {

// Qt aborts when it finds no display; say it plainly instead.
bool DisplayAvailable(int argc, char** argv) {
  // A variable that is set but empty counts as missing.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-platform") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::string error;
  const std::optional<StationOptions> options =
      ParseStationOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "korvex-update-station: %s\nTry 'korvex-update-station --help'.\n",
                 error.c_str());
    return 2;
  }
  if (options->action == StationOptions::Action::Help) {
    std::fputs(StationUsage().c_str(), stdout);
    return 0;
  }
  if (options->action == StationOptions::Action::Version) {
    std::printf("korvex-update-station %s\n", KORVEX_VERSION);
    return 0;
  }
  if (!DisplayAvailable(argc, argv)) {
    std::fprintf(stderr,
                 "korvex-update-station: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "On a terminal, use korvex-update-cli station.\n");
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("korvex-update-station"));
  QApplication::setApplicationVersion(QStringLiteral(KORVEX_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("korvex-update-station"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/korvex-update-256.png")));
  QTranslator qtTexts;
  LoadQtTexts(qtTexts);

  // Installed, both programs go to the same folder.
  const std::string cli = QDir(QCoreApplication::applicationDirPath())
                              .filePath(QStringLiteral("korvex-update-cli"))
                              .toStdString();
  StationWindow window(*options, cli);
  // Not killed outright by them: the updates under way are ended and
  // recorded first, and no child is left running unwatched.
  const StationEndSignals ends([&window] { window.EndNow(); });
  // A broken image is said in the window, which then asks for another.
  const bool imageLoaded = !options->image.empty() && window.LoadImage(options->image);
  std::unique_ptr<StationGrab> grab;
  if (!options->grabPrefix.empty()) {
    grab = std::make_unique<StationGrab>(window, options->grabPrefix);
  } else if (options->exitAfterFirstPaint) {
    window.SetFirstPaintHook([] { QApplication::quit(); });
  } else {
    // Once shown: the image (given or chosen), its versions confirmed, then the station.
    QTimer::singleShot(0, &window, [&window, imageLoaded, given = !options->image.empty()] {
      if (given && !imageLoaded) return;
      window.StartStation();
    });
  }
  window.show();
  const int code = QApplication::exec();
  return grab ? grab->ExitCode() : code;
}
