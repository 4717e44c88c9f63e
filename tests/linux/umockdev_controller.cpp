/*
 * Puts the in-process controller model behind an emulated hidraw node and checks what ended up in
 * the model's flash. The node's output handler passes each written report to the model and
 * converts the answer to the node's own response type. The flash check parses the image file
 * itself, so it relies on nothing an updater reports.
 */
#include "umockdev_controller.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t kSectionHeaderSize = 28;

// The caller guarantees four bytes from at on. The bytes 00 40 00 00 give 0x4000.
uint32_t LittleEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

bool Differs(std::string* why, const char* what) {
  if (why != nullptr) *why = what;
  return false;
}

}  // namespace

EmulatedHidraw& AddController(HidrawTestbed& bed, std::shared_ptr<EmulatedController> controller,
                              const UsbSite& site) {
  const ControllerConfig& config = controller->Config();
  // The handler keeps a share of the controller, so the model lives as long as the node can call
  // it.
  return bed.Add(
      config.vendorId, config.productId,
      [controller](const uint8_t* report, size_t length) {
        ControllerResponse answer = controller->HandleOutputReport(report, length);
        HidrawResponse response;
        for (const Payload& payload : answer.replies) {
          response.replies.emplace_back(payload.begin(), payload.end());
        }
        response.delayMs = answer.delayMs;
        response.unplug = answer.unplug;
        return response;
      },
      site);
}

bool FlashHoldsImage(const EmulatedController& controller, const std::string& imagePath,
                     bool bothSections, std::string* why) {
  std::ifstream in(imagePath, std::ios::binary);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  const std::vector<uint8_t> flash = controller.Flash();
  // An image file that cannot be opened reads as empty and ends here too.
  if (image.size() < kSectionHeaderSize) return Differs(why, "the image has no section header");
  const uint32_t s1 = LittleEndian32(image, 8);
  if (image.size() - kSectionHeaderSize < s1 || flash.size() < s1) {
    return Differs(why, "section 1 is larger than the image or the flash");
  }
  const auto section1 = image.begin() + kSectionHeaderSize;
  if (!std::equal(section1, section1 + s1, flash.begin())) return Differs(why, "section 1 differs");
  if (!bothSections) return true;

  // With s1 = 0x4000, the second header starts at 28 + 16384 = 16412.
  const size_t header2 = kSectionHeaderSize + s1;
  if (image.size() - header2 < kSectionHeaderSize) {
    return Differs(why, "the image has no second section header");
  }
  const uint32_t a2 = LittleEndian32(image, header2 + 4);
  const uint32_t s2 = LittleEndian32(image, header2 + 8);
  // The order matters: the address is checked first, so that flash.size() - a2 cannot wrap below
  // zero.
  if (image.size() - header2 - kSectionHeaderSize < s2 || flash.size() < a2 ||
      flash.size() - a2 < s2) {
    return Differs(why, "section 2 is larger than the image or lies outside the flash");
  }
  const auto section2 = image.begin() + static_cast<std::ptrdiff_t>(header2 + kSectionHeaderSize);
  if (!std::equal(section2, section2 + s2, flash.begin() + a2)) {
    return Differs(why, "section 2 differs");
  }
  return true;
}
