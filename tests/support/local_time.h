// A broken-down local time for tests of names and stamps made from the clock. Header only.
#pragma once

#include <ctime>

namespace ox::test {

inline std::tm LocalTime(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

}  // namespace ox::test
