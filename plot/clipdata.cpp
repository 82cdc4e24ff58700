/*
 * Turns curves into the binary clipboard records and back, and turns pasted text into points.
 * Encoding appends each curve's record to one string through the little-endian writers PutU32 and
 * PutF32. Decoding walks the block with Reader, whose reads check the bytes left and fail without
 * moving, so a short block ends the decode with an error and nothing past the block is read.
 * ParseTextPoints splits lines itself and hands each field to ParseNumber.
 */
#include "plot/clipdata.h"

#include <cstring>

#include "plot/numfmt.h"

namespace ox::plot {

namespace {

// Least significant byte first: 0x11223344 goes out as 44 33 22 11, the order Reader::U32 reads
// back.
void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Stores the float's bit pattern unchanged, so NaN and infinities travel as they are.
void PutF32(std::string& s, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(s, v);
}

// A cursor over a byte view; each read checks Left() first and on failure returns false with pos_
// unchanged.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool AtEnd() const { return pos_ >= b_.size(); }
  size_t Left() const { return b_.size() - pos_; }
  bool U8(uint8_t& v) {
    if (Left() < 1) return false;
    v = static_cast<uint8_t>(b_[pos_++]);
    return true;
  }
  bool U16(uint16_t& v) {
    if (Left() < 2) return false;
    v = static_cast<uint16_t>(static_cast<uint8_t>(b_[pos_]) | (static_cast<uint8_t>(b_[pos_ + 1]) << 8));
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool F32(float& f) {
    uint32_t v;
    if (!U32(v)) return false;
    std::memcpy(&f, &v, 4);
    return true;
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

}  // namespace

std::string EncodeCurveRecords(const std::vector<const TCurve*>& curves) {
  std::string s;
  for (const TCurve* c : curves) {
    // Each code unit is written low byte first, then CR LF as two more code units ends the name.
    for (char16_t u : c->Name) {
      s.push_back(static_cast<char>(u & 0xFF));
      s.push_back(static_cast<char>(u >> 8));
    }
    s.append("\r\0\n\0", 4);
    PutU32(s, c->Color);
    s.push_back(c->solid ? 1 : 0);
    s.push_back(c->Visible ? 1 : 0);
    PutU32(s, static_cast<uint32_t>(c->Radius));
    PutU32(s, static_cast<uint32_t>(c->width));
    PutU32(s, static_cast<uint32_t>(c->FNumber));
    // Points 1..FNumber only; element 0 of Point is never written.
    for (int i = 1; i <= c->FNumber; ++i) {
      PutF32(s, c->Point[i].X);
      PutF32(s, c->Point[i].Y);
    }
  }
  return s;
}

DecodeResult DecodeCurveRecords(std::string_view block, std::vector<TCurvePtr>& out) {
  Reader r(block);
  auto fail = [](const char* what) {
    return DecodeResult{false, std::string("Clipboard data ends inside a curve record (") + what + ")"};
  };
  while (!r.AtEnd()) {
    // The curve goes into out before any field is read, so a record cut short still leaves its
    // partly filled curve there.
    TCurvePtr c = MakeNewLine();
    out.push_back(c);
    std::u16string name;
    for (;;) {
      uint16_t u;
      if (!r.U16(u)) {
        c->Name = std::move(name);  // the partly read curve keeps what its name had so far
        return fail("name");
      }
      name.push_back(static_cast<char16_t>(u));
      // The name ends at the first CR code unit directly followed by an LF code unit; a lone CR or
      // LF stays in the name.
      if (name.size() >= 2 && name[name.size() - 2] == u'\r' && name.back() == u'\n') break;
    }
    name.pop_back();  // the CR LF that ended the name
    name.pop_back();
    c->Name = std::move(name);
    uint32_t colour, radius, width, count;
    uint8_t solid, visible;
    if (!r.U32(colour)) return fail("colour");
    c->Color = colour;
    if (!r.U8(solid)) return fail("flags");
    c->solid = solid != 0;
    if (!r.U8(visible)) return fail("flags");
    c->Visible = visible != 0;
    if (!r.U32(radius)) return fail("radius");
    c->Radius = static_cast<int32_t>(radius);
    if (!r.U32(width)) return fail("width");
    c->width = static_cast<int32_t>(width);
    if (!r.U32(count)) return fail("point count");
    const int32_t n = static_cast<int32_t>(count);
    // A count of 0, or a u32 of 0x80000000 or more (negative as int32), gives a curve with no
    // points, and the next record starts right after the count.
    if (n <= 0) continue;  // a negative count holds no points
    // Only as many points as the block can hold are taken; the rest is a truncated record.
    const size_t fit = r.Left() / 8;
    // Example: count 10 with 20 bytes left gives fit 2 and take 2; two points are read, then the
    // record fails with "points".
    const int32_t take = static_cast<size_t>(n) <= fit ? n : static_cast<int32_t>(fit);
    c->SetNumber(take);
    for (int i = 1; i <= take; ++i) {
      // The F32 results go unchecked because take never exceeds Left() / 8, so both reads have
      // their bytes.
      r.F32(c->Point[i].X);
      r.F32(c->Point[i].Y);
    }
    if (take < n) return fail("points");
  }
  return {};
}

std::vector<TMyPoint> ParseTextPoints(std::string_view text, std::string_view decimal,
                                      const std::function<void(int)>& progress,
                                      const std::atomic<bool>* stop) {
  std::vector<TMyPoint> pts;
  const size_t L = text.size();
  size_t start = 0;
  // stop is checked before each line with a relaxed load; once set, the points read so far come
  // back.
  while (start < L && !(stop && stop->load(std::memory_order_relaxed))) {
    // Lines end with CR LF; a bare LF (text copied from other programs here) ends one as well.
    size_t eol = text.find('\n', start);
    // Without a further LF the rest of the text is the last line; a text ending in LF stops there,
    // with no empty line after it.
    size_t lineEnd = eol == std::string_view::npos ? L : eol;
    size_t next = eol == std::string_view::npos ? L : eol + 1;
    if (eol != std::string_view::npos && lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
    std::string_view line = text.substr(start, lineEnd - start);
    // Example: "1 2\n3 4" (7 bytes) reports 57 after the first line (100 * 4 / 7) and 100 after
    // the second.
    if (progress) progress(static_cast<int>(100.0 * static_cast<double>(next) / static_cast<double>(L)));
    size_t sp = line.find(' ');
    // A space anywhere in the line wins over a TAB; with neither, xs is empty and the whole line
    // goes to ys.
    if (sp == std::string_view::npos) sp = line.find('\t');
    TMyPoint p;
    std::string_view xs = sp == std::string_view::npos ? std::string_view() : line.substr(0, sp);
    std::string_view ys = sp == std::string_view::npos ? line : line.substr(sp + 1);
    double x, y;
    if (ParseNumber(xs, decimal, false, x)) {
      p.X = static_cast<float>(x);
      if (ParseNumber(ys, decimal, false, y)) p.Y = static_cast<float>(y);
    }
    // Every line, even an empty or unreadable one, adds one point, (0, 0) where nothing converted.
    pts.push_back(p);
    start = next;
  }
  return pts;
}

}  // namespace ox::plot
