// A raw byte channel to the unit, for exchanges that are not framed (the bootloader's): write
// bytes, purge, and read with the channel's read time-out. PortByteChannel (protocol/port.h)
// implements it over the unit port.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ox::protocol {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Sends the bytes in one write; the failure's reason is the text the user is shown.
  virtual Result<> Write(std::string_view bytes) = 0;
  // Up to n bytes, waiting at most the channel's read time-out; fewer (maybe none) when it ran out.
  virtual std::string Read(std::size_t n) = 0;
  // Drops what either direction still holds.
  virtual void Purge() = 0;
};

}  // namespace ox::protocol
