#include "firmware/core/bootcmd.h"

#include <algorithm>

namespace ox::firmware::boot {

namespace {

// num / den to the nearest whole number, halves to the even neighbour; den > 0, num >= 0.
std::int64_t RoundHalfEven(std::int64_t num, std::int64_t den) {
  std::int64_t q = num / den;
  const std::int64_t twice_r = 2 * (num % den);
  if (twice_r > den || (twice_r == den && q % 2 != 0)) ++q;
  return q;
}

}  // namespace

bool HasBootReply(std::string_view received) { return received.find(kBootReply) != received.npos; }

int EraseProgress(int k, int pages) {
  // Whole per cent in integers: a floating 100 / P * k falls just short of a whole value for
  // some P, and the gauge would end at 99.
  if (pages <= 0) return 100;
  return int(100LL * k / pages);
}

std::vector<PageStep> PlanProgramming(const UpdateImage& image, const FlashGeometry& g) {
  std::vector<PageStep> steps;
  if (!g.Valid() || image.bytes.size() != g.ApplicationBytes()) return steps;
  const std::int64_t s = g.page_size;
  const std::int64_t last_page = std::max<std::int32_t>(image.last_address, 0) / s;
  const int pages = int(std::min<std::int64_t>(last_page + 1, g.pages));
  steps.reserve(std::size_t(pages));
  for (int page = 0; page < pages; ++page) {
    const std::size_t a = std::size_t(page) * std::size_t(s);
    PageStep step;
    step.page = page;
    step.fill.reserve(std::size_t(s) + 3);
    step.fill.push_back(kFill);
    step.fill.push_back(std::uint8_t(s / 2));
    step.fill.push_back(std::uint8_t(a % std::size_t(s)));
    std::uint8_t sum = 0;
    for (std::size_t k = 0; k < std::size_t(s); ++k) {
      step.fill.push_back(image.bytes[a + k]);
      sum = std::uint8_t(sum + image.bytes[a + k]);
    }
    step.fill_reply = sum;
    step.write = {kWrite, std::uint8_t(page)};
    step.progress = image.last_address > 0
                        ? int(RoundHalfEven(100 * (std::int64_t(a) + s), image.last_address))
                        : 100;
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace ox::firmware::boot
