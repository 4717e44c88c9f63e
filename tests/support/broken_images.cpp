/*
 * Makes the table of bad images: section specs are turned into files by BuildImage, with a tag, an
 * address, a declared size or the file's length set wrong. Entries pair those bytes with the exit
 * and the words of the reason expected for them. The table is built afresh on each call and shares
 * no state.
 */
#include "support/broken_images.h"

#include "image_builder.h"

namespace {

SectionSpec Section(uint32_t size, uint32_t seed, uint32_t addr = 0) {
  SectionSpec s;
  s.addr = addr;
  s.data = PatternBytes(size, seed);
  return s;
}

// A section whose header says declared bytes while the file holds actual.
SectionSpec Claiming(uint32_t declared, uint32_t actual, uint32_t seed, uint32_t addr = 0) {
  // The data is made at its actual length first; the override then changes what the header
  // declares, so 8192 over 4096 leaves the file 4096 bytes short.
  SectionSpec s = Section(actual, seed, addr);
  s.overrideSize = true;
  s.size = declared;
  return s;
}

// Works on its own copy, so one good image serves several cases. The sizes passed here only
// shorten it.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

}  // namespace

std::vector<BrokenImage> BrokenImages() {
  constexpr uint32_t kA2 = 0x40000;
  // Sound but for its tag, so the tag alone has to cause the refusal.
  SectionSpec oldTag = Section(4096, 1);
  oldTag.tag = 0xE0;
  const std::vector<uint8_t> good = BuildImage({Section(8192, 1), Section(4096, 2, kA2)});
  // Sizes near 4 GiB test the arithmetic: after a 28-byte header, 0xFFFFFFF0 bytes end at
  // 0x10000000C, which 32 bits would cut to 12, inside the file. In the last-block case, 4097
  // bytes at 0 reach into a second block that runs to 0x1FFF, so a section starting there collides
  // although the data ended at 0x1000.
  return {
      {"empty", {}, false, UpdateExit::None, "fewer than one 28-byte section header"},
      {"27 bytes", Cut(good, 27), false, UpdateExit::None, "fewer than one 28-byte"},
      {"28 bytes", Cut(good, 28), false, UpdateExit::TruncatedImage, "ends before header 2"},
      {"old format tag", BuildImage({oldTag, Section(4096, 2, kA2)}), false,
       UpdateExit::FormatMismatch, "format tag 0xe0"},
      {"section 1 past the end", Cut(good, 28 + 5000), false, UpdateExit::TruncatedImage,
       "ends before header 2"},
      {"section 2 past the end", Cut(good, good.size() - 1), false, UpdateExit::TruncatedImage,
       "cut short"},
      {"section 2 claims more", BuildImage({Section(4096, 1), Claiming(8192, 4096, 2, kA2)}), false,
       UpdateExit::TruncatedImage, "cut short"},
      {"section 1 near 4 GiB", BuildImage({Claiming(0xFFFFFFF0u, 4096, 1), Section(4096, 2, kA2)}),
       false, UpdateExit::TruncatedImage, "ends before header 2"},
      {"section 2 near 4 GiB", BuildImage({Section(4096, 1), Claiming(0xFFFFFFFFu, 4096, 2, kA2)}),
       false, UpdateExit::TruncatedImage, "cut short"},
      {"section 2 wraps past 4 GiB", BuildImage({Section(4096, 1), Section(8192, 2, 0xFFFFF000u)}),
       false, UpdateExit::BadAddresses, "past the 4 GiB address space"},
      {"section 2 on section 1", BuildImage({Section(8192, 1), Section(4096, 2, 0x1000)}), false,
       UpdateExit::BadAddresses, "inside the blocks of section 1"},
      {"section 2 on the last block of section 1",
       BuildImage({Section(4097, 1), Section(4096, 2, 0x1FFF)}), false, UpdateExit::BadAddresses,
       "inside the blocks of section 1"},
      {"no header 3", good, true, UpdateExit::TruncatedImage, "ends before header 3"},
      {"section 3 past the end",
       BuildImage({Section(4096, 1), Section(4096, 2, kA2), Claiming(8192, 4096, 3, 0x80000)}),
       true, UpdateExit::TruncatedImage, "cut short"},
      {"section 3 near 4 GiB",
       BuildImage({Section(4096, 1), Section(4096, 2, kA2), Claiming(0xFFFFFFFFu, 1, 3, 0x80000)}),
       true, UpdateExit::TruncatedImage, "cut short"},
      {"section 3 wraps past 4 GiB",
       BuildImage({Section(4096, 1), Section(4096, 2, kA2), Section(4097, 3, 0xFFFFF000u)}), true,
       UpdateExit::BadAddresses, "past the 4 GiB address space"},
  };
}

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in BrokenImage's
// namespace.
void PrintTo(const BrokenImage& image, std::ostream* out) {
  *out << image.name << " (" << image.bytes.size() << " bytes)";
}
