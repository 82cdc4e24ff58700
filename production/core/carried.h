// The bootloader image the program carries for production: the Intel HEX text given to the
// build (CMake option OX_BOOTLOADER_HEX; the repo's default is the simulator's test image,
// firmware/images/sim-bootloader.hex; the real image comes from the maker). No Qt.
#pragma once

#include <string_view>

namespace ox::production {

// The carried text, byte for byte as the file holds it (CR LF line ends kept).
std::string_view CarriedBootloaderHex();
// The file the build took it from, for messages.
std::string_view CarriedBootloaderSource();

}  // namespace ox::production
