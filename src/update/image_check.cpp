/*
 * Decides whether an image file can be written in a given layout, and words the refusal.
 * ReadImageFacts gathers headers, file size and any read error once; CheckImage then judges those
 * facts without touching the file, and DescribeImageProblem works out the same numbers again for
 * the message. The facts and the layout flag passed to the last two must therefore match.
 */
#include "update/image_check.h"

#include <cstdio>

// A failed read sets readError, while a file that merely ends early leaves a completeness flag
// false; CheckImage tells the two apart that way.
ImageFacts ReadImageFacts(BinaryFile& file) {
  ImageFacts facts;
  if (!file.Size(&facts.fileSize) || !file.Seek(0)) {
    facts.readError = file.LastError();
    return facts;
  }
  const int64_t got = file.Read(&facts.headers[0], kHeaderSize);
  if (got < 0) {
    facts.readError = file.LastError();
    return facts;
  }
  facts.header1Complete = got == static_cast<int64_t>(kHeaderSize);
  if (!facts.header1Complete) return facts;
  // Finding header 2 takes the size in header 1, so this must wait until header 1 is complete.
  facts.later = ReadLaterHeaders(file, facts.headers);
  if (facts.later.ioError) facts.readError = file.LastError();
  return facts;
}

// Each section's data follows its own header. With sizes 8192 and 4096 the two-section layout ends
// at 56 + 12288 = 12344. The sums are 64-bit because 32-bit sizes from the file could wrap and
// make a short file look long enough.
uint64_t WrittenDataEnd(const FirmwareHeaders& headers, bool singleVersion) {
  const uint64_t s1 = headers[0].size;
  const uint64_t s2 = headers[1].size;
  if (!singleVersion) return 2 * kHeaderSize + s1 + s2;
  return 3 * kHeaderSize + s1 + s2 + headers[2].size;
}

namespace {

// An end equal to this is still allowed, because BlocksEnd returns the address after the last
// byte.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// The end of the blocks a section of this size is written in, from addr.
uint64_t BlocksEnd(uint32_t addr, uint32_t size) {
  // Rounds up to whole blocks: 5000 bytes from 0x1000 take two blocks and end at 0x3000. A size of
  // 0 ends at addr itself.
  return uint64_t{addr} + (uint64_t{size} + kBlockSize - 1) / kBlockSize * kBlockSize;
}

// Section 1 is written from address 0; the reserved area, known only from
// the controller, can only make it shorter, so its whole size is checked.
int FirstPastAddressSpace(const FirmwareHeaders& h, bool singleVersion) {
  if (singleVersion) return BlocksEnd(h[2].addr, h[2].size) > kAddressSpace ? 3 : 0;
  if (BlocksEnd(0, h[0].size) > kAddressSpace) return 1;
  // An empty section 2 gets no pass in ComputeLayout, so its address does not matter.
  if (h[1].size != 0 && BlocksEnd(h[1].addr, h[1].size) > kAddressSpace) return 2;
  return 0;
}

bool SectionTwoOverlapsOne(const FirmwareHeaders& h) {
  if (h[0].size == 0 || h[1].size == 0) return false;
  // Section 1 starts at 0, so comparing with its end is enough. The end is that of its blocks:
  // 5000 bytes reach to 0x2000, and a section 2 at 0x1800 overlaps although the data stops
  // earlier.
  return h[1].addr < BlocksEnd(0, h[0].size);
}

}  // namespace

// The order matters: each header is known to be complete before its fields are used, and the first
// problem found is the one reported.
ImageProblem CheckImage(const ImageFacts& facts, bool singleVersion) {
  if (!facts.readError.empty()) return ImageProblem::Unreadable;
  if (!facts.header1Complete) return ImageProblem::TooShort;
  if (facts.headers[0].tag < kMinimumHeaderTag) return ImageProblem::OldFormatTag;
  if (!facts.later.header2Complete) return ImageProblem::EndsBeforeHeader2;
  if (singleVersion && !facts.later.header3Complete) return ImageProblem::EndsBeforeHeader3;
  if (WrittenDataEnd(facts.headers, singleVersion) > facts.fileSize) {
    return ImageProblem::DataPastEnd;
  }
  if (FirstPastAddressSpace(facts.headers, singleVersion) != 0) {
    return ImageProblem::AddressPast4GiB;
  }
  if (!singleVersion && SectionTwoOverlapsOne(facts.headers)) {
    return ImageProblem::OverlapsSection1;
  }
  if (facts.headers[0].pid != gamepad_type) return ImageProblem::OtherProduct;
  return ImageProblem::None;
}

