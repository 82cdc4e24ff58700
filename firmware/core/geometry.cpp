/*
 * Derives the page count and page size from the bootloader's two reply bytes, each plus one (a
 * reply of 255 gives 256), and checks that their product fits below the bootloader.
 */
#include "firmware/core/geometry.h"

namespace ox::firmware {

FlashGeometry FlashGeometry::FromReplies(std::uint8_t n_reply, std::uint8_t b_reply) {
  return {int(n_reply) + 1, int(b_reply) + 1};
}

std::uint32_t FlashGeometry::ApplicationBytes() const {
  if (pages <= 0 || page_size <= 0) return 0;
  return std::uint32_t(pages) * std::uint32_t(page_size);
}

bool FlashGeometry::Valid() const {
  return pages >= 1 && pages <= 256 && page_size >= 1 && page_size <= 256 &&
         ApplicationBytes() <= kBootloaderStart;
}

}  // namespace ox::firmware
