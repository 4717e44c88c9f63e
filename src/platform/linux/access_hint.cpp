/*
 * Words, for Linux, why a device would not open and what cures it for good. DescribeAccessProblem
 * picks its sentence by the open error; for a busy or otherwise refused device it adds the
 * processes FindOtherHolders reports, put into words by DescribeHolders. AccessFix depends on no
 * device: it looks on disk for the udev rule and in the environment for an SSH session, and
 * ElevatedRunHint ends with its answer.
 */
#include "platform/access_hint.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "device/device_state.h"
#include "platform/linux/open_holders.h"
#include "platform/udev_rule.h"
#include "update/inert_text.h"

namespace {

// Without root only this user's own processes can be looked at.
std::string OthersUnseen() {
  // Starts with a space because it is appended straight after a full stop.
  return geteuid() == 0 ? std::string()
                        : " Only your own programs can be seen; another user's may hold it too.";
}

}  // namespace

std::string DescribeAccessProblem(const InaccessibleDevice& device) {
  const std::string head = "Cannot open " + device.path + " (" + AccessDeviceName(device) + "): ";
  switch (device.error) {
    case HidOpenError::AccessDenied:
      return head + "permission denied.";
    case HidOpenError::NotFound:
      return head +
             "the device node went away while it was being opened. Replug the controller and try "
             "again.";
    case HidOpenError::Busy: {
      const std::string holders = DescribeOtherHolders(device.path);
      return head + "the controller is busy" + (holders.empty() ? "" : " (" + holders + ")") +
             ". Close the programs that hold it, replug it and try again." + OthersUnseen();
    }
    // Both leave the switch for the general wording below, so even a record without an error gets
    // a message.
    case HidOpenError::Other:
    case HidOpenError::None:
      break;
  }
  const std::string holders = DescribeOtherHolders(device.path);
  return head + "the device refused to open" + (holders.empty() ? "" : " (" + holders + ")") +
         ". Close other programs that may hold the controller, replug it and try again." +
         OthersUnseen();
}

std::string DescribeOtherHolders(const std::string& devicePath) {
  return DescribeHolders(FindOtherHolders(devicePath));
}

std::string DescribeHolders(const OtherHolders& holders) {
  std::string names;
  for (const OtherHolder& holder : holders.found) {
    // Only the first name gets the opening words: two holders read "also open in steam (pid 1234),
    // other (pid 99)". The names are other programs' text, hence InertText.
    names += (names.empty() ? "also open in " : ", ") + InertText(holder.name) + " (pid " +
             std::to_string(holder.pid) + ")";
  }
  // A search that gave up must not look like one that found nobody, so from here the text is never
  // empty, even without a name.
  if (!holders.gaveUp) return names;
  const std::string bound = std::to_string(kHolderLookBound.count() / 1000) + " s";
  return (names.empty() ? "perhaps open in other programs" : names + ", perhaps in more") +
         ": the look for them gave up after " + bound +
         " (a stalled network file system can hold it up)";
}

namespace {

// The rule gives the controller to the user logged in at the machine's own
// seat (uaccess); a session over SSH has none, and nothing udev does can
// change that.
bool WithoutASeat() {
  // One variable with text in it is enough; a variable set to nothing counts as unset.
  for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// The rule is the path of a file that was found or, when there is none, just the rule's name.
std::string NoSeatFix(const std::string& rule) {
  return "The udev rule " + rule +
         " gives the controller only to the user at the machine's own seat; over SSH or without "
         "a local login it does not apply. Either run it as root (sudo), or give a group of "
         "yours the controller: a copy of the rule in " +
         kUdevRulesFolder +
         " with GROUP=\"plugdev\", MODE=\"0660\" in place of TAG+=\"uaccess\", then sudo "
         "udevadm control --reload && sudo udevadm trigger, then replug the controller.";
}

}  // namespace

std::string AccessFix() {
  const std::string source = KORVEX_SOURCE_UDEV_RULE;
  // The path goes between single quotes in the cp command below; a quote inside it would end the
  // quoting early, so such a path is not offered.
  const bool fromSource =
      access(source.c_str(), R_OK) == 0 && source.find('\'') == std::string::npos;
  // The build's own folder is tried first, and the first folder that has the rule decides the
  // answer.
  for (const char* folder :
       {KORVEX_INSTALLED_UDEV_RULES_DIR, "/etc/udev/rules.d", "/usr/lib/udev/rules.d",
        "/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"}) {
    const std::string rule = std::string(folder) + "/" + kUdevRuleName;
    if (access(rule.c_str(), F_OK) == 0) {
      // Reloading an installed rule would not help here, so the seat is checked before that advice
      // is given.
      if (WithoutASeat()) return NoSeatFix(rule);
      return "The udev rule " + rule +
             " is installed but has not reached this controller yet: run sudo udevadm control "
             "--reload && sudo udevadm trigger, then replug the controller.";
    }
  }
  // Not installed: run from where it was built, whose sources hold the rule.
  if (WithoutASeat()) return NoSeatFix(fromSource ? source : std::string(kUdevRuleName));
  const std::string install = fromSource ? "sudo cp '" + source + "' " + kUdevRulesFolder +
                                               "/ && sudo udevadm control --reload && sudo "
                                               "udevadm trigger"
                                         : UdevRuleInstallCommand();
  return "Install the udev rule once: " + install +
         ", then replug the controller. After that the controller opens without sudo.";
}

std::string ElevatedRunHint() {
  const char* sudoUser = std::getenv("SUDO_USER");
  // A plain root login has no SUDO_USER and gets no hint.
  if (geteuid() != 0 || sudoUser == nullptr || sudoUser[0] == '\0') return {};
  return "Running as root through sudo works, but it is not needed: " + AccessFix();
}
