#include "app/texts.h"

#include <atomic>
#include <mutex>

#include "device/host_system.h"

namespace {

struct TextPair {
  const char* chinese;
  const char* english;  // null where the language has no text
};

constexpr const char* kInstructionsChinese =
    "1.  手柄关机状态下按住 LB + RB 并接入USB线，顶部电源灯\r\n"
    "   闪烁（USB端口旁）。 \r\n\r\n"
    "2. 点击 USB 升级按钮，选择固件文件(.dat)升级。";

constexpr TextPair kTexts[kTextCount] = {
    {"搜索", "Search"},
    {"更新", "Update"},
    {"正在更新固件,是否立即停止？", "The new firmware is updating,and it is turned off"},
    {"文件类型中显示的内容", "File type"},
    {"升级成功。", "Updated successful!"},
    {"升级新固件", "New firmware"},
    {"Korvex Update v2.16", "Korvex Update v2.16"},
    {"固件更新失败", "Firmware update failure"},
    {"正在搜索蓝牙设备", "Searching for Bluetooth devices"},
    {"警告", "warning"},
    {"打开蓝牙设备错误", "Open bluetooth error"},
    {"固件更新失败,请将手柄工作在 BOOT 模式",
     "Firmware update failure, please handle work in BOOT mode"},
    {"升级", "Update"},
    {"请升级到最新版本", nullptr},
    {kInstructionsChinese,
     "1. While the controller is off, press and hold LB + RB and\r\n"
     "   connect the controller to the PC via a USB cable. The\r\n"
     "   power light will blink.\r\n\r\n"
     "2. Click \"USB Update\" button and select firmware file(.dat)."},
    {"当前版本为:", "current version is:"},
    {"1.",
     "* If anything wrong. Hold START 8 seconds can reset controller. You can try to update "
     "firmware again"},
};

std::atomic<bool> g_uiCanShowChinese{true};
std::mutex g_languageSourceMutex;
std::function<uint16_t()> g_uiLanguageSource;

uint16_t AskedLanguage() {
  std::function<uint16_t()> source;
  {
    std::lock_guard lock(g_languageSourceMutex);
    source = g_uiLanguageSource;
  }
  return source ? source() : HostUserUiLanguage();
}

}  // namespace

const char* const kInstructionsEnglish =
    "1. While the controller is off, press and hold LB + RB and\r\n"
    "   connect the controller to the PC via a USB cable. The\r\n"
    "   power light will blink.\r\n\r\n"
    "2. Click USB Update button and select firmware file(.dat).";
const char* const kInstructionsResource = kInstructionsChinese;

uint16_t GetUserDefaultUILanguage() {
  const uint16_t language = AskedLanguage();
  if (language == kLangChineseSimplified && !g_uiCanShowChinese) return kLangEnglishUs;
  return language;
}

void SetUiLanguageSource(std::function<uint16_t()> source) {
  std::lock_guard lock(g_languageSourceMutex);
  g_uiLanguageSource = std::move(source);
}

void SetUiCanShowChinese(bool canShow) {
  g_uiCanShowChinese = canShow;
}

std::string_view CodesetOfLocaleName(std::string_view locale) {
  const size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = locale.substr(dot + 1);
  return rest.substr(0, rest.find('@'));
}

bool IsUtf8Codeset(std::string_view codeset) {
  std::string folded;
  for (const char c : codeset) {
    if (c == '-' || c == '_') continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return folded == "utf8";
}

bool IsChineseUi() {
  return GetUserDefaultUILanguage() == kLangChineseSimplified;
}

std::string LoadLangText(int index, uint16_t languageId) {
  if (index < 0 || index >= kTextCount) return {};
  const TextPair& text = kTexts[index];
  const char* chosen = languageId == kLangChineseSimplified ? text.chinese : text.english;
  return chosen != nullptr ? chosen : std::string();
}

std::string LoadLangText(int index) {
  return LoadLangText(index, GetUserDefaultUILanguage());
}
