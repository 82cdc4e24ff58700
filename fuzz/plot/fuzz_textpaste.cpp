// Pasted text: every line gives one point, whatever it holds; progress stays within 0..100.
#include <cstdlib>
#include <string_view>

#include "plot/clipdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ox::plot;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view dec = size > 0 && (data[0] & 1) ? "," : ".";
  int last = 0;
  auto pts = ParseTextPoints(text, dec, [&](int p) {
    if (p < last || p > 100) std::abort();
    last = p;
  });
  size_t lines = 0;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  if (size > 0 && data[size - 1] != '\n') ++lines;
  if (pts.size() != lines) std::abort();
  return 0;
}
