#include "app/signature_messages.h"

#include "app/catalogue.h"
#include "update/inert_text.h"

namespace {

std::string Shown(const std::string& path) {
  return InertText(path);
}

}  // namespace

SignatureStep SignatureStepFor(const SignatureVerdict& verdict, const SignaturePolicy& policy) {
  switch (verdict.state) {
    case SignatureState::Signed:
      return SignatureStep::Go;
    case SignatureState::BadSignature:
    case SignatureState::UntrustedKey:
      break;
    case SignatureState::UnsignedWithKeys:
      if (policy.requireSignature) break;
      return policy.allowUnsigned ? SignatureStep::Go : SignatureStep::Ask;
    case SignatureState::UnsignedNoKeys:
    case SignatureState::NoKeysToCheck:
      if (policy.requireSignature) break;
      return SignatureStep::Go;
  }
  return SignatureStep::Refuse;
}

std::string SignedByMessage(const SignatureVerdict& verdict) {
  return UiText(TextKey::SignatureSignedBy,
                {verdict.signer, verdict.keyId, Shown(verdict.signatureFile)});
}

std::string SignatureRefusalMessage(const SignatureVerdict& verdict) {
  const std::string file = Shown(verdict.signatureFile);
  switch (verdict.state) {
    case SignatureState::BadSignature:
      return UiText(TextKey::SignatureBad, {file, verdict.reason});
    case SignatureState::UntrustedKey:
      return UiText(TextKey::SignatureUntrusted, {file, verdict.keyId});
    case SignatureState::NoKeysToCheck:
      return UiText(TextKey::SignatureNoKeys, {file});
    case SignatureState::UnsignedWithKeys:
    case SignatureState::UnsignedNoKeys:
      return UiText(TextKey::SignatureUnsignedRefused, {file});
    case SignatureState::Signed:
      break;
  }
  return {};
}

std::string UnsignedQuestion(const SignatureVerdict& verdict) {
  return UiText(TextKey::SignatureUnsignedQuestion, {Shown(verdict.signatureFile)});
}

std::string UnsignedUnansweredMessage() {
  return UiText(TextKey::SignatureUnsignedUnanswered);
}

std::string SignatureSummary(const SignatureVerdict& verdict) {
  switch (verdict.state) {
    case SignatureState::Signed:
      return UiText(TextKey::SignatureSummarySigned, {verdict.signer, verdict.keyId});
    case SignatureState::BadSignature:
      return UiText(TextKey::SignatureSummaryBad, {verdict.reason});
    case SignatureState::UntrustedKey:
      return UiText(TextKey::SignatureSummaryUntrusted, {verdict.keyId});
    case SignatureState::NoKeysToCheck:
      return UiText(TextKey::SignatureSummaryNotChecked);
    case SignatureState::UnsignedWithKeys:
    case SignatureState::UnsignedNoKeys:
      break;
  }
  return UiText(TextKey::SignatureSummaryUnsigned);
}
