// The serial-number register: the next number from its text, a new unit's serial, and the text
// written back with the new line.
#include "production/core/register.h"
#include "tests/support/local_time.h"

#include <gtest/gtest.h>

namespace ox::production {
namespace {

std::tm At(int y, int mo, int d, int h, int mi, int s) { return ox::test::LocalTime(y, mo, d, h, mi, s); }

TEST(Register, NextNumberFollowsTheLastMarker) {
  const struct {
    const char* what;
    std::string text;
    int next;
  } cases[] = {
      {"leading zero of the prefix", "ZAZOR057 01.12.2015:09.05.07.123", 58},
      {"only the last line counts",
       "\r\nZAZOR0900 02.01.2014:10.00.00.000\r\nZAZOR012 03.01.2014:10.00.00.000"
       "\r\nZAZOR057 01.12.2015:09.05.07.123",
       58},
      {"above 100", "\r\nZAZOR0123 01.12.2015:09.05.07.123", 124},
      {"the first unit", "\r\nZAZOR00 01.12.2015:09.05.07.123", 1},
      {"a hand-edited last line without a date", "ZAZOR056 01.12.2015:09.05.07.123\r\nZAZOR057\r\n", 58},
      {"digits up to the end", "ZAZOR057", 58},
      {"the largest number that still has a next", "ZAZOR02147483646 x", 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = ParseNextSerialNumber(c.text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.number, c.next);
  }
}

// No readable number after the last marker is a failure with a reason, never an earlier line.
TEST(Register, UnreadableLastNumberFails) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty register", ""},
      {"an error page", "<html><body>404 Not Found</body></html>"},
      {"last marker without digits", "ZAZOR057 01.12.2015:09.05.07.123\r\nZAZOR 02.12.2015:09.05.07.123"},
      {"letters after the digits", "ZAZOR057 01.12.2015:09.05.07.123\r\nZAZOR058x 02.12.2015"},
      {"a sign", "ZAZOR-5 01.12.2015:09.05.07.123"},
      {"a number with no next", "ZAZOR02147483647 01.12.2015:09.05.07.123"},
      {"far too many digits", "ZAZOR0999999999999999999999 01.12.2015"},
      {"lower case marker only", "zazor057 01.12.2015:09.05.07.123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = ParseNextSerialNumber(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(Register, SerialTextIsThePrefixAndThePlainNumber) {
  EXPECT_EQ(SerialText(58), "ZAZOR058");
  EXPECT_EQ(SerialText(57).size(), 8u);
  EXPECT_EQ(SerialText(123), "ZAZOR0123");
  EXPECT_EQ(SerialText(0), "ZAZOR00");
  EXPECT_EQ(SerialText(-1), "");  // "no connection" never becomes a serial
}

TEST(Register, NewRegisterIsOldBytesCrLfAndTheNewLine) {
  const std::string old = "\r\nZAZOR057 01.12.2015:09.05.07.123";
  const std::string next = AppendRegisterLine(old, SerialText(58), At(2016, 2, 3, 4, 5, 6), 7);
  EXPECT_EQ(next, old + "\r\nZAZOR058 03.02.2016:04.05.06.007");
  EXPECT_EQ(RegisterStamp(At(2015, 12, 31, 23, 59, 58), 999), "31.12.2015:23.59.58.999");
  // The first unit of an empty register: an empty first line, no line end at the end.
  EXPECT_EQ(AppendRegisterLine("", "ZAZOR01", At(2015, 1, 1, 0, 0, 0), 0),
            "\r\nZAZOR01 01.01.2015:00.00.00.000");
  // Bytes outside ASCII and a missing final line end are written back exactly.
  const std::string raw("ZAZOR01 \xE9\x00\xFF", 11);
  EXPECT_EQ(AppendRegisterLine(raw, "ZAZOR02", At(2015, 1, 1, 0, 0, 0), 0).substr(0, raw.size()), raw);
  // What is written reads back as the number after it.
  const auto again = ParseNextSerialNumber(next);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.number, 59);
  EXPECT_EQ(RegisterUrl("http://example.org/"), "http://example.org/~dorvane/PrefData.txt");
}

}  // namespace
}  // namespace ox::production
