// Curve text file and statistics, without any window.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include "plot/curvefile.h"
#include "plot/stats.h"

#include "curve_maker.h"

using namespace ox::plot;

namespace {

using ox::plot::test::Curve;

TCurvePtr Series(std::vector<float> ys) {
  std::vector<TMyPoint> pts;
  for (size_t i = 0; i < ys.size(); ++i) pts.push_back({float(i + 1), ys[i]});
  return Curve(pts);
}

// Y(m) for the lengths ms with no rounding before the squares: every value times 2^scale must be
// a whole number below 2^62, so the sliding window sums in 128-bit integers are exact; only the
// squares and their sum round (long double).
std::vector<double> AllanExact(const std::vector<double>& y, int scale, const std::vector<size_t>& ms) {
  std::vector<__int128> v;
  for (double x : y) {
    const double s = std::ldexp(x, scale);
    EXPECT_TRUE(s == std::nearbyint(s) && std::fabs(s) < 0x1p62) << x;
    v.push_back(static_cast<long long>(s));
  }
  const size_t n = v.size();
  std::vector<double> out;
  for (size_t m : ms) {
    __int128 s1 = 0, s2 = 0;
    for (size_t k = 0; k < m; ++k) s1 += v[k], s2 += v[k + m];
    long double A = 0;
    for (size_t i = 0;; ++i) {
      const long double d = static_cast<long double>(s2 - s1);
      A += d * d;
      if (i + 2 * m == n) break;
      s1 += v[i + m] - v[i];
      s2 += v[i + 2 * m] - v[i + m];
    }
    out.push_back(static_cast<double>(std::sqrt(A / (n - 2 * m + 1)) / m / std::ldexp(1.0L, scale)));
  }
  return out;
}

std::vector<size_t> AllLengths(size_t n) {
  std::vector<size_t> ms(n / 2);
  for (size_t m = 1; m <= n / 2; ++m) ms[m - 1] = m;
  return ms;
}

// The shortest lengths (where the window differences are smallest), then about 50 up to n / 2.
std::vector<size_t> SomeLengths(size_t n) {
  std::vector<size_t> ms;
  for (size_t m = 1; m <= n / 2; m = m < 40 ? m + 1 : m + m / 8) ms.push_back(m);
  if (ms.back() != n / 2) ms.push_back(n / 2);
  return ms;
}

std::vector<double> Pick(const std::vector<double>& all, const std::vector<size_t>& ms) {
  std::vector<double> out;
  for (size_t m : ms) out.push_back(all.at(m - 1));
  return out;
}

double WorstRelative(const std::vector<double>& got, const std::vector<double>& want) {
  EXPECT_EQ(got.size(), want.size());
  double worst = 0;
  for (size_t m = 0; m < std::min(got.size(), want.size()); ++m)
    worst = std::max(worst, std::fabs(got[m] - want[m]) / std::fabs(want[m]));
  return worst;
}

}  // namespace

TEST(CurveFile, ExampleBytesAndReadBack) {
  auto a = Curve({{1.5f, 2}, {-0.25f, 0}}, u"A");
  a->Color = 255;
  a->Visible = true;
  a->solid = false;
  a->Radius = 2;
  a->width = 3;
  const std::string text = WriteCurveText({a.get()});
  EXPECT_EQ(text,
            "Curve=A Color=255 Solid=FALSE Visible=TRUE Radius=2\r\n"
            " 1.50000000000000E+0000\t 2.00000000000000E+0000\r\n"
            "-2.50000000000000E-0001\t 0.00000000000000E+0000\r\n");
  // Read back with a point and with a comma as the locale's separator: "." is always taken.
  for (const char* dec : {".", ","}) {
    std::vector<TCurvePtr> out;
    ASSERT_TRUE(ReadCurveText(text, "/tmp/a.txt", dec, out).ok);
    ASSERT_EQ(out.size(), 1u);
    const TCurve& c = *out[0];
    EXPECT_EQ(c.Name, u"A");
    EXPECT_EQ(c.Color, 255u);
    EXPECT_FALSE(c.solid);
    EXPECT_TRUE(c.Visible);
    EXPECT_EQ(c.Radius, 2);
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.Point, a->Point);
  }
  // Negative colour values, several curves, names beyond ASCII.
  auto b = Curve({{1e-30f, -3e30f}}, u"\u00c5ngstr\u00f6m");
  b->Color = 0xFFFFFFFF;
  b->solid = true;
  std::vector<TCurvePtr> out;
  ASSERT_TRUE(ReadCurveText(WriteCurveText({a.get(), b.get()}), "p", ".", out).ok);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1]->Name, b->Name);
  EXPECT_EQ(out[1]->Color, 0xFFFFFFFFu);
  EXPECT_TRUE(out[1]->solid);
  EXPECT_EQ(out[1]->Point, b->Point);
}

