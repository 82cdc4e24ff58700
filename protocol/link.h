// The configuration program's link to the unit: listing bridges, opening the unit (fixed window
// profile or by its USB description), the error box, and the three waits for the unit's replies,
// which keep the window responsive. It is the UnitChannel the program's unit session runs on;
// the records its reply wait receives land in the program's unit document.
// No Qt here: the program plugs in its message box through a small interface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/d2xx.h"
#include "protocol/channel.h"
#include "protocol/document.h"
#include "protocol/records.h"
#include "protocol/session.h"

namespace ox::protocol {

using d2xx::FT_HANDLE;
using d2xx::FT_STATUS;

// What the link needs from the program's window system: one modal box without an owner.
class LinkUi {
 public:
  virtual ~LinkUi() = default;
  virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
};

// Text of the error box for an operation name and a bridge status: the name plus the status's
// suffix; empty for a status the table does not know. Status 0 shows no box at all.
std::string FTErrorText(const std::string& name, FT_STATUS status);

// Link settings carried by a unit's USB description ("CB(BOOT_S250k_I$C0$42$00$82_O0)").
struct DescriptionFields {
  double speed = 0;                   // S field, in baud
  std::vector<std::uint8_t> init;     // I field, the raw bytes of the restart request
};
DescriptionFields ParseDescription(std::string_view description);

// Serial number out of the discovery report: the text after "S/N: " up to the line end.
// Empty when the report has no serial-number line.
std::string SerialFromReport(std::string_view report);

// The unit's version reply: characters up to the first zero (at most length), less the prefix.
std::string VersionFromPayload(const std::uint8_t* payload, std::size_t length);

inline constexpr const char* kUnitMarker = "CB(BOOT";       // how discovery recognises a unit
inline constexpr const char* kBootMarker = "BOOT";          // how GetFTDevice recognises it
inline constexpr std::size_t kDeviceTextMax = 49;           // longer texts are cut here
inline constexpr std::size_t kReceiveBufferSize = 65536;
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
// waits leave behind for the pages. One per program; used from the window thread only. Every
// wait pumps the context's events, so the window stays responsive while the unit is silent.
class UnitLink final : public UnitChannel {
 public:
  explicit UnitLink(Context ctx, LinkUi* ui = nullptr) : ctx_(std::move(ctx)), ui_(ui) {}
  ~UnitLink() override;
  UnitLink(const UnitLink&) = delete;
  UnitLink& operator=(const UnitLink&) = delete;

  void SetUi(LinkUi* ui) { ui_ = ui; }
  // Where the reply wait puts the records it receives (the link's own document until one is
  // given; not owned), and who is told, with the record's code, when one has landed there.
  using RecordLanded = std::function<void(std::uint8_t reply)>;
  void SetDocument(UnitDocument* doc, RecordLanded landed = {}) {
    doc_ = doc ? doc : &own_doc_;
    landed_ = std::move(landed);
  }
  UnitDocument& document() { return *doc_; }

  // ---- listing ----
  FT_STATUS GetFTDeviceCount();                 // -> device_count; box on failure
  FT_STATUS GetFTDeviceSerialNo(int index);     // -> device_text; box on failure
  FT_STATUS QueryFTDescription(int index);      // -> device_text; cleared on failure, no box
  void ReportFTError(const std::string& name, FT_STATUS status);

  // ---- opening and closing ----
  // Discovery's fixed profile (250000 8N1, 100/100 ms, latency 5 ms) on the device at `index`.
  // Fails silently and leaves no handle behind; does not set the open flag (discovery does).
  bool OpenWindowProfile(int index);
  // Finds the first device whose description holds "BOOT", opens it with the settings the
  // description carries, and sets the open flag on full success.
  void GetFTDevice();
  void SetFTLatency(std::uint8_t ms);
  void CloseUnitLink();
  // What every command sequence of the pages starts with: GetFTDevice when the link is closed.
  // True when the link is open afterwards.
  bool EnsureOpen();
  // Marks a handle opened by OpenWindowProfile as the usable unit link.
  void SetOpen(bool open) { open_ = open && handle_ != nullptr; }
  bool IsOpen() const { return open_; }
  FT_HANDLE Handle() const { return handle_; }

  // ---- sending ----
  // One framed command with one write; true when the bridge took it.
  bool SendCommand(std::uint8_t command, const std::uint8_t* payload = nullptr, std::uint8_t length = 0);
  // Raw text, one byte per character (the bootloader exchanges); box when the write fails.
  void WriteDevice(std::string_view text);

  // ---- the three waits (each pumps window events between polls) ----
  // Polls at most bound_ms and dispatches 0x43/0x4C/0x50/0x74 replies; ends at the first of
  // those, or at the first frame of any code when any_frame_ends is set. True when a frame ended
  // it, false when the time ran out.
  bool ReplyWait(bool any_frame_ends, double bound_ms = kReplyWaitMs);
  // Purges, then waits for the next measurement frame; false (after a box) when none arrives
  // within bound_ms.
  bool WaitMeasurement(TMeasData* record, double bound_ms = kMeasurementWaitMs);
  // Sends 0x48 and listens exactly 1 s; version_text becomes "2.0" or the unit's answer.
  void ReadVersion();

  // ---- UnitChannel ----
  bool Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) override {
    return SendCommand(command, payload, length);
  }
  // Any of the four record replies ends a record wait (a late reply to an earlier request
  // included, which lands in the document all the same). The acknowledgement of a save is the first frame of
  // any code after the window has processed its messages once and both queues were purged. The
  // measurement is the next one after a purge.
  bool WaitReply(std::uint8_t reply, double bound_ms, std::span<std::uint8_t> out = {}) override;

  // ---- state shared with the pages ----
  std::uint32_t device_count = 0;
  std::string device_text;
  std::string version_text;
  std::string available_version;
  // The last table page received (a page that does not come leaves it as it was).
  std::array<std::uint8_t, kPageSize> page{};
  DescriptionFields boot;  // S and I of the last GetFTDevice (bootloader capture)

 private:
  // Reads what is queued (at most the receive buffer) into rx_; returns the count read.
  std::size_t ReadQueued();
  // The measurement wait on raw payload bytes (TMeasData::kSize).
  bool NextMeasurement(std::uint8_t* raw, double bound_ms);
  // Dispatch of one reply frame; true for the codes that end the reply wait.
  bool Dispatch(std::uint8_t command, const std::uint8_t* payload);
  void Yield();

  Context ctx_;
  LinkUi* ui_;
  UnitDocument own_doc_;
  UnitDocument* doc_ = &own_doc_;
  RecordLanded landed_;
  FT_HANDLE handle_ = nullptr;
  bool open_ = false;
  std::vector<std::uint8_t> rx_ = std::vector<std::uint8_t>(kReceiveBufferSize);
};

}  // namespace ox::protocol
