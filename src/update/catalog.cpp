/*
 * Turns the JSON list of firmware images into a Catalog and back, checks the signature over its
 * bytes, picks an image from it and keeps the last serial of each signing key on disk.
 * ParseCatalog stops at the first bad field and hands over a catalog only when all of it passed.
 * CheckCatalogSignature works on raw bytes and neither calls ParseCatalog nor is called by it, so
 * a caller that needs both must pass both the same text. Choosing and comparing images reads the
 * stored version texts again with ReadVersion, the reader the parse checked them with. Nothing is
 * shared in memory between calls; only the serial files outlast one.
 */
#include "update/catalog.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <tuple>

#include "device/host_system.h"
#include "protocol/device_version.h"
#include "update/inert_text.h"

namespace {

using nlohmann::json;

// Where the JSON breaks, without the exception the parser would throw.
struct ErrorPlace : nlohmann::json_sax<json> {
  size_t byte = 0;
  // The value callbacks return true because false would stop the parser before it reaches the
  // break.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    byte = position;
    return false;
  }
};

// beta is 0 for a release, and hasMinor tells "V7" from "V7.0", which hold the same numbers
// otherwise.
struct VersionNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  bool hasMinor = false;
  uint32_t beta = 0;
};

// Takes the digits off the front of text and leaves the rest for the caller; on failure text is
// unchanged. At most 6 digits are read, so value cannot overflow, and the result must fit 16 bits:
// 65535 passes, 65536 does not. A seventh digit stays in text, where ReadVersion refuses it as a
// leftover.
bool ReadDecimal(std::string_view& text, uint32_t* out) {
  size_t used = 0;
  uint64_t value = 0;
  while (used < text.size() && text[used] >= '0' && text[used] <= '9' && used < 6) {
    value = value * 10 + static_cast<uint64_t>(text[used] - '0');
    ++used;
  }
  if (used == 0 || value > 0xFFFF) return false;
  *out = static_cast<uint32_t>(value);
  text.remove_prefix(used);
  return true;
}

// "V1.7", "V1.7 beta1a", "V7", "V7 beta2": as ConfirmationText writes them
// after "firmware ".
std::optional<VersionNumbers> ReadVersion(std::string_view text) {
  VersionNumbers v;
  if (text.empty() || text[0] != 'V') return std::nullopt;
  text.remove_prefix(1);
  if (!ReadDecimal(text, &v.major)) return std::nullopt;
  if (!text.empty() && text[0] == '.') {
    text.remove_prefix(1);
    if (!ReadDecimal(text, &v.minor)) return std::nullopt;
    v.hasMinor = true;
  }
  // rfind with position 0 tests only the start of the text, so this is a prefix check.
  if (text.rfind(" beta", 0) == 0) {
    text.remove_prefix(5);
    size_t used = 0;
    uint32_t beta = 0;
    while (used < text.size() && used < 4 &&
           std::isxdigit(static_cast<unsigned char>(text[used]))) {
      const char c = text[used];
      // The beta number is hexadecimal, unlike major and minor: "beta1a" gives 1 * 16 + 10 = 26.
      // Setting bit 0x20 turns an upper-case letter into its lower-case one, so both cases read
      // alike.
      beta = beta * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++used;
    }
    // A beta of 0 is refused because 0 stands for a release in VersionNumbers. The beta number
    // must also end the text.
    if (used == 0 || used != text.size() || beta == 0) return std::nullopt;
    v.beta = beta;
    text = {};
  }
  if (!text.empty()) return std::nullopt;
  return v;
}

// A release is newer than its betas.
std::tuple<uint32_t, uint32_t, uint32_t> OrderKey(const VersionNumbers& v) {
  // A beta has at most 4 hexadecimal digits, so 0x10000 lies above the largest, 0xFFFF. V1.7
  // beta1a gives (1, 7, 26), V1.7 gives (1, 7, 65536), and V1.8 beta1 gives (1, 8, 1), which is
  // newer than both.
  return {v.major, v.minor, v.beta == 0 ? 0x10000u : v.beta};
}