std::string DescribeImageProblem(ImageProblem problem, const ImageFacts& facts,
                                 bool singleVersion) {
  char text[256];
  const FirmwareHeaders& h = facts.headers;
  switch (problem) {
    case ImageProblem::None:
      return {};
    case ImageProblem::TooShort:
      std::snprintf(text, sizeof text,
                    "the file has %llu bytes, fewer than one 28-byte section header",
                    static_cast<unsigned long long>(facts.fileSize));
      return text;
    case ImageProblem::Unreadable:
      return "the file could not be read: " + facts.readError;
    case ImageProblem::OldFormatTag:
      std::snprintf(text, sizeof text, "header 1 has format tag 0x%02x, below 0x%02x",
                    unsigned{h[0].tag}, unsigned{kMinimumHeaderTag});
      return text;
    case ImageProblem::EndsBeforeHeader2:
      std::snprintf(text, sizeof text,
                    "the image ends before header 2: section 1 says %u bytes, but the file has "
                    "%llu bytes in all",
                    h[0].size, static_cast<unsigned long long>(facts.fileSize));
      return text;
    case ImageProblem::EndsBeforeHeader3:
      std::snprintf(text, sizeof text,
                    "the image ends before header 3, which this controller needs: sections 1 "
                    "and 2 say %u and %u bytes, but the file has %llu bytes in all",
                    h[0].size, h[1].size, static_cast<unsigned long long>(facts.fileSize));
      return text;
    case ImageProblem::DataPastEnd:
      std::snprintf(text, sizeof text,
                    "the image is cut short: section %d says %u bytes, so the file should have "
                    "%llu bytes, but it has %llu (an incomplete download?)",
                    singleVersion ? 3 : 2, singleVersion ? h[2].size : h[1].size,
                    static_cast<unsigned long long>(WrittenDataEnd(h, singleVersion)),
                    static_cast<unsigned long long>(facts.fileSize));
      return text;
    case ImageProblem::AddressPast4GiB: {
      // Returns 0 when no section runs past the end, which would make the index below -1; this
      // case needs the facts and layout for which CheckImage gave this result.
      const int section = FirstPastAddressSpace(h, singleVersion);
      const zq_firmware_header& s = h[section - 1];
      // Section 1 is written from 0 whatever its header says, so the message must not show its
      // addr field.
      const uint32_t addr = section == 1 ? 0 : s.addr;
      // The last argument is the last address, not the end: 8192 bytes from 0xfffff000 run to
      // 0x100000fff.
      std::snprintf(text, sizeof text,
                    "section %d (%u bytes from address 0x%08x) runs past the 4 GiB address "
                    "space, to 0x%llx",
                    section, s.size, addr,
                    static_cast<unsigned long long>(BlocksEnd(addr, s.size) - 1));
      return text;
    }
    case ImageProblem::OverlapsSection1:
      std::snprintf(text, sizeof text,
                    "section 2 starts at 0x%08x, inside the blocks of section 1 "
                    "(0x00000000..0x%08llx), and would overwrite them",
                    h[1].addr, static_cast<unsigned long long>(BlocksEnd(0, h[0].size) - 1));
      return text;
    case ImageProblem::OtherProduct:
      std::snprintf(text, sizeof text,
                    "header 1 is for product type 0x%04x; these controllers take 0x%04x", h[0].pid,
                    gamepad_type);
      return text;
  }
  // Reached only for a value outside the enumeration.
  return {};
}