// A name the manager's field accepts (typed or pasted) must neither break its own header nor
// lose the curves after it.
TEST(CurveFile, NamesWithMarkersAndLineBreaksSurvive) {
  const struct { std::u16string name, back; } cases[] = {
      {u"A Color=5", u"A Color=5"},
      {u"x Solid=TRUE Visible=FALSE Radius=9", u"x Solid=TRUE Visible=FALSE Radius=9"},
      {u" Color= Solid= Visible= Radius=", u" Color= Solid= Visible= Radius="},
      {u"Curve=B Color=1", u"Curve=B Color=1"},
      {u"first\nsecond", u"first second"},
      {u"a\r\nCurve=B Color=1 Solid=TRUE Visible=TRUE Radius=2", u"a  Curve=B Color=1 Solid=TRUE Visible=TRUE Radius=2"},
      {u"tail\r", u"tail "},
  };
  for (const auto& c : cases) {
    auto named = Curve({{1, 2}, {3, 4}}, c.name);
    named->Color = 0x123456;
    named->solid = true;
    named->Radius = 7;
    auto after = Curve({{5, 6}}, u"after");
    std::vector<TCurvePtr> out;
    const CurveFileResult r = ReadCurveText(WriteCurveText({named.get(), after.get()}), "n.txt", ".", out);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->Name, c.back);
    EXPECT_EQ(out[0]->Color, 0x123456u);
    EXPECT_TRUE(out[0]->solid);
    EXPECT_EQ(out[0]->Radius, 7);
    EXPECT_EQ(out[0]->Point, named->Point);
    EXPECT_EQ(out[1]->Name, u"after");
    EXPECT_EQ(out[1]->Point, after->Point);
  }
}

// A curve file saved over a link, a private file and a read-only file.
TEST(CurveFile, SaveKeepsLinksAndPermissionsAndRefusesReadOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("plot_file_keep_" + std::to_string(::getpid()));
  const struct { const char* name; bool link; fs::perms mode; bool saved; } cases[] = {
      {"private file", false, fs::perms(0600), true},
      {"link to a private file", true, fs::perms(0600), true},
      {"read-only file", false, fs::perms(0444), false},
      {"link to a read-only file", true, fs::perms(0444), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path chosen = dir / "out.txt", target = c.link ? dir / "kept.txt" : chosen;
    if (c.link) fs::create_symlink("kept.txt", chosen);
    std::string err, back;
    ASSERT_TRUE(SaveFileReplacing(target.string(), "old", err)) << err;
    fs::permissions(target, c.mode);
    EXPECT_EQ(SaveFileReplacing(chosen.string(), "new", err), c.saved) << err;
    if (!c.saved) {
      EXPECT_NE(err.find(chosen.string()), std::string::npos) << err;
    }
    EXPECT_EQ(fs::is_symlink(chosen), c.link);
    EXPECT_EQ(fs::status(target).permissions(), c.mode);
    ASSERT_TRUE(LoadFile(target.string(), back, err)) << err;
    EXPECT_EQ(back, c.saved ? "new" : "old");
  }
  fs::remove_all(dir);
}

TEST(CurveFile, FirstLinePointAndErrors) {
  std::vector<TCurvePtr> out;
  ASSERT_TRUE(ReadCurveText("1 2\n3\t4\r\nCurve=B Color=1 Solid=TRUE Visible=FALSE Radius=5\r\n5,5 6", "/d/x.txt", ",", out).ok);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->Name, u"opened from /d/x.txt");
  EXPECT_EQ(out[0]->Color, color::kBlue);
  EXPECT_TRUE(out[0]->Visible);
  EXPECT_FALSE(out[0]->solid);
  EXPECT_EQ(out[0]->Radius, 2);
  EXPECT_EQ(out[0]->Point, (std::vector<TMyPoint>{{0, 0}, {1, 2}, {3, 4}}));
  EXPECT_EQ(out[1]->Point, (std::vector<TMyPoint>{{0, 0}, {5.5f, 6}}));

  const struct { const char* text; int line; size_t curves; } bad[] = {
      {"1 2\r\nx 3\r\n", 2, 1},
      {"Curve=A Color=1 Solid=TRUE Visible=TRUE Radius=2\r\n1 2\r\nCurve=B Color=z Solid=TRUE Visible=TRUE Radius=2\r\n", 3, 1},
      {"Curve=A Radius=2\r\n", 1, 1},
      {"", 1, 1},
      {"1 2\r\n\r\n3 4\r\n", 2, 1},
  };
  for (const auto& c : bad) {
    std::vector<TCurvePtr> got;
    CurveFileResult r = ReadCurveText(c.text, "f.txt", ".", got);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error.rfind("f.txt, line " + std::to_string(c.line) + ": ", 0), 0u) << r.error;
    EXPECT_EQ(got.size(), c.curves) << c.text;
  }
}