// No slash, backslash, colon or space can pass, and no leading dot, so the name cannot lead out of
// the folder it is joined to.
bool PlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '+';
  });
}

// Upper-case digits are refused, so a digest has just one spelling and can be compared as text.
bool Sha256Text(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The fixed width with leading zeros makes text order the same as date order, which Newest relies
// on when it compares release dates.
bool DateText(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // stoi cannot throw here, since the loop above has made sure that these characters are digits.
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Exactly 4 hexadecimal digits fill the 16 bits, so nothing is shifted out: "3025" gives 0x3025.
// Either case is accepted, while CatalogText writes lower case.
std::optional<uint16_t> CatalogProductId(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  uint16_t id = 0;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    id = static_cast<uint16_t>(id * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
  }
  return id;
}

std::optional<CatalogLayout> LayoutNamed(const std::string& name) {
  if (name == "two-section") return CatalogLayout::TwoSection;
  if (name == "one-number") return CatalogLayout::OneNumber;
  return std::nullopt;
}

// Fills image field by field, so after a failure it is partly filled and must be dropped, as
// ParseCatalog does. Each type test stands before its get, because get throws on a value of
// another type. Only "changes" may be absent.
bool ReadCatalogEntry(const json& entry, const std::string& where, CatalogImage* image,
                      std::string* error) {
  const auto fail = [&](const std::string& why) {
    *error = where + why;
    return false;
  };
  if (!entry.is_object()) return fail(" is not an object");
  const auto file = entry.find("file");
  if (file == entry.end() || !file->is_string() || !PlainFileName(file->get<std::string>())) {
    return fail(
        ": \"file\" must be a plain file name in the catalog's folder (letters, digits, . _ - +)");
  }
  image->file = file->get<std::string>();
  // From here on messages can name the file, whose name has just passed its check.
  const std::string named = where + " (" + InertText(image->file) + ")";
  const auto failNamed = [&](const std::string& why) {
    *error = named + why;
    return false;
  };
  const auto size = entry.find("size");
  // A negative or fractional number is not unsigned to the parser, so it fails before get. The
  // upper limit, 16 << 20 = 16777216 bytes, is itself allowed.
  if (size == entry.end() || !size->is_number_unsigned() || size->get<uint64_t>() == 0 ||
      size->get<uint64_t>() > (16u << 20)) {
    return failNamed(": \"size\" must be a whole number of bytes from 1 to 16 MiB");
  }
  image->size = size->get<uint64_t>();
  const auto sha = entry.find("sha256");
  if (sha == entry.end() || !sha->is_string() || !Sha256Text(sha->get<std::string>())) {
    return failNamed(": \"sha256\" must be 64 lowercase hexadecimal digits");
  }
  image->sha256 = sha->get<std::string>();
  const auto products = entry.find("products");
  if (products == entry.end() || !products->is_array() || products->empty()) {
    return failNamed(": \"products\" must list product ids such as \"3025\"");
  }
  for (const json& product : *products) {
    const std::optional<uint16_t> id =
        product.is_string() ? CatalogProductId(product.get<std::string>()) : std::nullopt;
    if (!id) return failNamed(": \"products\" must list product ids of 4 hexadecimal digits");
    image->products.push_back(*id);
  }
  const auto versions = entry.find("versions");
  if (versions == entry.end() || !versions->is_object() || versions->empty()) {
    return failNamed(": \"versions\" must give \"two-section\" and/or \"one-number\"");
  }
  for (const auto& [name, value] : versions->items()) {
    const std::optional<CatalogLayout> layout = LayoutNamed(name);
    if (!layout) {
      return failNamed(": \"versions\" has " + InertText(name) +
                       ", neither \"two-section\" nor \"one-number\"");
    }
    const std::optional<VersionNumbers> numbers =
        value.is_string() ? ReadVersion(value.get<std::string>()) : std::nullopt;
    // The two layouts are told apart by the minor number: "two-section" needs one and "one-number"
    // must not have one. "V1.7" under "one-number" gives true != false and is refused; "V7" there
    // gives false != false and passes.
    if (!numbers || numbers->hasMinor != (*layout == CatalogLayout::TwoSection)) {
      return failNamed(": the version of \"" + name + "\" must read as its confirmation does (" +
                       (*layout == CatalogLayout::TwoSection ? "\"V1.7\"" : "\"V7\"") + ")");
    }
    // The text is kept rather than the numbers, so later readers have to run ReadVersion on it
    // again.
    image->versions[*layout] = value.get<std::string>();
  }
  const auto released = entry.find("released");
  if (released == entry.end() || !released->is_string() ||
      !DateText(released->get<std::string>())) {
    return failNamed(": \"released\" must be a date YYYY-MM-DD");
  }
  image->released = released->get<std::string>();
  const auto changes = entry.find("changes");
  if (changes != entry.end()) {
    if (!changes->is_object()) return failNamed(": \"changes\" must map languages to texts");
    for (const auto& [language, text] : changes->items()) {
      // The limit of 16 counts bytes of the language key; the text itself has no limit here.
      if (!text.is_string() || language.empty() || language.size() > 16) {
        return failNamed(": \"changes\" must map languages to texts");
      }
      image->changes[language] = text.get<std::string>();
    }
  }
  return true;
}

// One file for each key id, so the serials of one signer never count against those of another.
std::string SerialFile(const std::string& folder, const std::string& keyId) {
  return HostJoinPath(folder, "catalog-serial-" + keyId);
}

}  // namespace

const char* CatalogLayoutName(CatalogLayout layout) {
  return layout == CatalogLayout::TwoSection ? "two-section" : "one-number";
}

bool ParseCatalog(std::string_view text, Catalog* out, std::string* error) {
  // With exceptions off, a syntax error gives a discarded value, which carries no position; hence
  // the second pass with ErrorPlace below.
  const json root = json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded()) {
    ErrorPlace place;
    json::sax_parse(text.begin(), text.end(), &place, json::input_format_t::json, false);
    *error = "it is not JSON (at byte " + std::to_string(place.byte) + ")";
    return false;
  }
  if (!root.is_object()) {
    *error = "it is JSON but not an object";
    return false;
  }
  const auto format = root.find("format");
  if (format == root.end() || !format->is_number_unsigned() || format->get<uint64_t>() != 1) {
    *error = "\"format\" must be 1 (a catalog for another version of this program?)";
    return false;
  }
  const auto serial = root.find("serial");
  // An unsigned value above INT64_MAX turns negative in get<int64_t>, so the test against 1
  // refuses it too: 18446744073709551615 becomes -1.
  if (serial == root.end() || !serial->is_number_integer() || serial->get<int64_t>() < 1) {
    *error = "\"serial\" must be a whole number of at least 1";
    return false;
  }
  // Built apart from *out, so a catalog that fails halfway leaves the caller's untouched.
  Catalog catalog;
  catalog.serial = serial->get<int64_t>();
  const auto images = root.find("images");
  if (images == root.end() || !images->is_array()) {
    *error = "\"images\" must be a list";
    return false;
  }
  for (size_t i = 0; i < images->size(); ++i) {
    CatalogImage image;
    // Images are counted from 1 in messages. An empty list is accepted and gives a catalog without
    // images.
    if (!ReadCatalogEntry((*images)[i], "image " + std::to_string(i + 1), &image, error))
      return false;
    catalog.images.push_back(std::move(image));
  }
  *out = std::move(catalog);
  return true;
}

