#include "calibration/core/meter_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace ox::calibration {
namespace {

TEST(ReadMeterNumber, RepliesInBothLocales) {
  struct Case {
    const char* reply;
    float want;  // the same for '.' and ',' as the decimal separator
  };
  const Case cases[] = {
      {"+1.234567E-03\r\n", 0.001234567f},
      {"-0,5", -0.5f},
      {"5", 5.0f},
      {"12.5\n", 12.5f},
      {"+9.90000000E+37\n", 9.9E37f},
      {"-1.000E+00,+2.000E+00", kNoReading},  // two readings: the comma stays and spoils it
      {"1,25E+00,OK", kNoReading},             // kept as 1,25E+00, with its trailing comma
      {"1.5e-3", 1.5f},                        // lower-case e is not kept: the text ends there
      {"1.2.3", kNoReading},
      {".5", 0.5f},
      {"2.", 2.0f},
      {"2E", kNoReading},
      {"E5", kNoReading},
      {"-", kNoReading},
      {"+-1", kNoReading},
      {"1E39", kNoReading},  // beyond a Single
      {"1E-50", 0.0f},
      {"V5", kNoReading},  // begins with a letter
      {" 5", kNoReading},  // a blank is not kept either
      {"", kNoReading},
  };
  for (const auto& c : cases) {
    for (char decimal : {'.', ','}) {
      EXPECT_EQ(ReadMeterNumber(c.reply, decimal), c.want)
          << "reply '" << c.reply << "', decimal '" << decimal << "'";
    }
  }
  // Only the first separator is replaced, so a grouped number does not convert.
  EXPECT_EQ(ReadMeterNumber("1.234,5", ','), kNoReading);
  EXPECT_EQ(ReadMeterNumber("1,234.5", '.'), kNoReading);
}

TEST(MeterText, DecimalSeparatorFromTheLocalesHalf) {
  EXPECT_EQ(DecimalFromHalf("0.5"), '.');
  EXPECT_EQ(DecimalFromHalf("0,5"), ',');
  EXPECT_EQ(DecimalFromHalf("0\xD9\xAB" "5"), ',');  // anything but '.' counts as a comma
}

std::vector<std::string_view> V(std::span<const std::string_view> s) { return {s.begin(), s.end()}; }

TEST(MeterKindOf, IdentityDecidesSetupAndRelease) {
  using L = std::vector<std::string_view>;
  const L trigger = {"TRIG:SOUR IMM\r\n", "TRIG:COUNT INF\r\n", "TRIG:DEL 0\r\n", "SAMP:COUN 1\r\n"};
  L remote_trigger = {"SYST:REM\r\n"};
  remote_trigger.insert(remote_trigger.end(), trigger.begin(), trigger.end());
  const L local = {"SYST:LOC\r\n"};
  struct Case {
    const char* identity;
    MeterKind kind;
    L setup, release;
  };
  const Case cases[] = {
      {"HEWLETT-PACKARD,34401A,0,11-5-2\n", MeterKind::Hewlett, trigger, {}},
      {"Prist,V7-78,0,1.0\r\n", MeterKind::Prist, {}, local},
      {"", MeterKind::Generic, remote_trigger, local},  // no reply at all
      {"Agilent Technologies,34410A,MY1,2.35\n", MeterKind::Generic, remote_trigger, local},
      {"hewlett-packard,34401A\n", MeterKind::Generic, remote_trigger, local},  // case counts
      {"Prist (HEWLETT inside)", MeterKind::PristHewlett, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity);
    EXPECT_EQ(MeterKindOf(c.identity), c.kind);
    const MeterScript s = ScriptOf(MeterKindOf(c.identity));
    EXPECT_EQ(V(s.setup), c.setup);
    EXPECT_EQ(V(s.release), c.release);
  }
}

TEST(MeterText, EveryLineEndsInCrLf) {
  std::vector<std::string_view> lines = {kIdentityLine, MeasureLine(TMode::Voltage),
                                         MeasureLine(TMode::Current)};
  for (MeterKind k : {MeterKind::Generic, MeterKind::Hewlett, MeterKind::Prist}) {
    const MeterScript s = ScriptOf(k);
    lines.insert(lines.end(), s.setup.begin(), s.setup.end());
    lines.insert(lines.end(), s.release.begin(), s.release.end());
  }
  for (std::string_view l : lines) {
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l.substr(l.size() - 2), "\r\n") << l;
    EXPECT_EQ(l.find_first_of("\r\n"), l.size() - 2) << l;
  }
  EXPECT_EQ(kIdentityLine, "*IDN?\r\n");
  EXPECT_EQ(MeasureLine(TMode::Voltage), "MEAS:VOLT:DC? DEF,DEF\r\n");
  EXPECT_EQ(MeasureLine(TMode::Heater), "MEAS:VOLT:DC? DEF,DEF\r\n");
  EXPECT_EQ(MeasureLine(TMode::Current), "MEAS:CURR:DC? DEF,DEF\r\n");
  EXPECT_TRUE(MeasureLine(TMode::Pressure).empty());
}

}  // namespace
}  // namespace ox::calibration
