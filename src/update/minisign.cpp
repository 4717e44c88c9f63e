/*
 * Reads minisign's public key and signature files and checks signatures with libsodium. Both
 * parsers split the text into lines, decode the base64 ones, check length and algorithm letters,
 * and only then copy fields out by offset; *out is written only on success. Their results meet in
 * VerifyMinisign, which compares key ids, then checks the signature over the data, then the one
 * over the trusted comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The trailing space is part of the prefix, so cutting off its length leaves just the comment.
constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The lines of a file written on either system (LF or CR LF).
std::vector<std::string> Lines(const std::string& text) {
  // Empty lines inside the text are kept, since the parsers go by line position; a final line feed
  // adds none. "a\r\nb\n" gives "a" and "b".
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool DecodeBase64(const std::string& text, std::vector<uint8_t>* out) {
  out->assign(text.size(), 0);
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium reports success even when it stops at a foreign character, so end
  // must also be compared with the end of the text.
  if (sodium_base642bin(out->data(), out->size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out->resize(length);
  return true;
}

bool Ready() {
  // sodium_init is safe to call from any thread, any number of times.
  return sodium_init() >= 0;
}

}  // namespace

std::string MinisignKeyIdText(const MinisignKeyId& id) {
  // minisign prints the id as a little-endian 64-bit number.
  char text[17];
  for (size_t i = 0; i < id.size(); ++i) {
    // Bytes 01 02 ... 08 print as "0807...01". Each call writes two digits and a terminator, which
    // the next call overwrites; the last one lands in text[16].
    std::snprintf(text + 2 * i, 3, "%02X", unsigned{id[id.size() - 1 - i]});
  }
  return text;
}

bool ParseMinisignPublicKey(const std::string& text, MinisignPublicKey* out, std::string* error) {
  const std::vector<std::string> lines = Lines(text);
  if (lines.size() < 2 || !StartsWith(lines[0], kUntrustedPrefix)) {
    *error = "it is not a minisign public key (it does not begin with \"untrusted comment:\")";
    return false;
  }
  std::vector<uint8_t> bytes;
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key. The length is tested before the
  // letters are indexed, and the copies below rely on it.
  if (!DecodeBase64(lines[1], &bytes) || bytes.size() != 42 || bytes[0] != 'E' || bytes[1] != 'd') {
    *error = "its second line is not a minisign Ed25519 public key";
    return false;
  }
  MinisignPublicKey key;
  std::memcpy(key.id.data(), bytes.data() + 2, key.id.size());
  std::memcpy(key.key.data(), bytes.data() + 10, key.key.size());
  key.comment = lines[0].substr(std::strlen(kUntrustedPrefix));
  // minisign's own comment names the id without its leading zeros.
  std::string id = MinisignKeyIdText(key.id);
  // For an id of all zeros find_first_not_of gives npos; the min then leaves a single "0" instead
  // of erasing everything.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  if (key.comment == "minisign public key " + id ||
      key.comment == "minisign public key " + MinisignKeyIdText(key.id) ||
      key.comment == "minisign public key") {
    // A stock comment says nothing about the owner; left empty, it lets LoadTrustedKeys use the
    // file name.
    key.comment.clear();
  }
  *out = key;
  return true;
}

bool ParseMinisignSignature(const std::string& text, MinisignSignature* out, std::string* error) {
  const std::vector<std::string> lines = Lines(text);
  if (lines.size() < 4 || !StartsWith(lines[0], kUntrustedPrefix) ||
      !StartsWith(lines[2], kTrustedPrefix)) {
    *error =
        "it is not a minisign signature (four lines: untrusted comment, signature, trusted "
        "comment, global signature)";
    return false;
  }
  std::vector<uint8_t> bytes;
  // 74 bytes are 2 letters, 8 of key id and 64 of signature. "ED" marks a signature over a hash of
  // the data, "Ed" one over the data itself.
  if (!DecodeBase64(lines[1], &bytes) || bytes.size() != 74 || bytes[0] != 'E' ||
      (bytes[1] != 'd' && bytes[1] != 'D')) {
    *error = "its second line is not a minisign Ed25519 signature";
    return false;
  }
  MinisignSignature signature;
  signature.prehashed = bytes[1] == 'D';
  std::memcpy(signature.keyId.data(), bytes.data() + 2, signature.keyId.size());
  std::memcpy(signature.signature.data(), bytes.data() + 10, signature.signature.size());
  signature.trustedComment = lines[2].substr(std::strlen(kTrustedPrefix));
  std::vector<uint8_t> global;
  // The size must match exactly, because the copy below writes into a fixed array.
  if (!DecodeBase64(lines[3], &global) || global.size() != signature.globalSignature.size()) {
    *error = "its fourth line is not a minisign global signature";
    return false;
  }
  std::memcpy(signature.globalSignature.data(), global.data(), global.size());
  *out = signature;
  return true;
}

MinisignCheck VerifyMinisign(const MinisignSignature& signature, const MinisignPublicKey& key,
                             const uint8_t* data, size_t size) {
  if (signature.keyId != key.id) return MinisignCheck::WrongKey;
  if (!Ready()) return MinisignCheck::BadSignature;
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const uint8_t* message = data;
  size_t messageSize = size;
  if (signature.prehashed) {
    // Prehashed signatures cover the 64-byte BLAKE2b digest, so the digest takes the data's place
    // as the message.
    crypto_generichash(digest.data(), digest.size(), data, size, nullptr, 0);
    message = digest.data();
    messageSize = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, messageSize,
                                  key.key.data()) != 0) {
    return MinisignCheck::BadSignature;
  }
  // The global signature covers the signature bytes followed by the comment without its prefix, so
  // a comment cannot be moved to another signature.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    // Reached only after the data itself has verified, so this result means that just the comment
    // or the global signature is wrong.
    return MinisignCheck::BadTrustedComment;
  }
  return MinisignCheck::Verified;
}
