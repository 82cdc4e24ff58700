// What the unit session needs from a link to the unit: send one framed command, and wait for the
// reply to it within a bound, handing its bytes back. The session alone decodes them into a
// document. The program's link layer (bounded reply waits that poll the port) and the library's
// device (receive thread and arrival flags) each implement it their own way.
#pragma once

#include <cstdint>
#include <span>

namespace ox::protocol {

class UnitChannel {
 public:
  virtual ~UnitChannel() = default;

  // Called just before a request whose reply the session will wait for. A channel that raises
  // arrival flags clears that reply's flag here, so the wait sees the answer to this request
  // and not one left from an earlier request.
  virtual void Expect(std::uint8_t /*reply*/) {}

  // One framed command with one write; true when the bridge took it.
  virtual bool Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) = 0;

  // Waits at most bound_ms for the reply `reply`: a record code (cmd::kGetOptions, kGetLimits,
  // kGetConst, kGetPage), cmd::kMeasurement for the next measurement record, or cmd::kAck for the
  // acknowledgement of a save, each as the channel recognises it. True when it came. `out`, when
  // given, receives the reply's payload (at most out.size() bytes); a table page is copied from
  // the channel's page buffer, which keeps the last page received when none came this time.
  virtual bool WaitReply(std::uint8_t reply, double bound_ms, std::span<std::uint8_t> out = {}) = 0;
};

}  // namespace ox::protocol
