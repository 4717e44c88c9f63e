/*
 * Picks the newest firmware image for a controller from a signed catalog, downloads it, and for a
 * maker writes such a catalog. RunCheck and RunUpdate both go through ChooseFromCatalog, which
 * loads the catalog, then identifies the controller and leaves a CatalogChoice for ReportChoice to
 * print and ExitOf to turn into an exit code. RunUpdate then fetches the image into the cache and
 * hands it to RunFlash with the hash, confirmation and products it must match.
 * StationImageFromCatalog loads and fetches without a controller. RunMakeCatalog stands apart: it
 * reads a folder of images and replaces the catalog.json there.
 */
#include "cli/catalog_commands.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>

#include "app/texts.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/output_streams.h"
#include "device/device_state.h"
#include "device/host_system.h"
#include "platform/console.h"
#include "protocol/device_version.h"
#include "station/utc_time.h"
#include "update/binary_file.h"
#include "update/catalog_source.h"
#include "update/exit_codes.h"
#include "update/image_check.h"
#include "update/image_layout.h"
#include "update/inert_text.h"
#include "update/json_line.h"
#include "update/settings_file.h"

namespace {

// Writes beside the target first and swaps the file in only after a sync, so a failed write or
// sync leaves the old file at path as it was.
bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
  const std::string temporary = path + ".new";
  std::unique_ptr<HostFile> file = HostOpenFile(temporary, HostFileMode::CreateWrite, error);
  if (!file || !file->WriteAll(text.data(), text.size(), error) || !file->Sync(error)) {
    // The handle goes first, since some platforms refuse to remove a file that is still open.
    file.reset();
    HostRemoveFile(temporary);
    return false;
  }
  // Closed before the swap for the same reason: an open file may not be replaceable.
  file.reset();
  return HostReplaceFile(temporary, path, error);
}

// The size test must come first: for a text shorter than end the subtraction would wrap round and
// compare would throw. For "a.dat" and ".dat" it compares from position 5 - 4 = 1.
bool NameEndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The English text of what changed, else the first language's.
std::string ChangesText(const CatalogImage& image) {
  const auto english = image.changes.find("en");
  if (english != image.changes.end()) return english->second;
  // An image without changes gives an empty text, and the plain report then leaves out its "What
  // changed" line.
  return image.changes.empty() ? std::string() : image.changes.begin()->second;
}

// What ChooseFromCatalog found. newest is picked out of loaded.catalog, so loaded has to outlive
// it; a copy of the struct would still point at the first one's image.
struct CatalogChoice {
  LoadedCatalog loaded;
  // Null when the catalog has nothing for this product and layout; order then stays Unknown and
  // means nothing, so test newest before order.
  const CatalogImage* newest = nullptr;
  CatalogLayout layout = CatalogLayout::TwoSection;
  uint16_t product = 0;
  VersionOrder order = VersionOrder::Unknown;
};

// The catalog's URL from the option, else the settings files; empty with
// the message said when none is configured.
std::string CatalogUrl(const CliOptions& options,
                       const std::function<void(const std::string&)>& note) {
  // The option wins outright: the settings files are not even read, so their warnings do not
  // appear.
  if (!options.catalogUrl.empty()) return options.catalogUrl;
  std::string from;
  std::vector<std::string> warnings;
  const std::vector<std::string> files = HostSettingsFiles();
  const std::string url = ReadSetting(files, "catalog_url", &from, &warnings);
  // Passed on even when a URL was found, so a faulty settings line does not go unnoticed.
  for (const std::string& warning : warnings) note(warning);
  if (url.empty()) {
    note("No catalog is configured: give --catalog URL, or set catalog_url = URL in " +
         InertText(files.empty() ? std::string("settings.ini") : files.back()) +
         " (see docs/catalog.md).");
  }
  return url;
}

