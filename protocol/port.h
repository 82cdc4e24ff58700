// The one way to reach the unit: find it on the bridge list by its marker, open a bridge with a
// line profile, write, and read frames within a bound while sleeping between arrivals (on the
// bridge's received-character event where the backend signals one, else in steps of at most
// 1 ms). The program's link, the library's device, the measurement thread, the bootloader's
// byte channel and the tools all come through here. Failures are Results (platform/result.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/d2xx.h"
#include "platform/event.h"
#include "platform/result.h"
#include "protocol/bytechannel.h"
#include "protocol/frame.h"

namespace ox::protocol {

inline constexpr const char* kUnitMarker = "CB(BOOT";  // how discovery recognises a unit
inline constexpr const char* kBootMarker = "BOOT";     // how the by-description open recognises it
inline constexpr std::size_t kDeviceTextMax = 49;      // the program's list texts are cut here
inline constexpr std::size_t kFullListText = d2xx::kListTextSize - 1;

// Text of the program's error box for an operation name and a bridge status: the name plus the
// status's suffix; empty for a status the table does not know (and for status 0).
std::string FTErrorText(const std::string& name, d2xx::FT_STATUS status);

// ---- finding the unit ----

// One bridge's description as the list gives it, cut at `max` characters; empty when the query
// fails.
Result<std::string> ListDescription(const d2xx::Bridge& bridge, std::uint32_t index, std::size_t max = kFullListText);

// How a walk over the bridge list recognises the unit: the marker its description holds (in
// the description cut at text_max characters), and whether the walk stops at the first match.
// A bridge whose description cannot be read holds no marker.
struct FindRule {
  std::string_view marker = kUnitMarker;
  std::size_t text_max = kFullListText;
  bool every = false;
};
// The library, the measurement thread and hw-check: the first bridge that carries "CB(BOOT".
inline constexpr FindRule kUnitRule = {};
// Discovery: every unit, on the program's 49-character list texts (exactly one is wanted).
inline constexpr FindRule kDiscoveryRule = {.text_max = kDeviceTextMax, .every = true};
// The by-description open: the first whose 49-character text holds "BOOT".
inline constexpr FindRule kBootRule = {.marker = kBootMarker, .text_max = kDeviceTextMax};

// What the walk found: the number of bridges, the matching indexes in list order, and the text
// of the last description it read (empty when that query failed).
struct UnitScan {
  std::uint32_t bridges = 0;
  std::vector<int> units;
  std::string last_text;
  int First() const { return units.empty() ? -1 : units.front(); }
};
// Fails (reason FTErrorText("GetFTDeviceCount", status), code the status) when the bridges
// cannot be counted.
Result<UnitScan> FindUnit(const d2xx::Bridge& bridge, const FindRule& rule = kUnitRule);
// The first match's index; -1 when none matches or the list cannot be read.
int FirstUnit(const d2xx::Bridge& bridge, const FindRule& rule = kUnitRule);

// ---- line profiles ----

struct LineProfile {
  enum class Kind {
    // Baud rate, 8 data bits, stop bits, no flow control, time-outs; on any failure the bridge
    // is closed. Then the latency timer, whose failure counts only when latency_required.
    kFixed,
    // The by-description open: latency timer first (a failure is a note, the open goes on), then
    // baud rate, time-outs, flow control, data characteristics, each failure named for the box.
    kDescription,
  };
  Kind kind = Kind::kFixed;
  std::uint32_t baud = 250000;
  std::uint8_t stop_bits = d2xx::FT_STOP_BITS_1;
  std::uint32_t read_timeout_ms = 100;
  std::uint32_t write_timeout_ms = 100;
  std::uint8_t latency_ms = 5;
  bool latency_required = false;
};

// The program's window profile: discovery's open of the unit.
inline constexpr LineProfile kWindowProfile = {};
// The measurement thread opens its own handle the same way.
inline constexpr LineProfile kMeasurementProfile = kWindowProfile;
// The library reads only what is queued: no read or write time-out.
inline constexpr LineProfile kLibraryProfile = {.read_timeout_ms = 0, .write_timeout_ms = 0};
// hw-check: the window profile, and a latency timer that must take.
inline constexpr LineProfile kCheckProfile = {.latency_required = true};
// The by-description (boot link) profile; the baud rate comes from the description.
inline LineProfile DescriptionProfile(std::uint32_t baud) {
  return {.kind = LineProfile::Kind::kDescription, .baud = baud, .stop_bits = d2xx::FT_STOP_BITS_2,
          .read_timeout_ms = 300, .write_timeout_ms = 300, .latency_ms = 2};
}

// Opens the bridge at `index` with the profile. On failure nothing stays open; the reason names
// the failing call as the program's box does (FTErrorText: "FT_Open", "SetBaudRate", ... for the
// by-description profile; "FT_Open", "FT_SetBaudRate", ... for the fixed ones), the code is its
// status. The result's notes hold the failures the open went on after.
Result<d2xx::FT_HANDLE> OpenLine(const d2xx::Bridge& bridge, int index, const LineProfile& profile);

// Reads what the bridge holds, at most out.size() bytes, without waiting; the count read, or the
// failing status (code) of the queue query or the read.
Result<std::size_t> ReadQueued(const d2xx::Bridge& bridge, d2xx::FT_HANDLE handle, std::span<std::uint8_t> out);

// ---- one open bridge ----

// How a bounded read ended.
enum class ReadEnd { kDone, kTimedOut, kFailed };

struct ReadOptions {
  bool errors_end = false;       // a failing queue query or read ends the wait (else: polled on)
  std::size_t chunk = 65536;     // at most this many bytes per read
};

// One handle with its received-character event.
//
// Threads: Open and Close belong to the port's owner and run while no other member does. While
// the port is open, one thread may read (ReadQueued, WaitForBytes, WaitForBytesOr, ReadFrames,
// ReadWithTimeout, and Purge of the receive side) while one other thread writes (Write,
// SendFrame): the two share only the handle and the event, which Open sets and nothing else
// changes, and a d2xx handle allows one reader and one writer at a time. Never two readers or two
// writers at once. The library's device works so: its receive thread reads while a command
// thread writes; the program's link uses the port from one thread at a time.
class UnitPort {
 public:
  explicit UnitPort(Context ctx) : ctx_(std::move(ctx)) {}
  ~UnitPort() { Close(); }
  UnitPort(const UnitPort&) = delete;
  UnitPort& operator=(const UnitPort&) = delete;

