#include "app/signature_messages.h"

#include "app/texts.h"
#include "update/inert_text.h"

namespace {

std::string SayInUi(const char* english, const char* chinese) {
  return IsChineseUi() ? chinese : english;
}

std::string Shown(const std::string& path) {
  return InertText(path);
}

// Why a signature does not verify, in the user's language: the check's own
// reasons (see image_signature.cpp and minisign.cpp, which give them in
// English for JSON); a system's reason for a file it cannot open stays as
// it is said for an image.
std::string ReasonInUi(const std::string& reason) {
  if (!IsChineseUi()) return reason;
  static const struct {
    const char* english;
    const char* chinese;
  } kReasons[] = {
      {"the image is not the one that was signed (the image or the signature was changed)",
       "固件不是被签名的那个文件（固件或签名已被修改）"},
      {"its trusted comment was changed after signing", "其受信任注释在签名后被修改"},
      {"it is larger than 64 KiB, far larger than any minisign file",
       "文件大于 64 KiB，远大于任何 minisign 文件"},
      {"it is not a minisign signature (four lines: untrusted comment, signature, trusted "
       "comment, global signature)",
       "不是 minisign 签名文件（应为四行：不受信任注释、签名、受信任注释、全局签名）"},
      {"its second line is not a minisign Ed25519 signature", "第二行不是 minisign Ed25519 签名"},
      {"its fourth line is not a minisign global signature", "第四行不是 minisign 全局签名"},
      {"it is not a minisign public key (it does not begin with \"untrusted comment:\")",
       "不是 minisign 公钥文件（不以“untrusted comment:”开头）"},
      {"its second line is not a minisign Ed25519 public key", "第二行不是 minisign Ed25519 公钥"},
      {"it is not a folder", "不是文件夹"},
  };
  const std::string unreadable = "it cannot be read: ";
  if (reason.rfind(unreadable, 0) == 0) {
    return "无法读取：" + ReasonInUi(reason.substr(unreadable.size()));
  }
  for (const auto& known : kReasons) {
    if (reason == known.english) return known.chinese;
  }
  return reason;
}

// The key files and folders installed but left out, for the messages
// where they matter: no key, or not the signer's, was used.
std::string UnusableKeysNote(const SignatureVerdict& verdict) {
  if (verdict.unusableKeys.empty()) return {};
  std::string list;
  for (const std::string& unusable : verdict.unusableKeys) {
    const size_t colon = unusable.rfind(": ");
    const std::string file = colon == std::string::npos ? unusable : unusable.substr(0, colon);
    const std::string why = colon == std::string::npos ? "" : unusable.substr(colon + 2);
    if (!list.empty()) list += SayInUi("; ", "；");
    list += Shown(file) + SayInUi(": ", "：") + ReasonInUi(why);
  }
  return SayInUi(" Not used as trusted keys: ", "以下未能用作受信任密钥：") + list +
         SayInUi(". Replace them with the maker's public key files (see docs/signing.md).",
                 "。请换成厂商的公钥文件（见 docs/signing.md）。");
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
  return SayInUi("Signed by ", "签名者：") + verdict.signer + SayInUi(" (key ", "（密钥 ") +
         verdict.keyId + SayInUi("): the signature ", "）：签名 ") + Shown(verdict.signatureFile) +
         SayInUi(" verifies.", " 验证通过。");
}

std::string SignatureRefusalMessage(const SignatureVerdict& verdict) {
  const std::string file = Shown(verdict.signatureFile);
  switch (verdict.state) {
    case SignatureState::BadSignature:
      return SayInUi("Refused: the signature ", "已拒绝：签名 ") + file +
             SayInUi(" does not verify: ", " 验证失败：") + ReasonInUi(verdict.reason) +
             SayInUi(". Nothing was written. Get the image and its signature again from the maker.",
                     "。未写入任何数据。请从厂商处重新获取固件及其签名。");
    case SignatureState::UntrustedKey:
      return SayInUi("Refused: ", "已拒绝：") + file +
             SayInUi(" is signed by key ", " 的签名密钥 ") + verdict.keyId +
             SayInUi(
                 ", which is not a trusted key. Nothing was written. If you trust its signer, "
                 "add their public key to your keys folder (see docs/signing.md).",
                 " 不是受信任的密钥。未写入任何数据。如信任其签名者，请将其公钥加入密钥文件夹"
                 "（见 docs/signing.md）。") +
             UnusableKeysNote(verdict);
    case SignatureState::NoKeysToCheck:
      return SayInUi("Refused: no trusted key is installed to check ", "已拒绝：没有可用于验证 ") +
             file +
             SayInUi(
                 ", and signed images are required. Nothing was written. Add the maker's public "
                 "key to a keys folder (see docs/signing.md).",
                 " 的受信任密钥，而设置要求签名固件。未写入任何数据。请将厂商的公钥加入密钥文件夹"
                 "（见 docs/signing.md）。");
    case SignatureState::UnsignedWithKeys:
    case SignatureState::UnsignedNoKeys:
      return SayInUi("Refused: the image is not signed (there is no ",
                     "已拒绝：固件未签名（没有 ") +
             file +
             SayInUi("), and signed images are required. Nothing was written.",
                     "），而设置要求签名固件。未写入任何数据。") +
             UnusableKeysNote(verdict);
    case SignatureState::Signed:
      break;
  }
  return {};
}

std::string UnsignedQuestion(const SignatureVerdict& verdict) {
  return SayInUi("This image is not signed by the maker (there is no ",
                 "此固件未经厂商签名（没有 ") +
         Shown(verdict.signatureFile) +
         SayInUi("). An unsigned image may have been changed by anyone.",
                 "）。未签名的固件可能已被他人修改。") +
         UnusableKeysNote(verdict) + SayInUi(" Write it anyway?", "仍要写入吗？");
}

std::string UnsignedUnansweredMessage() {
  return SayInUi(
      "No answer: standard input ended before a reply, so the question could not be asked. "
      "Where nobody can answer, --allow-unsigned writes an unsigned image (--yes does not).",
      "未收到回答：标准输入在回答前已结束，无法询问。无人应答时，--allow-unsigned "
      "可写入未签名的固件（--yes 不能）。");
}

std::string SignatureSummary(const SignatureVerdict& verdict) {
  switch (verdict.state) {
    case SignatureState::Signed:
      return SayInUi("signed by ", "签名者 ") + verdict.signer + SayInUi(" (key ", "（密钥 ") +
             verdict.keyId + SayInUi(")", "）");
    case SignatureState::BadSignature:
      return SayInUi("bad signature (", "签名无效（") + ReasonInUi(verdict.reason) +
             SayInUi(")", "）");
    case SignatureState::UntrustedKey:
      return SayInUi("signed by an untrusted key (", "签名密钥不受信任（") + verdict.keyId +
             SayInUi(")", "）");
    case SignatureState::NoKeysToCheck:
      return SayInUi("signature not checked: no trusted key is installed",
                     "签名未验证：未安装受信任的密钥");
    case SignatureState::UnsignedWithKeys:
    case SignatureState::UnsignedNoKeys:
      break;
  }
  return SayInUi("unsigned", "未签名");
}
