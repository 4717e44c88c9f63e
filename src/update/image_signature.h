// Whether an image comes from someone the user trusts: its minisign
// signature (FILE.minisig beside it) checked against the public keys in
// the trusted key folders. The bytes checked are the bytes the update
// writes: the image's copy read when it was opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/binary_file.h"
#include "update/minisign.h"

struct TrustedKey {
  MinisignPublicKey key;
  std::string name;  // the key's comment, else its file name without ".pub"
  std::string file;
};

// A key file is a few hundred bytes, a signature with a long trusted
// comment a few KiB; anything far larger is not one and is not read.
constexpr uint64_t kMaxMinisignFileBytes = 64u << 10;

// Every "*.pub" in folders that is a minisign public key; a file that is
// not (a note, a broken copy) is left out and named in *skipped with the
// reason ("FILE: why"), when skipped is given, and so is a folder that is
// there but cannot be listed. Folders that are missing hold no keys.
std::vector<TrustedKey> LoadTrustedKeys(const std::vector<std::string>& folders,
                                        std::vector<std::string>* skipped = nullptr);

enum class SignatureState {
  Signed,            // by a trusted key, over these bytes and its trusted comment
  BadSignature,      // a signature that does not verify, or cannot be read
  UntrustedKey,      // a signature by a key that is not trusted
  UnsignedWithKeys,  // no signature, and trusted keys are installed
  UnsignedNoKeys,    // no signature and no trusted key: as before signing
  NoKeysToCheck,     // a signature, but no trusted key to check it with: as unsigned
};

struct SignatureVerdict {
  SignatureState state = SignatureState::UnsignedNoKeys;
  std::string signatureFile;   // imagePath + ".minisig"
  std::string signer;          // Signed: the key's name
  std::string keyId;           // Signed, UntrustedKey, NoKeysToCheck: the id the signature names
  std::string reason;          // BadSignature: what is wrong, in the user's words
  std::string trustedComment;  // Signed: what the signer put under the signature
  // Key files and folders the user installed that could not be used
  // ("FILE: why"): they keep signing in use even when no key is left.
  std::vector<std::string> unusableKeys;
};

// The file a signature of imagePath is looked for in.
std::string SignatureFileFor(const std::string& imagePath);

// The verdict on image (open for reading) from imagePath's signature file.
// unusableKeys: what LoadTrustedKeys left out; a key installed but broken
// is no way round the check, so signing counts as in use with it.
SignatureVerdict CheckImageSignature(const BinaryFile& image, const std::string& imagePath,
                                     const std::vector<TrustedKey>& keys,
                                     const std::vector<std::string>& unusableKeys = {});
// The same with the keys of folders, and what of them could not be used.
SignatureVerdict CheckImageSignatureWithKeysIn(const BinaryFile& image,
                                               const std::string& imagePath,
                                               const std::vector<std::string>& folders);

// Whether trusted keys are installed (what the verdict was made with).
bool SigningInUse(const SignatureVerdict& verdict);

// "signed", "bad-signature", "untrusted-key", "unsigned" (with keys or
// without), "not-checked", for JSON.
const char* SignatureStateName(SignatureState state);
