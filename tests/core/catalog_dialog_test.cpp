// The dialog with a maker's catalog (a file:// folder signed by minisign
// with a key made for the test): the newest image offered before the file
// chooser, "No" and a catalog that cannot be had leaving the dialog as it
// always was, and a cached copy changed after its check refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/catalog_offer.h"
#include "image_builder.h"
#include "support/dialog_harness.h"
#include "support/throwaway_keys.h"
#include "update/catalog.h"
#include "update/sha256.h"

namespace {

// Builds a site folder with a signed image and a signed catalog that names it, and a key folder
// with the maker's public key. The dialog starts without an offer; each test attaches one with
// Offer() before it presses Update.
class CatalogDialog : public DialogHarness {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown() still runs and removes the folders the
    // members have made.
    if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
    ASSERT_TRUE(maker.Made());
    // The offer names the maker after this key file, as "Korvex Maker".
    maker.InstallInto(keys, "Korvex Maker.pub");
    dlg->SetKeyFolders({keys});
    image = BuildImage({PatternSection(2, 0, 64 * 1024, 1), PatternSection(0, 0x40000, 4096, 2)});
    ASSERT_TRUE(WriteFileBytes(site + "/fw-2.0.dat", image));
    ASSERT_TRUE(maker.Sign(site + "/fw-2.0.dat"));
    Catalog catalog;
    catalog.serial = 3;
    CatalogImage entry;
    entry.file = "fw-2.0.dat";
    entry.size = image.size();
    // Size and hash come from the very bytes written to the site, so the entry matches the file it
    // describes.
    entry.sha256 = Sha256Hex(image.data(), image.size());
    entry.products = {0x3025};
    entry.versions = {{CatalogLayout::TwoSection, "V2.0"}};
    entry.released = "2026-12-01";
    entry.changes = {{"en", "Faster start"}};
    catalog.images = {entry};
    WriteText(site + "/catalog.json", CatalogText(catalog));
    // Signed last, since a signature covers the finished text; a later change to the catalog would
    // need a new one.
    ASSERT_TRUE(maker.Sign(site + "/catalog.json"));
    PlugController();
    StartDialog();
  }
  void TearDown() override {
    for (const std::string& f : {site, keys, state, cache, secret}) std::filesystem::remove_all(f);
  }
  void Offer(const std::string& url) {
    CatalogOfferSetup setup;
    setup.url = url;
    setup.fetch = WithFileUrls(nullptr);
    setup.keyFolders = {keys};
    setup.stateFolder = state;
    setup.cacheFolder = cache;
    setup.notice = [this](const std::string& line) { notices.push_back(line); };
    dlg->SetCatalogOffer(std::make_shared<CatalogOffer>(setup));
  }
  // Searches the texts of all boxes shown, not just the latest. The match is case-sensitive, and
  // the tests rely on that.
  bool Said(const std::string& part) const {
    const std::vector<std::string> texts = view.MessageTexts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }
  bool ChooserOpened() const { return !view.EventsStartingWith("chooser").empty(); }

  std::string site = MakeTempDirectory("korvex-offer-site");
  std::string keys = MakeTempDirectory("korvex-offer-keys");
  std::string state = MakeTempDirectory("korvex-offer-state");
  std::string cache = MakeTempDirectory("korvex-offer-cache");
  std::string secret = MakeTempDirectory("korvex-offer-secret");
  // Must stay below secret, because members are initialised in the order they are declared.
  ThrowawayKey maker{secret, "maker"};
  std::vector<uint8_t> image;
  // Collects across calls of Offer(); nothing empties it within a test.
  std::vector<std::string> notices;
};

TEST_F(CatalogDialog, TheNewestImageIsOfferedDownloadedAndWrittenThroughTheConfirmation) {
  Offer("file://" + site + "/");
  PressUpdate(std::nullopt);
  // U+2068 and U+2069 isolate each inserted text, so that right-to-left characters in it cannot
  // reorder the sentence around it.
  EXPECT_TRUE(
      Said("Firmware \u2068V2.0\u2069 is available from \u2068Korvex Maker\u2069: use "
           "it?\n\n\u2068Faster start\u2069"));
  EXPECT_FALSE(ChooserOpened());
  // Finds the confirmation and not the offer, which has a capital F and an isolate mark before
  // V2.0.
  EXPECT_TRUE(Said("firmware V2.0"));
  EXPECT_TRUE(view.SuccessLabelVisible()) << testing::PrintToString(view.Events());
  EXPECT_TRUE(notices.empty());
}

TEST_F(CatalogDialog, NoOrACatalogThatCannotBeHadOpensTheFileChooserAsAlways) {
  // Its version, V1.6, differs from the catalog's V2.0, so the confirmation shows which image was
  // taken.
  const std::string sample = WriteImage(BuildSampleImage());
  Offer("file://" + site + "/");
  // Answers the first box, the offer; the confirmation that follows the chooser is not refused.
  view.AnswerNextMessageBox(kAnswerCancel);
  PressUpdate(sample);
  EXPECT_TRUE(Said("Firmware \u2068V2.0\u2069 is available"));
  EXPECT_TRUE(ChooserOpened());
  EXPECT_TRUE(Said("firmware V1.6"));

  view.ClearEvents();
  Offer("file://" + site + "/missing/");
  PressUpdate(sample);
  EXPECT_FALSE(Said("is available"));
  EXPECT_TRUE(ChooserOpened());
  // Exactly one notice for both halves: declining the offer gave none, the failed fetch gave one.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("Cannot fetch the catalog file://"), std::string::npos) << notices[0];
}

TEST_F(CatalogDialog, ACachedCopyChangedAfterItsCheckIsNotWritten) {
  Offer("file://" + site + "/");
  // The cache names a copy by its hash. With another name the hook below would find no file and
  // change nothing.
  const std::string cached = cache + "/" + Sha256Hex(image.data(), image.size()) + ".dat";
  // Changes the copy between its check and its use. The existence test passes over a wait that
  // ends before the copy is there, and the added byte alters both size and hash.
  view.WhenWaitCursorEnds([&] {
    if (std::filesystem::exists(cached)) WriteText(cached, ReadText(cached) + "x");
  });
  PressUpdate(std::nullopt);
  EXPECT_TRUE(Said("changed after it was checked. Nothing was written."));
  // The refusal comes before the confirmation, so the user is never asked about the altered image.
  EXPECT_FALSE(Said("firmware V2.0"));
  EXPECT_FALSE(view.SuccessLabelVisible());
}

}  // namespace
