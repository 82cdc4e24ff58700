// Number text, sensor curve, table arithmetic and the preference-file codec, without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include "app/core/fields.h"
#include "ui/core/initext.h"
#include "ui/core/numtext.h"
#include "app/core/prefdoc.h"
#include "app/core/preffile.h"
#include "app/core/tables.h"

using namespace ox::app;
using ox::Result;

namespace {

// A file that cannot be opened gives an empty vector, since the iterator starts at end-of-stream.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// FormatNumber writes up to 15 significant digits without trailing zeros, using the given
// separator. Magnitudes below 1E-4, or those needing 16 digits or more, switch to an E exponent
// with no plus sign. NaN and infinities are spelled NAN and INF. For example, 99.99f widened is
// 99.98999786…, which rounds to 99.9899978637695.
TEST(NumberText, GeneralFormat) {
  struct Case {
    double v;
    char sep;
    const char* text;
  } cases[] = {
      {double(99.99f), '.', "99.9899978637695"},
      {double(99.99f), ',', "99,9899978637695"},
      {100, '.', "100"},
      {-485, '.', "-485"},
      {0.0495, ',', "0,0495"},
      {0, '.', "0"},
      {0.0001, '.', "0.0001"},
      {0.00001, '.', "1E-5"},
      {-1.5e-7, ',', "-1,5E-7"},
      {123456789012345.0, '.', "123456789012345"},
      {1234567890123456.0, '.', "1.23456789012346E15"},
      {1.5e20, '.', "1.5E20"},
      {std::numeric_limits<double>::quiet_NaN(), '.', "NAN"},
      {-std::numeric_limits<double>::infinity(), '.', "-INF"},
      {std::numeric_limits<double>::infinity(), ',', "INF"},
      {-0.0, ',', "-0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.v, c.sep), c.text) << c.text;
}

// Only the given separator is accepted, with optional surrounding spaces, a sign and an exponent.
// The other separator, hex, grouping spaces, a bare sign or exponent, NAN, and values that
// overflow a double such as 1e400 are refused.
TEST(NumberText, ParseAcceptsOnlyTheLocaleForm) {
  struct Case {
    const char* text;
    char sep;
    bool ok;
    double v;
  } cases[] = {
      {"99.99", '.', true, 99.99},   {"99,99", ',', true, 99.99}, {"99.99", ',', false, 0},
      {" -7 ", '.', true, -7},       {"+.5", '.', true, 0.5},     {"1E-5", '.', true, 1e-5},
      {"2e+3", '.', true, 2000},     {"5.", '.', true, 5},        {"abc", '.', false, 0},
      {"", '.', false, 0},           {"-", '.', false, 0},        {"1e", '.', false, 0},
      {"1.2.3", '.', false, 0},      {"NAN", '.', false, 0},      {"1 000", '.', false, 0},
      {"0x10", '.', false, 0},       {"1e400", '.', false, 0},
  };
  for (const auto& c : cases) {
    auto v = ParseNumber(c.text, c.sep);
    ASSERT_EQ(v.has_value(), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_DOUBLE_EQ(*v, c.v) << c.text;
    }
  }
  // A float tops out near 3.4e38, so a value a double holds easily can still be refused by
  // ParseSingle.
  EXPECT_FALSE(ParseSingle("1e39", '.'));  // beyond a Single
  // What the pages show for an infinity and a negative zero reads back as the same value.
  const struct { const char* text; double v; } shown[] = {
      {"INF", HUGE_VAL}, {" -INF ", -HUGE_VAL}, {"+INF", HUGE_VAL}, {"-0", -0.0}, {"0", 0.0}};
  for (const auto& c : shown) {
    auto d = ParseNumber(c.text, '.');
    auto f = ParseSingle(c.text, ',');
    ASSERT_TRUE(d && f) << c.text;
    // Compared as bit patterns so that -0 is told apart from 0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*d), std::bit_cast<std::uint64_t>(c.v)) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*f), std::bit_cast<std::uint32_t>(float(c.v))) << c.text;
  }
  // Only upper-case INF with at most one sign and nothing attached reads as an infinity; an
  // overflowing literal is refused rather than turned into one.
  for (const char* bad : {"inf", "INFINITY", "1INF", "INF1", "--INF", "- INF", "1e400", "-1e400"}) {
    EXPECT_FALSE(ParseNumber(bad, '.')) << bad;
    EXPECT_FALSE(ParseSingle(bad, '.')) << bad;
  }
  // ParseInteger trims spaces and holds a signed 32-bit value. 2147483648 is one past the maximum
  // and fails, like a fraction, a doubled sign, empty text or trailing letters.
  EXPECT_EQ(ParseInteger(" 65535 "), 65535);
  EXPECT_EQ(ParseInteger("-1"), -1);
  for (const char* bad : {"1.5", "2147483648", "+-1", "", "12a"}) EXPECT_FALSE(ParseInteger(bad)) << bad;
}

// 15 significant digits carry every Single exactly, with either separator.
TEST(NumberText, EverySingleSurvivesTheRoundTrip) {
  // The fixed seed makes the 20000 random patterns the same on every run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  std::vector<std::uint32_t> bits = {0x00000001, 0x007FFFFF, 0x7F7FFFFF, 0x42C7FAE1, 0xC302EEC8};
  for (int i = 0; i < 20000; ++i) bits.push_back(rng());
  for (std::uint32_t b : bits) {
    float f = std::bit_cast<float>(b);
    // Random bits include NaN and infinity patterns; only finite values go through the round trip.
    if (!std::isfinite(f)) continue;
    for (char sep : {'.', ','}) {
      auto back = ParseSingle(FormatSingle(f, sep), sep);
      ASSERT_TRUE(back) << std::hex << b;
      // Bits are compared rather than values, so a read-back one unit in the last place off fails.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), b) << FormatSingle(f, sep);
    }
  }
}

// Exact table points come back exactly. Points beyond the table's ends follow the nearest
// segment's straight line, as the 400 and 1.0 cases compute by hand.
TEST(SensorCurve, Values) {
  EXPECT_EQ(CurveValue(4.2), 156763);
  EXPECT_EQ(CurveValue(77.35), 102735);
  EXPECT_NEAR(CurveValue(4.3), 156476, 1e-6);  // the 4.2 -> 4.0 segment extended upward
  EXPECT_NEAR(CurveValue(1.45), 162911, 1e-6);
  EXPECT_NEAR(CurveValue(400), 50044.8 + (51208.6 - 50044.8) * 75 / -5.0, 1e-6);
  EXPECT_NEAR(CurveValue(1.0), 162975 + (162975 - 162847) * 4.0, 1e-6);
  for (int i = 0; i < kCurveRows; ++i) EXPECT_EQ(CurveValue(SensorCurve[i].T), SensorCurve[i].V);
  // T strictly falls from row to row, with no ties.
  for (int i = 1; i < kCurveRows; ++i) EXPECT_LT(SensorCurve[i].T, SensorCurve[i - 1].T);
}

// Both columns of row r hold round((r - 1) * 65535 / 99): row 2 is 661.97 rounded to 662, and row
// 51 is 33098.48 rounded to 33098.
TEST(TemperatureTable, EmptyTable) {
  TableText t;
  EmptyTable(t);
  for (auto [row, n] : {std::pair{1, "0"}, {2, "662"}, {51, "33098"}, {100, "65535"}}) {
    EXPECT_EQ(t[row - 1].adc, n);
    EXPECT_EQ(t[row - 1].temp, n);
  }
}

// Row 1 gets code 16489 with temperature 325, row 100 reaches 1.4, and every row's temperature is
// below the one before it.
TEST(TemperatureTable, CalculateTable) {
  TableText t;
  ASSERT_TRUE(CalculateTable(4.2, 1.56763, '.', t));
  EXPECT_EQ(t[0].adc, "16489");
  EXPECT_EQ(t[0].temp, "325");
  EXPECT_NEAR(*ParseNumber(t[99].temp, '.'), 1.4, 1e-12);
  for (int r = 1; r < 100; ++r) EXPECT_LT(*ParseNumber(t[r].temp, '.'), *ParseNumber(t[r - 1].temp, '.'));
  // Codes no whole number can hold leave the table as it was.
  EXPECT_FALSE(CalculateTable(4.2, 1e300, '.', t));
  // Row 1 still shows the earlier result: the failed call wrote nothing.
  EXPECT_EQ(t[0].adc, "16489");
}

// The document's table travels as six pages: only the low 16 bits of a code, every temperature
// bit for bit.
TEST(TemperatureTable, PagesAndClipboard) {
  TableText t;
  ASSERT_TRUE(CalculateTable(77.35, 1.0, ',', t));
  ox::protocol::TableData table;
  for (int r = 0; r < 100; ++r) {
    table.adc[r] = *ParseInteger(t[r].adc);
    table.temp[r] = *ParseSingle(t[r].temp, ',');
  }
  // A code past 16 bits shows the truncation: 70000 - 65536 = 4464 comes back. Row 7's -infinity
  // checks that temperatures keep every bit.
  table.adc[0] = 70000;
  table.temp[7] = -std::numeric_limits<float>::infinity();
  ox::protocol::TableData back;
  // Each 100-byte page is written from the source and read into a fresh table, so every row must
  // travel through one of the six pages.
  for (int p = 0; p < 6; ++p) {
    std::array<std::uint8_t, 100> page{};
    ox::protocol::TablePageBytes(table, p, page.data());
    ox::protocol::SetTablePage(back, p, page.data());
  }
  EXPECT_EQ(back.adc[0], 4464);
  for (int r = 1; r < 100; ++r) EXPECT_EQ(back.adc[r], table.adc[r]);
  for (int r = 0; r < 100; ++r) EXPECT_EQ(std::bit_cast<std::uint32_t>(back.temp[r]), std::bit_cast<std::uint32_t>(table.temp[r]));

  // One line per row ended by CR LF, giving 100 line feeds; each line is the code, a tab and the
  // temperature.
  std::string clip = TableClipboardText(t);
  EXPECT_EQ(std::count(clip.begin(), clip.end(), '\n'), 100);
  EXPECT_EQ(clip.substr(0, clip.find("\r\n")), t[0].adc + "\t" + t[0].temp);
}

TEST(Pressure, TwoPoints) {
  // The two points (30000, 1000) and (10000, 10) give slope 990 / 20000 = 0.0495 and intercept
  // 1000 - 0.0495 * 30000 = -485.
  auto fit = CalculatePressure(30000, 10000, 1000, 10);
  ASSERT_TRUE(fit);
  EXPECT_EQ(FormatNumber(fit->slope, '.'), "0.0495");
  EXPECT_EQ(FormatNumber(fit->intercept, '.'), "-485");
  // Equal codes give no line, so no fit is returned.
  EXPECT_FALSE(CalculatePressure(500, 500, 1000, 10));
}

// ---- preference files ----

PrefData VideroFile() {
  // Builds a file whose every part has known values: the preset's options and limits, constants
  // 0.25, 1.25, … by index, and the empty table.
  PrefData d;
  d.options = kPresetVIDERO.options;
  for (int i = 0; i < kLimitCount; ++i) d.limits[i] = *ParseSingle(kPresetVIDERO.limits[i], '.');
  for (int i = 0; i < kConstCount; ++i) d.constants[i] = float(i) + 0.25f;
  TableText t;
  EmptyTable(t);
  for (int r = 0; r < 100; ++r) {
    d.adc[r] = *ParseInteger(t[r].adc);
    d.temp[r] = *ParseSingle(t[r].temp, '.');
  }
  return d;
}

// Each integer takes the shortest form that holds it: 127 fits one byte after code 2, 128 needs
// code 3 with two bytes, and 32768 needs code 4 with four. Negative values keep their sign, with
// -129 needing two bytes. Each encoding reads back to the value written.
TEST(PrefFile, IntegerEncodings) {
  struct Case {
    std::int32_t v;
    std::vector<std::uint8_t> bytes;
  } cases[] = {{0, {2, 0}},         {127, {2, 0x7F}},          {128, {3, 0x80, 0}},
               {32767, {3, 0xFF, 0x7F}}, {32768, {4, 0, 0x80, 0, 0}}, {65535, {4, 0xFF, 0xFF, 0, 0}},
               {-128, {2, 0x80}},   {-129, {3, 0x7F, 0xFF}},   {-32769, {4, 0xFF, 0x7F, 0xFF, 0xFF}}};
  for (const auto& c : cases) {
    ValueWriter w;
    w.Int(c.v);
    EXPECT_EQ(w.bytes(), c.bytes) << c.v;
    ValueReader r(w.bytes());
    std::int32_t back = 0;
    EXPECT_TRUE(r.Int(&back));
    EXPECT_EQ(back, c.v);
  }
  // Where a Single is expected any integer code is taken, the 64-bit one included.
  std::vector<std::uint8_t> in = {0x13, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x10, 0x27};
  ValueReader r(in);
  float a = 0, b = 0;
  EXPECT_TRUE(r.Single(&a));
  EXPECT_TRUE(r.Single(&b));
  EXPECT_EQ(a, -2.0f);
  EXPECT_EQ(b, 10000.0f);
  std::int32_t i = 0;
  // The same 64-bit code with the value 1 still fails when read as an Int.
  std::vector<std::uint8_t> big = {0x13, 1, 0, 0, 0, 0, 0, 0, 0};
  ValueReader r2(big);
  EXPECT_FALSE(r2.Int(&i));  // 64-bit only where a Single is expected
}

// The fixed file encodes to 1081 bytes that start with the prefix below and end with 0x00.
// Decoding and encoding again reproduces the same bytes.
TEST(PrefFile, PrefLayout) {
  std::vector<std::uint8_t> bytes = EncodePref(VideroFile());
  const std::vector<std::uint8_t> prefix = {0x01, 0x09, 0x08, 0x08, 0x08, 0x08, 0x0F, 0xE1, 0xFA,
                                            0xC7, 0x42, 0x0F, 0xE1, 0xFA, 0xC7, 0xC2, 0x0F, 0x0A,
                                            0xD7, 0x23, 0x3C, 0x0F, 0x00, 0x00, 0xC8, 0x42};
  ASSERT_EQ(bytes.size(), 1081u);
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));
  EXPECT_EQ(bytes.back(), 0x00);

  const Result<PrefData> back = DecodePref(bytes, PrefKind::Pref);
  ASSERT_TRUE(back) << back.reason();
  EXPECT_EQ(EncodePref(*back), bytes);
}

// A refused stream gives no partial data: the Result carries only a code and a reason.
TEST(PrefFile, MalformedStreamsAreRejectedWholeWithAReason) {
  std::vector<std::uint8_t> bytes = EncodePref(VideroFile());
  // Every truncation fails, naming where the stream ended.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Result<PrefData> out = DecodePref(std::span(bytes.data(), n), PrefKind::Pref);
    ASSERT_FALSE(out) << n;
    EXPECT_EQ(out.code(), kPrefInvalid);
    EXPECT_NE(out.reason().find("end at byte " + std::to_string(n)), std::string::npos) << out.reason();
  }
  // A ".pref" stream read as the older kind fails at its first Boolean.
  const Result<PrefData> out = DecodePref(bytes, PrefKind::Bbc);
  EXPECT_FALSE(out);
  // The reason quotes the offending byte's position and its value code.
  EXPECT_EQ(out.reason(), "byte 1 holds the value code 0x09, where a Single was expected");
  EXPECT_EQ(KindOfFileName("/tmp/x/unit.PREF"), PrefKind::Bbc);
  EXPECT_EQ(KindOfFileName("/tmp/a.pref.old/unit.bbc"), PrefKind::Pref);
}

