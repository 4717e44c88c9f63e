// Minisign keys made for one test by the minisign program itself, and
// signatures made with them: no key is ever kept in the repository.
#pragma once

#include <string>

// Whether the minisign program can be run here (not under Wine).
bool MinisignAvailable();

class ThrowawayKey {
 public:
  // Makes a key pair in folder: NAME.pub and NAME.key. Check Made().
  ThrowawayKey(const std::string& folder, const std::string& name);

  bool Made() const { return m_made; }
  const std::string& PublicKeyFile() const { return m_public; }
  // Signs file into file.minisig (or into signature): the prehashed form
  // unless legacy. False when minisign failed.
  bool Sign(const std::string& file, bool legacy = false,
            const std::string& trustedComment = "timestamp:0\tfile:test",
            const std::string& signature = {}) const;
  // Copies the public key to folder/fileName.
  void InstallInto(const std::string& folder, const std::string& fileName) const;

 private:
  std::string m_public;
  std::string m_secret;
  bool m_made = false;
};

// The whole of a small file, and writing one.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
