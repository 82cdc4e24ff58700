// The unit session: the command sequences the wizard's pages run (and the library's exports can
// run), over any UnitChannel. The six-page table transfer lives here once. Where the program and
// the library pause or wait differently, the SessionProfile says how long.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "platform/context.h"
#include "protocol/channel.h"
#include "protocol/document.h"
#include "protocol/records.h"
#include "protocol/sendsafe.h"

namespace ox::protocol {

struct SessionProfile {
  double reply_bound_ms = 0;        // how long a reply is waited for
  double measurement_bound_ms = 0;  // how long the next measurement record is waited for
  double settings_gap_ms = 0;       // between the limits and the option byte
  double table_settle_ms = 0;       // after the constants reply, before the table is read
  double table_write_lead_ms = 0;   // before the first table page is written
  double page_write_pause_ms = 0;   // after every table page written, the last one included
  double page_read_pause_ms = 0;    // after every table page read
  // A page whose reply does not come ends the table read (otherwise its rows get whatever the
  // channel's page buffer still holds, and the read goes on).
  bool stop_on_missing_page = false;
  // Payload of the save request (the unit ignores it).
  std::span<const std::uint8_t> save_payload;
};

// Pauses look at the context's stop flag, when it has one, in steps of this length.
inline constexpr double kStopStepMs = 10;

// How a request with a reply ended.
enum class Outcome { kNotSent, kNoReply, kReplied };

// How a read into the document ended: whether every request went out (false: the rest was not
// sent), and the parts the records that came changed, for the views to redraw.
struct DocRead {
  bool sent = true;
  Parts changed = 0;
  explicit operator bool() const { return sent; }
};

class UnitSession {
 public:
  // The channel must outlive the session.
  UnitSession(Context ctx, UnitChannel& channel, const SessionProfile& profile)
      : ctx_(std::move(ctx)), channel_(channel), profile_(profile) {}

  const SessionProfile& profile() const { return profile_; }

  // Each sequence returns false when a command could not be sent (the rest is not sent). A read
  // puts every record that came into `doc` (options, limits: has_settings; constants:
  // has_constants; pages: has_table) and says which parts changed; what did not come leaves the
  // document as it was. The session is the document's one writer from the unit: the channel
  // only hands it the reply's bytes.

  // The settings page's read: the option byte, then the limits, each with its reply wait.
  DocRead ReadSettings(UnitDocument& doc);
  // Every write makes its frame one the unit takes (MakeSendable) before it goes: a number may
  // move by one unit in the last place, and the forms that are handed a record or the document
  // keep the value sent there, as what the unit now holds. A frame that cannot be made sendable
  // is not sent (false, and LastWriteUnsendable() says so): the unit would drop it.

  // The settings page's write: the limits, a pause, then the option byte. Nothing is awaited; a
  // failing option write is not reported. `sent`, when given, receives the limits as sent. The
  // document form sends the five option bits the settings page has boxes for and keeps the
  // limits sent.
  bool WriteSettings(const TLimitsData& limits, std::uint8_t options, TLimitsData* sent = nullptr);
  bool WriteSettings(UnitDocument& doc);
  // The calibration page's read before its table: the option byte and the constants, each with
  // its reply wait, then the pause that lets the unit settle before the table is read.
  DocRead ReadCalibration(UnitDocument& doc);
  // The constants request and its reply wait. `out` (96 bytes) receives the record when it came.
  Outcome ReadConstants(std::span<std::uint8_t> out = {});
  // The option request and the limits request, each with its reply wait; the value lands in `out`
  // only when it came.
  Outcome ReadOptionByte(std::uint8_t& out);
  Outcome ReadLimits(TLimitsData& out);
  // The constants record as it is (96 bytes, the caller's buffer left as it is), or encoded from
  // its fields (`sent` receives them as sent); nothing is awaited. The document form sends
  // ConstantsToSend(doc.constants) and leaves the document holding the 22 constants as they went
  // (a moved one moved, an unprogrammed one 0); the document's R pair stays.
  bool WriteConstants(const std::uint8_t* record);
  bool WriteConstants(const TEEConstThread& constants, TEEConstThread* sent = nullptr);
  bool WriteConstants(UnitDocument& doc);

  // The set values and switches (TConfigData); nothing is awaited. `config` keeps the set values
  // as sent.
  bool WriteConfig(TConfigData& config);

  // Whether the last write failed because no number of its frame could move (every Single
  // infinite or NaN) and the frame would have ended in 0xC0.
  bool LastWriteUnsendable() const { return unsendable_; }

  // The temperature table as six pages of kPageSize bytes: pages 0-1 the ADC codes, 2-5 the
  // temperatures. The read hands each page to `sink` after its reply wait (see
  // SessionProfile::stop_on_missing_page), then pauses; false when it stopped early. The write
  // pauses first, then asks `source` for each page, sends it and pauses; a page the source cannot
  // build (false) or a failed send ends it with false, the earlier pages sent.
  // `sent`, when given, is told each page's bytes as they went (after MakeSendable).
  using PageSink = std::function<void(int page, const std::uint8_t* bytes)>;
  using PageSource = std::function<bool(int page, std::uint8_t* bytes)>;
  bool ReadTable(const PageSink& sink);
  bool WriteTable(const PageSource& source, const PageSink& sent = {});
  // One page request and its reply wait (no pause); `out` (kPageSize bytes) as WaitReply fills it.
  Outcome ReadPage(int page, std::span<std::uint8_t> out);
  // One page (kPageSize bytes, left as they are) made sendable and sent, then the page pause;
  // `sent`, when given, receives the bytes as sent.
  bool WritePage(int page, const std::uint8_t* bytes, std::uint8_t* sent = nullptr);
  // The same on the document's table. A page without a reply puts the channel's page buffer
  // (the previous page's bytes) into its rows, as the unit's own tools show it; `shown` is told
  // each page as it lands. The write takes the table as it stands when the first page is due
  // (after the lead pause), so an edit made during that pause goes with it; a row whose number
  // moved to make its page sendable keeps the value sent in `table`; `sent` is told each page's
  // bytes as they went.
  DocRead ReadTable(UnitDocument& doc, const std::function<void(int page)>& shown = {});
  bool WriteTable(TableData& table, const PageSink& sent = {});

  // The save request and the acknowledgement wait.
  Outcome Save();
  // The restart request; the unit does not answer.
  bool Reboot();
  // The next measurement record the unit sends; false when none came within the bound.
  bool ReadMeasurement(TMeasData* out);

  // Waits ms on the context's clock; with a stop flag, in kStopStepMs sleeps, ending early once
  // it is set.
  void Pause(double ms);

 private:
  // Makes the frame sendable in place and sends it; records whether it was unsendable.
  bool SendSafe(std::uint8_t command, std::uint8_t* payload, std::uint8_t length, SendChange* change = nullptr);
  // Sends a request and waits for its reply.
  Outcome Request(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length,
                  std::uint8_t reply, std::span<std::uint8_t> out = {});

  Context ctx_;
  UnitChannel& channel_;
  SessionProfile profile_;
  bool unsendable_ = false;
};

}  // namespace ox::protocol
