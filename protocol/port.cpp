/*
 * Opens and drives the bridge's serial line for the unit through the context's Bridge. FindUnit
 * lists bridges by description to find the unit, and OpenLine applies a line profile to the opened
 * handle in a fixed order of steps. UnitPort keeps the single open handle, with an optional
 * received-character event. ReadFrames polls queued bytes into a receiver until a callback accepts
 * a frame, the bound runs out or the stop flag is set. Failures carry box texts built by
 * FTErrorText from a status code.
 */
#include "protocol/port.h"

#include <algorithm>
#include <cstring>

namespace ox::protocol {

using namespace ox::d2xx;

namespace {

// Indexed by status code: entry 0 belongs to success, and entries 1 to 18 each hold the text of
// that status.
constexpr const char* kStatusSuffix[] = {
    "",
    " - Invalid Handle...",
    " - Device Not Found....",
    " - Device Not Opened...",
    " - General IO Error...",
    " - Insufficient Resources...",
    " - Invalid Parameter ...",
    " - Invalid Baud Rate ...",
    " - Device not opened for erase ...",
    " - Device not opened for write ...",
    " - Failed to write device ...",
    " - EEPROM read failed ...",
    " - EEPROM write failed ...",
    " - EEPROM erase failed ...",
    " - EEPROM not present ...",
    " - EEPROM not programmed ...",
    " - Invalid arguments ...",
    " - DEVICE NOT SUPORTED ...",
    " - Unknown ERROR ...",
};
// The highest status with a text; it bounds the index into kStatusSuffix.
constexpr FT_STATUS kLastKnownStatus = 18;

Failure Failed(const char* name, FT_STATUS s) { return Fail(FTErrorText(name, s), int(s)); }

}  // namespace

// Status 0 or any status above 18 gives an empty text; ("FT_Open", 2) gives "FT_Open - Device Not
// Found....".
std::string FTErrorText(const std::string& name, FT_STATUS status) {
  if (status == 0 || status > kLastKnownStatus) return {};
  return name + kStatusSuffix[status];
}

Result<std::string> ListDescription(const Bridge& bridge, std::uint32_t index, std::size_t max) {
  char buffer[kListTextSize] = {};
  const FT_STATUS s = bridge.ListDevices(ListIndexArg(index), buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
  if (s != FT_OK) return Failed("QueryFTDescription", s);
  // The text stops at its first NUL or at the smaller of max and kFullListText, whichever comes
  // first.
  return std::string(buffer, strnlen(buffer, std::min(max, kFullListText)));
}

// A failing count fails the whole scan, but a device whose description cannot be read is simply
// skipped. Stopping at the first match leaves last_text holding that unit's description. With
// rule.every set, last_text holds the description of the last bridge listed instead. For example,
// with three bridges, the marker found at index 1 and every unset, units becomes {1} and last_text
// is bridge 1's text.
Result<UnitScan> FindUnit(const Bridge& bridge, const FindRule& rule) {
  UnitScan scan;
  const FT_STATUS s = bridge.ListDevices(&scan.bridges, nullptr, FT_LIST_NUMBER_ONLY);
  if (s != FT_OK) return Failed("GetFTDeviceCount", s);
  for (std::uint32_t i = 0; i < scan.bridges; ++i) {
    const Result<std::string> text = ListDescription(bridge, i, rule.text_max);
    scan.last_text = text ? *text : std::string();
    if (text && text->find(rule.marker) != std::string::npos) {
      scan.units.push_back(int(i));
      if (!rule.every) break;
    }
  }
  return scan;
}

// Gives -1 when the bridge count fails; otherwise it gives whatever the scan's First gives.
int FirstUnit(const Bridge& bridge, const FindRule& rule) {
  const Result<UnitScan> scan = FindUnit(bridge, rule);
  return scan ? scan->First() : -1;
}

Result<FT_HANDLE> OpenLine(const Bridge& b, int index, const LineProfile& p) {
  FT_HANDLE h = nullptr;
  if (const FT_STATUS s = b.Open(index, &h); s != FT_OK) return Failed("FT_Open", s);
  std::string latency_note;  // the by-description open goes on after a failing latency timer
  Failure failure;
  // Each step in the profile's order; the first failure ends the open.
  const auto step = [&](const char* name, FT_STATUS st) {
    if (st != FT_OK) failure = Failed(name, st);
    return st == FT_OK;
  };
  bool ok;
  if (p.kind == LineProfile::Kind::kFixed) {
    ok = step("FT_SetBaudRate", b.SetBaudRate(h, p.baud)) &&
         step("FT_SetDataCharacteristics", b.SetDataCharacteristics(h, FT_BITS_8, p.stop_bits, FT_PARITY_NONE)) &&
         step("FT_SetFlowControl", b.SetFlowControl(h, FT_FLOW_NONE, 0, 0)) &&
         step("FT_SetTimeouts", b.SetTimeouts(h, p.read_timeout_ms, p.write_timeout_ms));
    if (ok) {
      const FT_STATUS latency = b.SetLatencyTimer(h, p.latency_ms);
      // An unrequired latency timer's status is ignored entirely.
      if (p.latency_required) ok = step("FT_SetLatencyTimer", latency);
    }
  } else {
    // In the description profile the latency timer goes first, and its failure is kept only as a
    // note.
    if (const FT_STATUS st = b.SetLatencyTimer(h, p.latency_ms); st != FT_OK)
      latency_note = FTErrorText("FT_SetLatencyTimer ", st);
    ok = step("SetBaudRate", b.SetBaudRate(h, p.baud)) &&
         step("SetTimeouts", b.SetTimeouts(h, p.read_timeout_ms, p.write_timeout_ms)) &&
         step("SetFlowControl", b.SetFlowControl(h, FT_FLOW_NONE, 0, 0)) &&
         step("SetDataCharacteristics", b.SetDataCharacteristics(h, FT_BITS_8, p.stop_bits, FT_PARITY_NONE));
  }
  Result<FT_HANDLE> r = ok ? Result<FT_HANDLE>(h) : Result<FT_HANDLE>(failure);
  if (!ok) b.Close(h);  // a half-configured handle is of no use; a retry must be able to open it
  // The note is attached even when a later step failed, so the result carries both texts.
  if (!latency_note.empty()) r.Note(latency_note);
  return r;
}

// Reads only what is already queued, at most out.size() bytes. With 300 bytes queued and a
// 256-byte span, 256 are read and 44 stay queued for the next call.
Result<std::size_t> ReadQueued(const Bridge& bridge, FT_HANDLE handle, std::span<std::uint8_t> out) {
  std::uint32_t queued = 0;
  if (const FT_STATUS s = bridge.GetQueueStatus(handle, &queued); s != FT_OK) return Fail("GetQueueStatus", int(s));
  if (queued == 0) return std::size_t(0);
  queued = std::uint32_t(std::min<std::size_t>(queued, out.size()));
  std::uint32_t got = 0;
  if (const FT_STATUS s = bridge.Read(handle, out.data(), queued, &got); s != FT_OK) return Fail("Read", int(s));
  return std::size_t(std::min(got, queued));
}

// Any earlier handle is closed first, and the notes of OpenLine travel into the result whether or
// not it failed.
Result<> UnitPort::Open(int index, const LineProfile& profile) {
  Close();
  Result<FT_HANDLE> h = OpenLine(ctx_.bridge, index, profile);
  Result<> r = h ? Result<>() : Result<>(Fail(h.reason(), h.code()));
  for (const auto& n : h.notes()) r.Note(n);
  if (!h) return r;
  handle_ = *h;
  // Without a received-character event (a backend that has none) the waits poll every 1 ms.
  has_event_ = ctx_.bridge.SetEventNotification(handle_, FT_EVENT_RXCHAR, &received_) == FT_OK;
  return r;
}

// Safe to call repeatedly: a null handle skips the bridge's Close.
void UnitPort::Close() {
  if (handle_) ctx_.bridge.Close(handle_);
  handle_ = nullptr;
  has_event_ = false;
}

Result<std::size_t> UnitPort::ReadQueued(std::span<std::uint8_t> out) {
  return protocol::ReadQueued(ctx_.bridge, handle_, out);
}

// Returns the count the bridge reports, which can be less than bytes.size() while the status is
// still success.
Result<std::uint32_t> UnitPort::Write(std::span<const std::uint8_t> bytes) {
  std::uint32_t written = 0;
  const FT_STATUS s = ctx_.bridge.Write(handle_, bytes.data(), std::uint32_t(bytes.size()), &written);
  if (s != FT_OK) return Fail("Write", int(s));
  return written;
}

Result<std::uint32_t> UnitPort::SendFrame(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  std::uint8_t wire[kMaxWireFrame];
  const std::size_t n = EncodeFrame(command, payload, length, wire);
  return Write({wire, n});
}

// The purge's status is not checked.
void UnitPort::Purge(std::uint32_t mask) { ctx_.bridge.Purge(handle_, mask); }

// A failed read gives an empty vector, and a read that ends early gives fewer than n bytes.
std::vector<std::uint8_t> UnitPort::ReadWithTimeout(std::size_t n) {
  std::vector<std::uint8_t> got(n);
  std::uint32_t count = 0;
  if (ctx_.bridge.Read(handle_, got.data(), std::uint32_t(n), &count) != FT_OK) count = 0;
  got.resize(std::min<std::size_t>(count, n));
  return got;
}

// Consumes one step of time per call even when the event returns early without bytes. If the step
// were 10 ms and the wait came back after 4 ms, the call sleeps 6 ms more, so the caller's bound
// is still reached.
void UnitPort::WaitForBytes(double ms) {
  if (ms <= 0) return;
  if (!has_event_) {
    ctx_.SleepMs(std::min(ms, kPollStepMs));
    return;
  }
  const double step = std::min(ms, kEventStepMs);
  const double before = ctx_.NowMs();
  if (received_.Wait(*ctx_.clock, step)) return;
  const double moved = ctx_.NowMs() - before;
  if (moved < step) ctx_.SleepMs(step - moved);
}

// Gives -1 when the time ran out or ms is not positive. Without an event it gives 1 when stop
// fired; with one, it gives whatever Event::WaitAny reports.
int UnitPort::WaitForBytesOr(Event& stop, double ms) {
  if (ms <= 0) return -1;
  const double step = std::min(ms, has_event_ ? kEventStepMs : kPollStepMs);
  const double before = ctx_.NowMs();
  const int fired = has_event_ ? Event::WaitAny(received_, stop, *ctx_.clock, step)
                               : (stop.Wait(*ctx_.clock, step) ? 1 : -1);
  // Only a clock that stood still is moved: a real one that rounded a little short must not
  // add sleeps of its own to the reader's thread.
  if (fired < 0 && ctx_.NowMs() == before) ctx_.SleepMs(step);
  return fired;
}

// The bound counts from entry, and the stop flag ends the read the same way a timeout does. A read
// error is treated like an empty queue unless options.errors_end is set. Every frame in a chunk
// reaches on_frame, including frames after the one that ends the read.
ReadEnd UnitPort::ReadFrames(FrameReceiver& receiver, double bound_ms, const OnFrame& on_frame,
                             const ReadOptions& options) {
  // The receive buffer only grows, so a larger chunk from a later call is served without
  // reallocation afterwards.
  if (rx_.size() < options.chunk) rx_.resize(options.chunk);
  const double start = ctx_.NowMs();
  for (;;) {
    const double left = bound_ms - (ctx_.NowMs() - start);
    if (left <= 0 || ctx_.Stopped()) return ReadEnd::kTimedOut;
    const Result<std::size_t> n = ReadQueued({rx_.data(), options.chunk});
    if (!n && options.errors_end) return ReadEnd::kFailed;
    if (!n || *n == 0) {
      WaitForBytes(left);
      continue;
    }
    bool done = false;
    receiver.Feed(rx_.data(), *n, [&](const Frame& f) {
      if (on_frame(f)) done = true;
    });
    if (done) return ReadEnd::kDone;
  }
}

Result<> PortByteChannel::Write(std::string_view bytes) {
  const Result<std::uint32_t> w = port_.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  // SleepMs(0) around the status check yields the thread, once before the status is checked and
  // once after a successful write.
  port_.context().SleepMs(0);
  // A short write whose status says success is not reported (the bootloader's reply tells).
  if (!w) return Fail(FTErrorText("WriteDevice", FT_STATUS(w.code())), w.code());
  port_.context().SleepMs(0);
  return {};
}

// Gives fewer than n bytes when the read ends early, or none when the read fails.
std::string PortByteChannel::Read(std::size_t n) {
  const std::vector<std::uint8_t> got = port_.ReadWithTimeout(n);
  return std::string(got.begin(), got.end());
}

}  // namespace ox::protocol
