// The maker's catalog in the dialogs: when one is configured, pressing
// USB_Update first offers the newest image for the connected controller,
// downloads and checks it; "No", a catalog that cannot be had, or nothing
// newer leaves the dialog as it always was (the file chooser).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/catalog_source.h"

class DialogView;

struct OfferedImage {
  std::string path;    // the checked copy in the user's cache folder
  std::string sha256;  // what the copy read for the update must still be
};

struct CatalogOfferSetup {
  std::string url;  // empty: no catalog, nothing is ever fetched
  Fetcher fetch;
  std::vector<std::string> keyFolders;
  std::string stateFolder;
  std::string cacheFolder;
  // One line for a catalog that cannot be had (no box).
  std::function<void(const std::string&)> notice;
};

class CatalogOffer;

// The offer of the catalog that settings.ini names (HostSettingsFiles),
// with the user's keys, state and cache folders; null when none is named,
// and then the dialog is as it always was.
std::shared_ptr<CatalogOffer> CatalogOfferFromSettings(
    Fetcher fetch, std::function<void(const std::string&)> notice);

class CatalogOffer {
 public:
  explicit CatalogOffer(CatalogOfferSetup setup) : m_setup(std::move(setup)) {}

  enum class Answer {
    ChooseFile,  // as without a catalog
    Use,         // *image is the downloaded, checked image
    Failed,      // the user took it, but it failed its checks; a box said why
  };
  // For a controller of product in its layout reporting major.minor. On
  // the window's thread; the progress bar shows the download.
  Answer Offer(DialogView& view, uint16_t product, bool singleVersion, uint32_t major,
               uint32_t minor, OfferedImage* image);

 private:
  CatalogOfferSetup m_setup;
};
