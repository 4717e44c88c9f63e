#include "station/station_image.h"

#include "app/texts.h"
#include "device/host_system.h"
#include "update/binary_file.h"
#include "update/image_layout.h"
#include "update/inert_text.h"

namespace {

std::string Words(const char* english, const char* chinese) {
  return IsChineseUi() ? chinese : english;
}

}  // namespace

bool ReadCheckedImage(const std::string& path, CheckedImage* image, std::string* error) {
  BinaryFile file;
  if (!file.Open(path, BinaryFile::Mode::Read)) {
    *error = Words("Cannot open ", "无法打开 ") + InertText(path) + ": " + file.LastError();
    return false;
  }
  image->facts = ReadImageFacts(file);
  image->sha256 = file.ContentsSha256();
  image->signature = CheckImageSignatureWithKeysIn(file, path, HostTrustedKeyFolders());
  const ImageProblem problem = CheckImage(image->facts, false);
  if (problem != ImageProblem::None) {
    *error = Words("Refused: ", "已拒绝：") + DescribeImageProblem(problem, image->facts, false) +
             Words(". Nothing was written to any controller.", "。未向任何手柄写入数据。");
    return false;
  }
  return true;
}

std::string RecordedSignature(const SignatureVerdict& verdict) {
  switch (verdict.state) {
    case SignatureState::Signed:
      return verdict.signer;
    case SignatureState::UnsignedNoKeys:
      return {};
    case SignatureState::BadSignature:
    case SignatureState::UntrustedKey:
    case SignatureState::UnsignedWithKeys:
    case SignatureState::NoKeysToCheck:
      break;
  }
  return "unsigned";
}

std::vector<StationConfirmation> StationConfirmations(const CheckedImage& image) {
  std::vector<StationConfirmation> found;
  for (const bool single : {false, true}) {
    if (CheckImage(image.facts, single) != ImageProblem::None) continue;
    found.push_back({ConfirmationText(image.facts.headers, single), single});
  }
  return found;
}

std::string StationQuestion(const std::vector<StationConfirmation>& confirmations) {
  if (confirmations.empty()) return {};
  if (confirmations.size() == 1) {
    return confirmations[0].text +
           (confirmations[0].singleVersion
                ? Words(" (for controllers that report one version number)",
                        "（适用于报告单个版本号的手柄）")
                : Words(" (for controllers that report two version numbers)",
                        "（适用于报告两个版本号的手柄）"));
  }
  return confirmations[0].text +
         Words(" for controllers that report two version numbers, ", "（报告两个版本号的手柄），") +
         confirmations[1].text + Words(" for those that report one", "（报告单个版本号的手柄）");
}

std::string StationRequest() {
  return Words(
      "Write this firmware into every controller plugged into this station until it is stopped?",
      "在停止之前，向插入本工作站的每个手柄写入此固件？");
}

std::string StationFitsNothing() {
  return Words("Refused: the image fits no controller. Nothing was written.",
               "已拒绝：此固件不适用于任何手柄。未写入任何数据。");
}

std::string StationFileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadStationImage(const std::string& path, CheckedImage* image,
                      std::vector<StationConfirmation>* confirmations, std::string* error) {
  if (!ReadCheckedImage(path, image, error)) return false;
  *confirmations = StationConfirmations(*image);
  if (confirmations->empty()) {
    *error = StationFitsNothing();
    return false;
  }
  return true;
}
