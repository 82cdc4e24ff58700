// Curve text files: no crash, no read past the end, a malformed file gives an error naming a line;
// a file that reads without error writes back and reads again to the same curves. The input also
// serves as a curve's name, so names with markers and line breaks are written, not only parsed.
#include <cstdlib>
#include <string_view>

#include "plot/curvefile.h"

namespace {

using namespace ox::plot;

bool SamePoints(const TCurve& a, const TCurve& b) {
  if (a.FNumber != b.FNumber) return false;
  for (int k = 1; k <= a.FNumber; ++k) {
    const TMyPoint p = a.Point[k], q = b.Point[k];
    if (!(p.X == q.X || (p.X != p.X && q.X != q.X)) || !(p.Y == q.Y || (p.Y != p.Y && q.Y != q.Y))) return false;
  }
  return true;
}

// A curve named by the input, followed by a plain one: both must come back as written, the name
// with its line breaks as spaces.
void NameRoundTrip(std::string_view text) {
  auto named = MakeNewLine();
  named->Name = FromUtf8(text);
  named->Color = text.empty() ? 0u : static_cast<uint32_t>(static_cast<unsigned char>(text[0])) * 0x10101u;
  named->solid = text.size() % 2 == 1;
  named->Visible = text.size() % 3 != 0;
  named->Radius = static_cast<int>(text.size() % 17) - 8;
  named->SetNumber(1);
  named->Point[1] = {1.5f, -2};
  auto plain = MakeNewLine();
  plain->Name = u"plain";
  std::vector<TCurvePtr> back;
  if (!ReadCurveText(WriteCurveText({named.get(), plain.get()}), "n.txt", ".", back).ok) std::abort();
  if (back.size() != 2) std::abort();
  std::u16string want = named->Name;
  for (char16_t& ch : want)
    if (ch == u'\r' || ch == u'\n') ch = u' ';
  want = FromUtf8(ToUtf8(want));  // lone surrogates become U+FFFD on the way to UTF-8
  const TCurve& c = *back[0];
  if (c.Name != want || c.Color != named->Color || c.solid != named->solid ||
      c.Visible != named->Visible || c.Radius != named->Radius || !SamePoints(c, *named))
    std::abort();
  if (back[1]->Name != u"plain" || back[1]->FNumber != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<TCurvePtr> out;
  CurveFileResult r = ReadCurveText(text, "f.txt", ",", out);
  if (out.empty()) std::abort();  // the first curve exists before the first line is read
  if (!r.ok && r.error.find("f.txt, line ") != 0) std::abort();
  if (r.ok) {
    std::vector<const TCurve*> list;
    for (const auto& c : out) list.push_back(c.get());
    std::vector<TCurvePtr> again;
    if (!ReadCurveText(WriteCurveText(list), "g.txt", ".", again).ok) std::abort();
    if (again.size() != out.size()) std::abort();
    for (size_t i = 0; i < out.size(); ++i)
      if (!SamePoints(*again[i], *out[i])) std::abort();
  }
  NameRoundTrip(text);
  return 0;
}
