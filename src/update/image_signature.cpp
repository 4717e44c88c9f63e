/*
 * Settles whether an update image carries a signature by one of the user's keys, and names the
 * outcome for JSON. CheckImageSignatureWithKeysIn loads the keys and passes them, with the notes
 * on unusable ones, to CheckImageSignature. That looks for the signature file, parses it, picks a
 * key by id and only then verifies the image's bytes. One verdict is filled in along the way and
 * returned by whichever step decides, so fields set by later steps stay empty.
 */
#include "update/image_signature.h"

#include <algorithm>

#include "device/host_system.h"
#include "update/inert_text.h"

namespace {

// The size test must come first: for "ab" and ".pub" the subtraction 2 - 4 would wrap to a huge
// offset and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool ReadSmallFile(const std::string& path, std::string* text, std::string* error) {
  BinaryFile file;
  if (!file.OpenSmall(path, kMaxMinisignFileBytes,
                      "it is larger than 64 KiB, far larger than any minisign file")) {
    *error = file.LastError();
    return false;
  }
  // The bytes are copied inside the callback, so text does not depend on the file once this
  // returns.
  file.UseContents([text](const uint8_t* data, size_t size) {
    text->assign(reinterpret_cast<const char*>(data), size);
  });
  return true;
}

}  // namespace

std::vector<TrustedKey> LoadTrustedKeys(const std::vector<std::string>& folders,
                                        std::vector<std::string>* skipped) {
  std::vector<TrustedKey> keys;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::string problem;
    // What is there but no regular file is read all the same, by the
    // image's rules (a FIFO or device refused unopened), so that it is named
    // as unusable instead of quietly leaving signing out of use.
    std::vector<std::string> others;
    std::vector<std::string> names = HostFolderFiles(folder, &problem, &others);
    // A folder's problem is noted but does not end the work on it: names that were returned are
    // still tried.
    if (!problem.empty() && skipped != nullptr) skipped->push_back(folder + ": " + problem);
    names.insert(names.end(), others.begin(), others.end());
    // The same keys in the same order every time, whatever the folder's.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // The match is case-sensitive, and other names are passed over without a note in skipped.
      if (!EndsWith(name, ".pub")) continue;
      TrustedKey trusted;
      trusted.file = HostJoinPath(folder, name);
      std::string text;
      std::string error;
      if (!ReadSmallFile(trusted.file, &text, &error) ||
          !ParseMinisignPublicKey(text, &trusted.key, &error)) {
        if (skipped != nullptr) skipped->push_back(trusted.file + ": " + error);
        continue;
      }
      // "alice.pub" without a comment is named "alice" (9 - 4 characters). ParseMinisignPublicKey
      // empties minisign's stock comments, so those keys get their file name too.
      trusted.name =
          trusted.key.comment.empty() ? name.substr(0, name.size() - 4) : trusted.key.comment;
      keys.push_back(std::move(trusted));
    }
  }
  return keys;
}

std::string SignatureFileFor(const std::string& imagePath) {
  return imagePath + ".minisig";
}

SignatureVerdict CheckImageSignatureWithKeysIn(const BinaryFile& image,
                                               const std::string& imagePath,
                                               const std::vector<std::string>& folders) {
  // The notes must go along with the keys: if the only key file is broken, they alone keep the
  // check in use.
  std::vector<std::string> unusable;
  const std::vector<TrustedKey> keys = LoadTrustedKeys(folders, &unusable);
  return CheckImageSignature(image, imagePath, keys, unusable);
}

SignatureVerdict CheckImageSignature(const BinaryFile& image, const std::string& imagePath,
                                     const std::vector<TrustedKey>& keys,
                                     const std::vector<std::string>& unusableKeys) {
  SignatureVerdict verdict;
  verdict.signatureFile = SignatureFileFor(imagePath);
  verdict.unusableKeys = unusableKeys;
  // A key installed but broken means the user wants images checked.
  const bool inUse = !keys.empty() || !unusableKeys.empty();
  // Returns a copy of the verdict with what is filled in so far, so a failure found while
  // verifying still carries keyId.
  const auto bad = [&verdict](std::string reason) {
    verdict.state = SignatureState::BadSignature;
    verdict.reason = std::move(reason);
    return verdict;
  };
  // Only a name that is missing is no signature: anything else there (a
  // FIFO, a folder, a link to nowhere) is a signature that cannot be read.
  if (HostPathKindAt(verdict.signatureFile) == HostPathKind::Missing) {
    verdict.state = inUse ? SignatureState::UnsignedWithKeys : SignatureState::UnsignedNoKeys;
    return verdict;
  }
  std::string text;
  std::string error;
  MinisignSignature signature;
  bool read = ReadSmallFile(verdict.signatureFile, &text, &error);
  if (!read) {
    error = "it cannot be read: " + error;
  } else {
    read = ParseMinisignSignature(text, &signature, &error);
  }
  // Without a trusted key nothing can be checked, and nothing changes for
  // a user who has installed none.
  if (!inUse) {
    // This comes before the test of read, so an unreadable signature is no BadSignature for a user
    // without keys; reason still says what was wrong.
    verdict.state = SignatureState::NoKeysToCheck;
    if (read) verdict.keyId = MinisignKeyIdText(signature.keyId);
    if (!read) verdict.reason = error;
    return verdict;
  }
  if (!read) return bad(error);
  verdict.keyId = MinisignKeyIdText(signature.keyId);
  // The id only selects a candidate and proves nothing by itself. Of several keys with the same
  // id, the first in the list is used.
  const auto key = std::find_if(keys.begin(), keys.end(), [&signature](const TrustedKey& k) {
    return k.key.id == signature.keyId;
  });
  if (key == keys.end()) {
    verdict.state = SignatureState::UntrustedKey;
    return verdict;
  }
  // Starts as a failure, so that Verified can only come from VerifyMinisign having run.
  MinisignCheck check = MinisignCheck::BadSignature;
  image.UseContents([&](const uint8_t* data, size_t size) {
    check = VerifyMinisign(signature, key->key, data, size);
  });
  switch (check) {
    case MinisignCheck::Verified:
      verdict.state = SignatureState::Signed;
      // Both texts come from files and may hold control characters, hence InertText. They are set
      // only here, after the image and the trusted comment have both verified.
      verdict.signer = InertText(key->name);
      verdict.trustedComment = InertText(signature.trustedComment);
      return verdict;
    case MinisignCheck::BadTrustedComment:
      return bad("its trusted comment was changed after signing");
    // WrongKey is not expected, as the key was chosen by the same id that VerifyMinisign compares;
    // it would count as a failure.
    case MinisignCheck::WrongKey:
    case MinisignCheck::BadSignature:
      break;
  }
  return bad("the image is not the one that was signed (the image or the signature was changed)");
}

// The state alone is enough, because CheckImageSignature gives these two states only when there
// are neither keys nor unusable ones.
bool SigningInUse(const SignatureVerdict& verdict) {
  return verdict.state != SignatureState::UnsignedNoKeys &&
         verdict.state != SignatureState::NoKeysToCheck;
}

const char* SignatureStateName(SignatureState state) {
  switch (state) {
    case SignatureState::Signed:
      return "signed";
    case SignatureState::BadSignature:
      return "bad-signature";
    case SignatureState::UntrustedKey:
      return "untrusted-key";
    case SignatureState::NoKeysToCheck:
      return "not-checked";
    case SignatureState::UnsignedWithKeys:
    case SignatureState::UnsignedNoKeys:
      break;
  }
  return "unsigned";
}
