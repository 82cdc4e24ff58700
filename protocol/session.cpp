/*
 * UnitSession turns the wizard's commands into request-and-reply sequences over a UnitChannel.
 * Request is the only path that waits for a reply: it expects the reply code, sends, then waits
 * `reply_bound_ms`. Every write passes through SendSafe, which makes the frame sendable in place,
 * so the encoded buffer afterwards holds what actually went; write methods decode that buffer back
 * into the caller's record or the document. Reads decode only replies that came into the
 * UnitDocument, mark the changed parts and set each part's origin. Pauses between steps come from
 * the SessionProfile and stop early on the context's stop flag.
 */
#include "protocol/session.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "protocol/commands.h"

namespace ox::protocol {

// `change` receives MakeSendable's result even when the frame then goes unsent. `unsendable_` is
// overwritten on every call, so LastWriteUnsendable always describes the most recent SendSafe.
bool UnitSession::SendSafe(std::uint8_t command, std::uint8_t* payload, std::uint8_t length, SendChange* change) {
  const SendChange c = MakeSendable(command, payload, length);
  if (change) *change = c;
  unsendable_ = !c.Sendable();
  if (unsendable_) return false;
  return channel_.Send(command, payload, length);
}

Outcome UnitSession::Request(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length,
                             std::uint8_t reply, std::span<std::uint8_t> out) {
  // The reply code is registered before the request goes out, so the wait also covers a reply that
  // arrives straight after the send. A failed send returns kNotSent without waiting.
  channel_.Expect(reply);
  if (!channel_.Send(command, payload, length)) return Outcome::kNotSent;
  return channel_.WaitReply(reply, profile_.reply_bound_ms, out) ? Outcome::kReplied : Outcome::kNoReply;
}

// Without a stop flag this is a single sleep, skipped when ms is 0 or less. With one, the time
// left is recomputed from the clock after each sleep of at most kStopStepMs. For example, 25 ms on
// an exact clock sleeps 10, 10, then 5, and checks Stopped before each sleep.
void UnitSession::Pause(double ms) {
  if (!ctx_.stop) {
    if (ms > 0) ctx_.SleepMs(ms);
    return;
  }
  const double start = ctx_.NowMs();
  for (double left = ms; left > 0 && !ctx_.Stopped(); left = ms - (ctx_.NowMs() - start))
    ctx_.SleepMs(std::min(left, kStopStepMs));
}

Outcome UnitSession::ReadOptionByte(std::uint8_t& out) {
  // The byte goes into a local first, so `out` keeps its old value unless the reply came.
  std::uint8_t options = 0;
  const Outcome o = Request(cmd::kGetOptions, nullptr, 0, cmd::kGetOptions, std::span(&options, 1));
  if (o == Outcome::kReplied) out = options;
  return o;
}

Outcome UnitSession::ReadLimits(TLimitsData& out) {
  // The record is zero-filled and decoded only on kReplied, so `out` is untouched on kNoReply.
  std::array<std::uint8_t, TLimitsData::kSize> record{};
  const Outcome o = Request(cmd::kGetLimits, nullptr, 0, cmd::kGetLimits, record);
  if (o == Outcome::kReplied) out = DecodeLimits(record.data());
  return o;
}

DocRead UnitSession::ReadSettings(UnitDocument& doc) {
  DocRead read;
  const Outcome options = ReadOptionByte(doc.options);
  if (options == Outcome::kReplied) read.changed |= kSettingsPart;
  // Only a send failure stops the sequence here. If the option byte got no reply, the limits are
  // still requested.
  if (options == Outcome::kNotSent) return {false, read.changed};
  const Outcome o = ReadLimits(doc.limits);
  if (o == Outcome::kReplied) {
    doc.has_settings = true;
    read.changed |= kSettingsPart;
  }
  // Only both from the unit may go back: a write sends the option byte with the limits.
  if (o == Outcome::kReplied && options == Outcome::kReplied) doc.settings_origin = UnitDocument::Origin::kUnit;
  // When the option byte was sent but the limits were not, `sent` is false and `changed` can still
  // carry kSettingsPart from the option byte.
  read.sent = o != Outcome::kNotSent;
  return read;
}

bool UnitSession::WriteSettings(const TLimitsData& limits, std::uint8_t options, TLimitsData* sent) {
  std::uint8_t record[TLimitsData::kSize];
  EncodeLimits(limits, record);
  // The limits are decoded back from `record` after SendSafe may have moved a number, so `sent`
  // holds what the unit received.
  if (!SendSafe(cmd::kPutLimits, record, sizeof record)) return false;
  if (sent) *sent = DecodeLimits(record);
  Pause(profile_.settings_gap_ms);
  // This result is ignored: true means only that the limits went. Because this SendSafe runs last,
  // LastWriteUnsendable afterwards describes the option frame.
  SendSafe(cmd::kPutOptions, &options, 1);
  return true;
}

bool UnitSession::WriteSettings(UnitDocument& doc) {
  // Only the bits in kUsedMask are sent. `doc.limits` is overwritten with the sent values only
  // when the limits frame went.
  return WriteSettings(doc.limits, std::uint8_t(doc.options & option::kUsedMask), &doc.limits);
}

DocRead UnitSession::ReadCalibration(UnitDocument& doc) {
  DocRead read;
  // The option byte decides which of the calibration page's tabs show.
  const Outcome options = ReadOptionByte(doc.options);
  if (options == Outcome::kReplied) read.changed |= kSettingsPart;
  if (options == Outcome::kNotSent) return {false, read.changed};
  std::array<std::uint8_t, TEEConstThread::kSize> record{};
  const Outcome o = ReadConstants(record);
  // The constants not being sent returns without the settle pause. A missing reply still pauses
  // and reports `sent` true.
  if (o == Outcome::kNotSent) return {false, read.changed};
  if (o == Outcome::kReplied) {
    doc.constants = DecodeConst(record.data());
    doc.has_constants = true;
    doc.constants_origin = UnitDocument::Origin::kUnit;
    read.changed |= kConstantsPart;
  }
  Pause(profile_.table_settle_ms);
  return read;
}

Outcome UnitSession::ReadConstants(std::span<std::uint8_t> out) {
  return Request(cmd::kGetConst, nullptr, 0, cmd::kGetConst, out);
}

bool UnitSession::WriteConstants(const std::uint8_t* record) {
  // MakeSendable edits the copy, which is why the caller's record stays as it was given.
  std::uint8_t copy[TEEConstThread::kSize];
  std::memcpy(copy, record, sizeof copy);
  return SendSafe(cmd::kPutConst, copy, sizeof copy);
}

bool UnitSession::WriteConstants(const TEEConstThread& constants, TEEConstThread* sent) {
  std::uint8_t record[TEEConstThread::kSize];
  EncodeConst(constants, record);
  if (!SendSafe(cmd::kPutConst, record, sizeof record)) return false;
  if (sent) *sent = DecodeConst(record);
  return true;
}

bool UnitSession::WriteConstants(UnitDocument& doc) {
  // The document is replaced only after a successful send. On failure `doc.constants` is
  // unchanged.
  const TEEConstThread given = ConstantsToSend(doc.constants);
  TEEConstThread sent;
  if (!WriteConstants(given, &sent)) return false;
  // The document holds what went, as the unit now holds it: a number that moved, and 0 for an
  // unprogrammed (NaN) constant. The fixed sensor constants every write sends are not the
  // document's: it keeps the pair it was given.
  const float r_slope = doc.constants.R_slope, r_int = doc.constants.R_int;
  doc.constants = sent;
  doc.constants.R_slope = r_slope;
  doc.constants.R_int = r_int;
  return true;
}

bool UnitSession::WriteConfig(TConfigData& config) {
  std::uint8_t record[TConfigData::kSize];
  EncodeConfig(config, record);
  if (!SendSafe(cmd::kConfig, record, sizeof record)) return false;
  // `config` is overwritten with the record as sent, so a value moved by MakeSendable shows up in
  // the caller's struct.
  config = DecodeConfig(record);
  return true;
}

Outcome UnitSession::ReadPage(int page, std::span<std::uint8_t> out) {
  // The page number is narrowed to one byte as the request's only payload.
  const std::uint8_t number = std::uint8_t(page);
  return Request(cmd::kGetPage, &number, 1, cmd::kGetPage, out);
}

bool UnitSession::WritePage(int page, const std::uint8_t* bytes, std::uint8_t* sent) {
  std::uint8_t payload[1 + kPageSize];
  payload[0] = std::uint8_t(page);
  std::memcpy(payload + 1, bytes, kPageSize);
  if (!SendSafe(cmd::kPutPage, payload, sizeof payload)) return false;
  // The page pause is taken only after a successful send.
  if (sent) std::memcpy(sent, payload + 1, kPageSize);
  Pause(profile_.page_write_pause_ms);
  return true;
}

bool UnitSession::ReadTable(const PageSink& sink) {
  // One buffer for the six pages: a page that does not come leaves the previous bytes in it,
  // as the channel's own page buffer does.
  std::array<std::uint8_t, kPageSize> bytes{};
  for (int page = 0; page < kTablePages; ++page) {
    const Outcome o = ReadPage(page, bytes);
    if (o == Outcome::kNotSent) return false;
    // If the profile does not stop on a missing page, `sink` still gets called and receives
    // whatever is left in the buffer: the previous page's bytes, or zeros for page 0.
    if (o == Outcome::kNoReply && profile_.stop_on_missing_page) return false;
    sink(page, bytes.data());
    Pause(profile_.page_read_pause_ms);
  }
  return true;
}

bool UnitSession::WriteTable(const PageSource& source, const PageSink& sent) {
  // The lead pause runs before `source` is first asked, and the loop ends at the first page the
  // source cannot build or that fails to send.
  Pause(profile_.table_write_lead_ms);
  for (int page = 0; page < kTablePages; ++page) {
    std::uint8_t bytes[kPageSize];
    if (!source(page, bytes)) return false;
    std::uint8_t went[kPageSize];
    if (!WritePage(page, bytes, went)) return false;
    if (sent) sent(page, went);
  }
  return true;
}

DocRead UnitSession::ReadTable(UnitDocument& doc, const std::function<void(int page)>& shown) {
  // As ReadTable(sink), counting the pages that came: only a table read whole is the unit's.
  std::array<std::uint8_t, kPageSize> bytes{};
  int came = 0;
  DocRead read;
  for (int page = 0; page < kTablePages; ++page) {
    const Outcome o = ReadPage(page, bytes);
    if (o == Outcome::kNotSent) return {false, read.changed};
    if (o == Outcome::kNoReply && profile_.stop_on_missing_page) return {false, read.changed};
    // `came` grows only on a reply. Once any page misses, the origin is set to kNone and `came`
    // can no longer reach kTablePages. For example, a miss on page 3 leaves the origin kNone after
    // page 5.
    came += o == Outcome::kReplied;
    read.changed |= kTablePart;
    SetTablePage(doc.table, page, bytes.data());
    // has_table is set even for a page that got no reply.
    doc.has_table = true;
    // Rows of a page that did not come hold the previous page's bytes: nobody read them.
    if (o != Outcome::kReplied) doc.table_origin = UnitDocument::Origin::kNone;
    // This can only hold on the last page, after all six replied; until then the origin stays as
    // it was unless a miss set it to kNone.
    if (came == kTablePages) doc.table_origin = UnitDocument::Origin::kUnit;
    if (shown) shown(page);
    Pause(profile_.page_read_pause_ms);
  }
  return read;
}

bool UnitSession::WriteTable(TableData& table, const PageSink& sent) {
  std::optional<TableData> taken;
  return WriteTable(
      [&](int page, std::uint8_t* bytes) {
        // The snapshot is taken at the first source call, which happens after the lead pause, and
        // is used for every later page so that all pages come from one state of the table.
        if (!taken) taken = table;
        TablePageBytes(*taken, page, bytes);
        return true;
      },
      [&](int page, const std::uint8_t* went) {
        // The row whose number moved keeps the value sent (a code by its low 16 bits' step).
        std::uint8_t given[kPageSize];
        // The page is rebuilt from the snapshot to compare with what went; rows that did not move
        // are left as `table` now holds them.
        TablePageBytes(*taken, page, given);
        // Pages 0 and 1 hold 50 two-byte codes each; pages 2 to 5 hold 25 four-byte temperatures
        // each.
        if (page < 2) {
          for (int j = 0; j < 50; ++j) {
            const int step = int(GetU16(went + 2 * j)) - int(GetU16(given + 2 * j));
            // The step found on the wire is added to the snapshot value. For example, a code given
            // as 1000 that went as 1001 gives a step of 1, so the row becomes the snapshot's value
            // plus 1.
            if (step != 0) table.adc[std::size_t(50 * page + j)] = taken->adc[std::size_t(50 * page + j)] + step;
          }
        } else {
          for (int j = 0; j < 25; ++j)
            if (std::memcmp(went + 4 * j, given + 4 * j, 4) != 0)
              table.temp[std::size_t(25 * (page - 2) + j)] = GetF32(went + 4 * j);
        }
        if (sent) sent(page, went);
      });
}

Outcome UnitSession::Save() {
  // The wait is for kAck, not an echo of kSave, and no reply bytes are kept.
  return Request(cmd::kSave, profile_.save_payload.data(), std::uint8_t(profile_.save_payload.size()),
                 cmd::kAck);
}

// The restart frame goes straight to the channel without MakeSendable, and nothing is awaited.
bool UnitSession::Reboot() { return channel_.Send(cmd::kReboot, nullptr, 0); }

bool UnitSession::ReadMeasurement(TMeasData* out) {
  std::array<std::uint8_t, TMeasData::kSize> raw{};
  // No request is sent: this waits for the unit's next unsolicited record, and `out` is left as it
  // was on timeout.
  if (!channel_.WaitReply(cmd::kMeasurement, profile_.measurement_bound_ms, raw)) return false;
  *out = DecodeMeas(raw.data());
  return true;
}

}  // namespace ox::protocol
