/*
 * Hashes a buffer in one libsodium call and turns the digest into hex text.
 */
#include "update/sha256.h"

#include <sodium.h>

std::string Sha256Hex(const uint8_t* data, size_t size) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data, size);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}
