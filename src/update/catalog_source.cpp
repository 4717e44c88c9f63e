#include "update/catalog_source.h"

#include <algorithm>

#include "device/host_system.h"
#include "update/binary_file.h"
#include "update/image_check.h"
#include "update/image_layout.h"
#include "update/image_signature.h"
#include "update/inert_text.h"
#include "update/sha256.h"

namespace {

// Changes ASCII letters only and does not depend on the locale, so other bytes of a URL pass
// through as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// start must itself be lower case, since only text is lowered. A text shorter than start compares
// unequal.
bool StartsWithNoCase(const std::string& text, const std::string& start) {
  return Lower(text.substr(0, start.size())) == start;
}

// host[:port] of an http(s) URL, and its scheme; false when it has none.
bool SplitAuthority(const std::string& url, std::string* scheme, std::string* host,
                    std::string* port) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  *scheme = Lower(url.substr(0, colon));
  if (*scheme != "https" && *scheme != "http") return false;
  const size_t start = colon + 3;
  // The authority ends at the first of these marks, so a ':' or '@' later in the path or query is
  // not taken for part of it.
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  // Credentials in a URL are no part of a catalog's address.
  if (authority.find('@') != std::string::npos || authority.empty()) return false;
  // An IPv6 address has colons of its own, so its port is looked for only after the closing
  // bracket. The brackets stay in the host, which is why IsLoopbackHttp compares with "[::1]".
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    *host = Lower(authority.substr(0, close + 1));
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    *port = rest.empty() ? std::string() : rest.substr(1);
  } else {
    // Without a colon portAt is npos, and the substr below then takes the whole authority as the
    // host.
    const size_t portAt = authority.rfind(':');
    *host = Lower(authority.substr(0, portAt));
    *port = portAt == std::string::npos ? std::string() : authority.substr(portAt + 1);
  }
  if (host->empty()) return false;
  if (port->empty()) *port = *scheme == "https" ? "443" : "80";
  return std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; });
}

// -1 marks a character that is no hex digit; FileUrlPath tests for it before it combines two
// digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file:// URL ("file:///srv/x", "file:///C:/x"); empty
// when it names another machine or cannot be decoded.
std::string FileUrlPath(const std::string& url) {
  std::string rest = url.substr(7);
  // Drops the nine letters of "localhost" but keeps the slash after them. Another host name leaves
  // a text that does not begin with '/', which the next line turns away.
  if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
  if (rest.empty() || rest[0] != '/') return {};
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // Both digits must lie inside the text. "%20" gives 2 * 16 + 0 = 32, a space.
      if (i + 2 >= rest.size() || HexValue(rest[i + 1]) < 0 || HexValue(rest[i + 2]) < 0) return {};
      const char c = static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      // A zero byte would end the path early wherever it is handed on as a C string, so another
      // file than the one shown could be opened.
      if (c == '\0') return {};
      path += c;
      i += 2;
    } else {
      path += rest[i];
    }
  }
  // A drive letter: "/C:/..." is "C:/...".
  if (path.size() >= 3 && path[2] == ':' && std::isalpha(static_cast<unsigned char>(path[1]))) {
    path = path.substr(1);
  }
  return path;
}

// Has the shape of a fetch without the progress argument, so WithFileUrls can put it in place of
// the network one. *body is assigned only once the file was opened within maxBytes.
bool ReadFileUrl(const std::string& url, uint64_t maxBytes, std::string* body, std::string* error) {
  const std::string path = FileUrlPath(url);
  if (path.empty()) {
    *error = "it is not a file:// URL of this machine";
    return false;
  }
  BinaryFile file;
  if (!file.OpenSmall(path, maxBytes, "it is larger than " + std::to_string(maxBytes) + " bytes")) {
    *error = file.LastError();
    return false;
  }
  file.UseContents([body](const uint8_t* data, size_t size) {
    body->assign(reinterpret_cast<const char*>(data), size);
  });
  return true;
}

