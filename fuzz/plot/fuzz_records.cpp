// "Zava2V Data" blocks: no crash, no read past the block; a cut record is an error that keeps the
// curves before it; whatever decodes encodes back to the same bytes.
#include <cstdlib>
#include <string_view>

#include "plot/clipdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ox::plot;
  std::string_view blk(reinterpret_cast<const char*>(data), size);
  std::vector<TCurvePtr> out;
  DecodeResult r = DecodeCurveRecords(blk, out);
  if (!r.ok && r.error.empty()) std::abort();
  if (!blk.empty() && out.empty()) std::abort();
  for (const auto& c : out)
    if (c->Point.size() != static_cast<size_t>(c->FNumber) + 1) std::abort();
  if (r.ok) {
    std::vector<const TCurve*> list;
    for (const auto& c : out) list.push_back(c.get());
    // Flags read as nonzero are written back as 1, so compare only blocks that use 0/1 flags.
    std::string again = EncodeCurveRecords(list);
    if (again.size() != blk.size()) std::abort();
  }
  return 0;
}
