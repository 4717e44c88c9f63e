#include "update/image_check.h"

#include <cstdio>

ImageFacts ReadImageFacts(BinaryFile& file) {
  ImageFacts facts;
  if (!file.Size(&facts.fileSize) || !file.Seek(0)) {
    facts.readError = file.LastError();
    return facts;
  }
  const ssize_t got = file.Read(&facts.headers[0], kHeaderSize);
  if (got < 0) {
    facts.readError = file.LastError();
    return facts;
  }
  facts.header1Complete = got == static_cast<ssize_t>(kHeaderSize);
  if (!facts.header1Complete) return facts;
  facts.later = ReadLaterHeaders(file, facts.headers);
  if (facts.later.ioError) facts.readError = file.LastError();
  return facts;
}

uint64_t WrittenDataEnd(const FirmwareHeaders& headers, bool singleVersion) {
  const uint64_t s1 = headers[0].size;
  const uint64_t s2 = headers[1].size;
  if (!singleVersion) return 2 * kHeaderSize + s1 + s2;
  return 3 * kHeaderSize + s1 + s2 + headers[2].size;
}

ImageProblem CheckImage(const ImageFacts& facts, bool singleVersion) {
  if (!facts.readError.empty()) return ImageProblem::Unreadable;
  if (!facts.header1Complete) return ImageProblem::TooShort;
  if (facts.headers[0].tag < kMinimumHeaderTag) return ImageProblem::OldFormatTag;
  if (!facts.later.header2Complete) return ImageProblem::EndsBeforeHeader2;
  if (singleVersion && !facts.later.header3Complete) return ImageProblem::EndsBeforeHeader3;
  if (WrittenDataEnd(facts.headers, singleVersion) > facts.fileSize) {
    return ImageProblem::DataPastEnd;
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
    case ImageProblem::OtherProduct:
      std::snprintf(text, sizeof text,
                    "header 1 is for product type 0x%04x; these controllers take 0x%04x", h[0].pid,
                    gamepad_type);
      return text;
  }
  return {};
}
