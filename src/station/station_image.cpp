#include "station/station_image.h"

#include "app/catalogue.h"
#include "device/host_system.h"
#include "update/binary_file.h"
#include "update/image_layout.h"
#include "update/inert_text.h"

bool ReadCheckedImage(const std::string& path, CheckedImage* image, std::string* error) {
  BinaryFile file;
  if (!file.Open(path, BinaryFile::Mode::Read)) {
    *error = UiText(TextKey::ImageCannotOpen, {InertText(path), file.LastError()});
    return false;
  }
  image->facts = ReadImageFacts(file);
  image->sha256 = file.ContentsSha256();
  image->signature = CheckImageSignatureWithKeysIn(file, path, HostTrustedKeyFolders());
  const ImageProblem problem = CheckImage(image->facts, false);
  if (problem != ImageProblem::None) {
    *error =
        UiText(TextKey::ImageRefusedForAll, {DescribeImageProblem(problem, image->facts, false)});
    return false;
  }
  return true;
}

std::string RecordedSignature(const SignatureVerdict& verdict) {
  switch (verdict.state) {
    case SignatureState::Signed: {
      // A signer named like the marker, or not at all, is told by its key.
      const size_t first = verdict.signer.find_first_not_of(" \t");
      if (first == std::string::npos) return "key " + verdict.keyId;
      std::string name = verdict.signer.substr(first);
      name.erase(name.find_last_not_of(" \t") + 1);
      for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (name == "unsigned") return verdict.signer + " (key " + verdict.keyId + ")";
      return verdict.signer;
    }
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
  // The two-number layout is tried first, and StationQuestion relies on that order when it has
  // both.
  for (const bool single : {false, true}) {
    if (CheckImage(image.facts, single) != ImageProblem::None) continue;
    found.push_back({ConfirmationText(image.facts.headers, single), single});
  }
  return found;
}

std::string StationQuestion(const std::vector<StationConfirmation>& confirmations) {
  if (confirmations.empty()) return {};
  if (confirmations.size() == 1) {
    return UiText(
        confirmations[0].singleVersion ? TextKey::ImageForOneVersion : TextKey::ImageForTwoVersions,
        {confirmations[0].text});
  }
  return UiText(TextKey::ImageForBoth, {confirmations[0].text, confirmations[1].text});
}

std::string StationRequest() {
  return UiText(TextKey::ImageStationRequest);
}

std::string StationFitsNothing() {
  return UiText(TextKey::ImageFitsNothing);
}

std::string StationFileName(const std::string& path) {
  // Both separators count, so "fw\a.bin" and "fw/a.bin" give "a.bin"; a path ending in one gives
  // an empty name.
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
