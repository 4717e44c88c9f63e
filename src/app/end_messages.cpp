/*
 * Turns the way an update ended into the text the user reads, with an empty string meaning that
 * there is nothing to add. QuietEndMessage explains ends that had no message of their own, while
 * AfterFailureMessage gives the advice that follows a failure, depending on whether the controller
 * was changed. The product and version of the connected controller are not passed in: they come
 * from the globals gamepad_type, g_nVersion and g_nVersionMinor, which must still describe that
 * controller when a message is built.
 */
#include "app/end_messages.h"

#include <cstdio>

#include "app/catalogue.h"
#include "app/texts.h"
#include "protocol/device_version.h"

namespace {

// Pads to four digits, so 0x12 gives "0x0012"; a larger value keeps all its digits, at most eight,
// which fits the buffer.
std::string Hex4(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

std::string ProductMismatchMessage(uint32_t imageProduct) {
  return UiText(TextKey::EndProductMismatch, {Hex4(imageProduct), Hex4(gamepad_type)});
}

}  // namespace

std::string NoControllerMessage() {
  return UiText(TextKey::EndNoController);
}

std::string ControllersNotOpenedMessage(size_t count) {
  return count == 1 ? UiText(TextKey::EndControllerNotOpened)
                    : UiText(TextKey::EndControllersNotOpened, {std::to_string(count)});
}

std::string ImageNotOpenedMessage(const std::string& shownPath, const std::string& reason) {
  return UiText(TextKey::EndImageNotOpened, {shownPath, reason});
}

std::string UnansweredMessage() {
  return UiText(TextKey::EndUnanswered);
}

std::string QuietEndMessage(UpdateExit exit, const FirmwareHeaders& headers) {
  switch (exit) {
    case UpdateExit::NoController:
      return NoControllerMessage();
    case UpdateExit::ProductMismatch:
      return ProductMismatchMessage(headers[0].pid);
    case UpdateExit::NoControllerInfo:
      // The same exit covers two causes; a first section of size 0 is the more specific one, so it
      // is tested first.
      if (headers[0].size == 0) {
        return UiText(TextKey::EndSectionEmpty);
      }
      return UiText(TextKey::EndNoControllerInfo);
    case UpdateExit::AlreadyRunning:
      return UiText(TextKey::EndAlreadyRunning);
    case UpdateExit::Unfinished:
      return UiText(TextKey::EndUnfinished);
    // These exits are named instead of left to a default, so a compiler that checks switches over
    // enums can point out a newly added one.
    case UpdateExit::None:
    case UpdateExit::FormatMismatch:
    case UpdateExit::TruncatedImage:
    case UpdateExit::BadAddresses:
    case UpdateExit::Cancelled:
    case UpdateExit::Interrupted:  // the front end that stopped it says so
    case UpdateExit::ControllerUnsupported:
    case UpdateExit::ReservedTooLarge:
    case UpdateExit::WriteFailed:
    case UpdateExit::ControllerGone:
    case UpdateExit::FileError:
    case UpdateExit::VerificationFailed:
    case UpdateExit::Success:
      break;
  }
  return {};
}

std::string UnconfirmedEndMessage() {
  return UiText(TextKey::EndUnconfirmed);
}

std::string AfterFailureMessage(UpdateExit exit, bool changedController) {
  if (exit == UpdateExit::Unfinished) {
    return UiText(TextKey::EndAfterUnfinished);
  }
  if (exit == UpdateExit::ControllerGone) {
    // Nothing more was sent once it was gone, to it or to a controller that
    // took its place.
    if (!changedController) {
      return UiText(TextKey::EndAfterGoneUnchanged);
    }
    return UiText(TextKey::EndAfterGoneChanged);
  }
  // Unfinished and ControllerGone have returned above; of the rest, only these three exits get
  // advice, and they share the same two texts.
  if (exit != UpdateExit::WriteFailed && exit != UpdateExit::FileError &&
      exit != UpdateExit::VerificationFailed) {
    return {};
  }
  if (!changedController) {
    return UiText(TextKey::EndAfterFailureUnchanged);
  }
  return UiText(TextKey::EndAfterFailureChanged);
}

bool IsAfterFailureAdvice(const std::string& text) {
  // VerificationFailed also stands for WriteFailed and FileError, whose advice is identical. An
  // exit given a text of its own in AfterFailureMessage must be added here. The empty result is
  // never produced by these three, so it is not among the texts compared.
  for (const UpdateExit exit :
       {UpdateExit::VerificationFailed, UpdateExit::Unfinished, UpdateExit::ControllerGone}) {
    for (const bool changed : {false, true}) {
      if (text == AfterFailureMessage(exit, changed)) return true;
    }
  }
  return false;
}

std::string CatalogCopyChangedMessage(const std::string& shownPath) {
  return UiText(TextKey::EndCatalogCopyChanged, {shownPath});
}

std::string OlderFirmwareMessage(const FirmwareHeaders& headers, bool singleVersion) {
  const uint32_t major = g_nVersion, minor = g_nVersionMinor;
  // Without a reported version there is nothing to compare, and the marker value must not be taken
  // for a real version.
  if (major == VERSION_UNKNOWN) return {};
  char image[32];
  char controller[32];
  bool older = false;
  // Each side written as its own window shows it: the image as the
  // confirmation does, the controller as the title does.
  if (singleVersion) {
    older = headers[2].version < major;
    std::snprintf(image, sizeof image, "V%u", unsigned{headers[2].version});
    std::snprintf(controller, sizeof controller, "v%x", major);
  } else {
    // The minor numbers count only when the major ones are equal: 1.4 against 1.9 is older because
    // 4 < 9, while 2.0 against 1.9 is not, although 0 < 9.
    older =
        headers[0].version < major || (headers[0].version == major && headers[1].version < minor);
    std::snprintf(image, sizeof image, "V%u.%u", unsigned{headers[0].version},
                  unsigned{headers[1].version});
    std::snprintf(controller, sizeof controller, "v%x.%x", major, minor);
  }
  if (!older) return {};
  return UiText(TextKey::EndOlderFirmware, {image, controller});
}
