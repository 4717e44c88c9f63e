#include "station/utc_time.h"

#include <cstdio>

namespace {

// Days since 1970-01-01 to the civil date and back (proleptic Gregorian),
// without the C library's time zone state.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Counts from 0000-03-01 instead, so a leap day is the last day of its year. Day 0 becomes
  // 719468: era 4, yearOfEra 369, dayOfYear 306, mp 10, hence 1970-01-01.
  days += 719468;
  // Integer division truncates toward zero, so a negative count is lowered first to round down;
  // dayOfEra then stays within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // January and February belong to the year before, as its months 10 and 11 counted from March.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool IsLeapYear(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned DaysIn(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The years a clock counting nanoseconds in 64 bits holds whole; the same
// on every system, so that a record reads the same everywhere.
constexpr int64_t kFirstYear = 1678;
constexpr int64_t kLastYear = 2261;

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil ToCivil(std::chrono::system_clock::time_point time) {
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  // Rounds down too: second -1 gives day -1 and inDay 86399, which is 1969-12-31T23:59:59Z.
  const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const auto inDay = static_cast<unsigned>(seconds - days * 86400);
  Civil civil{};
  CivilFromDays(days, &civil.year, &civil.month, &civil.day);
  civil.hour = inDay / 3600;
  civil.minute = inDay / 60 % 60;
  civil.second = inDay % 60;
  return civil;
}

}  // namespace

std::string IsoUtc(std::chrono::system_clock::time_point time) {
  const Civil c = ToCivil(time);
  char text[96];  // room for any year the type holds
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

std::string IsoUtcDay(std::chrono::system_clock::time_point time) {
  return IsoUtc(time).substr(0, 10);
}

std::optional<std::chrono::system_clock::time_point> ParseIsoUtc(const std::string& text) {
  long long year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zone = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4lld-%2u-%2uT%2u:%2u:%2u%c%n", &year, &month, &day, &hour,
                  &minute, &second, &zone, &used) != 7 ||
      zone != 'Z' || static_cast<size_t>(used) != text.size() || month < 1 || month > 12 ||
      day < 1 || day > DaysIn(year, month) || hour > 23 || minute > 59 || second > 60 ||
      year < kFirstYear || year > kLastYear) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(year, month, day);
  return std::chrono::system_clock::time_point(
      std::chrono::seconds(days * 86400 + hour * 3600 + minute * 60 + second));
}
