// The image as it was when it was chosen is what gets checked, confirmed,
// written and read back, whatever happens to the file meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "image_builder.h"
#include "support/blocking_file.h"
#include "support/dialog_harness.h"
#include "update/binary_file.h"

namespace {

constexpr uint32_t kA2 = 0x40000;

constexpr auto& Section = PatternSection;

void Overwrite(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

struct ChangeCase {
  const char* name;
  // What another program does to the file while the confirmation is open.
  std::function<void(const std::string& path, const std::vector<uint8_t>& image)> change;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.name;
}

class ImageChangedWhileConfirming : public DialogHarness,
                                    public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ImageChangedWhileConfirming, TheConfirmedImageIsWrittenAndVerified) {
  auto c = PlugController();
  StartDialog();
  const SectionSpec one = Section(1, 0, 2 * 4096 + 500, 21), two = Section(6, kA2, 4096, 22);
  const std::vector<uint8_t> image = BuildImage({one, two});
  const std::string path = WriteImage(image);
  view.WhileMessageBoxOpen([&](const std::string& text) {
    if (text.rfind("firmware", 0) == 0) GetParam().change(path, image);
  });

  PressUpdate(path);

  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success) << UpdateExitName(dlg->LastExit());
  const std::vector<uint8_t> flash = c->Flash();
  EXPECT_TRUE(std::equal(one.data.begin(), one.data.end(), flash.begin()));
  EXPECT_TRUE(std::equal(two.data.begin(), two.data.end(), flash.begin() + kA2));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ImageChangedWhileConfirming,
    ::testing::Values(
        ChangeCase{"Emptied", [](const std::string& p, const auto&) { Overwrite(p, {}); }},
        ChangeCase{"CutInHalf",
                   [](const std::string& p, const auto& image) {
                     std::filesystem::resize_file(p, image.size() / 2);
                   }},
        ChangeCase{"RewrittenInPlace",
                   [](const std::string& p, const auto& image) {
                     Overwrite(p, std::vector<uint8_t>(image.size(), 0xA5));
                   }},
        ChangeCase{"Removed", [](const std::string& p, const auto&) { std::remove(p.c_str()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryFile, ImageFarLargerThanAnyFirmwareIsRefusedWithTheReason) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "korvex-oversized-image.dat").string();
  Overwrite(path, {});
  std::filesystem::resize_file(path, BinaryFile::kMaxReadBytes + 1);
  BinaryFile file;
  EXPECT_FALSE(file.Open(path, BinaryFile::Mode::Read));
  EXPECT_NE(file.LastError().find("larger than 16 MiB"), std::string::npos) << file.LastError();
  EXPECT_FALSE(file.IsOpen());

  std::filesystem::resize_file(path, BinaryFile::kMaxReadBytes);
  uint64_t size = 0;
  EXPECT_TRUE(file.Open(path, BinaryFile::Mode::Read)) << file.LastError();
  EXPECT_TRUE(file.Size(&size));
  EXPECT_EQ(size, BinaryFile::kMaxReadBytes);
  std::remove(path.c_str());
}

// An image is read only from a regular file. A FIFO or a pipe that no
// program writes would hold the open or the first read for ever, a device
// may never end: each is refused as it is opened (Refused(), with the
// kind in the reason), before anything is read. A folder opens, to be
// named as one by the reader.
TEST(BinaryFile, NamesThatAreNotRegularFilesAreRefusedAsTheyOpen) {
  const std::string folder = MakeTempDirectory("korvex-not-regular");
  BlockingFile blocking(folder + "/image.fifo");
  ASSERT_TRUE(blocking.Made());
  struct Case {
    std::string path;
    const char* reason;
  };
#ifdef _WIN32
  // The pipe's own name with forward slashes, and one that no program
  // serves; NUL is a device.
  std::string forward = blocking.Path();
  std::replace(forward.begin(), forward.end(), '\\', '/');
  const Case cases[] = {
      {blocking.Path(), "it is not a regular file but a pipe"},
      {forward, "it is not a regular file but a pipe"},
      {"\\\\.\\PIPE\\korvex-nobody-serves-this", "it is not a regular file but a pipe"},
      {"\\\\?\\pipe\\korvex-nobody-serves-this", "it is not a regular file but a pipe"},
      {"NUL", "it is not a regular file but a device"},
      {"\\\\.\\NUL", "it is not a regular file but a device"},
  };
#else
  const Case cases[] = {
      {blocking.Path(), "it is not a regular file but a FIFO"},
      {"/dev/null", "it is not a regular file but a character device"},
      {"/dev/zero", "it is not a regular file but a character device"},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BinaryFile file;
    {
      ReleaseAfter watchdog(blocking, 5000);
      EXPECT_FALSE(file.Open(c.path, BinaryFile::Mode::Read));
      EXPECT_FALSE(watchdog.Fired()) << "the open waited until the test let it go";
    }
    EXPECT_TRUE(file.Refused());
    EXPECT_EQ(file.LastError(), c.reason);
    EXPECT_FALSE(file.IsOpen());
  }

  BinaryFile file;
  EXPECT_FALSE(file.Open(folder, BinaryFile::Mode::Read));
  EXPECT_EQ(file.LastError(), "it is a folder");
  EXPECT_FALSE(file.Refused());

  const std::string regular = folder + "/image.dat";
  Overwrite(regular, {1, 2, 3});
  ASSERT_TRUE(file.Open(regular, BinaryFile::Mode::Read)) << file.LastError();
  EXPECT_FALSE(file.Refused());
  uint8_t bytes[4] = {};
  EXPECT_EQ(file.Read(bytes, sizeof bytes), 3) << "read as before, the open's flag dropped";
  file.Close();
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}

}  // namespace
