// The plot's model without any window: mapping, steps, labels, list operations, clipboard data.
#include <gtest/gtest.h>

#include <cmath>

#include "plot/clipdata.h"
#include "plot/curve.h"
#include "plot/numfmt.h"
#include "plot/viewmap.h"

#include "curve_maker.h"

using namespace ox::plot;

namespace {

using ox::plot::test::Curve;

// Points are stored from index 1 up to FNumber, so slot 0 is skipped.
std::vector<float> Xs(const TCurve& c) {
  std::vector<float> v;
  for (int i = 1; i <= c.FNumber; ++i) v.push_back(c.Point[i].X);
  return v;
}

}  // namespace

// The default view spans 21 units over 906 pixels, so 1 unit is about 43.14 pixels: Px(1) = 453 +
// 43.14 rounds to 496. Py runs the other way, so -10.5 maps to the bottom row, 576.
TEST(ViewMap, MapsEdgesAndInverts) {
  TViewMap m;  // view -10.5 .. 10.5 both ways
  m.W = 906;
  m.H = 576;
  EXPECT_EQ(m.Px(-10.5), 0);
  EXPECT_EQ(m.Px(10.5), 906);
  EXPECT_EQ(m.Px(0), 453);
  EXPECT_EQ(m.Px(1), 496);
  EXPECT_EQ(m.Py(-10.5), 576);
  EXPECT_EQ(m.Py(10.5), 0);
  // 576 * 10.5 / 21 = 288 exactly; 2.5 rounds to 2 (halves to even) -> W = 5 over one unit.
  TViewMap h{0.5, 0.5, 0, 0, 5, 5, 0};
  EXPECT_EQ(h.Px(0.5), 2);  // 2.5 -> 2
  EXPECT_EQ(h.Px(0.7), 4);  // 3.5 -> 4
  // WorldX counts pixels from an offset of NW, so with NW = 13 pixel 13 is the left edge and pixel
  // 466 is zero. WorldY is checked without any offset.
  m.NW = 13;
  EXPECT_DOUBLE_EQ(m.WorldX(13), -10.5);
  EXPECT_DOUBLE_EQ(m.WorldX(13 + 453), 0);
  EXPECT_DOUBLE_EQ(m.WorldY(576), -10.5);
  EXPECT_DOUBLE_EQ(m.WorldY(0), 10.5);
  // Edges are outside.
  EXPECT_TRUE(m.Inside(0, 0));
  // Inside rejects both edges of the view, and also anything past them.
  EXPECT_FALSE(m.Inside(-10.5, 0));
  EXPECT_FALSE(m.Inside(0, 10.5));
  EXPECT_FALSE(m.Inside(10.6, 0));
  // Far points clamp instead of overflowing; a degenerate view is reported.
  EXPECT_EQ(m.Px(1e300), 1 << 30);
  TViewMap bad = m;
  bad.X0 = bad.Xmin;
  EXPECT_FALSE(bad.Valid());
}

TEST(ViewMap, NiceStepAndDecimals) {
  // Exactly the double nearest to the decimal step (a step a hair short of 0.5 would get labels
  // with a decimal too many).
  const struct { double s, want; } cases[] = {
      {2.4, 2},      {0.5, 0.5},    {13.1, 10},    {6554, 5000},  {1, 1},       {0.03, 0.02},
      {0.1, 0.1},    {0.12, 0.1},   {0.012, 0.01}, {0.0833, 0.05}, {0.8333, 0.5}, {10, 10},
      {5000, 5000},  {120, 100},    {8.3e-8, 5e-8}, {2.4e30, 2e30}, {1.2e-30, 1e-30}, {-1, 1}, {0, 1}};
  // NiceStep picks 1, 2 or 5 times a power of ten, never above s: 2.4 gives 2, 6554 gives 5000 and
  // 0.0833 gives 0.05. A step of zero or below gives 1.
  for (auto c : cases) EXPECT_EQ(NiceStep(c.s), c.want) << c.s;
  // LabelDecimals is the number of decimals a step needs, so whole steps get 0, 0.5 gets 1 and
  // 0.05 gets 2.
  EXPECT_EQ(LabelDecimals(1), 0);
  EXPECT_EQ(LabelDecimals(0.5), 1);
  EXPECT_EQ(LabelDecimals(0.05), 2);
  EXPECT_EQ(LabelDecimals(5000), 0);
  // These chain the two functions: NiceStep(0.12) is 0.1, which needs one decimal. They depend on
  // the step being the exact nearest double.
  EXPECT_EQ(LabelDecimals(NiceStep(0.12)), 1);
  EXPECT_EQ(LabelDecimals(NiceStep(0.012)), 2);
}