TEST(CurveFile, SaveReplacesOnlyWhenComplete) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("plot_file_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "out.txt").string();
  std::string err, back;
  ASSERT_TRUE(SaveFileReplacing(path, "first", err)) << err;
  ASSERT_TRUE(SaveFileReplacing(path, "second", err)) << err;
  ASSERT_TRUE(LoadFile(path, back, err));
  EXPECT_EQ(back, "second");
  // A save that cannot even start leaves the old file and says why.
  EXPECT_FALSE(SaveFileReplacing((dir / "missing" / "x.txt").string(), "x", err));
  EXPECT_NE(err.find("missing"), std::string::npos);
  EXPECT_FALSE(LoadFile((dir / "none.txt").string(), back, err));
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary left behind
  fs::remove_all(dir);
}

TEST(Stats, OneTwoThreeFour) {
  auto s = Series({1, 2, 3, 4});
  EXPECT_EQ(AllanPoints(*s), (std::vector<TMyPoint>{{1, 1}, {2, 2}}));
  MeanSigma ms = MeanAndSigma(*s);
  EXPECT_DOUBLE_EQ(ms.mean, 2.5);
  EXPECT_EQ(MeanSigmaLine(*s, "."), "c\tmean=2.5\tsigma=1.11803398874989\r");
  EXPECT_EQ(AutoCorrPoints(*s), (std::vector<TMyPoint>{{1, float(1.25 / 3)}, {2, -0.75f}, {3, -2.25f}}));
}

TEST(Stats, ShortAndConstantSeries) {
  auto one = Series({7});
  EXPECT_TRUE(AllanPoints(*one).empty());
  EXPECT_TRUE(AutoCorrPoints(*one).empty());
  auto none = Series({});
  EXPECT_TRUE(AllanPoints(*none).empty());
  EXPECT_TRUE(AutoCorrPoints(*none).empty());
  EXPECT_TRUE(std::isnan(MeanAndSigma(*none).mean));
  // 0.1 as a float makes q/n - mean^2 come out slightly off zero; sigma is 0, never NaN.
  auto flat = Series(std::vector<float>(1000, 0.1f));
  EXPECT_EQ(MeanAndSigma(*flat).sigma, 0);
  for (const TMyPoint& p : AutoCorrPoints(*flat)) EXPECT_NEAR(p.Y, 0, 1e-12);
  for (const TMyPoint& p : AllanPoints(*flat)) EXPECT_NEAR(p.Y, 0, 1e-7);
}

TEST(Stats, FastFormsMatchTheDirectSums) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 1);
  for (size_t n : {size_t(9), size_t(1000), size_t(12000)}) {
    std::vector<double> y(n);
    double walk = 0;
    for (auto& v : y) v = 1000 + (walk += noise(rng)) + noise(rng);  // offset, drift and noise
    if (n <= 1000) {
      auto d = AllanDirect(y), f = AllanFast(y);
      ASSERT_EQ(d.size(), f.size());
      for (size_t m = 0; m < d.size(); ++m) EXPECT_NEAR(f[m], d[m], 1e-9 * (1 + std::fabs(d[m]))) << n << " m=" << m + 1;
    }
    auto d = AutoCovDirect(y), f = AutoCovFast(y);
    double r0 = 0, mu = 0;
    for (double v : y) mu += v;
    mu /= n;
    for (double v : y) r0 += (v - mu) * (v - mu);
    r0 /= n;
    ASSERT_EQ(d.size(), f.size());
    double worst = 0;
    for (size_t j = 0; j < d.size(); ++j) worst = std::max(worst, std::fabs(f[j] - d[j]));
    EXPECT_LE(worst, 1e-12 * r0) << n;
  }
}

