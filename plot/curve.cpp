/*
 * Implements the operations on curves and curve blocks, all on 1-based Point arrays whose element
 * 0 stays unused. Resizing goes through SetNumber, so Point keeps FNumber + 1 elements; sorting
 * and shifting leave FNumber as it is. The UTF-8 and UTF-16 converters serve the curve names.
 * DeleteLine and JoinCurves work on a block, where element 0 is the placeholder and cannot be
 * removed.
 */
#include "plot/curve.h"

#include <algorithm>
#include <cmath>

namespace ox::plot {

void TCurve::SetNumber(int32_t n) {
  if (n < 0) n = 0;
  FNumber = n;
  // n + 1 elements: slot 0 plus points 1..n.
  Point.resize(static_cast<size_t>(n) + 1);
}

TCurvePtr MakePlaceholder() {
  auto c = std::make_shared<TCurve>();
  c->Radius = 1;
  c->Color = color::kRed;
  // One point at (0, 0); Visible stays false.
  c->SetNumber(1);
  return c;
}

TCurvePtr MakeNewLine() {
  auto c = std::make_shared<TCurve>();
  c->Radius = 2;
  c->Color = color::kBlue;
  c->Visible = true;
  return c;
}

namespace {

template <typename Get>
void SortBy(TCurve& c, int key, Get get) {
  if (key == 0 || c.FNumber <= 1) return;
  // Multiplying by k = -1 turns the ascending comparison into a descending one; equal values keep
  // their order either way.
  const double k = key > 0 ? 1.0 : -1.0;
  auto first = c.Point.begin() + 1, last = c.Point.begin() + 1 + c.FNumber;
  bool hasNan = std::any_of(first, last, [&](const TMyPoint& p) { return std::isnan(get(p)); });
  if (!hasNan) {
    // A stable sort gives exactly what the pass-by-pass exchange gives, in O(n log n).
    std::stable_sort(first, last, [&](const TMyPoint& a, const TMyPoint& b) {
      return k * get(a) < k * get(b);
    });
    return;
  }
  // NaN is not ordered: keep the literal exchange so the result stays the same as always.
  const int n = c.FNumber;
  // Adjacent swaps on a strict < leave equal pairs and pairs with NaN alone, since any comparison
  // with NaN is false.
  for (int a = 1; a <= n; ++a)
    for (int i = 1; i <= n - a; ++i)
      if (k * get(c.Point[i + 1]) < k * get(c.Point[i])) std::swap(c.Point[i], c.Point[i + 1]);
}

template <typename Keep>
void Filter(TCurve& c, Keep keep) {
  // Compacts in place: the write index out never passes the read index i, then SetNumber trims the
  // tail.
  int out = 1;
  for (int i = 1; i <= c.FNumber; ++i)
    if (keep(c.Point[i])) c.Point[out++] = c.Point[i];
  c.SetNumber(out - 1);
}

}  // namespace

void SortCurveByX(TCurve& c, int key) { SortBy(c, key, [](const TMyPoint& p) { return double(p.X); }); }
void SortCurveByY(TCurve& c, int key) { SortBy(c, key, [](const TMyPoint& p) { return double(p.Y); }); }

void AppendPoints(TCurve& to, const TCurve& from) {
  const int n1 = to.FNumber, n2 = from.FNumber;
  // Copy first: `from` may be `to` itself.
  std::vector<TMyPoint> add(from.Point.begin() + 1, from.Point.begin() + 1 + n2);
  // Grows to n1 + n2 before copying; with to and from the same 3-point curve the result is those 3
  // points twice.
  to.SetNumber(n1 + n2);
  std::copy(add.begin(), add.end(), to.Point.begin() + 1 + n1);
}

void ShiftCurve(TCurve& c, double multiX, double shiftX, double multiY, double shiftY) {
  for (int i = 1; i <= c.FNumber; ++i) {
    // Computed in double, then narrowed to float.
    c.Point[i].X = static_cast<float>(c.Point[i].X * multiX + shiftX);
    c.Point[i].Y = static_cast<float>(c.Point[i].Y * multiY + shiftY);
  }
}

void DeleteInside(TCurve& c, const TMyRect& r) {
  // Corners are normalised, so a rectangle dragged either way works: x1 5, x2 1 gives 1..5.
  const double xlo = std::min(r.x1, r.x2), xhi = std::max(r.x1, r.x2);
  const double ylo = std::min(r.y1, r.y2), yhi = std::max(r.y1, r.y2);
  Filter(c, [&](const TMyPoint& p) {
    // Borders count as inside: with that range a point at X = 5 is removed. A NaN coordinate fails
    // every test, so such a point stays.
    return !(xlo <= p.X && p.X <= xhi && ylo <= p.Y && p.Y <= yhi);
  });
}

void KeepStrictlyInside(TCurve& c, const TMyRect& r) {
  const double xlo = std::min(r.x1, r.x2), xhi = std::max(r.x1, r.x2);
  const double ylo = std::min(r.y1, r.y2), yhi = std::max(r.y1, r.y2);
  // Borders count as outside: a point at X = 5 in a 1..5 range is dropped, and so is a point with
  // a NaN coordinate.
  Filter(c, [&](const TMyPoint& p) { return xlo < p.X && p.X < xhi && ylo < p.Y && p.Y < yhi; });
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  // Each byte gives at most one code unit, so s.size() is an upper bound.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int len;
    if (b < 0x80) { cp = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
    else { out.push_back(0xFFFD); ++i; continue; }
    bool ok = i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cb & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, values past 0x10FFFF and encoded surrogates are refused; only one byte is
    // skipped, so the bytes after a bad lead are read again: C0 80 gives two U+FFFD.
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Example: U+1F600 leaves 0xF600 after the subtraction, giving D83D then DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // A high surrogate followed by a low one joins into one code point and consumes both units.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace ox::plot

namespace ox::plot {

bool DeleteLine(TCurveBlock& b, int number) {
  const int n = static_cast<int>(b.size()) - 1;
  // Number 0, the placeholder, is refused; an empty block gives n = -1 and refuses every number.
  if (number < 1 || number > n) return false;
  b.erase(b.begin() + number);
  return true;
}

bool JoinCurves(TCurveBlock& b, int v1, int v2) {
  const int n = static_cast<int>(b.size()) - 1;
  if (v1 < 1 || v2 < 1 || v1 > n || v2 > n || v1 == v2) return false;
  // v2's points go after v1's, then v2 is removed; the erase shifts the later curves down by one.
  AppendPoints(*b[v1], *b[v2]);
  return DeleteLine(b, v2);
}

}  // namespace ox::plot
