#include "station/update_account.h"

#include <algorithm>
#include <cstdlib>

#include "app/catalogue.h"
#include "app/texts.h"

namespace {

// A count as written by the child: digits only.
bool Count(const std::map<std::string, std::string>& event, const char* name, int64_t* value) {
  const auto it = event.find(name);
  if (it == event.end() || it->second.empty() || it->second.size() > 18) return false;
  if (!std::all_of(it->second.begin(), it->second.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *value = std::atoll(it->second.c_str());
  return true;
}

std::string Field(const std::map<std::string, std::string>& event, const char* name) {
  const auto it = event.find(name);
  return it == event.end() ? std::string() : it->second;
}

}  // namespace

void UpdateAccount::Take(const std::map<std::string, std::string>& event) {
  const std::string kind = Field(event, "event");
  int64_t compared = 0;
  int64_t written = 0;
  const bool counts = Count(event, "compared", &compared) && Count(event, "written", &written);
  if (kind == "confirm") {
    m_confirmation = Field(event, "answer") == "ok" ? Field(event, "text") : std::string();
  } else if (kind == "counts") {
    if (counts) {
      m_compared = std::max(m_compared, compared);
      m_written = std::max(m_written, written);
    }
  } else if (kind == "result") {
    m_result = true;
    m_resultSuccess = Field(event, "exit") == "success" && Field(event, "code") == "0";
    m_resultCounts = counts;
    m_resultCompared = compared;
    m_resultWritten = written;
    m_resultConfirmation = Field(event, "confirmed");
    if (counts) {
      m_compared = std::max(m_compared, compared);
      m_written = std::max(m_written, written);
    }
  }
}

bool UpdateAccount::ShowsUpdate(const std::vector<std::string>& expected) const {
  return m_result && m_resultSuccess && m_resultCounts && m_resultCompared >= 1 &&
         m_resultWritten <= m_resultCompared && !m_confirmation.empty() &&
         m_resultConfirmation == m_confirmation &&
         std::find(expected.begin(), expected.end(), m_confirmation) != expected.end();
}

std::string NoResultText() {
  return UiText(TextKey::StationNoResult);
}

std::string FailureAt(std::string reason, int percent) {
  const UiLanguage language = CurrentUiLanguage();
  if (reason.empty() || reason == kSuccessLabelResource || reason == kSuccessLabelChinese ||
      reason == LoadLangText(4, kLangChineseSimplified) ||
      reason == LoadLangText(4, kLangEnglishUs)) {
    reason = UiText(language, TextKey::StationFailed);
  }
  for (const std::string end : {" ", ".", "\xE3\x80\x82"}) {  // "。"
    while (reason.size() > end.size() &&
           reason.compare(reason.size() - end.size(), end.size(), end) == 0) {
      reason.erase(reason.size() - end.size());
    }
  }
  return UiText(language, TextKey::StationFailedAt, {reason, std::to_string(percent)});
}
