// Curve text files: no crash, no read past the end, a malformed file gives an error naming a line;
// a file that reads without error writes back and reads again to the same curves.
#include <cstdlib>
#include <string_view>

#include "plot/curvefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ox::plot;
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
    for (size_t i = 0; i < out.size(); ++i) {
      if (again[i]->FNumber != out[i]->FNumber) std::abort();
      for (int k = 1; k <= out[i]->FNumber; ++k) {
        const TMyPoint a = out[i]->Point[k], b = again[i]->Point[k];
        if (!(a.X == b.X || (a.X != a.X && b.X != b.X)) || !(a.Y == b.Y || (a.Y != a.Y && b.Y != b.Y))) std::abort();
      }
    }
  }
  return 0;
}
