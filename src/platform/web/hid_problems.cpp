#include "platform/web/hid_problems.h"

#include "app/texts.h"
#include "platform/udev_rule.h"
#include "platform/web/udev_rule_lines.h"

namespace {

std::string UdevRuleHint(bool chinese) {
  const std::string target = std::string(kUdevRulesFolder) + "/" + kUdevRuleName;
  if (chinese) {
    return "在 Linux 上还需要 udev 规则，浏览器才能打开手柄。请安装一次 udev 规则：" +
           UdevRuleInstallCommand() + "，然后重新插拔手柄。没有源代码时，把下面的内容写入 " +
           target + "，再运行同样的 udevadm 命令：\n" + kUdevRuleLines;
  }
  return "On Linux the browser can open the controller only with the udev rule. Install the "
         "udev rule once: " +
         UdevRuleInstallCommand() +
         ", then replug the controller. Without the source, write these lines into " + target +
         " and run the same udevadm commands:\n" + kUdevRuleLines;
}

}  // namespace

WebHidProblem WebHidProblemFromName(const std::string& name) {
  if (name == "NotFoundError") return WebHidProblem::NotChosen;
  if (name == "NotAllowedError") return WebHidProblem::NotAllowed;
  if (name == "SecurityError") return WebHidProblem::Blocked;
  return WebHidProblem::Other;
}

std::string WebHidProblemMessage(WebHidProblem problem, bool linuxHost,
                                 const std::string& errorName) {
  const bool chinese = IsChineseUi();
  std::string text;
  bool udev = false;
  switch (problem) {
    case WebHidProblem::NotChosen:
      return chinese ? "没有选择控制器，或者所选的控制器已断开。请以升级模式接入手柄，"
                       "点“连接控制器”并在浏览器的列表中选择它。"
                     : "No controller was chosen, or the chosen controller is gone. Plug it in "
                       "(in its update mode), press \u201cConnect a controller\u201d and pick it "
                       "in the browser\u2019s list.";
    case WebHidProblem::NotAllowed:
      text = chinese ? "浏览器拒绝了本页访问控制器的权限。请在浏览器的网站设置中允许本页使用 "
                       "HID 设备，然后再点“连接控制器”。"
                     : "The browser refused this page permission to use the controller. Allow "
                       "HID devices for this page in the browser\u2019s site settings, then press "
                       "\u201cConnect a controller\u201d again.";
      udev = linuxHost;
      break;
    case WebHidProblem::Blocked:
      return chinese ? "浏览器不允许本页在这里使用 HID 设备：本页必须直接通过 HTTPS（或本机的 "
                       "127.0.0.1）打开，不能嵌在其他网页的框架中，也不能被浏览器或单位的策略"
                       "禁止。请直接打开本页，或者使用桌面程序 korvex-update。"
                     : "The browser does not let this page use HID devices here: the page must "
                       "be opened directly over HTTPS (or from 127.0.0.1 on this computer), not "
                       "inside a frame of another page, and no browser or organisation policy "
                       "may block it. Open the page directly, or use the desktop program "
                       "korvex-update.";
    case WebHidProblem::OpenFailed:
      text = chinese ? "找到了控制器，但浏览器无法打开它。请关闭可能使用手柄的程序（例如游戏或手柄"
                       "工具），拔下手柄后以升级模式重新插入。"
                     : "The controller was found, but the browser could not open it. Close the "
                       "programs that may use the controller (a game, a controller tool), then "
                       "unplug it and plug it in again in its update mode.";
      udev = linuxHost;
      break;
    case WebHidProblem::Busy:
      return chinese ? "控制器正忙：另一个打开本页的标签页或窗口正在使用它。请关闭其他打开本页的"
                       "标签页，然后拔下手柄并以升级模式重新插入。"
                     : "The controller is busy: another tab or window with this page is using "
                       "it. Close the other tabs with this page, then unplug the controller and "
                       "plug it in again in its update mode.";
    case WebHidProblem::InAnotherTab:
      return chinese ? "这个控制器正在另一个打开本页的标签页或窗口中使用。本标签页会等待，"
                       "那个标签页一放开它（关闭或重新加载），本标签页就接管控制器。"
                     : "This controller is in use in another tab or window with this page. "
                       "This tab waits, and takes the controller over as soon as that tab lets "
                       "it go (when it is closed or reloaded).";
    case WebHidProblem::Other:
      return chinese ? "浏览器无法访问控制器（" + errorName + "）。请重新插拔手柄后重试。"
                     : "The browser could not reach the controller (" + errorName +
                           "). Unplug it, plug it in again and retry.";
  }
  if (udev) text += "\n" + UdevRuleHint(chinese);
  return text;
}
