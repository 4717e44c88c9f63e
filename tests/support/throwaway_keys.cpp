/*
 * Drives the minisign program through the shell to make a key pair and sign files with it. The
 * constructor makes the pair and notes success in m_made; Sign and InstallInto then use the files
 * it left, so Made() has to be checked first. ReadText and WriteText move whole files without
 * changing line ends.
 */
#include "support/throwaway_keys.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Each word in single quotes for the shell; the tests' names have none.
std::string Quoted(const std::string& word) {
  return "'" + word + "'";
}

// With empty standard input a prompt meets end of file instead of holding up the test. A program
// the shell cannot find counts as false too.
bool Run(const std::string& command) {
  return std::system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

bool MinisignAvailable() {
#ifdef _WIN32
  return false;
#else
  return Run("minisign -v");
#endif
}

ThrowawayKey::ThrowawayKey(const std::string& folder, const std::string& name)
    : m_public(folder + "/" + name + ".pub"), m_secret(folder + "/" + name + ".key") {
  std::filesystem::create_directories(folder);
  // -W: no password, a key that lives as long as the test.
  m_made = Run("minisign -G -f -W -p " + Quoted(m_public) + " -s " + Quoted(m_secret));
}

bool ThrowawayKey::Sign(const std::string& file, bool legacy, const std::string& trustedComment,
                        const std::string& signature) const {
  std::string command = "minisign -S -s " + Quoted(m_secret) + " -m " + Quoted(file) + " -t " +
                        Quoted(trustedComment);
  if (legacy) command += " -l";
  if (!signature.empty()) command += " -x " + Quoted(signature);
  return Run(command);
}

void ThrowawayKey::InstallInto(const std::string& folder, const std::string& fileName) const {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(m_public, folder + "/" + fileName,
                             std::filesystem::copy_options::overwrite_existing);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string.
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