// Identifies the controller, loads the catalog and picks the newest image
// for it; the exit code when that cannot be done, else -1.
int ChooseFromCatalog(const CliOptions& options, CliSession& session, HidBackend& backend,
                      CatalogChoice* choice) {
  const std::string url =
      CatalogUrl(options, [&session](const std::string& text) { session.view.Note(text); });
  if (url.empty()) return kExitUsage;
  std::string error;
  // Done before the dialog starts, so an unusable catalog ends the run without the controller
  // being asked anything.
  if (!LoadCatalog(url, WithFileUrls(HostFetchUrl), LoadTrustedKeys(HostTrustedKeyFolders()),
                   HostLogFallbackDirectory(), &choice->loaded, &error)) {
    session.view.Note(error);
    return kExitCatalogUnusable;
  }
  CUpdateDlg& dlg = session.dlg;
  // The dialog identifies the controller while the session runs. The device path, m_bSingleVersion
  // and the version globals are read only after RunUntilIdle, so nothing below may move above it.
  dlg.OnInitDialog();
  session.RunUntilIdle();
  choice->product = ProductAt(backend, dlg.m_Hid.m_DevicePath);
  // Both are needed: a product the path is known by, and a device the dialog has open.
  if (choice->product == 0 || !dlg.m_Hid.IsOpen()) {
    PrintNoController(session);
    return kExitNoController;
  }
  // An image can list one version per layout, so the controller's layout decides both which images
  // qualify and which of their versions is compared.
  choice->layout = dlg.m_bSingleVersion != 0 ? CatalogLayout::OneNumber : CatalogLayout::TwoSection;
  choice->newest = NewestImageFor(choice->loaded.catalog, choice->product, choice->layout);
  if (choice->newest != nullptr) {
    // at() throws for a layout the image does not list, so this counts on NewestImageFor returning
    // only images with a version for the layout asked for.
    choice->order = CompareWithController(choice->newest->versions.at(choice->layout),
                                          choice->layout, g_nVersion, g_nVersionMinor);
  }
  // Below every exit code, so the callers go on only when the result is negative.
  return -1;
}

// Unknown counts as newer: a controller that does not report its version would otherwise never be
// offered an update. Same, Older and no image at all give kExitOk.
int ExitOf(const CatalogChoice& choice) {
  if (choice.newest == nullptr) return kExitOk;
  return choice.order == VersionOrder::Newer || choice.order == VersionOrder::Unknown
             ? kExitNewerAvailable
             : kExitOk;
}

const char* OrderName(VersionOrder order) {
  switch (order) {
    case VersionOrder::Newer:
      return "newer";
    case VersionOrder::Same:
      return "same";
    case VersionOrder::Older:
      return "older";
    // Leaves the switch for the return below, which also covers a value outside the enum; without
    // a default label a compiler can warn when an order is added.
    case VersionOrder::Unknown:
      break;
  }
  return "unknown";
}

void ReportChoice(const CliOptions& options, CliSession& session, const CatalogChoice& choice) {
  const LoadedCatalog& loaded = choice.loaded;
  // Without a reported version the controller text stays empty rather than showing the marker
  // value as a number.
  const bool known = g_nVersion != VERSION_UNKNOWN;
  const std::string controller =
      known ? ControllerVersionText(choice.layout, g_nVersion, g_nVersionMinor) : std::string();
  if (options.json) {
    JsonLine line;
    line.Add("event", "check")
        .Add("title", session.view.Title())
        .Add("path", session.dlg.m_Hid.m_DevicePath)
        .Add("product", DescribeProduct(choice.product))
        .Add("layout", CatalogLayoutName(choice.layout))
        .Add("controller_version", controller)
        .Add("catalog", loaded.url)
        .Add("serial", loaded.catalog.serial)
        .Add("signer", loaded.signature.signer)
        .Add("key_id", loaded.signature.keyId);
    // These fields exist only when an image was found, so a reader of the JSON must expect a line
    // without them; newer_available is added either way.
    if (choice.newest != nullptr) {
      line.Add("newest", choice.newest->versions.at(choice.layout))
          .Add("file", choice.newest->file)
          .Add("sha256", choice.newest->sha256)
          .Add("released", choice.newest->released)
          .Add("changes", ChangesText(*choice.newest))
          .Add("order", OrderName(choice.order));
    }
    // Taken from ExitOf, so the field and the exit code of check cannot disagree.
    line.Add("newer_available", ExitOf(choice) == kExitNewerAvailable);
    WriteStdout(line.Text());
    return;
  }
  std::cout << session.view.Title() << "\n";
  std::cout << "Catalog " << InertText(loaded.url) << ": serial " << loaded.catalog.serial
            << ", signed by " << loaded.signature.signer << " (key " << loaded.signature.keyId
            << ").\n";
  if (choice.newest == nullptr) {
    std::cout << "The catalog has no image for this controller (" << DescribeProduct(choice.product)
              << ", " << CatalogLayoutName(choice.layout) << " layout).\n";
    return;
  }
  const CatalogImage& image = *choice.newest;
  std::cout << "Newest for this controller: firmware "
            << InertText(image.versions.at(choice.layout)) << " (" << InertText(image.file)
            << ", released " << image.released << "): ";
  switch (choice.order) {
    case VersionOrder::Newer:
      std::cout << "newer than the controller's " << controller << ".\n";
      break;
    case VersionOrder::Same:
      std::cout << "the controller holds it (" << controller << ").\n";
      break;
    case VersionOrder::Older:
      std::cout << "older than the controller's " << controller << "; nothing to do.\n";
      break;
    case VersionOrder::Unknown:
      // The controller text can be empty here, so this sentence does without it.
      std::cout << "the controller does not report its version, so it may be newer.\n";
      break;
  }
  const std::string changes = ChangesText(image);
  if (!changes.empty()) std::cout << "What changed: " << InertText(changes) << "\n";
}

