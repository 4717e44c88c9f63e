// Broken image files: each is refused with "文件不匹配" before the
// controller is asked to erase or write anything.
#include <gtest/gtest.h>

#include <cctype>

#include "device/device_state.h"
#include "image_builder.h"
#include "support/broken_images.h"
#include "support/dialog_harness.h"
#include "update/update_log.h"

namespace {

class BadImages : public DialogHarness, public ::testing::WithParamInterface<BrokenImage> {};

TEST_P(BadImages, AreRefusedWithNothingErased) {
  const BrokenImage& image = GetParam();
  ControllerConfig config;
  // The controller's version form follows the layout the image is meant for, so that the damage is
  // what gets the image refused.
  config.singleNumberForm = image.thirdSectionLayout;
  config.single = 7;
  auto c = PlugController(config);
  // Flash that is not blank, so that any erase or write would show.
  const std::vector<uint8_t> before = PatternBytes(config.flashSize, 99);
  c->LoadFlash(0, before);
  StartDialog();
  // Identification at start-up sends requests of its own; without this the check for no requests
  // would count them.
  c->ClearRequests();

  PressUpdate(WriteImage(image.bytes));

  // None stands for an image the command itself turns down before any worker runs, so there is an
  // outcome to check but no exit.
  if (image.exit == UpdateExit::None) {
    EXPECT_EQ(dlg->LastCommandOutcome(), UpdateCommandOutcome::ImageTooShort);
  } else {
    EXPECT_EQ(dlg->LastExit(), image.exit) << UpdateExitName(dlg->LastExit());
  }
  EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{kFileMismatch});
  EXPECT_TRUE(c->Requests().empty()) << "refused before the controller is asked anything";
  EXPECT_TRUE(c->Flash() == before);
  EXPECT_EQ(g_bUpdating, 0u);
  EXPECT_TRUE(view.ButtonEnabled());
  const std::vector<uint8_t> log = LogBytes();
  // The log holds UTF-16LE, so the message is converted before the bytes are compared.
  const std::string units = Utf8ToUtf16Le(kFileMismatch);
  const std::vector<uint8_t> tail(units.begin(), units.end());
  // Fatal, since a shorter log would put the start of the comparison before its first byte.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), log.end() - static_cast<long>(tail.size())))
      << "the log ends with the refusal";
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadImages, ::testing::ValuesIn(BrokenImages()),
                         [](const auto& info) {
                           std::string name;
                           for (char ch : info.param.name) {
                             // Test names allow letters, digits and underscores, so "bad tag"
                             // becomes "bad_tag". The cast matters because isalnum is undefined
                             // for negative values.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

}  // namespace
