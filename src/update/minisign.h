// Minisign public keys and signatures (Ed25519), read from their text
// files and checked with libsodium: both the prehashed form ("ED", the
// file's BLAKE2b-512 signed) and the legacy one ("Ed", the file itself),
// each with its trusted comment under the global signature.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using MinisignKeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId id{};
  std::array<uint8_t, 32> key{};
  // The key's untrusted comment, unless it is the one minisign writes by
  // itself ("minisign public key <id>"): then empty.
  std::string comment;
};

struct MinisignSignature {
  bool prehashed = false;
  MinisignKeyId keyId{};
  std::array<uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<uint8_t, 64> globalSignature{};
};

// The key id as minisign prints it (16 upper-case hex digits).
std::string MinisignKeyIdText(const MinisignKeyId& id);

// Each fills *out from a file's text or says in *error what is wrong.
bool ParseMinisignPublicKey(const std::string& text, MinisignPublicKey* out, std::string* error);
bool ParseMinisignSignature(const std::string& text, MinisignSignature* out, std::string* error);

enum class MinisignCheck {
  Verified,
  WrongKey,           // the signature names another key id
  BadSignature,       // the data is not what the key signed
  BadTrustedComment,  // the trusted comment is not what the key signed
};

// Checks signature over data with key.
MinisignCheck VerifyMinisign(const MinisignSignature& signature, const MinisignPublicKey& key,
                             const uint8_t* data, size_t size);
