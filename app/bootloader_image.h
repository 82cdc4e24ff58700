// The bootloader HEX text the program carries for the USB programmer (Test #2), built in from
// the file the CMake setting OX_BOOTLOADER_HEX names (by default the simulator's stand-in).
#pragma once

#include <string_view>

std::string_view CarriedBootloaderHex();
