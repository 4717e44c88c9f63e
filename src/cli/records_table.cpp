#include "cli/records_table.h"

#include <charconv>
#include <vector>

#include "cli/cli_session.h"
#include "cli/text_columns.h"
#include "station/utc_time.h"
#include "update/inert_text.h"

namespace {

using Row = std::vector<std::string>;

// Ports and versions come from the files: a control character or a
// direction control must not reach the terminal, and one absurdly long name
// must not widen every row.
constexpr size_t kMaxCellColumns = 40;

std::string Cell(const std::string& text) {
  return FitToColumns(InertText(text), kMaxCellColumns);
}

enum class Align { NumbersRight, AllLeft };

// Two spaces between columns; the first column to the left.
std::string Table(const std::vector<Row>& rows, Align align = Align::NumbersRight) {
  std::vector<size_t> widths;
  for (const Row& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], TextColumns(row[i]));
  }
  std::string text;
  for (const Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string padding(widths[i] - TextColumns(row[i]), ' ');
      if (i == 0 || align == Align::AllLeft) {
        line += (i == 0 ? "" : "  ") + row[i] + padding;
      } else {
        line += "  " + padding + row[i];
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

std::string ResultLabel(AttemptResult result) {
  switch (result) {
    case AttemptResult::Success:
      return Say("success", "成功");
    case AttemptResult::Failed:
      return Say("failed", "失败");
    case AttemptResult::AlreadyCurrent:
      return Say("already current", "已是最新");
    case AttemptResult::Refused:
      return Say("refused", "已拒绝");
    case AttemptResult::Stopped:
      return Say("stopped", "已停止");
    case AttemptResult::Started:
      break;  // a start without its end is counted as interrupted
  }
  return AttemptResultName(result);
}

std::string Number(int64_t value) {
  return std::to_string(value);
}

// Not printf: the user's locale may write the point as a comma, and
// scripts that read the table should not depend on it.
std::string Decimal(double value, int digits) {
  char text[64];
  const auto [end, problem] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  return problem == std::errc() ? std::string(text, end) : "?";
}

std::string CountsTable(const std::string& heading, const std::map<std::string, int64_t>& counts) {
  std::vector<Row> rows = {{heading, Say("Attempts", "次数")}};
  for (const auto& [name, count] : counts) {
    rows.push_back({name.empty() ? Say("(not told)", "（未报告）") : Cell(name), Number(count)});
  }
  return Table(rows);
}

}  // namespace

std::string RecordsSummaryText(const RecordsSummary& summary) {
  std::string text = Table({
      {Say("Files read", "已读文件"), Number(summary.files)},
      {Say("Attempts", "尝试次数"), Number(summary.Attempts())},
      {Say("Lines skipped", "跳过的行"), Number(summary.skippedLines)},
  });

  std::vector<Row> results = {{Say("Result", "结果"), Say("Attempts", "次数")}};
  for (const AttemptResult result :
       {AttemptResult::Success, AttemptResult::Failed, AttemptResult::AlreadyCurrent,
        AttemptResult::Refused, AttemptResult::Stopped}) {
    results.push_back({ResultLabel(result), Number(summary.Count(result))});
  }
  results.push_back({Say("interrupted", "已中断"), Number(summary.Interrupted())});
  text += "\n";  // apart: "\n" + a temporary trips mingw GCC 12's -Wrestrict
  text += Table(results);

  if (!summary.ports.empty()) {
    std::vector<Row> ports = {
        {Say("Port", "端口"), Say("Attempts", "次数"), Say("Successes", "成功")}};
    for (const auto& [port, tally] : summary.ports) {
      ports.push_back({Cell(port), Number(tally.attempts), Number(tally.successes)});
    }
    text += "\n";
    text += Table(ports);
  }
  if (!summary.versionsAfter.empty()) {
    text += "\n";
    text += CountsTable(Say("Version after", "更新后版本"), summary.versionsAfter);
  }
  if (!summary.versionsBefore.empty()) {
    text += "\n";
    text += CountsTable(Say("Version before", "更新前版本"), summary.versionsBefore);
  }

  const std::string none = "—";
  const std::optional<double> rate = summary.UpdatesPerHour();
  const std::string rateText =
      rate ? Decimal(*rate, 1) + Say(" (", "（") + Number(summary.Updates()) +
                 Say(" updates in ", " 次更新，用时 ") + Decimal(summary.SpanHours(), 2) +
                 Say(" h)", " 小时）")
           : none + Say(" (not enough data: no time between the first start and the last end)",
                        "（数据不足：最早开始与最晚结束之间没有时间）");
  text += "\n";
  text += Table(
      {
          {Say("First start", "最早开始"), summary.firstStart ? IsoUtc(*summary.firstStart) : none},
          {Say("Last end", "最晚结束"), summary.lastEnd ? IsoUtc(*summary.lastEnd) : none},
          {Say("Updates per hour", "每小时更新数"), rateText},
      },
      Align::AllLeft);
  return text;
}
