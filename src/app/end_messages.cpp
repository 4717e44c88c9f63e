#include "app/end_messages.h"

#include <cstdio>

#include "app/texts.h"
#include "protocol/device_version.h"

namespace {

std::string Say(const char* english, const char* chinese) {
  return IsChineseUi() ? chinese : english;
}

std::string ProductMismatchMessage(uint32_t imageProduct) {
  char text[320];
  std::snprintf(text, sizeof text,
                IsChineseUi() ? "此固件适用于产品类型 0x%04x，而该手柄需要 0x%04x。未写入任何数据。"
                                "请选择适用于该手柄的固件文件。"
                              : "This firmware is for product type 0x%04x; this controller takes "
                                "0x%04x. Nothing was written. Choose the firmware file made for "
                                "this controller.",
                imageProduct, gamepad_type);
  return text;
}

}  // namespace

std::string NoControllerMessage() {
  return Say(
      "No supported controller is connected. Connect it by USB in its update mode "
      "(hold LB + RB while plugging it in) and try again.",
      "未找到支持的手柄。请在手柄关机状态下按住 LB + RB 并接入 USB 线后重试。");
}

std::string ControllersNotOpenedMessage(size_t count) {
  const std::string n = std::to_string(count);
  if (IsChineseUi()) return "找到 " + n + " 个手柄，但无法打开（原因见上）。未写入任何数据。";
  return count == 1 ? std::string(
                          "A controller was found but could not be opened (see above why). "
                          "Nothing was written.")
                    : "Found " + n +
                          " controllers but could not open them (see above why). Nothing was "
                          "written.";
}

std::string ImageNotOpenedMessage(const std::string& shownPath, const std::string& reason) {
  return IsChineseUi() ? "无法打开 " + shownPath + "：" + reason + "。请选择其他文件。"
                       : "Cannot open " + shownPath + ": " + reason + ". Choose another file.";
}

std::string UnansweredMessage() {
  return Say(
      "No answer: standard input ended before a reply, so the question could not be asked. "
      "Where nobody can answer, --yes confirms.",
      "未收到回答：标准输入在回答前已结束，无法询问。无人应答时，请用 --yes "
      "确认。");
}

std::string QuietEndMessage(UpdateExit exit, const FirmwareHeaders& headers) {
  switch (exit) {
    case UpdateExit::NoController:
      return NoControllerMessage();
    case UpdateExit::ProductMismatch:
      return ProductMismatchMessage(headers[0].pid);
    case UpdateExit::NoControllerInfo:
      if (headers[0].size == 0) {
        return Say(
            "Section 1 of the image is empty. Nothing was written. Choose a complete firmware "
            "file.",
            "固件第 1 段为空，未写入任何数据。请选择完整的固件文件。");
      }
      return Say(
          "The controller did not describe itself (no answer to the information request). "
          "Nothing was written; reconnect it in update mode and try again.",
          "手柄未返回设备信息，未写入任何数据。请重新以升级模式接入后重试。");
    case UpdateExit::AlreadyRunning:
      return Say("Another update is running. Wait for it to end.",
                 "另一个更新正在进行，请等待其结束。");
    case UpdateExit::Unfinished:
      return Say(
          "Update not finished: the connection to the controller was lost before the "
          "last step.",
          "更新未完成：在最后一步之前与手柄的连接已断开。");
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
  return Say("Update not finished: the controller did not confirm the last step.",
             "更新未完成：手柄未确认最后一步。");
}

std::string AfterFailureMessage(UpdateExit exit, bool changedController) {
  if (exit == UpdateExit::Unfinished) {
    return Say(
        "The firmware was written and read back, but the update was not finished, so the "
        "controller stays in update mode. Plug the controller in (in update mode) and run "
        "the update again with the same file.",
        "固件已写入并校验无误，但更新未完成，手柄仍处于升级模式。请以升级模式重新接入手柄，"
        "并用同一个固件文件再次更新。");
  }
  if (exit == UpdateExit::ControllerGone) {
    // Nothing more was sent once it was gone, to it or to a controller that
    // took its place.
    if (!changedController) {
      return Say(
          "The controller was unplugged. Nothing was written: it still holds its earlier "
          "firmware. Plug it in again in update mode and run the update again.",
          "手柄已被拔出。未写入任何数据，手柄中仍是原来的固件。请以升级模式重新接入后再次更新。");
    }
    return Say(
        "The controller was unplugged. It holds part of the new firmware, so it will not work "
        "as a controller yet. Plug it in again in update mode and run the update again with the "
        "same file: the blocks already written are kept and the rest are written.",
        "手柄已被拔出。手柄中只写入了部分新固件，暂时无法正常使用。请以升级模式重新接入，并用同一个"
        "固件文件再次更新：已写入的块会保留，其余的块会被写入。");
  }
  if (exit != UpdateExit::WriteFailed && exit != UpdateExit::FileError &&
      exit != UpdateExit::VerificationFailed) {
    return {};
  }
  if (!changedController) {
    return Say(
        "Nothing was written: the controller still holds its earlier firmware. Check the "
        "connection and run the update again.",
        "未写入任何数据，手柄中仍是原来的固件。请检查连接后重新更新。");
  }
  return Say(
      "The controller stays in update mode and holds part of the new firmware, so it "
      "will not work as a controller yet. Run the update again with the same file "
      "(reconnect the controller in update mode if it was unplugged): the blocks already "
      "written are kept and the rest are written.",
      "手柄仍处于升级模式，只写入了部分新固件，暂时无法正常使用。请用同一个固件文件再次"
      "更新（如已拔出，请以升级模式重新接入）：已写入的块会保留，其余的块会被写入。");
}

bool IsAfterFailureAdvice(const std::string& text) {
  for (const UpdateExit exit :
       {UpdateExit::VerificationFailed, UpdateExit::Unfinished, UpdateExit::ControllerGone}) {
    for (const bool changed : {false, true}) {
      if (text == AfterFailureMessage(exit, changed)) return true;
    }
  }
  return false;
}

std::string CatalogCopyChangedMessage(const std::string& shownPath) {
  const std::string english = "Refused: the downloaded image " + shownPath +
                              " changed after it was checked. Nothing was written. Press "
                              "USB_Update to download it again.";
  const std::string chinese = "已拒绝：下载的固件 " + shownPath +
                              " 在检查后被改动。未写入任何数据。请按 USB_Update 重新下载。";
  return Say(english.c_str(), chinese.c_str());
}

std::string OlderFirmwareMessage(const FirmwareHeaders& headers, bool singleVersion) {
  const uint32_t major = g_nVersion, minor = g_nVersionMinor;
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
    older =
        headers[0].version < major || (headers[0].version == major && headers[1].version < minor);
    std::snprintf(image, sizeof image, "V%u.%u", unsigned{headers[0].version},
                  unsigned{headers[1].version});
    std::snprintf(controller, sizeof controller, "v%x.%x", major, minor);
  }
  if (!older) return {};
  return IsChineseUi() ? std::string(image) + " 比手柄的 " + controller + " 旧"
                       : std::string(image) + " is older than the controller's " + controller;
}
