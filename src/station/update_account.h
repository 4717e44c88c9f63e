// What an update's child has told of its update in its JSON events, read
// as they come: what it confirmed, the blocks it compared and wrote (told
// as they grow, so that an update ended part way is counted truly), and
// its own result.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class UpdateAccount {
 public:
  // One event's fields (ParseFlatJson); others than the update's are
  // passed over.
  void Take(const std::map<std::string, std::string>& event);

  // Whether the child's own result shows an update that ended well: a
  // success for the version it confirmed, with the blocks it compared
  // (at least one) and wrote. An exit status of 0 proves nothing alone: a
  // child that printed nothing, garbage or only the success text did not
  // show an update; nor did one that confirmed a version other than
  // those the user confirmed (expected).
  bool ShowsUpdate(const std::vector<std::string>& expected) const;

  const std::string& Confirmation() const { return m_confirmation; }  // "firmware V1.6"
  int64_t Compared() const { return m_compared; }
  int64_t Written() const { return m_written; }

 private:
  std::string m_confirmation;
  int64_t m_compared = 0;
  int64_t m_written = 0;
  bool m_result = false;
  bool m_resultSuccess = false;
  bool m_resultCounts = false;
  int64_t m_resultCompared = 0;
  int64_t m_resultWritten = 0;
  std::string m_resultConfirmation;
};

// The failure of an update whose child gave no such result.
std::string NoResultText();

// A failure's reason and how far the update got, as rows and records show
// them ("stopped at 45%"): a sentence's closing period dropped, and the
// success text, which never names a failure, told as "failed".
std::string FailureAt(std::string reason, int percent);
