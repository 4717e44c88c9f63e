// The image a station writes: read and checked once, with every version
// it would write (one per layout it fits), and the question the user
// answers before the first controller is touched.
#pragma once

#include <string>
#include <vector>

#include "update/image_check.h"
#include "update/image_signature.h"

struct CheckedImage {
  ImageFacts facts;
  std::string sha256;  // of the bytes the facts were read from
  // Its signature, over the same bytes, by the keys of HostTrustedKeyFolders().
  SignatureVerdict signature;
};

// What the records say of the image's signature (AttemptRecord).
std::string RecordedSignature(const SignatureVerdict& verdict);

// Reads path once. False, with *error a whole sentence, when no controller
// could take it (the two-section layout's checks come first and the
// third-section layout needs all of them).
bool ReadCheckedImage(const std::string& path, CheckedImage* image, std::string* error);

struct StationConfirmation {
  std::string text;  // "firmware V1.6"
  bool singleVersion = false;
};

// Every version the image would write: one per layout it fits.
std::vector<StationConfirmation> StationConfirmations(const CheckedImage& image);

// The versions, each with the controllers it is for.
std::string StationQuestion(const std::vector<StationConfirmation>& confirmations);
// What the user agrees to, asked after the versions.
std::string StationRequest();
// Said when the image fits no layout.
std::string StationFitsNothing();

// ReadCheckedImage and StationConfirmations together, as a window loads
// an image: false with *error when it cannot be read or fits nothing.
bool ReadStationImage(const std::string& path, CheckedImage* image,
                      std::vector<StationConfirmation>* confirmations, std::string* error);

// The file name of a path, for the records and the window's title.
std::string StationFileName(const std::string& path);
