// The configuration program's link to the unit: listing bridges, opening the unit (fixed window
// profile or by its USB description) through the unit port, and the three waits for the unit's
// replies, which end early when the context's stop flag is set. It is the UnitChannel the program's unit session
// runs on. No Qt here, and no boxes: what failed comes back as a Result whose reason is the
// box text the windows show (app's PageHost::ReportResult).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/d2xx.h"
#include "platform/result.h"
#include "protocol/channel.h"
#include "protocol/document.h"
#include "protocol/port.h"
#include "protocol/records.h"
#include "protocol/session.h"

namespace ox::protocol {

using d2xx::FT_HANDLE;
using d2xx::FT_STATUS;

// Link settings carried by a unit's USB description ("CB(BOOT_S250k_I$C0$42$00$82_O0)").
struct DescriptionFields {
  double speed = 0;                   // S field, in baud
  std::vector<std::uint8_t> init;     // I field, the raw bytes of the restart request
};
DescriptionFields ParseDescription(std::string_view description);

// Serial number out of the discovery report: the text after "S/N: " up to the line end.
// Empty when the report has no serial-number line.
std::string SerialFromReport(std::string_view report);

inline constexpr double kReplyWaitMs = 5000;
inline constexpr double kVersionWaitMs = 1000;
// A unit streams a measurement every 20 ms; two seconds without one means it is not talking.
inline constexpr double kMeasurementWaitMs = 2000;
inline constexpr const char* kNoMeasurementText =
    "The unit sent no measurement data within 2 seconds. Check the connection and try again.";
inline constexpr const char* kVersionUnknown = "2.0";

// The wizard's timing of the unit session's sequences.
inline constexpr SessionProfile kProgramProfile = {
    .reply_bound_ms = kReplyWaitMs,
    .measurement_bound_ms = kMeasurementWaitMs,
    .settings_gap_ms = 100,
    .table_settle_ms = 100,
    .table_write_lead_ms = 500,
    .page_write_pause_ms = 500,
    .page_read_pause_ms = 100,
    .stop_on_missing_page = false,
    .save_payload = {},
};

// The program's single handle of the unit with its "open" flag, and the records and texts the
// waits leave behind for the pages. One per program; used by one thread at a time (the wizard's
// unit worker while an operation runs). Every wait sleeps between polls (UnitPort::WaitForBytes)
// and ends at the context's stop flag.
class UnitLink final : public UnitChannel {
 public:
  explicit UnitLink(Context ctx) : ctx_(ctx), port_(ctx) {}
  UnitLink(const UnitLink&) = delete;
  UnitLink& operator=(const UnitLink&) = delete;

  // Where the reply wait puts the records it receives (the link's own document until one is
  // given; not owned), and who is told, with the record's code, when one has landed there.
  using RecordLanded = std::function<void(std::uint8_t reply)>;
  void SetDocument(UnitDocument* doc, RecordLanded landed = {}) {
    doc_ = doc ? doc : &own_doc_;
    landed_ = std::move(landed);
  }
  UnitDocument& document() { return *doc_; }

  // ---- listing (reasons: the box texts "GetFTDeviceCount - ...", "GetFTDeviceSerialNo - ...") ----
  Result<std::uint32_t> GetFTDeviceCount();     // -> device_count
  Result<> GetFTDeviceSerialNo(int index);      // -> device_text
  Result<> QueryFTDescription(int index);       // -> device_text; cleared on failure

  // ---- opening and closing ----
  // Discovery's fixed profile (250000 8N1, 100/100 ms, latency 5 ms) on the device at `index`.
  // Leaves no handle behind on failure (the reason is never shown); does not set the open flag
  // (discovery does).
  Result<> OpenWindowProfile(int index);
  // Finds the first device whose description holds "BOOT", opens it with the settings the
  // description carries, and sets the open flag on full success. The result carries every box
  // of the way: a failing count's box as a note before "GetFTDevice - ...", a failing latency
  // timer's as a note (the open goes on).
  Result<> GetFTDevice();
  void CloseUnitLink();
  // What every command sequence of the pages starts with: GetFTDevice when the link is closed.
  // Succeeds when the link is open afterwards.
  Result<> EnsureOpen();
  // Marks a handle opened by OpenWindowProfile as the usable unit link.
  void SetOpen(bool open) { open_ = open && port_.IsOpen(); }
  bool IsOpen() const { return open_; }
  // The port under the link: the bootloader's byte channel runs on it (PortByteChannel).
  UnitPort& port() { return port_; }

  // ---- sending ----
  // One framed command with one write; true when the bridge took it.
  bool SendCommand(std::uint8_t command, const std::uint8_t* payload = nullptr, std::uint8_t length = 0);

  // ---- the waits (each sleeps between polls and ends at the stop flag) ----
  // Waits at most bound_ms and dispatches 0x43/0x4C/0x50/0x74 replies; ends at the first of
  // those, or at the first frame of any code when any_frame_ends is set. True when a frame ended
  // it, false when the time ran out.
  bool ReplyWait(bool any_frame_ends, double bound_ms = kReplyWaitMs);
  // Sends 0x48 and listens exactly 1 s; version_text becomes "2.0" or the unit's answer.
  void ReadVersion();
  // Sends 0x48 and returns the unit's answer as soon as it comes ("2.0" when none came within
  // bound_ms). Nothing is kept in the link.
  std::string AskVersion(double bound_ms = kVersionWaitMs);

  // ---- UnitChannel ----
  bool Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) override {
    return SendCommand(command, payload, length);
  }
  // Only the record asked for ends a record wait, and its own bytes are the answer; a late
  // reply to an earlier request that comes meanwhile is dropped. The acknowledgement of a save
  // is the first frame of any code after both queues were purged. The measurement is the next
  // one after a purge; when none comes the caller shows kNoMeasurementText.
  bool WaitReply(std::uint8_t reply, double bound_ms, std::span<std::uint8_t> out = {}) override;
  void KeepRecordsApart(bool on) override { apart_ = on; }

  // ---- state shared with the pages ----
  std::uint32_t device_count = 0;
  std::string device_text;
  std::string version_text;
  // The last table page received (a page that does not come leaves it as it was).
  std::array<std::uint8_t, kPageSize> page{};
  DescriptionFields boot;  // S and I of the last GetFTDevice (bootloader capture)

 private:
  // The measurement wait on raw payload bytes (TMeasData::kSize).
  bool NextMeasurement(std::uint8_t* raw, double bound_ms);
  // Dispatch of one reply frame; true for the codes that end the reply wait.
  bool Dispatch(std::uint8_t command, const std::uint8_t* payload);

  Context ctx_;
  UnitPort port_;
  UnitDocument own_doc_;
  UnitDocument* doc_ = &own_doc_;
  // Where records land while they are kept apart (KeepRecordsApart).
  UnitDocument apart_doc_;
  bool apart_ = false;
  RecordLanded landed_;
  bool open_ = false;
};

// The program's measurement read: the session's, failing with kNoMeasurementText (the box the
// pages show) when no record came within the bound.
inline Result<> ReadMeasurement(UnitSession& session, TMeasData* out) {
  if (session.ReadMeasurement(out)) return {};
  return Fail(kNoMeasurementText);
}

}  // namespace ox::protocol
