// hex-check: checks an Intel HEX file with the program's own parser, as the program would read
// it. The build runs it on the bootloader image it carries, so a bad build input fails the build
// instead of a production run; a person can run it on an update image before handing it out.
//
//   hex-check --bootloader FILE   the carried bootloader (boot section 0xF800..0xFFFF, CR LF)
//   hex-check --update FILE       an update image chosen on the PC (the unit's 248 x 256 bytes)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "firmware/core/hex.h"

namespace fw = ox::firmware;

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "--bootloader" && mode != "--update") {
    std::fprintf(stderr, "usage: hex-check --bootloader|--update FILE\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || in.bad()) {
    std::fprintf(stderr, "hex-check: cannot read %s\n", argv[2]);
    return 1;
  }
  const auto parse =
      mode == "--bootloader"
          ? fw::ParseHex(text.str(), fw::HexSource::Carried, fw::HexArea::Bootloader())
          : fw::ParseHex(text.str(), fw::HexSource::File,
                         fw::HexArea::Update(fw::FlashGeometry::FromReplies(0xF7, 0xFF)));
  if (!parse) {
    std::fprintf(stderr, "%s: %s\n", argv[2], parse.reason().c_str());
    return 1;
  }
  std::printf("%s: %zu data records, ok\n", argv[2], parse->size());
  return 0;
}
