// The dialog's small pieces: file filters, titles, the command line, the
// committed icon files.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "platform/qt/gui_options.h"
#include "platform/qt/icon_art.h"
#include "platform/qt/qt_dialog_view.h"

namespace {

// Checks the dialog's helper functions against fixed expectations, without opening a window.
// Filters, titles, dialog units and the command line are plain input-to-output cases, and the
// table rows print their input when they fail. The last test instead reads files from the source
// tree and compares them with what the drawing code gives now. The tests share no state, so they
// can run in any order.
TEST(QtParts, FileFiltersFromTheWindowsForm) {
  struct Case {
    const char* filter;
    QStringList expected;
  };
  // A filter is a run of name and pattern pairs split by bars, with or without the closing bars. A
  // name that already shows its pattern stays as it is; otherwise the patterns follow in
  // parentheses, with semicolons turned into spaces, so "Images" with "*.dat;*.bin" gives "Images
  // (*.dat *.bin)".
  const Case cases[] = {
      {"File type(*.dat)|*.dat||", {"File type(*.dat)"}},
      {"文件类型中显示的内容(*.dat)|*.dat||", {QString::fromUtf8("文件类型中显示的内容(*.dat)")}},
      {"Images|*.dat;*.bin||", {"Images (*.dat *.bin)"}},
      {"A(*.a)|*.a|B|*.b||", {"A(*.a)", "B (*.b)"}},
      {"No closing bars|*.dat", {"No closing bars (*.dat)"}},
      {"", {}},
      {"||", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(QtNameFilters(c.filter), c.expected) << c.filter;
}

TEST(QtParts, TitlesLoseTheirTrailingLineFeed) {
  EXPECT_EQ(DisplayTitle("Korvex Update v2.16 (Device: v1.9)\n"),
            "Korvex Update v2.16 (Device: v1.9)");
  EXPECT_EQ(DisplayTitle("Korvex Update v2.16\r\n"), "Korvex Update v2.16");
  // A line feed inside the title stays; only the end is trimmed.
  EXPECT_EQ(DisplayTitle("a\nb"), "a\nb");
  EXPECT_EQ(DisplayTitle(""), "");
}

TEST(QtParts, DialogUnitsFollowTheScreensDpi) {
  // At 96 dpi a unit is 1.5 pixels wide and 1.625 high, rounded to the nearest pixel: 273 gives
  // 409.5, so 410, and 159 gives 258.375, so 258.
  EXPECT_EQ(DialogUnitsToPixels(0, 0, 273, 159, 96).size(), QSize(410, 258));
  EXPECT_EQ(DialogUnitsToPixels(7, 128, 259, 23, 96), QRect(11, 208, 389, 37));
  // Rounding comes after scaling: at 192 dpi 159 units give 516.75, so 517, while doubling the 96
  // dpi height would give 516.
  EXPECT_EQ(DialogUnitsToPixels(0, 0, 273, 159, 192).size(), QSize(819, 517));
}

TEST(QtParts, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    GuiOptions::Action action;
    std::optional<uint16_t> simulate;
    std::string demoFile;
    std::string errorPart;
  };
  using A = GuiOptions::Action;
  // A bare --simulate means 0x3025, and a bad value is an error even when --help follows it.
  const Case cases[] = {
      {{}, true, A::Run, std::nullopt, "", ""},
      {{"--simulate"}, true, A::Run, 0x3025, "", ""},
      {{"--simulate=600D"}, true, A::Run, 0x600D, "", ""},
      {{"--simulate=3025"}, true, A::Run, 0x3025, "", ""},
      {{"--simulate=1234"}, false, A::Run, std::nullopt, "", "1234"},
      {{"--help"}, true, A::Help, std::nullopt, "", ""},
      {{"--simulate=bad", "--help"}, false, A::Run, std::nullopt, "", "bad"},
      {{"--version"}, true, A::Version, std::nullopt, "", ""},
      {{"--frobnicate"}, false, A::Run, std::nullopt, "", "--frobnicate"},
      {{"stray.dat"}, false, A::Run, std::nullopt, "", "stray.dat"},
      {{"-platform", "offscreen", "--simulate"}, true, A::Run, 0x3025, "", ""},
      {{"-reverse", "--simulate"}, true, A::Run, 0x3025, "", ""},
      {{"--simulate", "--demo-flash", "a.dat"}, true, A::Run, 0x3025, "a.dat", ""},
      {{"--simulate", "--demo-flash=b.dat"}, true, A::Run, 0x3025, "b.dat", ""},
      {{"--simulate", "--demo-flash"}, false, A::Run, std::nullopt, "", "needs a value"},
      // The demo confirms everything: never against a real controller.
      {{"--demo-flash", "a.dat"}, false, A::Run, std::nullopt, "", "--simulate"},
      {{"--simulate", "--demo-close-mid-update"}, false, A::Run, std::nullopt, "", "--demo-flash"},
      // A forgotten value does not swallow the next option: the trace is not
      // named "--simulate", the window does not run on real controllers.
      {{"--trace", "--simulate"}, false, A::Run, std::nullopt, "", "not the option '--simulate'"},
      {{"--trace=--simulate"}, true, A::Run, std::nullopt, "", ""},
      {{"--", "--simulate"}, false, A::Run, std::nullopt, "", "unexpected argument '--simulate'"},
      {{"--simulte"}, false, A::Run, std::nullopt, "", "(did you mean '--simulate'?)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::string error;
    const std::optional<GuiOptions> options = ParseGuiOptions(c.args, &error);
    // An assertion, because the accepted rows dereference options below and a refused row holds
    // none.
    ASSERT_EQ(options.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(options->action, c.action);
    // For help and version the action alone is compared.
    if (c.action == A::Run) {
      EXPECT_EQ(options->simulate, c.simulate);
      EXPECT_EQ(options->demoFlashFile, c.demoFile);
    }
  }
  std::string error;
  const auto firstPaint = ParseGuiOptions({"--exit-after-first-paint"}, &error);
  ASSERT_TRUE(firstPaint);
  EXPECT_TRUE(firstPaint->exitAfterFirstPaint);
}

// The committed icons must be what the drawing gives: run `make
// korvex-icons` after changing it.
TEST(QtParts, CommittedIconsMatchTheDrawing) {
  const QString dir = QStringLiteral(KORVEX_SOURCE_DIR "/res/icons");
  QFile svg(dir + "/korvex-update.svg");
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  // The SVG is text and must match exactly, unlike the PNGs, which get a tolerance.
  EXPECT_EQ(QString::fromUtf8(svg.readAll()), IconSvg());
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    QImage committed(dir + QStringLiteral("/korvex-update-%1.png").arg(size));
    ASSERT_FALSE(committed.isNull());
    committed = committed.convertToFormat(QImage::Format_ARGB32);
    const QImage drawn = RenderIcon(size);
    // The sizes must agree before the loops, which read both images at the same coordinates.
    ASSERT_EQ(committed.size(), drawn.size());
    int worst = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb a = committed.pixel(x, y), b = drawn.pixel(x, y);
        // Keeps the largest difference of a single channel over the whole image, so one pixel that
        // is off by 9 in blue is enough to fail.
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
      }
    }
    // Antialiasing may differ by a step between Qt builds.
    EXPECT_LE(worst, 8);
  }
}

}  // namespace
