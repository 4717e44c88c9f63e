// Signatures checked against trusted keys, with keys made by minisign for
// the test: every verdict, both forms, and the signature file held to the
// image's own rules.
#include "update/image_signature.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>

#include "app/signature_messages.h"
#include "app/texts.h"
#include "support/dialog_harness.h"
#include "support/throwaway_keys.h"
#include "update/sha256.h"

namespace {

class ImageSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
    folder = MakeTempDirectory("korvex-signature");
    image = folder + "/fw.dat";
    std::string bytes(70000, '\x5a');
    bytes += "firmware";  // not operator+: GCC 12 for mingw warns falsely on it
    WriteText(image, bytes);
    ASSERT_TRUE(maker.Made());
    ASSERT_TRUE(stranger.Made());
    maker.InstallInto(system, "Korvex Maker.pub");
  }
  void TearDown() override {
    for (const std::string& f : {folder, system, user, makerFolder, strangerFolder}) {
      if (!f.empty()) std::filesystem::remove_all(f);
    }
  }

  SignatureVerdict Check(const std::vector<std::string>& folders) {
    BinaryFile file;
    EXPECT_TRUE(file.Open(image, BinaryFile::Mode::Read)) << file.LastError();
    return CheckImageSignatureWithKeysIn(file, image, folders);
  }
  SignatureVerdict Check() { return Check({system, user}); }

 public:  // for the cases' lambdas
  std::string folder;
  std::string image;
  std::string system = MakeTempDirectory("korvex-keys-system");
  std::string user = MakeTempDirectory("korvex-keys-user");
  std::string makerFolder = MakeTempDirectory("korvex-maker");
  std::string strangerFolder = MakeTempDirectory("korvex-stranger");
  ThrowawayKey maker{makerFolder, "maker"};
  ThrowawayKey stranger{strangerFolder, "stranger"};
};

TEST_F(ImageSignature, BothFormsVerifyAndNameTheSigner) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    ASSERT_TRUE(maker.Sign(image, legacy, "timestamp:1\tfile:fw.dat"));
    const SignatureVerdict verdict = Check();
    EXPECT_EQ(verdict.state, SignatureState::Signed) << verdict.reason;
    EXPECT_EQ(verdict.signer, "Korvex Maker");  // the key's file name
    // Shown as text that cannot move a terminal's cursor.
    EXPECT_EQ(verdict.trustedComment, "timestamp:1\\x09file:fw.dat");
    EXPECT_EQ(verdict.keyId.size(), 16u);
  }
}

TEST_F(ImageSignature, AKeyInEitherFolderIsTrustedAndItsCommentNamesIt) {
  std::filesystem::remove_all(system);
  // The untrusted comment is the key's name when it is not minisign's own.
  std::string key = ReadText(maker.PublicKeyFile());
  key = "untrusted comment: Korvex Ltd. release key" + key.substr(key.find('\n'));
  std::filesystem::create_directories(user);
  WriteText(user + "/whatever.pub", key);
  ASSERT_TRUE(maker.Sign(image));
  SignatureVerdict verdict = Check();
  EXPECT_EQ(verdict.state, SignatureState::Signed) << verdict.reason;
  EXPECT_EQ(verdict.signer, "Korvex Ltd. release key");

  // Only *.pub files are keys; a broken one is named and passed over.
  WriteText(user + "/README", "not a key");
  WriteText(user + "/broken.pub", "untrusted comment: x\nnot base64!\n");
  std::vector<std::string> skipped;
  EXPECT_EQ(LoadTrustedKeys({system, user}, &skipped).size(), 1u);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("broken.pub"), std::string::npos);
}

