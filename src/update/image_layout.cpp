/*
 * Works out where the parts of an image lie in the file and on the controller. Sections follow one
 * another, each behind its own 28-byte header, so an offset is the headers and sizes before it.
 * ReadLaterHeaders follows that chain to fill the entries from which ComputeLayout builds its
 * passes; ComputeLayout itself does not check that they are complete.
 */
#include "update/image_layout.h"

#include <cstdio>
#include <cstring>

LayoutProblem ComputeLayout(const FirmwareHeaders& headers, bool singleVersion,
                            uint32_t reservedSize, uint32_t eraseUnitSize, ImageLayout* layout) {
  layout->singleVersion = singleVersion;
  // Cleared first, so that passes stays empty on every refusal.
  layout->passes.clear();
  // Blocks always carry 4096 bytes and the read-back steps by 4096, so any
  // other erase unit would leave gaps or overlaps.
  if (eraseUnitSize != kBlockSize) return LayoutProblem::EraseUnitUnsupported;

  const uint64_t s1 = headers[0].size;
  const uint64_t s2 = headers[1].size;
  auto blocks = [](uint32_t n) {
    // Rounds up in 64 bits, since adding 4095 to a size near 4 GiB would wrap: 4097 bytes give 2
    // blocks, 0 bytes none.
    return static_cast<uint32_t>((uint64_t{n} + kBlockSize - 1) / kBlockSize);
  };

  if (!singleVersion) {
    // Without this the unsigned subtraction below would wrap to a huge size.
    if (reservedSize > headers[0].size) return LayoutProblem::ReservedTooLarge;
    const uint32_t n1 = headers[0].size - reservedSize;
    // The reserved bytes are skipped in the file, not on the controller: 4096 reserved of 10000
    // gives 5904 bytes from offset 4124, in 2 blocks from address 0.
    layout->passes.push_back({1, 0, 28 + uint64_t{reservedSize}, n1, blocks(n1)});
    if (headers[1].size != 0) {
      layout->passes.push_back(
          {2, headers[1].addr, 56 + s1, headers[1].size, blocks(headers[1].size)});
    }
  } else {
    if (reservedSize > headers[2].size) return LayoutProblem::ReservedTooLarge;
    const uint32_t n3 = headers[2].size - reservedSize;
    layout->passes.push_back({3, headers[2].addr, 84 + s1 + s2 + reservedSize, n3, blocks(n3)});
  }
  return LayoutProblem::None;
}

HeaderReadResult ReadLaterHeaders(BinaryFile& file, FirmwareHeaders& headers) {
  HeaderReadResult result;
  if (!file.Seek(28 + uint64_t{headers[0].size})) {
    result.ioError = true;
    return result;
  }
  zq_firmware_header header{};
  const int64_t got2 = file.Read(&header, kHeaderSize);
  if (got2 < 0) {
    result.ioError = true;
    return result;
  }
  // A short read still lands in the entry, as far as it goes.
  std::memcpy(&headers[1], &header, static_cast<size_t>(got2));
  result.header2Complete = got2 == static_cast<int64_t>(kHeaderSize);
  if (got2 == 0) return result;

  if (!file.Seek(56 + uint64_t{headers[0].size} + headers[1].size)) {
    result.ioError = true;
    return result;
  }
  const int64_t got3 = file.Read(&header, kHeaderSize);
  if (got3 < 0) {
    result.ioError = true;
    return result;
  }
  // The buffer still holds header 2's bytes after a short read, so only the got3 new ones may be
  // copied.
  std::memcpy(&headers[2], &header, static_cast<size_t>(got3));
  result.header3Complete = got3 == static_cast<int64_t>(kHeaderSize);
  return result;
}

// In the two-section layout the sections' versions form the two halves of the number, and only
// header 1's beta counts.
std::string ConfirmationText(const FirmwareHeaders& headers, bool singleVersion) {
  char text[96];
  if (!singleVersion) {
    if (headers[0].beta != 0) {
      std::snprintf(text, sizeof text, "firmware V%u.%u beta%x", unsigned{headers[0].version},
                    unsigned{headers[1].version}, unsigned{headers[0].beta});
    } else {
      std::snprintf(text, sizeof text, "firmware V%u.%u", unsigned{headers[0].version},
                    unsigned{headers[1].version});
    }
  } else if (headers[2].beta != 0) {
    std::snprintf(text, sizeof text, "firmware V%u beta%x", unsigned{headers[2].version},
                  unsigned{headers[2].beta});
  } else {
    std::snprintf(text, sizeof text, "firmware V%u", unsigned{headers[2].version});
  }
  return text;
}