// Readings far from zero with a drift: the running sums grow some 10^8 times larger than the
// window differences of the short lengths, so one rounded running sum loses eight digits of each
// difference, and Y, where the errors partly average out, is still 1e-12 to 1e-11 off. The fast
// route stays near 1e-15.
TEST(Stats, AllanKeepsEveryDigitOfLargeOffsets) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 1);
  const struct {
    const char* what;
    size_t n;
    double slope, walk, white;
    bool asFloat;
  } cases[] = {
      {"float readings, offset, line and walk", 10001, 1, 0.5, 0.05, true},
      {"offset and noise", 3000, 0, 0, 1, false},
      {"offset, steep line and walk", 30000, 1.3, 1, 0.1, false},
      {"offset, falling line and walk, odd length", 9999, -40, 5, 0.1, false},
  };
  for (const auto& c : cases) {
    std::vector<double> y(c.n);
    double walk = 0;
    for (size_t k = 0; k < c.n; ++k) {
      // Values stay within [2^19, 2^20), where doubles are whole multiples of 2^-33.
      y[k] = 1e6 - 20000 + c.slope * double(k) + (walk += c.walk * noise(rng)) + c.white * noise(rng);
      if (c.asFloat) y[k] = static_cast<float>(y[k]);
    }
    const std::vector<size_t> ms = SomeLengths(c.n);
    const std::vector<double> fast = Pick(AllanFast(y), ms);
    EXPECT_LE(WorstRelative(fast, AllanExact(y, 33, ms)), 1e-13) << c.what;
    // The product's readings are floats: there the sliding sums as first written keep their digits
    // (only their long running sums of squares round), and the two routes agree.
    if (c.asFloat) {
      EXPECT_LE(WorstRelative(fast, Pick(AllanDirect(y), ms)), 1e-12) << c.what;
    }
  }
}

TEST(Stats, AllanSameForEveryWidthThreadCountAndShortLength) {
  // Every length up to a few blocks and groups: tails, partial groups, one-term sums.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> small(-50, 50);
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<double> y(n);
    for (double& v : y) v = small(rng);
    const std::vector<double> want = AllanExact(y, 0, AllLengths(n));
    for (int width : AllanWidths())
      for (int threads : {1, 3}) {
        const std::vector<double> got = AllanFast(y, {}, threads, width);
        ASSERT_EQ(got.size(), want.size());
        for (size_t m = 0; m < got.size(); ++m) EXPECT_NEAR(got[m], want[m], 1e-14 * want[m]) << n << " m=" << m + 1;
      }
  }
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> y(3001);
  for (double& v : y) v = 7 + noise(rng);
  const std::vector<double> ref = AllanFast(y, {}, 1, AllanWidths().front());
  for (int width : AllanWidths())
    for (int threads : {0, 1, 2, 3}) EXPECT_EQ(AllanFast(y, {}, threads, width), ref) << width << " " << threads;
  // Progress: every length once, in order, from the calling thread, while the workers run.
  const size_t h = y.size() / 2;
  std::vector<int> seen;
  bool otherThread = false;
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(AllanFast(y, [&](int pct) {
    seen.push_back(pct);
    otherThread |= std::this_thread::get_id() != self;
  }, 2), ref);
  ASSERT_EQ(seen.size(), h);
  for (size_t m = 1; m <= h; ++m) EXPECT_EQ(seen[m - 1], std::lround(100.0 * m / h)) << m;
  EXPECT_FALSE(otherThread);
}

// A stop set from another thread (here from the progress callback, which the window's job uses
// the same way) ends the long loop at its next look: the lengths after it are not computed.
TEST(Stats, AllanStopsAtTheFlag) {
  std::vector<double> y(3001, 1.0);
  std::atomic<bool> stop{false};
  int calls = 0;
  AllanFast(y, [&](int) { if (++calls == 10) stop = true; }, 1, 0, &stop);
  EXPECT_GE(calls, 10);
  EXPECT_LT(calls, 200);  // of 1500 lengths: the rest of the group under way only
}