TEST_F(ImageSignature, EveryFaultIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(ImageSignature&)> make;
    SignatureState state;
    const char* reason;  // part of it
  };
  const std::string sig = image + ".minisig";
  const Case cases[] = {
      {"tampered image",
       [](ImageSignature& t) {
         ASSERT_TRUE(t.maker.Sign(t.image));
         WriteText(t.image, ReadText(t.image) + "!");
       },
       SignatureState::BadSignature, "the image is not the one that was signed"},
      {"tampered signature",
       [&sig](ImageSignature& t) {
         ASSERT_TRUE(t.maker.Sign(t.image));
         std::string text = ReadText(sig);
         const size_t line2 = text.find('\n') + 1;
         text[line2 + 40] = text[line2 + 40] == 'A' ? 'B' : 'A';
         WriteText(sig, text);
       },
       SignatureState::BadSignature, "the image is not the one that was signed"},
      {"tampered trusted comment",
       [&sig](ImageSignature& t) {
         ASSERT_TRUE(t.maker.Sign(t.image, false, "file:fw.dat version 1"));
         std::string text = ReadText(sig);
         text.replace(text.find("version 1"), 9, "version 9");
         WriteText(sig, text);
       },
       SignatureState::BadSignature, "trusted comment was changed"},
      {"legacy signature of another file",
       [&sig](ImageSignature& t) {
         WriteText(t.folder + "/other.dat", "other");
         ASSERT_TRUE(t.maker.Sign(t.folder + "/other.dat", true, "x", sig));
       },
       SignatureState::BadSignature, "the image is not the one that was signed"},
      {"untrusted key", [](ImageSignature& t) { ASSERT_TRUE(t.stranger.Sign(t.image)); },
       SignatureState::UntrustedKey, ""},
      {"not a signature", [&sig](ImageSignature&) { WriteText(sig, "hello\n"); },
       SignatureState::BadSignature, "it is not a minisign signature"},
      {"huge signature", [&sig](ImageSignature&) { WriteText(sig, std::string(65537, 'A')); },
       SignatureState::BadSignature, "larger than 64 KiB"},
#ifndef _WIN32  // FIFOs and links are refused on Windows by the open itself
      {"FIFO", [&sig](ImageSignature&) { ASSERT_EQ(mkfifo(sig.c_str(), 0600), 0); },
       SignatureState::BadSignature, "not a regular file but a FIFO"},
      {"link to a FIFO",
       [&sig](ImageSignature& t) {
         ASSERT_EQ(mkfifo((t.folder + "/pipe").c_str(), 0600), 0);
         std::filesystem::create_symlink(t.folder + "/pipe", sig);
       },
       SignatureState::BadSignature, "not a regular file but a FIFO"},
      {"link to nowhere",
       [&sig](ImageSignature& t) { std::filesystem::create_symlink(t.folder + "/gone", sig); },
       SignatureState::BadSignature, "it cannot be read"},
#endif
      {"folder", [&sig](ImageSignature&) { std::filesystem::create_directory(sig); },
       SignatureState::BadSignature, "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sig);
    std::string bytes(70000, '\x5a');
    bytes += "firmware";  // not operator+: GCC 12 for mingw warns falsely on it
    WriteText(image, bytes);
    c.make(*this);
    const SignatureVerdict verdict = Check();
    EXPECT_EQ(verdict.state, c.state);
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    EXPECT_TRUE(verdict.signer.empty());
    // In Chinese, the program's own words of the reason are Chinese too
    // (a system's reason for a file it cannot open stays as it is said
    // for an image).
    SetUiLanguageSource([] { return LanguageIdFromLocale("zh_CN.UTF-8"); });
    const std::string chinese = SignatureRefusalMessage(verdict) + SignatureSummary(verdict);
    SetUiLanguageSource({});
    for (const char* english : {"the image is not the one", "trusted comment", "minisign signature",
                                "64 KiB, far", "cannot be read", "line is not"}) {
      EXPECT_EQ(chinese.find(english), std::string::npos) << chinese;
    }
  }
}

// A key the user installed that cannot be used (a broken file, a keys
// folder that is no folder) is no way round the check: signing stays in
// use, and what is said names what was left out.
TEST_F(ImageSignature, AnUnusableKeyKeepsSigningInUseAndIsNamed) {
  std::filesystem::remove_all(system);
  std::filesystem::create_directories(user);
  WriteText(user + "/maker.pub", "junk\n");
  for (const bool sign : {true, false}) {
    SCOPED_TRACE(sign ? "signed" : "unsigned");
    std::filesystem::remove(image + ".minisig");
    if (sign) {
      ASSERT_TRUE(maker.Sign(image));
    }
    const SignatureVerdict verdict = Check();
    EXPECT_EQ(verdict.state,
              sign ? SignatureState::UntrustedKey : SignatureState::UnsignedWithKeys);
    EXPECT_TRUE(SigningInUse(verdict));
    const std::string said = sign ? SignatureRefusalMessage(verdict) : UnsignedQuestion(verdict);
    EXPECT_NE(said.find(user + "/maker.pub: it is not a minisign public key"), std::string::npos)
        << said;
  }
  std::filesystem::remove_all(user);
  WriteText(user, "a file where the keys folder belongs");
  std::filesystem::remove(image + ".minisig");
  const SignatureVerdict verdict = Check();
  EXPECT_EQ(verdict.state, SignatureState::UnsignedWithKeys);
  const std::string said = UnsignedQuestion(verdict);
  EXPECT_NE(said.find(user + ": it is not a folder"), std::string::npos) << said;
}

