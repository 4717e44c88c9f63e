/*
 * Offers the newest image of a configured catalog before the user has to choose a file.
 * CatalogOfferFromSettings reads the catalog's address and bundles it with the fetcher and
 * folders; Offer then loads the catalog, picks an image for the controller, asks and downloads. Up
 * to the user's consent every return is ChooseFile; after it the answer is Use or Failed. The
 * caller may rely on offered being filled in only with Use.
 */
#include "app/catalog_offer.h"

#include "app/catalogue.h"
#include "app/dialog_view.h"
#include "app/texts.h"
#include "device/host_system.h"
#include "update/inert_text.h"
#include "update/settings_file.h"

namespace {

// The changes in the user's language: the catalog names Simplified Chinese
// "zh"; another language by its code ("pt_BR") or its language ("pt").
std::string ChangesFor(const CatalogImage& image) {
  const std::string code = UiLanguageCode(CurrentUiLanguage());
  // "zh_TW" is tried whole and then as "zh", before English is considered. "de" has no underscore,
  // so substr keeps it whole and the second lookup merely repeats the first.
  for (const std::string& own :
       {code == "zh_CN" ? std::string("zh") : code, code.substr(0, code.find('_'))}) {
    const auto found = image.changes.find(own);
    if (found != image.changes.end()) return found->second;
  }
  const auto english = image.changes.find("en");
  if (english != image.changes.end()) return english->second;
  return image.changes.empty() ? std::string() : image.changes.begin()->second;
}

}  // namespace

std::shared_ptr<CatalogOffer> CatalogOfferFromSettings(
    Fetcher fetch, std::function<void(const std::string&)> notice) {
  std::string from;
  std::vector<std::string> warnings;
  CatalogOfferSetup setup;
  setup.url = ReadSetting(HostSettingsFiles(), "catalog_url", &from, &warnings);
  // Warnings go out before the check for an empty address, so they are heard even when no catalog
  // is named, and before notice is moved into setup.
  for (const std::string& warning : warnings) {
    if (notice) notice(warning);
  }
  if (setup.url.empty()) return nullptr;
  setup.fetch = WithFileUrls(std::move(fetch));
  setup.keyFolders = HostTrustedKeyFolders();
  setup.stateFolder = HostLogFallbackDirectory();
  setup.cacheFolder = HostCacheDirectory();
  setup.notice = std::move(notice);
  return std::make_shared<CatalogOffer>(std::move(setup));
}

CatalogOffer::Answer CatalogOffer::Offer(DialogView& view, uint16_t product, bool singleVersion,
                                         uint32_t major, uint32_t minor, OfferedImage* offered) {
  if (m_setup.url.empty()) return Answer::ChooseFile;
  const std::vector<TrustedKey> keys = LoadTrustedKeys(m_setup.keyFolders);
  LoadedCatalog loaded;
  std::string error;
  if (!LoadCatalog(m_setup.url, m_setup.fetch, keys, m_setup.stateFolder, &loaded, &error)) {
    if (m_setup.notice) m_setup.notice(error);
    return Answer::ChooseFile;
  }
  const CatalogLayout layout = singleVersion ? CatalogLayout::OneNumber : CatalogLayout::TwoSection;
  const CatalogImage* image = NewestImageFor(loaded.catalog, product, layout);
  if (image == nullptr) return Answer::ChooseFile;
  // at() throws for a missing layout, so this relies on NewestImageFor returning only images that
  // have a version for it.
  const std::string& version = image->versions.at(layout);
  const VersionOrder order = CompareWithController(version, layout, major, minor);
  if (order == VersionOrder::Same || order == VersionOrder::Older) return Answer::ChooseFile;

  const std::string title = LoadLangText(kTextTitle);
  std::string question = UiText(TextKey::OfferQuestion,
                                {IsolatedText(version), IsolatedText(loaded.signature.signer)});
  const std::string changes = ChangesFor(*image);
  if (!changes.empty()) question += "\n\n" + IsolatedText(changes);
  if (view.AskUseCatalogImage(question, title) != kAnswerOk) return Answer::ChooseFile;

  ProgressControl* bar = view.GetProgressBar();
  const auto progress = [&view, bar](uint64_t done, uint64_t total) {
    // 512 of 2048 bytes sets the bar to 25. A total of 0 would divide by zero, so the bar then
    // stays put while the window is still kept alive.
    if (bar != nullptr && total != 0) bar->SetPos(static_cast<int>(done * 100 / total));
    view.KeepWindowAlive();
  };
  view.BeginWaitCursor();
  const bool fetched = FetchCatalogImage(loaded, *image, m_setup.fetch, keys, m_setup.cacheFolder,
                                         progress, &offered->path, &error);
  // Runs on both outcomes, and before the failure box, so the wait cursor never stays behind.
  view.EndWaitCursor();
  if (bar != nullptr) bar->SetPos(0);
  if (!fetched) {
    view.MessageBox(error, title, kBoxOk | kBoxWarning);
    return Answer::Failed;
  }
  // Taken from the catalog's entry, not computed from the cached file, so a later change of the
  // file can be noticed.
  offered->sha256 = image->sha256;
  return Answer::Use;
}