  // Closes any handle first (never two to the unit), then OpenLine; arms the receive event.
  Result<> Open(int index, const LineProfile& profile);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  d2xx::FT_HANDLE handle() const { return handle_; }
  const Context& context() const { return ctx_; }

  // Reads what the bridge holds, at most out.size() bytes, without waiting (the free
  // ReadQueued on this port's handle).
  Result<std::size_t> ReadQueued(std::span<std::uint8_t> out);

  // One write; the count the bridge took, or the status as the failure's code.
  Result<std::uint32_t> Write(std::span<const std::uint8_t> bytes);
  // One framed command in one write.
  Result<std::uint32_t> SendFrame(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length);
  void Purge(std::uint32_t mask = d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX);
  // Up to n bytes within the handle's own read time-out (the profile's); fewer when it ran out.
  std::vector<std::uint8_t> ReadWithTimeout(std::size_t n);

  // The bounded frame reader: until `on_frame` has returned true or bound_ms have passed, reads
  // what is queued, feeds `receiver` and hands each frame to on_frame (every frame of a read,
  // also after the one that ended the wait). Between empty polls it sleeps (WaitForBytes). The
  // context's stop flag ends it as a time-out does, at the next poll.
  using OnFrame = std::function<bool(const Frame&)>;
  ReadEnd ReadFrames(FrameReceiver& receiver, double bound_ms, const OnFrame& on_frame, const ReadOptions& options = {});

  // Sleeps until bytes arrive or at most `ms`: on the receive event where the backend signals
  // one, else in one sleep. A clock that does not move on its own (a test's) is moved by the
  // time waited.
  void WaitForBytes(double ms);
  // The same wait, ended also by `stop` (the owner's stop request, set from another thread):
  // 1 when `stop` fired (and is now clear), 0 when the receive event fired (bytes may wait),
  // -1 when the time passed. Without a receive event it waits on `stop` alone for at most
  // kPollStepMs. A clock that does not move on its own is moved by the time waited. The
  // context's stop flag is not looked at here (the caller's loop does).
  int WaitForBytesOr(Event& stop, double ms);

  // The longest sleep between polls when the backend signals no event; with an event, the
  // longest before the stop flag is looked at again.
  static constexpr double kPollStepMs = 1;
  static constexpr double kEventStepMs = 10;

 private:
  Context ctx_;
  d2xx::FT_HANDLE handle_ = nullptr;
  Event received_;
  bool has_event_ = false;
  std::vector<std::uint8_t> rx_;
};

// The byte channel over an open port, as the program's bootloader exchanges use it: a write
// yields the processor once after it (twice when the bridge took it); a failing status fails
// with the box text FTErrorText("WriteDevice", status). Reads use the handle's own read time-out
// (the boot link's 300 ms).
class PortByteChannel final : public ByteChannel {
 public:
  explicit PortByteChannel(UnitPort& port) : port_(port) {}
  Result<> Write(std::string_view bytes) override;
  std::string Read(std::size_t n) override;
  void Purge() override { port_.Purge(); }

 private:
  UnitPort& port_;
};

}  // namespace ox::protocol
