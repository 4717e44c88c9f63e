/*
 * Decides what an update does about an image's signature and words it for the user.
 * SignatureStepFor turns the verdict and the policy into Go, Refuse or Ask; the message functions
 * then take the same verdict, so the text fits the decision. Paths pass through Shown and reasons
 * through ReasonInUi before they are put into a message. UnusableKeysNote adds the keys that were
 * left out, where they may explain the outcome.
 */
#include "app/signature_messages.h"

#include "app/catalogue.h"
#include "update/inert_text.h"

namespace {

std::string Shown(const std::string& path) {
  return InertText(path);
}

// Why a signature does not verify, in the user's language: the check's own
// reasons (see image_signature.cpp and minisign.cpp, which give them in
// English for JSON); a system's reason for a file it cannot open stays as
// it is said for an image.
std::string ReasonInUi(const std::string& reason) {
  // Reasons are recognised by comparing them with the catalogue's English text, so that text and
  // the check's own wording must stay identical. One that matches nothing here is returned
  // untranslated.
  static constexpr TextKey kReasons[] = {
      TextKey::ReasonImageChanged,    TextKey::ReasonCommentChanged,
      TextKey::ReasonTooLarge,        TextKey::ReasonNotMinisign,
      TextKey::ReasonNotSignature,    TextKey::ReasonNotGlobalSignature,
      TextKey::ReasonNotPublicKey,    TextKey::ReasonNotEd25519Key,
      TextKey::ReasonNotFolder,       TextKey::ReasonIsFolder,
      TextKey::ReasonNotRegular,      TextKey::ReasonFifo,
      TextKey::ReasonCharacterDevice, TextKey::ReasonBlockDevice,
      TextKey::ReasonSocket,          TextKey::ReasonPipe,
      TextKey::ReasonDevice,          TextKey::ReasonLinkToNothing,
  };
  // Filling the placeholder with nothing leaves the fixed English words, which serve as a prefix;
  // this needs the placeholder to stand at the end of the English text. What follows the prefix is
  // a reason itself, so it is translated by a recursive call and put into the user's own wording.
  const std::string unreadable =
      FillIn(CatalogueText(UiLanguage::En, TextKey::ReasonUnreadable), {""});
  if (reason.rfind(unreadable, 0) == 0) {
    return UiText(TextKey::ReasonUnreadable, {ReasonInUi(reason.substr(unreadable.size()))});
  }
  for (const TextKey key : kReasons) {
    if (reason == CatalogueText(UiLanguage::En, key)) return UiText(key);
  }
  return reason;
}

// The key files and folders installed but left out, for the messages
// where they matter: no key, or not the signer's, was used.
std::string UnusableKeysNote(const SignatureVerdict& verdict) {
  if (verdict.unusableKeys.empty()) return {};
  std::string list;
  for (const std::string& unusable : verdict.unusableKeys) {
    // Splits at the last ": ", so "a: b.pub: why" gives the file "a: b.pub" and the reason "why".
    // Without a separator the whole entry is the file and the reason is empty.
    const size_t colon = unusable.rfind(": ");
    const std::string file = colon == std::string::npos ? unusable : unusable.substr(0, colon);
    const std::string why = colon == std::string::npos ? "" : unusable.substr(colon + 2);
    if (!list.empty()) list += UiText(TextKey::SignatureUnusableSeparator);
    list += UiText(TextKey::SignatureUnusableItem, {Shown(file), ReasonInUi(why)});
  }
  return UiText(TextKey::SignatureUnusableNote, {list});
}

}  // namespace

SignatureStep SignatureStepFor(const SignatureVerdict& verdict, const SignaturePolicy& policy) {
  switch (verdict.state) {
    case SignatureState::Signed:
      return SignatureStep::Go;
    // No policy lets these two through: allowUnsigned is not consulted for an image whose
    // signature is bad or by an untrusted key.
    case SignatureState::BadSignature:
    case SignatureState::UntrustedKey:
      break;
    case SignatureState::UnsignedWithKeys:
      // Tested first, so requireSignature wins when allowUnsigned is set as well.
      if (policy.requireSignature) break;
      return policy.allowUnsigned ? SignatureStep::Go : SignatureStep::Ask;
    case SignatureState::UnsignedNoKeys:
    case SignatureState::NoKeysToCheck:
      // With no keys installed nobody is asked: the update goes on unless signatures are required,
      // even where a signature exists that could not be checked.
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
      return UiText(TextKey::SignatureBad, {file, ReasonInUi(verdict.reason)});
    case SignatureState::UntrustedKey:
      return UiText(TextKey::SignatureUntrusted, {file, verdict.keyId}) + UnusableKeysNote(verdict);
    // SignatureStepFor refuses this state, and the unsigned ones below, only under
    // requireSignature.
    case SignatureState::NoKeysToCheck:
      return UiText(TextKey::SignatureNoKeys, {file});
    case SignatureState::UnsignedWithKeys:
    case SignatureState::UnsignedNoKeys:
      return UiText(TextKey::SignatureUnsignedRefused, {file}) + UnusableKeysNote(verdict);
    case SignatureState::Signed:
      break;
  }
  return {};
}

std::string UnsignedQuestion(const SignatureVerdict& verdict) {
  // The note is a value here, not appended as in the refusals, so each translation decides where
  // it stands; it is empty when no key was left out.
  return UiText(TextKey::SignatureUnsignedQuestion,
                {Shown(verdict.signatureFile), UnusableKeysNote(verdict)});
}

std::string UnsignedUnansweredMessage() {
  return UiText(TextKey::SignatureUnsignedUnanswered);
}

std::string SignatureSummary(const SignatureVerdict& verdict) {
  switch (verdict.state) {
    case SignatureState::Signed:
      return UiText(TextKey::SignatureSummarySigned, {verdict.signer, verdict.keyId});
    case SignatureState::BadSignature:
      return UiText(TextKey::SignatureSummaryBad, {ReasonInUi(verdict.reason)});
    case SignatureState::UntrustedKey:
      return UiText(TextKey::SignatureSummaryUntrusted, {verdict.keyId});
    case SignatureState::NoKeysToCheck:
      return UiText(TextKey::SignatureSummaryNotChecked);
    // Both unsigned states share one phrase; whether keys are installed matters to the decision,
    // not to this summary.
    case SignatureState::UnsignedWithKeys:
    case SignatureState::UnsignedNoKeys:
      break;
  }
  return UiText(TextKey::SignatureSummaryUnsigned);
}