// A .bbc stream is one list of 24 Singles followed by 100 pairs of code and temperature. The
// Singles here are 100 to 123, so each constant shows which position it came from.
TEST(PrefFile, BbcFillsConstantsInItsOwnOrder) {
  ValueWriter w;
  w.ListStart();
  for (int i = 0; i < 24; ++i) w.Single(float(100 + i));
  for (int r = 0; r < 100; ++r) {
    w.Int(r * 3);
    w.Single(float(r) / 2);
  }
  w.ListEnd();
  const Result<PrefData> decoded = DecodePref(w.bytes(), PrefKind::Bbc);
  ASSERT_TRUE(decoded) << decoded.reason();
  const PrefData& d = *decoded;
  // Page order: U side of channel 1 comes after its I side in the older file.
  const int expect[22] = {104, 105, 106, 107, 100, 101, 102, 103, 112, 113, 114,
                          115, 108, 109, 110, 111, 116, 117, 118, 119, 120, 121};
  // kConstEdits names the constant in a failure message.
  for (int i = 0; i < 22; ++i) EXPECT_EQ(d.constants[i], float(expect[i])) << kConstEdits[i];
  // Row 99 was written as code 99 * 3 = 297 and temperature 99 / 2 = 49.5.
  EXPECT_EQ(d.adc[99], 297);
  EXPECT_EQ(d.temp[99], 49.5f);
}

