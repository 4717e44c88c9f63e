// What the user is told of an image's signature (see image_signature.h),
// in the user's language: the line or box before the confirmation, the
// refusals, the question for an unsigned image.
#pragma once

#include <string>

#include "update/image_signature.h"

// What an update does with an image's signature.
struct SignaturePolicy {
  bool allowUnsigned = false;     // write an unsigned image without asking
  bool requireSignature = false;  // refuse every image that is not signed by a trusted key
};

// Every front end decides by this: go on (after telling who signed it,
// where it is signed), refuse, or ask whether to write an unsigned image.
enum class SignatureStep { Go, Refuse, Ask };
SignatureStep SignatureStepFor(const SignatureVerdict& verdict, const SignaturePolicy& policy);

// Signed: who signed it, e.g. "Signed by Korvex (key 81F4...): the
// signature fw.dat.minisig verifies."
std::string SignedByMessage(const SignatureVerdict& verdict);

// BadSignature, UntrustedKey, or an unsigned image where signatures are
// required: why nothing is written and what to do.
std::string SignatureRefusalMessage(const SignatureVerdict& verdict);

// UnsignedWithKeys: whether to write an image that is not signed.
std::string UnsignedQuestion(const SignatureVerdict& verdict);

// The unsigned question got no answer (standard input ended).
std::string UnsignedUnansweredMessage();

// One phrase for plan, verify and inspect: "signed by NAME", "unsigned",
// "bad signature (...)", "signed by an untrusted key (...)".
std::string SignatureSummary(const SignatureVerdict& verdict);
