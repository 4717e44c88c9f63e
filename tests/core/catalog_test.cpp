// The maker's catalog: its format read and written, the newest image for
// a controller, and a catalog folder (file://) with keys made by minisign
// for the test, refused for every fault before anything of it is used.
#include "update/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "image_builder.h"
#include "protocol/device_version.h"
#include "support/dialog_harness.h"
#include "support/throwaway_keys.h"
#include "update/catalog_source.h"
#include "update/sha256.h"

namespace {

CatalogImage Entry(const std::string& file, std::map<CatalogLayout, std::string> versions,
                   std::vector<uint16_t> products = {0x3025, 0x600D},
                   const std::string& released = "2026-12-01") {
  CatalogImage image;
  image.file = file;
  image.size = 1000;
  image.sha256 = std::string(64, 'a');
  image.products = std::move(products);
  image.versions = std::move(versions);
  image.released = released;
  image.changes = {{"en", "Faster start"}, {"zh", "启动更快"}};
  return image;
}

TEST(CatalogFormat, ReadsWhatTheToolWritesInAnySpacingAndRefusesEachBrokenField) {
  Catalog catalog;
  catalog.serial = 7;
  catalog.images = {Entry(
      "fw-1.7.dat", {{CatalogLayout::TwoSection, "V1.7"}, {CatalogLayout::OneNumber, "V7 beta2"}})};
  const std::string text = CatalogText(catalog);
  Catalog read;
  std::string error;
  ASSERT_TRUE(ParseCatalog(text, &read, &error)) << error;
  // Comparing the text written again covers the whole entry at once: a field lost or altered in
  // reading would show here.
  EXPECT_EQ(CatalogText(read), text);
  // CRLF, other key order, no indentation, fields this version ignores.
  const std::string other =
      "{\"images\":[{\"versions\":{\"two-section\":\"V1.7\"},\"released\":\"2026-12-01\",\r\n"
      "\"sha256\":\"" +
      std::string(64, 'b') +
      "\",\"size\":5,\"products\":[\"600D\"],\"file\":\"a.dat\",\"notes\":1}],\r\n"
      "\"serial\":2,\"format\":1,\"signed_by\":\"x\"}\r\n";
  ASSERT_TRUE(ParseCatalog(other, &read, &error)) << error;
  EXPECT_EQ(read.images.at(0).products, std::vector<uint16_t>{0x600D});

  // One edit of the good text: the first occurrence of from becomes to, and said is a part of the
  // error that must follow.
  struct Case {
    const char* from;
    const char* to;
    const char* said;
  };
  // The from strings must match the writer's output to the space, such as one blank after the
  // colon. The last row hits the first brace of the text, so the opening bracket no longer fits
  // the closing brace and the whole is not JSON.
  const Case cases[] = {
      {"\"format\": 1", "\"format\": 2", "\"format\" must be 1"},
      {"\"serial\": 7", "\"serial\": 0", "\"serial\" must be a whole number"},
      {"\"serial\": 7", "\"serial\": \"7\"", "\"serial\" must be a whole number"},
      {"\"file\": \"fw-1.7.dat\"", "\"file\": \"../fw.dat\"", "image 1: \"file\" must be a plain"},
      {"\"file\": \"fw-1.7.dat\"", "\"file\": \"sub/fw.dat\"", "must be a plain file name"},
      {"\"size\": 1000", "\"size\": 99999999999", "\"size\" must be a whole number of bytes"},
      {"\"size\": 1000", "\"size\": -1", "\"size\" must be"},
      {"\"sha256\": \"aaaa", "\"sha256\": \"AAAA", "\"sha256\" must be 64 lowercase"},
      {"\"3025\"", "\"30250\"", "product ids of 4 hexadecimal digits"},
      {"\"V1.7\"", "\"V1\"", "the version of \"two-section\" must read as its confirmation"},
      {"\"V7 beta2\"", "\"V7.1\"", "the version of \"one-number\""},
      {"\"V7 beta2\"", "\"V7 betaz\"", "the version of \"one-number\""},
      {"\"two-section\"", "\"three-section\"", "neither \"two-section\" nor \"one-number\""},
      {"\"2026-12-01\"", "\"1 Dec 2026\"", "\"released\" must be a date"},
      {"\"en\": \"Faster start\"", "\"en\": 5", "\"changes\" must map languages"},
      {"\"format\": 1,", "", "\"format\" must be 1"},
      {"{", "[", "not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string broken = text;
    const size_t at = broken.find(c.from);
    // Without this stop, a change in the writer's spacing would leave nothing to replace, and
    // replace() would throw at npos.
    ASSERT_NE(at, std::string::npos);
    broken.replace(at, std::string(c.from).size(), c.to);
    // Cleared so that the message of the row before cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(ParseCatalog(broken, &read, &error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
  // Notes that are not UTF-8 are written with U+FFFD in their place.
  catalog.images[0].changes["en"] = "caf\xE9";
  ASSERT_TRUE(ParseCatalog(CatalogText(catalog), &read, &error)) << error;
  EXPECT_EQ(read.images[0].changes["en"], "caf\uFFFD");
  // Well-formed JSON of the wrong kind gets a message of its own, unlike the mismatched bracket in
  // the table.
  EXPECT_FALSE(ParseCatalog("[]", &read, &error));
  EXPECT_EQ(error, "it is JSON but not an object");
}

TEST(CatalogFormat, NewestImageForAControllerAndHowItStandsToItsVersion) {
  Catalog catalog;
  catalog.serial = 1;
  // Entries that name no products serve both 0x3025 and 0x600D and are dated 2026-12-01. d.dat
  // serves 0x600D alone; e.dat serves 0x3025 alone, has the same version as b.dat and is one day
  // later.
  catalog.images = {
      Entry("a.dat", {{CatalogLayout::TwoSection, "V1.6"}}),
      Entry("b.dat", {{CatalogLayout::TwoSection, "V1.10"}, {CatalogLayout::OneNumber, "V3"}}),
      Entry("c.dat", {{CatalogLayout::TwoSection, "V1.10 beta1"}}),
      Entry("d.dat", {{CatalogLayout::OneNumber, "V12"}}, {0x600D}),
      Entry("e.dat", {{CatalogLayout::TwoSection, "V1.10"}}, {0x3025}, "2026-12-02"),
  };
  // Turns the null result for no match into "none", so that every expectation compares plain
  // strings.
  const auto newest = [&](uint16_t product, CatalogLayout layout) {
    const CatalogImage* image = NewestImageFor(catalog, product, layout);
    return image == nullptr ? std::string("none") : image->file;
  };
  // A release over its beta; of one version, the later release.
  EXPECT_EQ(newest(0x3025, CatalogLayout::TwoSection), "e.dat");
  // e.dat does not list 0x600D, so b.dat wins. Numbers are compared, not text: 1.10 is above 1.6,
  // though "V1.10" sorts before "V1.6" as a string.
  EXPECT_EQ(newest(0x600D, CatalogLayout::TwoSection), "b.dat");
  EXPECT_EQ(newest(0x3025, CatalogLayout::OneNumber), "b.dat");
  // 12 is above 3, again by number. For 0x3025 above, d.dat does not count and V3 is the best
  // left.
  EXPECT_EQ(newest(0x600D, CatalogLayout::OneNumber), "d.dat");
  EXPECT_EQ(newest(0x1234, CatalogLayout::OneNumber), "none");

  // The order tells how the catalog's version stands to the controller's: Newer means that the
  // catalog has the higher one.
  struct Case {
    const char* version;
    CatalogLayout layout;
    uint32_t major, minor;
    VersionOrder order;
  };
  // With one number the controller's minor plays no part: V7 is Newer than 6 with minor 99, and
  // the Same as 7 with minor 3. An unknown major gives Unknown rather than a guess at either side.
  const Case cases[] = {
      {"V1.7", CatalogLayout::TwoSection, 1, 6, VersionOrder::Newer},
      {"V1.10", CatalogLayout::TwoSection, 1, 9, VersionOrder::Newer},
      {"V1.7", CatalogLayout::TwoSection, 1, 7, VersionOrder::Same},
      {"V1.7", CatalogLayout::TwoSection, 2, 0, VersionOrder::Older},
      {"V7", CatalogLayout::OneNumber, 6, 99, VersionOrder::Newer},
      {"V7", CatalogLayout::OneNumber, 7, 3, VersionOrder::Same},
      {"V7", CatalogLayout::OneNumber, VERSION_UNKNOWN, 0, VersionOrder::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(CompareWithController(c.version, c.layout, c.major, c.minor), c.order);
  }
  // The controller's minor is shown in hexadecimal, so 10 reads "a" here, while the catalog writes
  // the same version as V1.10.
  EXPECT_EQ(ControllerVersionText(CatalogLayout::TwoSection, 1, 10), "v1.a");
}

std::string FileUrl(const std::string& path) {
  return "file://" + path;
}

// A published site with one signed image, and separate folders for trusted keys, remembered
// serials, cached images and the secret keys. The members are made before SetUp runs, the two key
// pairs included.
class CatalogFolder : public ::testing::Test {
 protected:
  // The skip comes before the keys are checked, since they cannot be made without minisign. The
  // image must be built before Publish, because Listed() takes its size and hash from it.
  void SetUp() override {
    if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
    ASSERT_TRUE(maker.Made() && stranger.Made());
    // The stranger's key is left out on purpose: its signatures are well made but come from a key
    // that is not trusted.
    maker.InstallInto(keys, "Korvex Maker.pub");
    image = BuildSampleImage();
    ASSERT_TRUE(WriteFileBytes(site + "/fw-1.6.dat", image));
    ASSERT_TRUE(maker.Sign(site + "/fw-1.6.dat"));
    Publish(5);
  }
  void TearDown() override {
    for (const std::string& f : {site, keys, state, cache, secret}) std::filesystem::remove_all(f);
  }

 public:  // for the cases' lambdas
  // Describes the image held in memory, not the file on the site, so a row that alters the file
  // makes the two disagree.
  CatalogImage Listed() const {
    CatalogImage entry;
    entry.file = "fw-1.6.dat";
    entry.size = image.size();
    entry.sha256 = Sha256Hex(image.data(), image.size());
    entry.products = {0x3025};
    entry.versions = {{CatalogLayout::TwoSection, "V1.6"}};
    entry.released = "2026-12-01";
    return entry;
  }
  // Writes the catalog first and signs it after, as the signature covers the bytes on disk.
  // Without an entry it lists the good image. A failed ASSERT leaves this method but not its
  // caller.
  void Publish(int64_t serial, std::optional<CatalogImage> entry = std::nullopt) {
    Catalog catalog;
    catalog.serial = serial;
    catalog.images = {entry ? *entry : Listed()};
    WriteText(site + "/catalog.json", CatalogText(catalog));
    ASSERT_TRUE(maker.Sign(site + "/catalog.json"));
  }
  // The URL names the folder with a closing slash, and catalog.json is found in it. The state
  // folder outlives the call, so a later load is held to the serial this one saw.
  bool Load(LoadedCatalog* loaded, std::string* error) const {
    return LoadCatalog(FileUrl(site) + "/", WithFileUrls(nullptr), LoadTrustedKeys({keys}), state,
                       loaded, error);
  }
  // A fault in the catalog ends here, before the image is asked for, so error comes from the step
  // that failed.
  bool Fetch(std::string* path, std::string* error) const {
    LoadedCatalog loaded;
    if (!Load(&loaded, error)) return false;
    return FetchCatalogImage(loaded, loaded.catalog.images.at(0), WithFileUrls(nullptr),
                             LoadTrustedKeys({keys}), cache, {}, path, error);
  }

  std::string site = MakeTempDirectory("korvex-catalog-site");
  std::string keys = MakeTempDirectory("korvex-catalog-keys");
  std::string state = MakeTempDirectory("korvex-catalog-state");
  std::string cache = MakeTempDirectory("korvex-catalog-cache");
  // Must stay above the two keys: members are initialised in the order of declaration, and both
  // keys are made inside this folder.
  std::string secret = MakeTempDirectory("korvex-catalog-secret");
  ThrowawayKey maker{secret, "maker"};
  ThrowawayKey stranger{secret, "stranger"};
  std::vector<uint8_t> image;
};

TEST_F(CatalogFolder, ASignedCatalogGivesItsImageCheckedIntoTheCache) {
  std::string path;
  std::string error;
  ASSERT_TRUE(Fetch(&path, &error)) << error;
  // The cached file is named by its hash, not by its name in the catalog.
  EXPECT_EQ(path, cache + "/" + Listed().sha256 + ".dat");
  EXPECT_EQ(ReadText(path), std::string(image.begin(), image.end()));
  EXPECT_TRUE(std::filesystem::exists(path + ".minisig"));
  // The serial is remembered per signing key; 5 is what SetUp published.
  EXPECT_EQ(LastCatalogSerial(state, MinisignKeyIdText(LoadTrustedKeys({keys}).at(0).key.id)), 5);

  // A cached copy changed since is not used: the image is fetched again.
  WriteText(path, "changed");
  ASSERT_TRUE(Fetch(&path, &error)) << error;
  EXPECT_EQ(ReadText(path), std::string(image.begin(), image.end()));
}

// Each row starts from a good site, makes one fault, then expects its message and an empty cache.
TEST_F(CatalogFolder, EveryFaultIsRefusedAndNothingIsKept) {
  const std::string catalog = site + "/catalog.json";
  const std::string fw = site + "/fw-1.6.dat";
  struct Case {
    const char* name;
    std::function<void(CatalogFolder&)> make;
    const char* said;
  };
  const Case cases[] = {
      {"not JSON",
       [&](CatalogFolder& t) {
         // Signed again after the change, so that the signature holds and the parser is what
         // refuses it.
         WriteText(catalog, "catalog");
         ASSERT_TRUE(t.maker.Sign(catalog));
       },
       ": it is not JSON (at byte 1). Nothing from it was used."},
      {"not signed", [&](CatalogFolder&) { std::filesystem::remove(catalog + ".minisig"); },
       "catalog.json.minisig cannot be had"},
      {"signed by an untrusted key",
       [&](CatalogFolder& t) { ASSERT_TRUE(t.stranger.Sign(catalog)); },
       ", which is not a trusted key. Nothing from it was used."},
      {"changed after signing",
       [&](CatalogFolder&) { WriteText(catalog, ReadText(catalog) + " "); },
       "it is not the catalog that was signed"},
      {"an older serial than seen before",
       [](CatalogFolder& t) {
         // The serial must first be seen: this load records 5. The catalog with serial 4 is then
         // properly signed, so nothing but the remembered serial speaks against it.
         LoadedCatalog loaded;
         std::string error;
         ASSERT_TRUE(t.Load(&loaded, &error)) << error;
         t.Publish(4);
       },
       "its serial 4 is lower than serial 5 seen before, so it is an old catalog served again"},
      {"image missing", [&](CatalogFolder&) { std::filesystem::remove(fw); },
       "Cannot download the image file://"},
      {"image larger than listed", [&](CatalogFolder&) { WriteText(fw, ReadText(fw) + "x"); },
       "it is larger than the catalog says"},
      {"image smaller than listed",
       [&](CatalogFolder&) {
         // One byte short. The signature no longer fits either, yet the expected message is about
         // the size, so the size is judged first.
         const std::string bytes = ReadText(fw);
         WriteText(fw, bytes.substr(0, bytes.size() - 1));
       },
       "it is smaller than the catalog says"},
      {"image with another hash",
       [&](CatalogFolder& t) {
         // Size and signatures stay right, so the hash is the one thing that differs.
         CatalogImage entry = t.Listed();
         entry.sha256 = std::string(64, '0');
         t.Publish(6, entry);
       },
       "its SHA-256 is "},
      {"image signed by an untrusted key",
       [&](CatalogFolder& t) { ASSERT_TRUE(t.stranger.Sign(fw)); },
       ", which is not a trusted key. Nothing was written."},
      {"image without its signature",
       [&](CatalogFolder&) { std::filesystem::remove(fw + ".minisig"); },
       "fw-1.6.dat.minisig cannot be had"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A serial left by one row would spoil the next: the row with another hash publishes 6, and
    // the 5 published for the row after it would be refused as old.
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    // Rows remove, alter or re-sign the image and its signature, so both are made anew, then the
    // catalog and its signature by Publish.
    ASSERT_TRUE(WriteFileBytes(fw, image));
    ASSERT_TRUE(maker.Sign(fw));
    Publish(5);
    c.make(*this);
    std::string path;
    std::string error;
    EXPECT_FALSE(Fetch(&path, &error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    // Checks that a refused image leaves no partial file or signature behind.
    EXPECT_TRUE(std::filesystem::is_empty(cache)) << c.name;
  }
}

TEST(CatalogUrl, HttpsOnlyPlainHttpToLoopbackAndLocalFolders) {
  struct Case {
    const char* url;
    bool taken;
  };
  // Scheme and host are read in any case. The loopback address must be the whole host:
  // 127.0.0.1.example.invalid merely begins like it. A user name and password in the URL are
  // refused even over https.
  const Case cases[] = {
      {"https://example.invalid/fw/catalog.json", true},
      {"HTTPS://Example.invalid:8443/fw/", true},
      {"http://127.0.0.1:8080/catalog.json", true},
      {"http://[::1]:8080/catalog.json", true},
      // A name may resolve to another machine.
      {"http://localhost/catalog.json", false},
      {"http://LOCALHOST:8080/catalog.json", false},
      {"http://example.invalid/catalog.json", false},
      {"http://127.0.0.1.example.invalid/catalog.json", false},
      {"https://user:pw@example.invalid/catalog.json", false},
      {"ftp://example.invalid/catalog.json", false},
      {"file:///srv/share/catalog.json", true},
      {"file://server/share/catalog.json", false},
      {"catalog.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // An empty refusal means that the URL is taken.
    EXPECT_EQ(CatalogUrlRefusal(c.url).empty(), c.taken) << CatalogUrlRefusal(c.url);
  }
  EXPECT_NE(CatalogUrlRefusal("http://localhost:8080/")
                .find("not a name such as localhost, which may resolve to another machine"),
            std::string::npos)
      << CatalogUrlRefusal("http://localhost:8080/");
  // The origin is in lower case with the port written out, so spellings of one origin compare
  // equal; 443 is the default for https.
  EXPECT_EQ(UrlOrigin("HTTPS://Example.invalid/a"), "https://example.invalid:443");
  // The same host under another scheme is another origin.
  EXPECT_NE(UrlOrigin("https://a.invalid/x"), UrlOrigin("http://a.invalid/x"));
  // The query goes along with the last part of the path, and the file name takes their place.
  EXPECT_EQ(UrlBeside("https://h.invalid/fw/catalog.json?x=1", "a.dat"),
            "https://h.invalid/fw/a.dat");
}

}  // namespace
