// Any text into the HEX parser and both images, for every way a text is split: no crash, nothing
// written outside the images (ASan watches the bounds), a refused text leaves the image as it was,
// and an accepted one holds exactly the parsed records and plans within the flash.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "firmware/core/bootcmd.h"
#include "firmware/core/hex.h"

namespace fw = ox::firmware;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const fw::FlashGeometry g : {fw::FlashGeometry::FromReplies(0xF7, 0xFF), fw::FlashGeometry{4, 16}}) {
    for (fw::HexSource source : {fw::HexSource::Download, fw::HexSource::File}) {
      fw::UpdateImage image = fw::UpdateImage::Blank(g);
      image.bytes[0] = 0x5A;
      image.last_address = -7;
      const auto read = fw::PrepareImage(text, source, g, image);
      if (image.bytes.size() != g.ApplicationBytes()) std::abort();
      const auto parse = fw::ParseHex(text, source, fw::HexArea::Update(g));
      if (parse.ok() != read.ok() || parse.ok() != parse.reason().empty()) std::abort();
      if (!read) {
        if (read.reason().empty() || image.bytes[0] != 0x5A || image.last_address != -7) std::abort();
        continue;
      }
      if (image.last_address < 0 || std::uint32_t(image.last_address) >= g.ApplicationBytes())
        std::abort();
      for (const fw::HexData& d : *parse)
        for (std::size_t k = 0; k < d.bytes.size(); ++k)
          if (image.bytes[d.address + k] != d.bytes[k]) std::abort();
      const auto plan = fw::boot::PlanProgramming(image, g);
      const std::size_t pages = std::size_t(image.last_address / g.page_size) + 1;
      if (plan.size() != pages) std::abort();
      for (const auto& step : plan)
        if (step.fill.size() != std::size_t(g.page_size) + 3) std::abort();
    }
  }

  // The bootloader image keeps its bytes between readings; a refused text changes nothing.
  static auto boot = std::make_unique<fw::BootloaderImage>();
  const std::int32_t last_before = boot->last_address;
  const auto read = fw::LoadBootloaderImage(text, *boot);
  if (!read && (read.reason().empty() || boot->last_address != last_before)) std::abort();
  if (read && (boot->last_address < std::int32_t(fw::kBootloaderStart) ||
               boot->last_address >= std::int32_t(fw::kFlashSize)))
    std::abort();
  return 0;
}