// A document saved and restored comes back byte for byte: infinities, a negative zero, NaNs with
// their payload, codes beyond 16 bits. A document that lacks a part is not saved; a .bbc leaves
// the options and limits alone.
TEST(PrefFile, DocumentRoundTripAndFiles) {
  PrefData d = VideroFile();
  d.constants[3] = std::numeric_limits<float>::quiet_NaN();
  d.constants[4] = std::bit_cast<float>(0x7FC01234u);
  d.limits[1] = -std::numeric_limits<float>::infinity();
  d.constants[0] = std::numeric_limits<float>::infinity();
  d.constants[1] = -0.0f;
  d.temp[4] = -std::numeric_limits<float>::infinity();
  d.adc[9] = -70000;
  ox::protocol::UnitDocument doc;
  doc.options = 0xE0;  // bits no box shows: kept as the unit reported them
  ApplyPref(d, PrefKind::Pref, doc);
  EXPECT_TRUE(doc.has_settings && doc.has_constants && doc.has_table);
  // The kept high bits 0xE0 and the options from the file combine to 0xE1.
  EXPECT_EQ(doc.options, 0xE1);
  // Turning the document back into a file gives the same bytes, so ApplyPref dropped none of the
  // special values.
  EXPECT_EQ(EncodePref(PrefOfDocument(doc)), EncodePref(d));
  {
    // The process id in the folder name keeps simultaneous test runs apart.
    auto dir = std::filesystem::temp_directory_path() / ("ox_prefdoc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "unit.pref").string();
    Result<> r = SavePref(doc, path);
    ASSERT_TRUE(r) << r.reason();
    const auto saved = ReadAll(path);
    EXPECT_EQ(saved, EncodePref(d));
    ox::protocol::UnitDocument restored;
    r = LoadPref(path, PrefKind::Pref, restored);
    ASSERT_TRUE(r) << r.reason();
    const std::string again = (dir / "again.pref").string();
    r = SavePref(restored, again);
    ASSERT_TRUE(r) << r.reason();
    EXPECT_EQ(ReadAll(again), saved);

    // A part that holds nothing: refused, naming its first field, the earlier file intact.
    const struct {
      bool ox::protocol::UnitDocument::*part;
      const char* reason;
    } parts[] = {{&ox::protocol::UnitDocument::has_settings, "'' in CH1_MAX_U is not a valid number"},
                 {&ox::protocol::UnitDocument::has_constants, "'' in Channel1 U_slope is not a valid number"},
                 {&ox::protocol::UnitDocument::has_table, "'' in column ADC of row 1 of the table is not a valid integer"}};
    // Clearing one has_ flag makes SavePref refuse with kPrefIncomplete, naming that part's first
    // field, and the file already on disk keeps its bytes.
    for (const auto& part : parts) {
      ox::protocol::UnitDocument lacking = restored;
      lacking.*part.part = false;
      r = SavePref(lacking, again);
      EXPECT_EQ(r.code(), kPrefIncomplete);
      EXPECT_EQ(r.reason(), part.reason);
      EXPECT_EQ(ReadAll(again), saved);
    }
    // A file that does not read changes nothing.
    ox::protocol::UnitDocument kept = restored;
    kept.limits.CH1_MAX_U = 3;
    // Only the first 500 of the saved bytes are written, so the load fails partway through.
    std::ofstream(again, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(saved.data()), 500);
    EXPECT_EQ(LoadPref(again, PrefKind::Pref, kept).code(), kPrefInvalid);
    // The failed load left the document alone: CH1_MAX_U is still the 3 set above.
    EXPECT_EQ(kept.limits.CH1_MAX_U, 3.0f);
    std::filesystem::remove_all(dir);
  }
  ox::protocol::UnitDocument older;
  older.limits.CH2_MAX_U = 7;
  // A .bbc carries no options or limits, so has_settings stays false, CH2_MAX_U keeps 7 and
  // options stay 0. The table, including the -70000 code, is taken.
  ApplyPref(d, PrefKind::Bbc, older);
  EXPECT_FALSE(older.has_settings);
  EXPECT_EQ(older.limits.CH2_MAX_U, 7.0f);
  EXPECT_EQ(older.options, 0);
  EXPECT_EQ(older.table.adc[9], -70000);

  auto dir = std::filesystem::temp_directory_path() / ("ox_pref_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "unit.pref").string();
  ASSERT_TRUE(WriteFileReplacing(path, EncodePref(d)));
  ASSERT_TRUE(WriteFileReplacing(path, EncodePref(d)));  // replaces
  // Writing twice leaves a single entry in the folder, so no temporary file remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  Result<PrefData> read = ReadPrefFile(path, PrefKind::Pref);
  ASSERT_TRUE(read) << read.reason();
  EXPECT_EQ(EncodePref(*read), EncodePref(d));

  // A failed write leaves the previous file as it was and names the file.
  std::string longname = (dir / std::string(250, 'p')).string();
  // The existing 250-character file holds three known bytes, which must survive the refused write.
  std::ofstream(longname, std::ios::binary) << "\x01\x02\x03";
  const Result<> refused = WriteFileReplacing(longname, EncodePref(d));  // no room for the temp name
  EXPECT_EQ(refused.code(), kPrefNotWritten);
  EXPECT_NE(refused.reason().find(longname), std::string::npos);
  EXPECT_EQ(ReadAll(longname), (std::vector<std::uint8_t>{1, 2, 3}));

  // A path inside a folder that does not exist is reported as kPrefUnreadable, with the path in
  // the reason.
  std::string missing = (dir / "none" / "x.pref").string();
  read = ReadPrefFile(missing, PrefKind::Pref);
  EXPECT_EQ(read.code(), kPrefUnreadable);
  EXPECT_NE(read.reason().find(missing), std::string::npos);
  std::string truncated = (dir / "short.pref").string();
  auto bytes = EncodePref(d);
  bytes.resize(500);
  // The truncated file is written whole, so the read itself succeeds and only the decoding fails,
  // at byte 500.
  ASSERT_TRUE(WriteFileReplacing(truncated, bytes));
  read = ReadPrefFile(truncated, PrefKind::Pref);
  EXPECT_EQ(read.code(), kPrefInvalid);
  EXPECT_NE(read.reason().find(truncated), std::string::npos);
  EXPECT_NE(read.reason().find("end at byte 500"), std::string::npos) << read.reason();
  std::filesystem::remove_all(dir);
}

// Saving over what stands at the chosen name: a link, a private file, a read-only file.
TEST(PrefFile, SaveKeepsLinksAndPermissionsAndRefusesReadOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ox_pref_save_" + std::to_string(::getpid()));
  const std::vector<std::uint8_t> old_bytes{1, 2, 3};
  const std::vector<std::uint8_t> new_bytes = EncodePref(VideroFile());
  auto mode_of = [](const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  // Under umask 022 a new file comes out 0644, as the Missing and DanglingLink cases expect; the
  // old mask is restored after the loop.
  const mode_t mask = ::umask(022);  // a known mask for the new-file case

  enum What { Plain, Link, RelativeLink, DanglingLink, LinkLoop, Folder, Missing };
  const struct Case {
    const char* name;
    What what;
    int mode;        // of the existing target (0: none)
    bool saved;      // the new contents are in the target
    int mode_after;  // of the target afterwards
  } cases[] = {
      {"private file keeps 0600", Plain, 0600, true, 0600},
      {"group-readable file keeps 0640", Plain, 0640, true, 0640},
      {"new file by the umask", Missing, 0, true, 0644},
      {"link saves through to its target", Link, 0600, true, 0600},
      {"relative link in another folder", RelativeLink, 0640, true, 0640},
      {"link to a file not there yet", DanglingLink, 0, true, 0644},
      {"read-only file is refused", Plain, 0444, false, 0444},
      {"link to a read-only file is refused", Link, 0400, false, 0400},
      {"link loop is refused", LinkLoop, 0, false, -1},
      {"folder is refused", Folder, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder with a sub folder, so no case sees another's files.
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    const fs::path chosen = dir / "unit.pref";
    fs::path target = chosen;
    switch (c.what) {
      case Plain:
      case Missing:
        break;
      case Link:
        target = dir / "sub" / "real.pref";
        fs::create_symlink(target, chosen);
        break;
      case RelativeLink:
        target = dir / "sub" / "real.pref";
        // The relative target resolves against the link's own folder, not the working directory.
        fs::create_symlink("sub/real.pref", chosen);
        break;
      case DanglingLink:
        target = dir / "sub" / "later.pref";
        fs::create_symlink("sub/later.pref", chosen);
        break;
      case LinkLoop:
        // A link pointing at itself never resolves, so the save is refused and no mode is checked
        // afterwards.
        fs::create_symlink("unit.pref", chosen);
        break;
      case Folder:
        fs::create_directory(chosen);
        break;
    }
    // Only cases with a mode have an existing target; it is given three old bytes and then that
    // mode.
    if (c.mode != 0) {
      std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(old_bytes.data()), 3);
      fs::permissions(target, fs::perms(c.mode));
    }
    const Result<> saved = WriteFileReplacing(chosen.string(), new_bytes);
    EXPECT_EQ(saved.ok(), c.saved) << saved.reason();
    if (!c.saved) {
      EXPECT_NE(saved.reason().find(chosen.string()), std::string::npos) << saved.reason();
    }
    // Saving through a link leaves the link itself in place rather than replacing it with a file.
    if (c.what == Link || c.what == RelativeLink || c.what == DanglingLink) {
      EXPECT_TRUE(fs::is_symlink(chosen));
    }
    if (c.mode_after >= 0) {
      EXPECT_EQ(mode_of(target), c.mode_after);
      EXPECT_EQ(ReadAll(target.string()), c.saved ? new_bytes : old_bytes);
    }
    // Nothing left behind: the chosen name, the target and the folder only.
    size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
      ++entries;
    // At most the chosen name, the sub folder and the target remain.
    EXPECT_LE(entries, size_t(3));
  }
  ::umask(mask);
  fs::remove_all(dir);
}

// Setting a value rewrites its own line only: comments, unknown keys and other sections stay.
TEST(IniText, SetKeepsEveryOtherLine) {
  // Section and key match without regard to case. A new line uses the file's own line ending, and
  // the file gets a final newline if it lacked one. A missing key goes after the last line of the
  // first matching section, while an existing key is rewritten where it stands, even in a later
  // repeat of the section. A missing section is appended after a blank line. Leading or trailing
  // spaces get the value quoted.
  const struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"; my unit\r\n[System]\r\nInterface=0\r\n# lab 3\r\n[Server]\r\nWebBase=https://x\r\nNote=mine\r\n",
       "System", "Interface", "2",
       "; my unit\r\n[System]\r\nInterface=2\r\n# lab 3\r\n[Server]\r\nWebBase=https://x\r\nNote=mine\r\n"},
      {"[Server]\nWebBase=a\n; backup: b\n\n[System]\nPoints=5\n", "system", "ADDRESS", "COM3",
       "[Server]\nWebBase=a\n; backup: b\n\n[System]\nPoints=5\nADDRESS=COM3\n"},
      {"[Server]\nWebBase=a", "System", "Points", "7", "[Server]\nWebBase=a\n\n[System]\nPoints=7\n"},
      {"", "System", "Address", "GPIB0::7", "[System]\nAddress=GPIB0::7\n"},
      {"[System]\n; Address=old\nAddress = x ; kept as text\n", "System", "Address", "y",
       "[System]\n; Address=old\nAddress =y\n"},
      {"[System]\nA=1\n[Other]\nB=2\n[System]\nC=3\n", "System", "C", "4",
       "[System]\nA=1\n[Other]\nB=2\n[System]\nC=4\n"},
      {"[System]\nA=1\n[Other]\nB=2\n[System]\nC=3\n", "System", "D", "5",
       "[System]\nA=1\nD=5\n[Other]\nB=2\n[System]\nC=3\n"},
      {"[System]\n", "System", "Address", " padded ", "[System]\nAddress=\" padded \"\n"},
      {"[Server]\nWebBase=a\r", "System", "Points", "7", "[Server]\nWebBase=a\r\n\n[System]\nPoints=7\n"},
      {"[System]\r\nPoints=1\r\r\n", "System", "Address", "COM1", "[System]\r\nPoints=1\r\r\nAddress=COM1\r\n"},
      {"[System]\n", "System", "Address", "a,b;c\"d", "[System]\nAddress=a,b;c\"d\n"},
  };
  for (const Case& c : cases) {
    IniText ini(c.before);
    ASSERT_TRUE(ini.SetValue(c.section, c.key, c.value)) << c.before;
    EXPECT_EQ(ini.Text(), c.after) << c.before;
    // Reading the new text back gives exactly the value set, quoted padding included.
    EXPECT_EQ(IniText(ini.Text()).Value(c.section, c.key), c.value) << c.before;
  }
}

TEST(IniText, ValuesTheReaderCannotTakeAreRefusedNotCut) {
  // Long is one character over kMaxIniValue and Edge exactly at it, so the two values bracket the
  // limit.
  IniText ini("[System]\nAddress=COM1\nPoints=\"q\\\"uoted\"\nLong=" + std::string(kMaxIniValue + 1, 'x') +
              "\nEdge=" + std::string(kMaxIniValue, 'y') + "\n");
  // The enclosing quotes are removed and a backslash before a quote is dropped.
  EXPECT_EQ(ini.Value("System", "Points"), "q\"uoted");
  // A stray CR before the CR LF is not part of the value.
  EXPECT_EQ(IniText("[System]\r\nAddress=COM1\r\r\n").Value("System", "Address"), "COM1");
  bool too_long = false;
  EXPECT_EQ(ini.Value("System", "Long", &too_long), std::nullopt);
  EXPECT_TRUE(too_long);
  EXPECT_EQ(ini.Value("System", "Edge", &too_long), std::string(kMaxIniValue, 'y'));
  EXPECT_FALSE(too_long);
  // A missing key also gives nothing but leaves too_long false, so a caller can tell it from an
  // over-long value.
  EXPECT_EQ(ini.Value("System", "Missing", &too_long), std::nullopt);
  EXPECT_FALSE(too_long);
  const std::string before = ini.Text();
  for (std::string bad : {std::string(kMaxIniValue + 1, 'z'), std::string("a\nb"), std::string("a\rb"),
                          std::string("a\0b", 3)}) {
    EXPECT_FALSE(ini.SetValue("System", "Address", bad));
    EXPECT_FALSE(ini.SetValue("System", "New", bad));
  }
  // None of the refused calls changed the text.
  EXPECT_EQ(ini.Text(), before);
}

}  // namespace
