// The maker's catalog of firmware images (catalog.json, signed with
// minisign beside it as catalog.json.minisig): which image is the newest
// for a controller, and what it must look like when it is downloaded.
// Format: docs/catalog.md, docs/catalog.schema.json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/image_signature.h"

// The catalog is a few KiB; it is bounded as an image is.
constexpr uint64_t kMaxCatalogBytes = 16u << 20;

// How a controller takes an image: the two-section layout (it reports a
// two-number version) or the third section alone (a one-number version).
enum class CatalogLayout { TwoSection, OneNumber };
const char* CatalogLayoutName(CatalogLayout layout);  // "two-section", "one-number"

struct CatalogImage {
  std::string file;  // a plain name in the catalog's folder
  uint64_t size = 0;
  std::string sha256;  // 64 lowercase hex digits
  std::vector<uint16_t> products;
  // The version as the confirmation names it ("V1.7", "V7 beta2"), per
  // layout the image holds; a layout it does not hold is not a key.
  std::map<CatalogLayout, std::string> versions;
  std::string released;                        // YYYY-MM-DD
  std::map<std::string, std::string> changes;  // language ("en", "zh") -> text
};

struct Catalog {
  int64_t serial = 0;
  std::vector<CatalogImage> images;
};

// Reads a catalog's text; false with *error naming the first field that is
// wrong (or where the JSON breaks), in the user's words.
bool ParseCatalog(std::string_view text, Catalog* out, std::string* error);

// The catalog as the maker's tool writes it: stable key order, two-space
// indentation, a line feed at the end.
std::string CatalogText(const Catalog& catalog);

struct CatalogSignature {
  std::string signer;  // the trusted key's name
  std::string keyId;
};

// Checks the minisign signature text over the catalog's bytes against the
// trusted keys; false with *error when it is not a signature, is by a key
// that is not trusted (or none is installed), or does not verify.
bool CheckCatalogSignature(std::string_view bytes, const std::string& signatureText,
                           const std::vector<TrustedKey>& keys, CatalogSignature* out,
                           std::string* error);

// The newest image for a controller of this product and layout; null when
// the catalog has none for it.
const CatalogImage* NewestImageFor(const Catalog& catalog, uint16_t product, CatalogLayout layout);

// For a bench that updates any controller: the newest image by its
// two-section version, or by its one-number version in a catalog without
// two-section images; null when it lists none.
const CatalogImage* NewestImageForStation(const Catalog& catalog);

enum class VersionOrder { Newer, Same, Older, Unknown };
// How version (a catalog version for layout) stands to the controller's
// reported numbers; Unknown when major is VERSION_UNKNOWN.
VersionOrder CompareWithController(const std::string& version, CatalogLayout layout, uint32_t major,
                                   uint32_t minor);

// The controller's version as its window's title shows it ("v1.a", "v7").
std::string ControllerVersionText(CatalogLayout layout, uint32_t major, uint32_t minor);

// The highest serial accepted so far from catalogs signed by keyId, kept in
// folder (the user's state folder); nullopt when none was.
std::optional<int64_t> LastCatalogSerial(const std::string& folder, const std::string& keyId);
// Keeps serial as the last accepted for keyId; false with *error when it
// cannot be written.
bool RememberCatalogSerial(const std::string& folder, const std::string& keyId, int64_t serial,
                           std::string* error);