// Writes the fields as they stand; the rules for them are enforced in ParseCatalog, not here. A
// change to the form of a field has to be made in both.
std::string CatalogText(const Catalog& catalog) {
  json images = json::array();
  for (const CatalogImage& image : catalog.images) {
    json products = json::array();
    for (const uint16_t id : image.products) {
      char hex[8];
      // Padding to 4 digits is needed for CatalogProductId to read the id back: 0x25 must be
      // written as "0025".
      std::snprintf(hex, sizeof hex, "%04x", id);
      products.push_back(hex);
    }
    json versions = json::object();
    for (const auto& [layout, version] : image.versions)
      versions[CatalogLayoutName(layout)] = version;
    json entry = {{"file", image.file},   {"size", image.size},   {"sha256", image.sha256},
                  {"products", products}, {"versions", versions}, {"released", image.released}};
    // Left out when empty, which ParseCatalog reads back as the same empty map.
    if (!image.changes.empty()) entry["changes"] = image.changes;
    images.push_back(entry);
  }
  const json root = {{"format", 1}, {"serial", catalog.serial}, {"images", images}};
  // A maker's notes file need not be UTF-8: what is not, is replaced
  // (U+FFFD) rather than ended on.
  return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Verifies the bytes exactly as given, so they must be the text as received, not one written again
// from a parsed catalog. *out is set only when the signature is verified; otherwise *error says
// why.
bool CheckCatalogSignature(std::string_view bytes, const std::string& signatureText,
                           const std::vector<TrustedKey>& keys, CatalogSignature* out,
                           std::string* error) {
  MinisignSignature signature;
  if (!ParseMinisignSignature(signatureText, &signature, error)) {
    *error = "its signature cannot be read: " + *error;
    return false;
  }
  const std::string keyId = MinisignKeyIdText(signature.keyId);
  if (keys.empty()) {
    *error = "it is signed by key " + keyId +
             ", but no trusted key is installed to check it with (see docs/signing.md)";
    return false;
  }
  // The key id only selects which key to try; the proof is the verification below. If two keys
  // share an id, the first in the list is the one tried.
  const auto key = std::find_if(keys.begin(), keys.end(), [&signature](const TrustedKey& k) {
    return k.key.id == signature.keyId;
  });
  if (key == keys.end()) {
    *error = "it is signed by key " + keyId + ", which is not a trusted key";
    return false;
  }
  switch (VerifyMinisign(signature, key->key, reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size())) {
    case MinisignCheck::Verified:
      out->signer = InertText(key->name);
      out->keyId = keyId;
      return true;
    case MinisignCheck::BadTrustedComment:
      *error = "the trusted comment of its signature was changed after signing";
      return false;
    // Both leave the switch for the general message after it.
    case MinisignCheck::WrongKey:
    case MinisignCheck::BadSignature:
      break;
  }
  *error = "it is not the catalog that was signed (the catalog or its signature was changed)";
  return false;
}

namespace {

// The newest image in layout of those wanted takes.
template <class Wanted>
const CatalogImage* Newest(const Catalog& catalog, CatalogLayout layout, Wanted wanted) {
  // Returns null when no image fits. Otherwise the result points into catalog.images, so it is
  // valid only while that catalog lives and its list is unchanged.
  const CatalogImage* newest = nullptr;
  std::tuple<uint32_t, uint32_t, uint32_t> newestKey{};
  for (const CatalogImage& image : catalog.images) {
    const auto version = image.versions.find(layout);
    if (version == image.versions.end() || !wanted(image)) continue;
    const std::optional<VersionNumbers> numbers = ReadVersion(version->second);
    if (!numbers) continue;  // not from ParseCatalog
    const auto key = OrderKey(*numbers);
    // Of two with one version, the later release (a rebuilt image).
    if (newest == nullptr || key > newestKey ||
        (key == newestKey && image.released >= newest->released)) {
      // When version and date are both equal, the >= above lets the image listed later win.
      newest = &image;
      newestKey = key;
    }
  }
  return newest;
}

}  // namespace

const CatalogImage* NewestImageFor(const Catalog& catalog, uint16_t product, CatalogLayout layout) {
  return Newest(catalog, layout, [product](const CatalogImage& image) {
    return std::find(image.products.begin(), image.products.end(), product) != image.products.end();
  });
}

// A two-section image is preferred whatever its number, since versions of different layouts are
// not comparable: V1.0 in two sections is chosen over a one-number V7.
const CatalogImage* NewestImageForStation(const Catalog& catalog) {
  for (const CatalogLayout layout : {CatalogLayout::TwoSection, CatalogLayout::OneNumber}) {
    const CatalogImage* newest = Newest(catalog, layout, [](const CatalogImage&) { return true; });
    if (newest != nullptr) return newest;
  }
  return nullptr;
}

// Betas do not count here, because the controller's side has only major and minor: "V1.7 beta2"
// against 1.7 is Same. For one-number images both minors are set to 0, so whatever minor the
// caller passes has no effect.
VersionOrder CompareWithController(const std::string& version, CatalogLayout layout, uint32_t major,
                                   uint32_t minor) {
  const std::optional<VersionNumbers> numbers = ReadVersion(version);
  if (major == VERSION_UNKNOWN || !numbers) return VersionOrder::Unknown;
  const auto image = layout == CatalogLayout::TwoSection
                         ? std::make_pair(numbers->major, numbers->minor)
                         : std::make_pair(numbers->major, 0u);
  const auto controller = layout == CatalogLayout::TwoSection ? std::make_pair(major, minor)
                                                              : std::make_pair(major, 0u);
  if (image > controller) return VersionOrder::Newer;
  if (image < controller) return VersionOrder::Older;
  return VersionOrder::Same;
}

std::string ControllerVersionText(CatalogLayout layout, uint32_t major, uint32_t minor) {
  // The longest text, two numbers of 8 digits with "v" and the dot, takes 18 characters and the
  // ending zero.
  char text[32];
  if (layout == CatalogLayout::TwoSection) {
    std::snprintf(text, sizeof text, "v%x.%x", major, minor);
  } else {
    std::snprintf(text, sizeof text, "v%x", major);
  }
  return text;
}

// No value means that nothing usable is stored: no folder, a file that cannot be opened, an empty
// one, or a number too large. A missing file and an unreadable one are not told apart, as the
// error text stays here.
std::optional<int64_t> LastCatalogSerial(const std::string& folder, const std::string& keyId) {
  if (folder.empty()) return std::nullopt;
  std::string error;
  std::unique_ptr<HostFile> file =
      HostOpenFile(SerialFile(folder, keyId), HostFileMode::Read, &error);
  if (!file) return std::nullopt;
  char buffer[32] = {};
  const int64_t got = file->Read(buffer, sizeof buffer - 1, &error);
  if (got <= 0) return std::nullopt;
  int64_t serial = 0;
  // Stops at the newline that RememberCatalogSerial writes after the digits.
  for (int64_t i = 0; i < got && buffer[i] >= '0' && buffer[i] <= '9'; ++i) {
    // Tested before multiplying, so that serial * 10 + 9 still fits in int64_t.
    if (serial > (INT64_MAX - 9) / 10) return std::nullopt;
    serial = serial * 10 + (buffer[i] - '0');
  }
  return serial;
}

// Stores whatever serial it is given, even a lower one; comparing it with LastCatalogSerial is up
// to the caller.
bool RememberCatalogSerial(const std::string& folder, const std::string& keyId, int64_t serial,
                           std::string* error) {
  if (folder.empty()) {
    *error = "there is no state folder of this user to keep it in";
    return false;
  }
  const std::string path = SerialFile(folder, keyId);
  // The new serial is written and synced under another name first and then put in place of the
  // old, so a failed write leaves the old serial readable.
  const std::string temporary = path + ".new";
  std::unique_ptr<HostFile> file = HostOpenFile(temporary, HostFileMode::CreateWrite, error);
  const std::string text = std::to_string(serial) + "\n";
  if (!file || !file->WriteAll(text.data(), text.size(), error) || !file->Sync(error)) {
    // Closed before it is removed, since some systems refuse to delete an open file. *error keeps
    // the reason of the step that failed.
    file.reset();
    HostRemoveFile(temporary);
    return false;
  }
  // The file must be closed before the replacement for the same reason.
  file.reset();
  return HostReplaceFile(temporary, path, error);
}