// On a terminal, how much of the image came, on one line of stderr.
class DownloadBar {
 public:
  explicit DownloadBar(bool shown) : m_shown(shown) {}
  // Ends the bar's line, so that output after the bar's scope starts on a fresh one; if nothing
  // was drawn, no blank line appears.
  ~DownloadBar() {
    if (m_drawn) std::fputs("\n", stderr);
  }
  void operator()(uint64_t done, uint64_t total) {
    // A total of 0 means there is no share to show, and the division below would fail on it.
    if (!m_shown || total == 0) return;
    // Rounded down and held at 100 should more bytes come than announced: 1500000 of 4000000 gives
    // 37.
    const int percent = static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
    // Redraws only when the whole percent changes, however often the fetch reports. m_last starts
    // at -1, so 0% is drawn too.
    if (percent == m_last) return;
    m_last = percent;
    m_drawn = true;
    // The carriage return goes back to the start of the line, so each drawing covers the one
    // before.
    std::fprintf(stderr, "\rDownloading: %3d%% (%llu of %llu bytes)", percent,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    std::fflush(stderr);
  }

 private:
  bool m_shown;
  bool m_drawn = false;
  int m_last = -1;
};

}  // namespace

int RunCheck(const CliOptions& options) {
  // Declared before the session, which is given a reference to it, so that it is destroyed after
  // it.
  std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
  CliSession session(*backend, options);
  NoteElevatedRun(session, options);
  CatalogChoice choice;
  const int failed = ChooseFromCatalog(options, session, *backend, &choice);
  if (failed >= 0) return failed;
  ReportChoice(options, session, choice);
  return ExitOf(choice);
}

int RunUpdate(const CliOptions& options) {
  // These four are all that leaves the block below. Its backend and session end there, before
  // RunFlash starts its own work on the controller, and image points into the choice that ends
  // with them, so the values are copied out.
  std::string cached;
  std::string confirmation;
  std::string sha256;
  std::vector<uint16_t> products;
  {
    std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
    CliSession session(*backend, options);
    NoteElevatedRun(session, options);
    CatalogChoice choice;
    const int failed = ChooseFromCatalog(options, session, *backend, &choice);
    if (failed >= 0) return failed;
    ReportChoice(options, session, choice);
    // Goes on for a newer image or an unknown version; otherwise the report was the whole job and
    // the result is kExitOk.
    if (ExitOf(choice) != kExitNewerAvailable) return ExitOf(choice);
    const CatalogImage& image = *choice.newest;
    std::string error;
    {
      // No bar with --json or when stderr is redirected, where carriage returns would only clutter
      // the output.
      DownloadBar bar(!options.json && StderrIsTerminal());
      if (!FetchCatalogImage(
              choice.loaded, image, WithFileUrls(HostFetchUrl),
              LoadTrustedKeys(HostTrustedKeyFolders()), HostCacheDirectory(),
              [&bar](uint64_t done, uint64_t total) { bar(done, total); }, &cached, &error)) {
        session.view.Note(error);
        return kExitImageRefused;
      }
    }
    session.view.Note("Downloaded " + InertText(image.file) + " (" + std::to_string(image.size) +
                      " bytes): its SHA-256 is the catalog's and its signature verifies.");
    // Puts back the prefix that RunMakeCatalog cuts off: a catalog version "V1.6" becomes
    // "firmware V1.6", the form --expect-confirmation takes.
    confirmation = "firmware " + image.versions.at(choice.layout);
    sha256 = image.sha256;
    products = image.products;
  }
  // The flash reads the cached file once and writes only bytes with the
  // SHA-256 that was checked, confirmed as the catalog names them.
  CliOptions flash = options;
  // The copy keeps the user's other choices, such as --yes, --simulate and --trace; only what ties
  // the flash to the catalog's image is replaced.
  flash.command = CliOptions::Command::Flash;
  flash.file = cached;
  flash.expectSha256 = sha256;
  flash.expectConfirmations = {confirmation};
  flash.expectProducts = products;
  // ParseCliOptions refuses --require-signature with 'update', so it can only be set here.
  flash.requireSignature = true;
  return RunFlash(flash);
}

