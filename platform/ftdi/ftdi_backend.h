// The "ftdi" backend of the d2xx facade: real bridges through libftdi (registered by
// platform/ftdi/register.cpp). libftdi has no queue status, no blocking read and no
// received-character event, so each open handle runs a reader thread that moves the chip's
// bytes into a ring; the facade's reads, queue status and event are served from that ring.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/clock.h"
#include "platform/d2xx.h"
#include "platform/ftdi/ftdi_api.h"

namespace ox::d2xx::ftdi {

// Bytes the ring holds before the reader stops taking data from the chip (about eight minutes
// of a unit's measurement stream, so a slow caller loses nothing).
inline constexpr std::size_t kRingCapacity = std::size_t(1) << 20;
// Per-transfer USB time-outs. Reads: the chip answers every latency period (at most 255 ms),
// so this only bounds a transfer that never completes. Writes: used when the caller's write
// time-out is 0, so no write waits forever.
inline constexpr int kUsbReadTimeoutMs = 1000;
inline constexpr int kDefaultWriteTimeoutMs = 5000;
// Transfer sizes libftdi accepts on Linux.
inline constexpr unsigned kMaxReadChunk = 16384;
inline constexpr unsigned kMaxWriteChunk = 65536;
inline constexpr unsigned kDefaultReadChunk = 4096;
// The reader gives up on a handle after this many failed transfers in a row.
inline constexpr int kReaderMaxFailures = 10;
inline constexpr double kReaderRetryMs = 10;

// A backend on the given libftdi contexts (one per list call and one per open handle), timing
// its reads and retries on `clock`, which must outlive it.
std::unique_ptr<Backend> MakeFtdiBackend(FtdiApiFactory factory, Clock& clock);

}  // namespace ox::d2xx::ftdi
