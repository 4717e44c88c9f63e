/*
 * Turns a failure to reach a controller into the page's text: a DOMException name is mapped to a
 * WebHidProblem, and the problem to a catalogue message, which on Linux may end with the udev
 * hint.
 */
#include "platform/web/hid_problems.h"

#include "app/catalogue.h"
#include "platform/udev_rule.h"
#include "platform/web/udev_rule_lines.h"

namespace {

std::string UdevRuleHint() {
  // Gives "/etc/udev/rules.d/70-korvex-update.rules", the file the install command creates.
  const std::string target = std::string(kUdevRulesFolder) + "/" + kUdevRuleName;
  return UiText(TextKey::WebUdevHint, {UdevRuleInstallCommand(), target}) + "\n" + kUdevRuleLines;
}

}  // namespace

WebHidProblem WebHidProblemFromName(const std::string& name) {
  if (name == "NotFoundError") return WebHidProblem::NotChosen;
  if (name == "NotAllowedError") return WebHidProblem::NotAllowed;
  if (name == "SecurityError") return WebHidProblem::Blocked;
  // Any unlisted name, even an empty one, ends here; OpenFailed, Busy and InAnotherTab never come
  // from a name, so callers must pass them directly.
  return WebHidProblem::Other;
}

std::string WebHidProblemMessage(WebHidProblem problem, bool linuxHost,
                                 const std::string& errorName) {
  std::string text;
  bool udev = false;
  switch (problem) {
    case WebHidProblem::NotChosen:
      return UiText(TextKey::WebNotChosen);
    case WebHidProblem::NotAllowed:
      text = UiText(TextKey::WebNotAllowed);
      udev = linuxHost;
      break;
    case WebHidProblem::Blocked:
      return UiText(TextKey::WebBlocked);
    case WebHidProblem::OpenFailed:
      text = UiText(TextKey::WebOpenFailed);
      udev = linuxHost;
      break;
    case WebHidProblem::Busy:
      return UiText(TextKey::WebBusy);
    case WebHidProblem::InAnotherTab:
      return UiText(TextKey::WebInAnotherTab);
    case WebHidProblem::Other:
      return UiText(TextKey::WebOther, {errorName});
  }
  // Only NotAllowed and OpenFailed get this far; the other cases have already returned.
  if (udev) text += "\n" + UdevRuleHint();
  return text;
}