// URLs pass through here before they go into a message, because they come from the user or from a
// catalog.
std::string ShownUrl(const std::string& url) {
  return InertText(url);
}

// Writes beside the target and swaps the file in only after all bytes were written and synced, so
// a failure midway does not leave a half-written file under the final name.
bool WriteCacheFile(const std::string& path, const std::string& bytes, std::string* error) {
  const std::string temporary = path + ".part";
  std::unique_ptr<HostFile> file = HostOpenFile(temporary, HostFileMode::CreateWrite, error);
  if (!file || !file->WriteAll(bytes.data(), bytes.size(), error) || !file->Sync(error)) {
    // The handle is closed before the remove here and before the replace below, since Windows may
    // refuse either on an open file.
    file.reset();
    HostRemoveFile(temporary);
    return false;
  }
  file.reset();
  if (!HostReplaceFile(temporary, path, error)) {
    HostRemoveFile(temporary);
    return false;
  }
  return true;
}

}  // namespace

std::string UrlOrigin(const std::string& url) {
  std::string scheme, host, port;
  if (!SplitAuthority(url, &scheme, &host, &port)) return {};
  return scheme + "://" + host + ":" + port;
}

bool IsLoopbackHttp(const std::string& url) {
  std::string scheme, host, port;
  if (!SplitAuthority(url, &scheme, &host, &port) || scheme != "http") return false;
  // Addresses only: a name such as localhost may resolve elsewhere.
  if (host == "[::1]") return true;
  // 127.x.y.z written as an address, not a name that starts so.
  int parts = 0;
  // Walks the parts between dots. At the last part dot is host.size(), so start becomes size + 1
  // and the loop ends; after a trailing dot start equals size, and the empty part found there is
  // refused.
  size_t start = 0;
  while (start <= host.size()) {
    const size_t dot = std::min(host.find('.', start), host.size());
    const std::string part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(part) > 255 || (parts == 0 && part != "127")) {
      return false;
    }
    ++parts;
    start = dot + 1;
  }
  // Short forms such as "127.1" have valid parts but too few of them.
  return parts == 4;
}

std::string CatalogUrlRefusal(const std::string& url) {
  // File URLs are settled first because UrlOrigin knows only http and https and would give an
  // empty origin for them.
  if (StartsWithNoCase(url, "file://")) {
    return FileUrlPath(url).empty() ? "a file:// URL must name a folder or file of this "
                                      "machine (file:///path/catalog.json)"
                                    : std::string();
  }
  if (UrlOrigin(url).empty()) {
    return "a catalog URL starts with https:// (http:// only to a loopback address, file:// for "
           "a folder)";
  }
  if (StartsWithNoCase(url, "http://") && !IsLoopbackHttp(url)) {
    return "plain http is taken only from a loopback address written as one (127.0.0.1, [::1]), "
           "not a name such as localhost, which may resolve to another machine; use https://";
  }
  return {};
}

std::string UrlBeside(const std::string& catalogUrl, const std::string& name) {
  const size_t query = catalogUrl.find_first_of("?#");
  const std::string base = catalogUrl.substr(0, query);
  return base.substr(0, base.rfind('/') + 1) + name;
}

Fetcher WithFileUrls(Fetcher network) {
  return [network](const std::string& url, uint64_t maxBytes, const FetchProgress& progress,
                   std::string* body, std::string* error) {
    if (StartsWithNoCase(url, "file://")) return ReadFileUrl(url, maxBytes, body, error);
    if (!network) {
      *error = "this program fetches nothing from the network";
      return false;
    }
    return network(url, maxBytes, progress, body, error);
  };
}

