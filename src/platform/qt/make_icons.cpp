// korvex-make-icons DIR: writes the application icon into DIR as
// korvex-update.svg and korvex-update-<size>.png. Run it after changing
// the drawing and commit what it writes (the build target korvex-icons
// does it for res/icons).
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "platform/qt/icon_art.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);

  QFile svg(dir + QStringLiteral("/korvex-update.svg"));
  if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(IconSvg().toUtf8()) < 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(svg.fileName()));
    return 1;
  }
  for (int size : kIconSizes) {
    const QString path = dir + QStringLiteral("/korvex-update-%1.png").arg(size);
    if (!RenderIcon(size).save(path, "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
      return 1;
    }
  }
  return 0;
}