// Works from the catalog alone, as no controller need be plugged in yet. Unlike ChooseFromCatalog
// it returns kExitOk on success, not -1, and *products is written only then.
int StationImageFromCatalog(const CliOptions& options, std::string* path,
                            std::vector<uint16_t>* products) {
  const auto note = [](const std::string& text) { std::cerr << text << "\n"; };
  const std::string url = CatalogUrl(options, note);
  if (url.empty()) return kExitUsage;
  const Fetcher fetch = WithFileUrls(HostFetchUrl);
  // Read once, so the catalog and the image are checked against the same keys.
  const std::vector<TrustedKey> keys = LoadTrustedKeys(HostTrustedKeyFolders());
  LoadedCatalog loaded;
  std::string error;
  if (!LoadCatalog(url, fetch, keys, HostLogFallbackDirectory(), &loaded, &error)) {
    note(error);
    return kExitCatalogUnusable;
  }
  const CatalogImage* image = NewestImageForStation(loaded.catalog);
  if (image == nullptr) {
    note("The catalog " + InertText(loaded.url) + " lists no image.");
    // A failure here, though RunCheck treats a catalog without a fitting image as success: the
    // station has nothing to write without one.
    return kExitImageRefused;
  }
  note("Catalog " + InertText(loaded.url) + ": serial " + std::to_string(loaded.catalog.serial) +
       ", signed by " + loaded.signature.signer + " (key " + loaded.signature.keyId +
       "); its newest image is " + InertText(image->file) + ".");
  DownloadBar bar(StderrIsTerminal());
  if (!FetchCatalogImage(
          loaded, *image, fetch, keys, HostCacheDirectory(),
          [&bar](uint64_t done, uint64_t total) { bar(done, total); }, path, &error)) {
    note(error);
    return kExitImageRefused;
  }
  *products = image->products;
  return kExitOk;
}