bool LoadCatalog(const std::string& given, const Fetcher& fetch,
                 const std::vector<TrustedKey>& keys, const std::string& stateFolder,
                 LoadedCatalog* out, std::string* error) {
  const std::string refusal = CatalogUrlRefusal(given);
  if (!refusal.empty()) {
    *error = "Cannot use the catalog " + ShownUrl(given) + ": " + refusal + ".";
    return false;
  }
  LoadedCatalog loaded;
  // Everything after this uses the full URL of the file, as the signature's name and UrlBeside are
  // derived from it.
  loaded.url = !given.empty() && given.back() == '/' ? given + "catalog.json" : given;
  std::string text;
  std::string why;
  if (!fetch(loaded.url, kMaxCatalogBytes, {}, &text, &why)) {
    *error = "Cannot fetch the catalog " + ShownUrl(loaded.url) + ": " + why + ".";
    return false;
  }
  // Returns false so that each failed check can end the function with one return statement.
  const auto refused = [&](const std::string& reason) {
    *error = "Refused the catalog " + ShownUrl(loaded.url) + ": " + reason +
             ". Nothing from it was used.";
    return false;
  };
  std::string signature;
  if (!fetch(loaded.url + ".minisig", kMaxMinisignFileBytes, {}, &signature, &why)) {
    return refused("its signature " + ShownUrl(loaded.url + ".minisig") + " cannot be had (" + why +
                   ")");
  }
  // The signature first: nothing of a catalog is read before it is known
  // to be the maker's.
  if (!CheckCatalogSignature(text, signature, keys, &loaded.signature, &why)) return refused(why);
  if (!ParseCatalog(text, &loaded.catalog, &why)) return refused(why);
  // The serial is looked up under the key that signed, so catalogs from different keys do not hold
  // each other back. This has to follow the signature check, which supplies keyId, and the parse,
  // which supplies the serial.
  const std::optional<int64_t> last = LastCatalogSerial(stateFolder, loaded.signature.keyId);
  if (last && loaded.catalog.serial < *last) {
    return refused("its serial " + std::to_string(loaded.catalog.serial) +
                   " is lower than serial " + std::to_string(*last) +
                   " seen before, so it is an old catalog served again");
  }
  // With 7 remembered, 6 was refused above, 7 is accepted without another write, and 8 is stored.
  // If storing fails the catalog is not handed out, because a later, older one could then go
  // unnoticed.
  if (!last || loaded.catalog.serial > *last) {
    if (!RememberCatalogSerial(stateFolder, loaded.signature.keyId, loaded.catalog.serial, &why)) {
      *error =
          "Cannot keep the catalog's serial, which guards against an old catalog served "
          "again: " +
          why + ".";
      return false;
    }
  }
  *out = std::move(loaded);
  return true;
}

