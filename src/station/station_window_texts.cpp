#include "station/station_window_texts.h"

#include <algorithm>
#include <cmath>

#include "app/texts.h"

namespace {

struct Pair {
  const char* english;
  const char* chinese;
};

Pair PairOf(StationText text) {
  switch (text) {
    case StationText::Title:
      return {"Korvex Update Station", "Korvex 固件升级工作站"};
    case StationText::ChooseImage:
      return {"Choose image…", "选择固件…"};
    case StationText::ChooseImageName:
      return {"Choose the firmware image", "选择固件文件"};
    case StationText::Start:
      return {"Start", "开始"};
    case StationText::StartName:
      return {"Start the station", "开始工作站"};
    case StationText::Stop:
      return {"Stop", "停止"};
    case StationText::StopName:
      return {"Stop the station", "停止工作站"};
    case StationText::EndUpdates:
      return {"End updates", "结束更新"};
    case StationText::MessageName:
      return {"Station message", "工作站消息"};
    case StationText::FileFilter:
      return {"Firmware image (*.dat)", "固件文件 (*.dat)"};
    case StationText::NoImage:
      return {"No image chosen", "未选择固件"};
    case StationText::Records:
      return {"Records: %1", "记录：%1"};
    case StationText::Idle:
      return {"Choose the image, then Start. Each controller plugged in is updated once.",
              "请选择固件，然后点击“开始”。每个插入的手柄更新一次。"};
    case StationText::ImageChecked:
      return {"Image checked. Start updates every controller plugged in.",
              "固件已检查。点击“开始”更新每个插入的手柄。"};
    case StationText::CliMissing:
      return {
          "korvex-update-cli was not found beside this program (%1), and it updates each "
          "controller. Install korvex-update again, or put korvex-update-cli in that folder.",
          "未在本程序旁找到 korvex-update-cli（%1），每个手柄都由它更新。请重新安装 "
          "korvex-update，或将 korvex-update-cli 放入该文件夹。"};
    case StationText::Cancelled:
      return {"Cancelled: nothing was written.", "已取消：未写入任何数据。"};
    case StationText::CannotWriteRecords:
      return {"Cannot write the records: %1. Give a file you can write with --record.",
              "无法写入记录：%1。请用 --record 指定可写的文件。"};
    case StationText::LeftAlone:
      return {"Left alone, not a record file of its own: %1. The records go to %2.",
              "已跳过（不是普通记录文件）：%1。记录将写入 %2。"};
    case StationText::PlugIn:
      return {"Plug controllers in; each one is updated once.", "请插入手柄，每个手柄更新一次。"};
    case StationText::Stopping:
      return {
          "Stopping: no new update starts; those under way finish. Press Stop again to end "
          "them.",
          "正在停止：不再开始新的更新，进行中的更新将完成。再次点击“停止”可立即结束它们。"};
    case StationText::EndQuestion:
      return {
          "%1 updates are still running. Ending them now leaves those controllers without "
          "working firmware until they are updated again. End them?",
          "仍有 %1 个更新在进行。现在结束会使这些手柄在重新更新前无法正常使用。要结束吗？"};
    case StationText::Ending:
      return {"Ending the updates under way…", "正在结束进行中的更新…"};
    case StationText::CloseQuestion:
      return {
          "%1 updates are still running. Closing ends them and leaves those controllers "
          "without working firmware until they are updated again. Close anyway?",
          "仍有 %1 个更新在进行。关闭会结束它们，使这些手柄在重新更新前无法正常使用。"
          "仍要关闭吗？"};
    case StationText::Closing:
      return {"Closing once the station has stopped…", "工作站停止后将关闭…"};
    case StationText::Stopped:
      return {"Stopped. Start runs the station again.", "已停止。点击“开始”可再次运行工作站。"};
    case StationText::Halted:
      return {
          "No new update starts: the records cannot be written (%1). Stop, then start again "
          "with a file you can write (--record).",
          "不再开始新的更新：无法写入记录（%1）。请停止，然后用可写的文件（--record）重新开始。"};
    case StationText::Port:
      return {"Port %1", "端口 %1"};
    case StationText::PullOut:
      return {"Pull it out.", "请拔出手柄。"};
    case StationText::Last:
      return {"Last: %1", "上一个：%1"};
    case StationText::TileBarName:
      return {"Update progress, port %1", "更新进度，端口 %1"};
    case StationText::TilesName:
      return {"Ports", "端口"};
  }
  return {"", ""};
}

}  // namespace

std::string StationWindowText(StationText text) {
  const Pair pair = PairOf(text);
  return IsChineseUi() ? pair.chinese : pair.english;
}

std::string FillIn(const std::string& text, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const size_t index = static_cast<size_t>(text[i + 1] - '1');
      if (index < values.size()) {
        out += values[index];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string StationTotalsText(const StationTotals& totals) {
  const bool chinese = IsChineseUi();
  std::string text = FillIn(
      chinese ? "成功 %1   失败 %2   已是最新 %3" : "Succeeded %1   Failed %2   Already current %3",
      {std::to_string(totals.succeeded), std::to_string(totals.failed),
       std::to_string(totals.alreadyCurrent)});
  if (totals.refused > 0)
    text += (chinese ? "   已拒绝 " : "   Refused ") + std::to_string(totals.refused);
  if (totals.stopped > 0)
    text += (chinese ? "   已停止 " : "   Stopped ") + std::to_string(totals.stopped);
  if (totals.unrecorded > 0)
    text += (chinese ? "   未记录 " : "   Not recorded ") + std::to_string(totals.unrecorded);
  return text;
}

std::string StationRateText(const StationTotals& totals) {
  if (!totals.perHourMeaningful)
    return FillIn(IsChineseUi() ? "每小时 %1 个" : "%1 per hour", {"—"});
  const long tenths = std::lround(std::max(0.0, totals.perHour) * 10);
  const std::string number = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  return FillIn(IsChineseUi() ? "每小时 %1 个" : "%1 per hour", {number});
}

std::string StationImageText(const std::string& path,
                             const std::vector<StationConfirmation>& confirmations) {
  std::string versions;
  for (const StationConfirmation& c : confirmations) {
    if (!versions.empty()) versions += " / ";
    versions += c.text;
  }
  return StationFileName(path) + " — " + versions;
}