// What stands where a key file or the keys folder belongs but is no file
// (a FIFO, a device, a folder, a link to nowhere) is a key that cannot be
// used, never the absence of keys: it must not turn the check off, and a
// FIFO or device must not be opened for reading.
TEST_F(ImageSignature, NoFileWhereAKeyBelongsKeepsSigningInUse) {
  std::filesystem::remove_all(system);
  struct Case {
    const char* what;
    std::string named;  // what the message names, before ": "
    std::function<void(ImageSignature&)> make;
    std::string reason;
  };
  const std::string key = user + "/z.pub";
  const std::vector<Case> cases{
      {"a folder", key, [&key](ImageSignature&) { std::filesystem::create_directories(key); },
       "it is a folder"},
      {"a link to nowhere", key,
       [&key](ImageSignature& t) { std::filesystem::create_symlink(t.folder + "/gone", key); }, ""},
      {"a keys folder that links to nowhere", user,
       [](ImageSignature& t) {
         std::filesystem::remove_all(t.user);
         std::filesystem::create_symlink(t.folder + "/gone", t.user);
       },
       "it is a link to nothing"},
#ifndef _WIN32
      {"a FIFO", key, [&key](ImageSignature&) { ASSERT_EQ(mkfifo(key.c_str(), 0600), 0); },
       "it is not a regular file but a FIFO"},
      {"a device", key,
       [&key](ImageSignature&) { std::filesystem::create_symlink("/dev/zero", key); },
       "it is not a regular file but a character device"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(user);
    std::filesystem::create_directories(user);
    c.make(*this);
    for (const bool sign : {true, false}) {
      std::filesystem::remove(image + ".minisig");
      if (sign) {
        ASSERT_TRUE(maker.Sign(image));
      }
      const SignatureVerdict verdict = Check();
      EXPECT_EQ(verdict.state,
                sign ? SignatureState::UntrustedKey : SignatureState::UnsignedWithKeys);
      EXPECT_TRUE(SigningInUse(verdict));
      const std::string said = sign ? SignatureRefusalMessage(verdict) : UnsignedQuestion(verdict);
      EXPECT_NE(said.find(c.named + ": " + c.reason), std::string::npos) << said;
      // The program's own words of why are Chinese in Chinese.
      SetUiLanguageSource([] { return LanguageIdFromLocale("zh_CN.UTF-8"); });
      const std::string chinese =
          sign ? SignatureRefusalMessage(verdict) : UnsignedQuestion(verdict);
      SetUiLanguageSource({});
      if (!c.reason.empty()) {
        EXPECT_EQ(chinese.find(c.reason), std::string::npos) << chinese;
      }
    }
  }
  // No folder at all is the normal case: no keys.
  std::filesystem::remove_all(user);
  std::filesystem::remove(image + ".minisig");
  EXPECT_EQ(Check().state, SignatureState::UnsignedNoKeys);
}

// The same on every system, with no key to sign with: a folder named like
// a key is named as not used, never quietly left out.
TEST(TrustedKeys, AFolderNamedLikeAKeyIsNamedAsNotUsed) {
  const std::string keys = MakeTempDirectory("korvex-keys-folder");
  std::filesystem::create_directories(keys + "/z.pub");
  std::vector<std::string> skipped;
  EXPECT_TRUE(LoadTrustedKeys({keys}, &skipped).empty());
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("z.pub: it is a folder"), std::string::npos) << skipped[0];
  std::filesystem::remove_all(keys);
}

TEST_F(ImageSignature, ALinkToASignatureIsReadAsTheImageWouldBe) {
  ASSERT_TRUE(maker.Sign(image, false, "x", folder + "/kept.minisig"));
  std::filesystem::create_symlink(folder + "/kept.minisig", image + ".minisig");
  EXPECT_EQ(Check().state, SignatureState::Signed);
}

// minisign writes the id in its own comment without leading zeros; that
// comment names nobody, and the file name does.
TEST(MinisignKey, ItsOwnCommentIsNoName) {
  // "Ed", the id BC 0A 00 00 00 00 00 00 (0xABC, little-endian), and a
  // key of 32 zero bytes.
  const std::string base64 = "RWS8CgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  for (const char* comment :
       {"minisign public key ABC", "minisign public key 0000000000000ABC", "minisign public key"}) {
    SCOPED_TRACE(comment);
    MinisignPublicKey key;
    std::string error;
    ASSERT_TRUE(ParseMinisignPublicKey(
        std::string("untrusted comment: ") + comment + "\n" + base64 + "\n", &key, &error))
        << error;
    EXPECT_EQ(MinisignKeyIdText(key.id), "0000000000000ABC");
    EXPECT_EQ(key.comment, "");
  }
}

TEST_F(ImageSignature, WithoutSignatureOrKeys) {
  EXPECT_EQ(Check().state, SignatureState::UnsignedWithKeys);
  EXPECT_EQ(Check({}).state, SignatureState::UnsignedNoKeys);
  // A signature nobody can check changes nothing for a user without keys.
  ASSERT_TRUE(maker.Sign(image));
  const SignatureVerdict unchecked = Check({user});
  EXPECT_EQ(unchecked.state, SignatureState::NoKeysToCheck);
  EXPECT_EQ(unchecked.keyId, Check().keyId);
}

// What is checked is the copy the update writes, not the file as it is
// when the signature is read.
TEST_F(ImageSignature, TheBytesCheckedAreTheBytesOpened) {
  BinaryFile file;
  ASSERT_TRUE(file.Open(image, BinaryFile::Mode::Read));
  WriteText(image, "another image");
  ASSERT_TRUE(maker.Sign(image));
  EXPECT_EQ(CheckImageSignature(file, image, LoadTrustedKeys({system})).state,
            SignatureState::BadSignature);
  BinaryFile reopened;
  ASSERT_TRUE(reopened.Open(image, BinaryFile::Mode::Read));
  EXPECT_EQ(CheckImageSignature(reopened, image, LoadTrustedKeys({system})).state,
            SignatureState::Signed);
}

}  // namespace