TEST(ViewMap, GridLines) {
  // Keeps only each grid line's value and drops its thickness flag.
  auto values = [](double a, double b, double s) {
    std::vector<double> v;
    for (auto g : GridLines(a, b, s)) v.push_back(g.value);
    return v;
  };
  // Lines fall on multiples of the step. The start 2 is included and the end 12 is not, and from
  // -12 to -2 with step 5 only -10 and -5 qualify.
  EXPECT_EQ(values(2, 12, 1), (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(values(-12, -2, 5), (std::vector<double>{-10, -5}));
  // Over -10.5..10.5 with step 1 there are 21 lines, and the list starts at zero. The zero line
  // alone is flagged thick.
  auto g = GridLines(-10.5, 10.5, 1);
  ASSERT_EQ(g.size(), 21u);
  EXPECT_TRUE(g[0].thick);
  EXPECT_EQ(g[0].value, 0);
  EXPECT_FALSE(g[1].thick);
  // Steps that cannot end, or that would give absurd line counts, draw no grid.
  EXPECT_TRUE(GridLines(0, 10, 0).empty());
  EXPECT_TRUE(GridLines(0, 10, -1).empty());
  // Step 1e-9 over a range of 10 would mean 1e10 lines. Step 1 from 1e20 up cannot advance a
  // double, so the step is lost in rounding.
  EXPECT_TRUE(GridLines(0, 10, 1e-9).empty());
  EXPECT_TRUE(GridLines(1e20, 2e20, 1).empty());
}

TEST(NumberText, GridLabels) {
  // Each Separators pair gives the decimal mark first and the group mark second: pt prints 12345
  // as "12,345", and cm swaps both marks.
  const Separators pt{".", ","}, cm{",", "."};
  const struct { double v; int r; const Separators& s; const char* want; } cases[] = {
      {2, 0, pt, "2"},           {1.5, 1, pt, "1.5"},        {1, 1, pt, "1.0"},
      {12345, 0, pt, "12,345"},  {-0.05, 2, pt, "-0.05"},    {1.5, 1, cm, "1,5"},
      {12345.5, 1, cm, "12.346,0"},                          {0.000005, 2, pt, "5.00E-06"},
      {0.000005, 0, pt, "5.00E-6"}, {0.000005, 6, pt, "5.00E-6"}, {-0.0000012, 7, cm, "-1,20E-6"},
      {0, 3, pt, "0.000"},       {100000, 0, pt, "1E+5"},    {-123456, 0, cm, "-1,2346E+5"},
      {99999.4, 0, pt, "99,999"},
  };
  // From 1e5 in magnitude labels switch to exponent form, so 100000 becomes "1E+5", while 99999.4
  // rounded to 0 decimals stays "99,999".
  for (const auto& c : cases) EXPECT_EQ(GridLabel(c.v, c.r, c.s), c.want) << c.v << " r=" << c.r;
}

TEST(NumberText, GeneralAndFixedForms) {
  const struct { double v; const char* g; const char* fixed; } cases[] = {
      {1.5, "1.5", " 1.50000000000000E+0000"},
      {2, "2", " 2.00000000000000E+0000"},
      {double(0.1f), "0.100000001490116", " 1.00000001490116E-0001"},
      {std::ldexp(1.0, -16), "1.52587890625E-5", " 1.52587890625000E-0005"},
      {-0.25, "-0.25", "-2.50000000000000E-0001"},
      {0, "0", " 0.00000000000000E+0000"},
      {0.0001, "0.0001", " 1.00000000000000E-0004"},
      {1e15, "1E15", " 1.00000000000000E+0015"},
      {123456789012345.0, "123456789012345", " 1.23456789012345E+0014"},
  };
  for (const auto& c : cases) {
    // FormatG keeps up to 15 significant digits, which is why float 0.1 shows as
    // 0.100000001490116. It writes 1e15 with an exponent, but 123456789012345 stays plain.
    EXPECT_EQ(FormatG(c.v), c.g);
    // FormatFixed23 is a sign slot (a space when positive), a 15-digit mantissa and a signed
    // four-digit exponent: 1 + 16 + 6 = 23 characters in every case.
    EXPECT_EQ(FormatFixed23(c.v), c.fixed);
    EXPECT_EQ(FormatFixed23(c.v).size(), 23u);
  }
  // The second argument replaces the decimal mark.
  EXPECT_EQ(FormatG(-1.5, ","), "-1,5");
}

TEST(NumberText, Parse) {
  double v = -1;
  // Surrounding spaces are trimmed. The string passed in is the decimal mark: under "," the text
  // "1.5" fails unless the third argument is true.
  EXPECT_TRUE(ParseNumber(" 1.5 ", ".", false, v));
  EXPECT_EQ(v, 1.5);
  EXPECT_TRUE(ParseNumber("-2,5E-1", ",", false, v));
  EXPECT_EQ(v, -0.25);
  EXPECT_FALSE(ParseNumber("1.5", ",", false, v));
  EXPECT_TRUE(ParseNumber("1.5", ",", true, v));
  for (const char* bad : {"", " ", "a", "1a", "1,5,", "2\t3", "1e", "--1", ".", "1.5.5"})
    EXPECT_FALSE(ParseNumber(bad, ".", false, v)) << bad;
  // An overflowing exponent is accepted and yields infinity.
  EXPECT_TRUE(ParseNumber("1e999", ".", false, v));
  EXPECT_TRUE(std::isinf(v));
  int32_t i;
  // ParseInt trims spaces like ParseNumber. It rejects values outside the int32 range, such as
  // 3000000000, and any fraction.
  EXPECT_TRUE(ParseInt(" -12 ", i));
  EXPECT_EQ(i, -12);
  EXPECT_FALSE(ParseInt("3000000000", i));
  EXPECT_FALSE(ParseInt("1.0", i));
}

TEST(CurveOps, SortKeys) {
  auto c = Curve({{1, 10}, {3, 11}, {2, 12}});
  // The second argument chooses the order: 0 leaves the points as they are, -1 sorts descending
  // and 1 ascending.
  SortCurveByX(*c, 0);
  EXPECT_EQ(Xs(*c), (std::vector<float>{1, 3, 2}));
  SortCurveByX(*c, -1);
  EXPECT_EQ(Xs(*c), (std::vector<float>{3, 2, 1}));
  SortCurveByX(*c, 1);
  EXPECT_EQ(Xs(*c), (std::vector<float>{1, 2, 3}));
  // Equal keys keep their order (the Y values tell them apart).
  auto e = Curve({{2, 1}, {1, 2}, {2, 3}, {1, 4}});
  // The sort is stable: for X = 1 the Y values keep their order 2 then 4, and for X = 2 they stay
  // 1 then 3.
  SortCurveByX(*e, 1);
  std::vector<float> ys;
  for (int i = 1; i <= 4; ++i) ys.push_back(e->Point[i].Y);
  EXPECT_EQ(ys, (std::vector<float>{2, 4, 1, 3}));
  SortCurveByY(*e, -1);
  EXPECT_EQ(e->Point[1].Y, 4);
  // NaN takes the literal exchange route and does not crash.
  auto n = Curve({{3, 0}, {NAN, 0}, {1, 0}});
  // Only the point count is checked; where NaN ends up is left open.
  SortCurveByX(*n, 1);
  EXPECT_EQ(n->FNumber, 3);
}

TEST(CurveOps, JoinDeleteShift) {
  TCurveBlock b{MakePlaceholder(), Curve({{1, 0}, {2, 0}, {3, 0}}, u"a"),
                Curve({{4, 0}, {5, 0}, {6, 0}, {7, 0}}, u"b"), Curve({{9, 9}}, u"c")};
  // Joining a curve with itself fails, and so does index 4, which is past the block's last index,
  // 3. Joining 1 with 2 appends b's points to a and removes b, so c moves up to index 2.
  EXPECT_FALSE(JoinCurves(b, 2, 2));
  EXPECT_FALSE(JoinCurves(b, 1, 4));
  EXPECT_TRUE(JoinCurves(b, 1, 2));
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(Xs(*b[1]), (std::vector<float>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(b[2]->Name, u"c");
  // After the join index 3 is out of range, and index 0, the placeholder, is refused.
  EXPECT_FALSE(DeleteLine(b, 3));
  EXPECT_FALSE(DeleteLine(b, 0));
  EXPECT_TRUE(DeleteLine(b, 1));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1]->Name, u"c");

  auto s = Curve({{1.25f, -3}, {1e-3f, 7e5f}});
  auto before = s->Point;
  // With scale 1 and shift 0 the points come back bit for bit. With scale 2 and shift 1 on X, 1.25
  // becomes 2 * 1.25 + 1 = 3.5 and Y is left alone.
  ShiftCurve(*s, 1, 0, 1, 0);
  EXPECT_EQ(s->Point, before);
  ShiftCurve(*s, 2, 1, 1, 0);
  EXPECT_EQ(s->Point[1], (TMyPoint{3.5f, -3}));
}

TEST(CurveOps, SelectorDeletionsCountEdgesAsInside) {
  TMyRect r{1, 1, 3, 3};
  auto pts = std::vector<TMyPoint>{{0, 0}, {1, 2}, {2, 2}, {3, 3}, {4, 2}, {2, 3.5f}};
  auto in = Curve(pts), out = Curve(pts);
  // The rectangle runs from (1, 1) to (3, 3). DeleteInside drops (1, 2), (2, 2) and (3, 3), edges
  // included. KeepStrictlyInside keeps only (2, 2), since points on an edge go too.
  DeleteInside(*in, r);
  EXPECT_EQ(Xs(*in), (std::vector<float>{0, 4, 2}));
  KeepStrictlyInside(*out, r);
  EXPECT_EQ(Xs(*out), (std::vector<float>{2}));
  // A cleared selector: Delete takes exactly the points at (0, 0), Delete Outside takes all.
  TMyRect none;
  auto a = Curve(pts), b = Curve(pts);
  DeleteInside(*a, none);
  EXPECT_EQ(a->FNumber, 5);
  KeepStrictlyInside(*b, none);
  EXPECT_EQ(b->FNumber, 0);
  EXPECT_EQ(b->Point.size(), 1u);
}

TEST(ClipData, RecordsRoundTripAndBytes) {
  auto a = Curve({{1.5f, 2.5f}}, u"A\u00e9");
  a->Color = 0x00123456;
  a->solid = true;
  a->Visible = false;
  a->Radius = -3;
  a->width = 2;
  auto b = Curve({}, u"");
  std::string blk = EncodeCurveRecords({a.get(), b.get()});
  const std::string first("A\0\xe9\0\r\0\n\0\x56\x34\x12\x00\x01\x00\xfd\xff\xff\xff\x02\0\0\0\x01\0\0\0", 26);
  EXPECT_EQ(blk.substr(0, 26), first);
  // a's record is its 26 leading bytes plus one point, 34 bytes in all. b, with an empty name and
  // no points, adds 22 more.
  EXPECT_EQ(blk.size(), 34u + 22);
  std::vector<TCurvePtr> out;
  ASSERT_TRUE(DecodeCurveRecords(blk, out).ok);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->Name, a->Name);
  EXPECT_EQ(out[0]->Color, a->Color);
  EXPECT_EQ(out[0]->solid, true);
  EXPECT_EQ(out[0]->Visible, false);
  EXPECT_EQ(out[0]->Radius, -3);
  EXPECT_EQ(out[0]->width, 2);
  EXPECT_EQ(out[0]->Point, a->Point);
  EXPECT_EQ(out[1]->FNumber, 0);

  // Cut anywhere inside the second record: an error, the first curve and the partial one stay.
  for (size_t cut = 35; cut < blk.size(); ++cut) {
    std::vector<TCurvePtr> part;
    auto r = DecodeCurveRecords(std::string_view(blk).substr(0, cut), part);
    EXPECT_FALSE(r.ok) << cut;
    EXPECT_FALSE(r.error.empty());
    ASSERT_EQ(part.size(), 2u) << cut;
    EXPECT_EQ(part[0]->Point, a->Point);
  }
  // Cut inside a name: the partly read curve keeps the code units read so far.
  std::vector<TCurvePtr> named;
  // Names are read in two-byte units, so six bytes give three characters even though the record
  // ends there.
  EXPECT_FALSE(DecodeCurveRecords(std::string_view("A\0B\0\r\0", 6), named).ok);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0]->Name, u"AB\r");
  // A count far beyond the block allocates nothing large.
  std::string huge = blk.substr(0, 22) + std::string("\xff\xff\xff\x7f", 4) + "12345678abc";
  std::vector<TCurvePtr> h;
  EXPECT_FALSE(DecodeCurveRecords(huge, h).ok);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]->FNumber, 1);
}