bool FetchCatalogImage(const LoadedCatalog& catalog, const CatalogImage& image,
                       const Fetcher& fetch, const std::vector<TrustedKey>& keys,
                       const std::string& cacheFolder, const FetchProgress& progress,
                       std::string* path, std::string* error) {
  const std::string url = UrlBeside(catalog.url, image.file);
  const std::string named = "the image " + ShownUrl(url);
  if (cacheFolder.empty()) {
    *error = "Cannot download " + named +
             ": there is no cache folder of this user to keep it in. Nothing was written.";
    return false;
  }
  // Named by content, so a new image published under the same file name does not collide with the
  // copy of the old one.
  const std::string cached = HostJoinPath(cacheFolder, image.sha256 + ".dat");
  const std::string cachedSignature = SignatureFileFor(cached);
  const auto refused = [&](const std::string& reason) {
    *error = "Refused " + named + ": " + reason + ". Nothing was written.";
    return false;
  };
  // A copy kept from an earlier run is used only while it still is what
  // the catalog names.
  BinaryFile kept;
  // The conditions run left to right: neither path is opened unless both are regular files, and
  // the hash is computed last. If any of them fails, the image is downloaded anew.
  const bool reuse = HostPathKindAt(cached) == HostPathKind::Regular &&
                     HostPathKindAt(cachedSignature) == HostPathKind::Regular &&
                     kept.Open(cached, BinaryFile::Mode::Read) &&
                     kept.ContentsSha256() == image.sha256;
  // Closed before the cache files may be replaced or removed below.
  kept.Close();
  if (!reuse) {
    std::string bytes;
    std::string why;
    // One byte more than the catalog says tells a larger file.
    if (!fetch(url, image.size + 1, progress, &bytes, &why)) {
      *error = "Cannot download " + named + ": " + why + ". Nothing was written.";
      return false;
    }
    // For a catalog size of 1000 the fetch limit is 1001, so a body of 1001 bytes arrives and is
    // reported as larger, while one cut at 900 is reported as smaller.
    if (bytes.size() != image.size) {
      return refused("it is " + std::string(bytes.size() > image.size ? "larger" : "smaller") +
                     " than the catalog says (" + std::to_string(image.size) + " bytes)");
    }
    const std::string sha = Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (sha != image.sha256) {
      return refused("its SHA-256 is " + sha + ", not " + image.sha256 + " as the catalog says");
    }
    std::string signature;
    if (!fetch(url + ".minisig", kMaxMinisignFileBytes, {}, &signature, &why)) {
      return refused("its signature " + ShownUrl(url + ".minisig") + " cannot be had (" + why +
                     ")");
    }
    // The signature goes first, so a run that stops between the two writes leaves no new image
    // without its signature. If either write fails the signature is removed again, and the next
    // run downloads both.
    if (!WriteCacheFile(cachedSignature, signature, &why) || !WriteCacheFile(cached, bytes, &why)) {
      HostRemoveFile(cachedSignature);
      *error = "Cannot keep " + named + " in the cache folder " + ShownUrl(cacheFolder) + ": " +
               why + ". Nothing was written.";
      return false;
    }
  }
  BinaryFile file;
  // Hashes the file on disk again, whether it was reused or just written, and the checks below
  // read through this same open file.
  if (!file.Open(cached, BinaryFile::Mode::Read) || file.ContentsSha256() != image.sha256) {
    return refused("the cached copy " + ShownUrl(cached) + " changed after it was checked");
  }
  // Reused copies are checked too, because the trusted keys may have changed since the image was
  // cached.
  const SignatureVerdict verdict = CheckImageSignature(file, cached, keys);
  if (verdict.state != SignatureState::Signed) {
    // Both files go, so a refused image is not picked up from the cache by the next call.
    HostRemoveFile(cached);
    HostRemoveFile(cachedSignature);
    switch (verdict.state) {
      case SignatureState::UntrustedKey:
        return refused("it is signed by key " + verdict.keyId + ", which is not a trusted key");
      case SignatureState::BadSignature:
        return refused("its signature does not verify: " + verdict.reason);
      default:
        return refused("it is not signed by a trusted key");
    }
  }
  // What the controller confirms is the image's own version: one the
  // catalog does not name would be written under the catalog's word.
  const ImageFacts facts = ReadImageFacts(file);
  // Each layout the catalog lists must match. For "V1.7" the image has to yield exactly "firmware
  // V1.7" in the confirmation text.
  for (const auto& [layout, version] : image.versions) {
    const bool single = layout == CatalogLayout::OneNumber;
    const std::string named = "firmware " + version;
    // An image that cannot serve the layout gets a text that does not start with "firmware ", so
    // it cannot equal the expected name, and the refusal can still say what was found.
    const std::string holds =
        CheckImage(facts, single) == ImageProblem::None
            ? ConfirmationText(facts.headers, single)
            : std::string("no image for the ") + CatalogLayoutName(layout) + " layout";
    if (holds != named) {
      HostRemoveFile(cached);
      HostRemoveFile(cachedSignature);
      return refused("it holds " + InertText(holds) + ", but the catalog names it " +
                     InertText(named));
    }
  }
  *path = cached;
  return true;
}
