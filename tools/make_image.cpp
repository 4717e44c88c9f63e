// korvex-make-image: writes a firmware image for trying the updater.
//   korvex-make-image OUT.dat [--s1 BYTES] [--s2 BYTES] [--s2-addr ADDR] [--major N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_builder.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: %s OUT.dat [--s1 BYTES] [--s2 BYTES] [--s2-addr ADDR] [--major N]\n", argv[0]);
    return argc < 2 ? 2 : 0;
  }
  uint32_t s1 = 64 * 1024, s2 = 16 * 1024, s2Address = 0x40000, major = 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    const uint32_t value = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
    if (std::strcmp(argv[i], "--s1") == 0) {
      s1 = value;
    } else if (std::strcmp(argv[i], "--s2") == 0) {
      s2 = value;
    } else if (std::strcmp(argv[i], "--s2-addr") == 0) {
      s2Address = value;
    } else if (std::strcmp(argv[i], "--major") == 0) {
      major = value;  // the first number of the confirmation, "V2.6"
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  std::vector<uint8_t> image = BuildSampleImage(s1, s2, s2Address);
  // Header 1's version field, little-endian.
  image[0] = static_cast<uint8_t>(major);
  image[1] = static_cast<uint8_t>(major >> 8);
  if (!WriteFileBytes(argv[1], image)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