int RunMakeCatalog(const CliOptions& options) {
  // For this command ParseCliOptions puts the folder, not an image, in options.file.
  const std::string& folder = options.file;
  const std::string target = HostJoinPath(folder, "catalog.json");
  Catalog catalog;
  int64_t previous = 0;
  BinaryFile existing;
  // With no earlier catalog, previous stays 0 and the first serial is 1.
  if (HostPathKindAt(target) != HostPathKind::Missing) {
    std::string error;
    Catalog old;
    if (existing.OpenSmall(target, kMaxCatalogBytes, "it is larger than 16 MiB")) {
      std::string text;
      existing.UseContents([&text](const uint8_t* data, size_t size) {
        text.assign(reinterpret_cast<const char*>(data), size);
      });
      if (ParseCatalog(text, &old, &error)) previous = old.serial;
    } else {
      error = existing.LastError();
    }
    // Counting again from 1 would have every user refuse the new catalog.
    if (previous == 0 && options.catalogSerial == 0) {
      std::cerr << "korvex-update-cli: " << InertText(target)
                << " cannot be read, so its serial is not known: give --serial N, above the "
                   "serial users last saw ("
                << InertText(error) << ").\n";
      return kExitUsage;
    }
  }
  // 0 means --serial was not given, as the option takes 1 or more. After serial 7 the next is 8,
  // while --serial 5 is refused below because 5 is not above 7.
  catalog.serial = options.catalogSerial != 0 ? options.catalogSerial : previous + 1;
  if (catalog.serial <= previous) {
    std::cerr << "korvex-update-cli: serial " << catalog.serial << " is not above " << previous
              << ", the serial of " << InertText(target)
              << ": users who saw that one would refuse this catalog.\n";
    return kExitUsage;
  }
  std::vector<std::string> names = HostFolderFiles(folder);
  // Gives the images a fixed order in the catalog, whatever order the folder is read in; the
  // changes files below depend on it too.
  std::sort(names.begin(), names.end());
  const std::vector<uint16_t> products =
      options.catalogProducts.empty()
          ? std::vector<uint16_t>{kProductReportsVersion, kProductNoVersionReport}
          : options.catalogProducts;
  for (const std::string& name : names) {
    // Skips catalog.json and the changes files as well, since "a.dat.changes" does not end in
    // ".dat".
    if (!NameEndsWith(name, ".dat")) continue;
    const std::string path = HostJoinPath(folder, name);
    BinaryFile file;
    if (!file.Open(path, BinaryFile::Mode::Read)) {
      // An unreadable image is reported and skipped; the rest of the catalog is still made.
      std::cerr << "Left out " << InertText(name) << ": " << file.LastError() << "\n";
      continue;
    }
    CatalogImage image;
    image.file = name;
    const ImageFacts facts = ReadImageFacts(file);
    // An image is tried as both layouts and gets a version for each check it passes, so it may be
    // offered to both kinds of controller.
    for (const bool single : {false, true}) {
      if (CheckImage(facts, single) != ImageProblem::None) continue;
      // The confirmation without its leading "firmware ".
      image.versions[single ? CatalogLayout::OneNumber : CatalogLayout::TwoSection] =
          ConfirmationText(facts.headers, single).substr(9);
    }
    // Fits neither layout; the reason printed is the one for the two-section check.
    if (image.versions.empty()) {
      std::cerr << "Left out " << InertText(name) << ": "
                << DescribeImageProblem(CheckImage(facts, false), facts, false) << "\n";
      continue;
    }
    image.size = facts.fileSize;
    image.sha256 = file.ContentsSha256();
    image.products = products;
    image.released =
        options.released.empty() ? IsoUtcDay(std::chrono::system_clock::now()) : options.released;
    // NAME.dat.changes (English) and NAME.dat.changes.LANG beside it.
    const std::string prefix = name + ".changes";
    // For "a.dat", "a.dat.changes" is English and "a.dat.changes.de" is "de"; "b.dat.changes"
    // belongs to another image and is passed over.
    for (const std::string& other : names) {
      std::string language;
      if (other == prefix) {
        language = "en";
      } else if (other.rfind(prefix + ".", 0) == 0) {
        // The + 1 skips the dot after the prefix.
        language = other.substr(prefix.size() + 1);
      } else {
        continue;
      }
      BinaryFile notes;
      if (language.empty() || language.size() > 16 ||
          !notes.OpenSmall(HostJoinPath(folder, other), 64u << 10, "it is larger than 64 KiB")) {
        std::cerr << "Left out " << InertText(other) << ": " << notes.LastError() << "\n";
        continue;
      }
      std::string text;
      notes.UseContents([&text](const uint8_t* data, size_t size) {
        text.assign(reinterpret_cast<const char*>(data), size);
      });
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // "a.dat.changes.en" sorts after "a.dat.changes", so where both exist its text replaces the
      // plain one's.
      image.changes[language] = text;
    }
    catalog.images.push_back(std::move(image));
  }
  std::string error;
  const std::string text = CatalogText(catalog);
  std::string check;
  Catalog reread;
  // Read back before anything is written, so a catalog the parser refuses never takes the place of
  // the old one.
  if (!ParseCatalog(text, &reread, &check)) {
    std::cerr << "korvex-update-cli: the catalog would not read back: " << check << "\n";
    return kExitImageRefused;
  }
  if (!WriteWhole(target, text, &error)) {
    std::cerr << "korvex-update-cli: cannot write " << InertText(target) << ": " << error << "\n";
    return kExitImageRefused;
  }
  if (options.json) {
    WriteStdout(JsonLine()
                    .Add("event", "catalog")
                    .Add("file", target)
                    .Add("serial", catalog.serial)
                    .Add("images", static_cast<int64_t>(catalog.images.size()))
                    .Text());
  } else {
    // The command makes no signature itself, so the plain output names the step still to be done.
    std::cout << "Wrote " << InertText(target) << ": " << catalog.images.size()
              << " images, serial " << catalog.serial << ".\n"
              << "Sign it, and every image not signed yet, with your key:\n"
              << "  minisign -S -s KEY -m " << InertText(target) << "\n";
  }
  return kExitOk;
}
