/*
 * Lays out the totals of the station's records as plain text tables with a blank line between
 * them. RecordsSummaryText turns each part of the summary into rows of strings, and Table measures
 * and pads them. Names that come from the record files go through Cell on the way, while labels
 * come from the text catalogue. Widths are counted in terminal columns rather than bytes, so that
 * text beyond ASCII still lines up.
 */
#include "cli/records_table.h"

#include <charconv>
#include <vector>

#include "app/catalogue.h"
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

// The cut comes after InertText, so the limit holds for the text as it will be shown.
std::string Cell(const std::string& text) {
  return FitToColumns(InertText(text), kMaxCellColumns);
}

// Matters only from the second column on; the first is set to the left either way.
enum class Align { NumbersRight, AllLeft };

// Two spaces between columns; the first column to the left.
std::string Table(const std::vector<Row>& rows, Align align = Align::NumbersRight) {
  // Two passes: every row must be measured before the first can be padded. Rows may differ in
  // length; widths grows to the longest, and a shorter row simply ends early.
  std::vector<size_t> widths;
  for (const Row& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], TextColumns(row[i]));
  }
  std::string text;
  for (const Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      // Cannot wrap below zero, because widths[i] is the maximum over all rows, this one included.
      // In a column holding 7 and 120 the width is 3, so 7 gets two spaces.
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
  // Without a default case the compiler can point out a newly added result. One that has no label
  // here is shown by its AttemptResultName.
  switch (result) {
    case AttemptResult::Success:
      return UiText(TextKey::RecordsSuccess);
    case AttemptResult::Failed:
      return UiText(TextKey::RecordsFailed);
    case AttemptResult::AlreadyCurrent:
      return UiText(TextKey::RecordsAlreadyCurrent);
    case AttemptResult::Refused:
      return UiText(TextKey::RecordsRefused);
    case AttemptResult::Stopped:
      return UiText(TextKey::RecordsStopped);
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
  // A value too long for the buffer gives "?" instead of a cut number. to_chars writes no
  // terminator, so the string is built from the range up to end. For example, 12.34 with one digit
  // gives "12.3".
  const auto [end, problem] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  return problem == std::errc() ? std::string(text, end) : "?";
}

std::string CountsTable(const std::string& heading, const std::map<std::string, int64_t>& counts) {
  // The map keeps its keys sorted, so rows come out by name, with attempts that told no version
  // first, under a label of their own.
  std::vector<Row> rows = {{heading, UiText(TextKey::RecordsAttempts)}};
  for (const auto& [name, count] : counts) {
    rows.push_back({name.empty() ? UiText(TextKey::RecordsNotTold) : Cell(name), Number(count)});
  }
  return Table(rows);
}

}  // namespace

std::string RecordsSummaryText(const RecordsSummary& summary) {
  std::string text = Table({
      {UiText(TextKey::RecordsFilesRead), Number(summary.files)},
      {UiText(TextKey::RecordsAttemptsRow), Number(summary.Attempts())},
      {UiText(TextKey::RecordsLinesSkipped), Number(summary.skippedLines)},
  });

  std::vector<Row> results = {{UiText(TextKey::RecordsResult), UiText(TextKey::RecordsAttempts)}};
  // A fixed list rather than the results that occurred: a result with no attempts still gets its
  // row with 0, so the table keeps the same shape between runs.
  for (const AttemptResult result :
       {AttemptResult::Success, AttemptResult::Failed, AttemptResult::AlreadyCurrent,
        AttemptResult::Refused, AttemptResult::Stopped}) {
    results.push_back({ResultLabel(result), Number(summary.Count(result))});
  }
  // Added by hand because Started is left out of the list above.
  results.push_back({UiText(TextKey::RecordsInterrupted), Number(summary.Interrupted())});
  text += "\n";  // apart: "\n" + a temporary trips mingw GCC 12's -Wrestrict
  text += Table(results);

  // A table without entries is left out together with its heading and blank line, here and for
  // both version tables.
  if (!summary.ports.empty()) {
    std::vector<Row> ports = {{UiText(TextKey::RecordsPort), UiText(TextKey::RecordsAttempts),
                               UiText(TextKey::RecordsSuccesses)}};
    for (const auto& [port, tally] : summary.ports) {
      ports.push_back({Cell(port), Number(tally.attempts), Number(tally.successes)});
    }
    text += "\n";
    text += Table(ports);
  }
  if (!summary.versionsAfter.empty()) {
    text += "\n";
    text += CountsTable(UiText(TextKey::RecordsVersionAfter), summary.versionsAfter);
  }
  if (!summary.versionsBefore.empty()) {
    text += "\n";
    text += CountsTable(UiText(TextKey::RecordsVersionBefore), summary.versionsBefore);
  }

  const std::string none = "—";
  // May hold no value, so it is dereferenced only in the branch that has checked it; otherwise the
  // row shows the dash.
  const std::optional<double> rate = summary.UpdatesPerHour();
  const std::string rateText =
      rate ? UiText(TextKey::RecordsRate,
                    {Decimal(*rate, 1), Number(summary.Updates()), Decimal(summary.SpanHours(), 2)})
           : UiText(TextKey::RecordsNoRate, {none});
  text += "\n";
  // The second column holds times and a phrase, not figures to compare, so it is set to the left.
  text += Table(
      {
          {UiText(TextKey::RecordsFirstStart),
           summary.firstStart ? IsoUtc(*summary.firstStart) : none},
          {UiText(TextKey::RecordsLastEnd), summary.lastEnd ? IsoUtc(*summary.lastEnd) : none},
          {UiText(TextKey::RecordsPerHour), rateText},
      },
      Align::AllLeft);
  return text;
}