TEST(ClipData, TextPaste) {
  using P = std::vector<TMyPoint>;
  // Lines end at "\n" with or without "\r"; a lone "\r" does not end a line. A malformed line
  // still adds one point, built from what could be read ("1 a" gives (1, 0)), and reading stops
  // there. Empty text gives no points, and a final line break adds none.
  const struct { const char* text; P want; } cases[] = {
      {"1.5 2.5\r\n3 4", {{1.5f, 2.5f}, {3, 4}}},
      {"1.5 2.5\r\n3 4\r\n", {{1.5f, 2.5f}, {3, 4}}},
      {"abc def", {{0, 0}}},
      {"1 a", {{1, 0}}},
      {"a 1", {{0, 0}}},
      {"\r\n", {{0, 0}}},
      {"1 2\t3", {{1, 0}}},
      {"1\t2", {{1, 2}}},
      {"5", {{0, 0}}},
      {"", {}},
      {"1 2\n3 4\n", {{1, 2}, {3, 4}}},
      {"1 2\r3 4", {{1, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTextPoints(c.text, "."), c.want) << c.text;
  EXPECT_EQ(ParseTextPoints("1,5 -2", ","), (P{{1.5f, -2}}));
  std::vector<int> progress;
  // Progress is the share of characters consumed after each line: 5 of 11 gives 45, 10 of 11 gives
  // 90, and the end gives 100.
  ParseTextPoints("1 1\r\n2 2\r\n3", ".", [&](int p) { progress.push_back(p); });
  EXPECT_EQ(progress, (std::vector<int>{45, 90, 100}));
  // A stop ends the reading after the line it came in (progress 71 is line 2's); the points so far
  // come back.
  std::atomic<bool> stop{false};
  EXPECT_EQ(ParseTextPoints("1 1\r\n2 2\r\n3 3", ".", [&](int p) { stop = p >= 50; }, &stop),
            (P{{1, 1}, {2, 2}}));
}
