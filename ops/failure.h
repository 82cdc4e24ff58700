// The kinds of failure the unit operations report in a Result's code: their own numbers, apart
// from bridge status codes (which stay below 100) and from the command line's exit codes.
#pragma once

namespace ox::ops {

inline constexpr int kNoUnit = 101;        // no unit on the bridges, or none the selector names
inline constexpr int kSeveralUnits = 102;  // several units and no selector
inline constexpr int kBadSelector = 103;   // a selector of a form not supported
inline constexpr int kNotOpened = 104;     // the unit was found but could not be opened
inline constexpr int kNoReply = 105;       // the unit did not answer a read
inline constexpr int kWriteNotSent = 106;  // the link did not take a frame
inline constexpr int kWriteUnsendable = 107;  // the unit would drop the frame; nothing was sent
inline constexpr int kWriteUnverified = 108;  // the read-back differs twice, or did not come
inline constexpr int kWriteRefused = 109;  // the document does not hold what the write needs
inline constexpr int kWriteStopped = 110;  // a write stopped part-way: the unit holds part of it
inline constexpr int kExchangeNoServer = 111;  // no server address is set for the exchange
inline constexpr int kExchangeFailed = 112;    // the transfer with the server did not complete
inline constexpr int kExchangeBadName = 113;   // not one plain calibration file name

}  // namespace ox::ops
