#include "protocol/session.h"

#include <algorithm>
#include <array>
#include <optional>

#include "protocol/commands.h"

namespace ox::protocol {

Outcome UnitSession::Request(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length,
                             std::uint8_t reply, std::span<std::uint8_t> out) {
  channel_.Expect(reply);
  if (!channel_.Send(command, payload, length)) return Outcome::kNotSent;
  return channel_.WaitReply(reply, profile_.reply_bound_ms, out) ? Outcome::kReplied : Outcome::kNoReply;
}

void UnitSession::Pause(double ms) {
  if (!ctx_.pump) {
    if (ms > 0) ctx_.SleepMs(ms);
    return;
  }
  const double start = ctx_.NowMs();
  while (ctx_.NowMs() - start < ms) {
    ctx_.Pump();
    ctx_.SleepMs(kPumpStepMs);
  }
}

bool UnitSession::ReadOptions(UnitDocument& doc) {
  std::uint8_t options = 0;
  const Outcome o = Request(cmd::kGetOptions, nullptr, 0, cmd::kGetOptions, std::span(&options, 1));
  if (o == Outcome::kReplied) doc.options = options;
  return o != Outcome::kNotSent;
}

bool UnitSession::ReadSettings(UnitDocument& doc) {
  if (!ReadOptions(doc)) return false;
  std::array<std::uint8_t, TLimitsData::kSize> record{};
  const Outcome o = Request(cmd::kGetLimits, nullptr, 0, cmd::kGetLimits, record);
  if (o == Outcome::kReplied) {
    doc.limits = DecodeLimits(record.data());
    doc.has_settings = true;
  }
  return o != Outcome::kNotSent;
}

bool UnitSession::WriteSettings(const TLimitsData& limits, std::uint8_t options) {
  std::uint8_t record[TLimitsData::kSize];
  EncodeLimits(limits, record);
  if (!channel_.Send(cmd::kPutLimits, record, sizeof record)) return false;
  Pause(profile_.settings_gap_ms);
  channel_.Send(cmd::kPutOptions, &options, 1);
  return true;
}

bool UnitSession::WriteSettings(const UnitDocument& doc) {
  return WriteSettings(doc.limits, std::uint8_t(doc.options & option::kUsedMask));
}

bool UnitSession::ReadCalibration(UnitDocument& doc) {
  if (!ReadOptions(doc)) return false;
  std::array<std::uint8_t, TEEConstThread::kSize> record{};
  const Outcome o = ReadConstants(record);
  if (o == Outcome::kNotSent) return false;
  if (o == Outcome::kReplied) {
    doc.constants = DecodeConst(record.data());
    doc.has_constants = true;
  }
  Pause(profile_.table_settle_ms);
  return true;
}

Outcome UnitSession::ReadConstants(std::span<std::uint8_t> out) {
  return Request(cmd::kGetConst, nullptr, 0, cmd::kGetConst, out);
}

bool UnitSession::WriteConstants(const std::uint8_t* record) {
  return channel_.Send(cmd::kPutConst, record, std::uint8_t(TEEConstThread::kSize));
}

bool UnitSession::WriteConstants(const TEEConstThread& constants) {
  std::uint8_t record[TEEConstThread::kSize];
  EncodeConst(constants, record);
  return WriteConstants(record);
}

bool UnitSession::WriteConfig(const TConfigData& config) {
  std::uint8_t record[TConfigData::kSize];
  EncodeConfig(config, record);
  return channel_.Send(cmd::kConfig, record, sizeof record);
}

bool UnitSession::ReadTable(const PageSink& sink) {
  // One buffer for the six pages: a page that does not come leaves the previous bytes in it,
  // as the channel's own page buffer does.
  std::array<std::uint8_t, kPageSize> bytes{};
  for (int page = 0; page < kTablePages; ++page) {
    const std::uint8_t number = std::uint8_t(page);
    const Outcome o = Request(cmd::kGetPage, &number, 1, cmd::kGetPage, bytes);
    if (o == Outcome::kNotSent) return false;
    if (o == Outcome::kNoReply && profile_.stop_on_missing_page) return false;
    sink(page, bytes.data());
    Pause(profile_.page_read_pause_ms);
  }
  return true;
}

bool UnitSession::WriteTable(const PageSource& source) {
  Pause(profile_.table_write_lead_ms);
  for (int page = 0; page < kTablePages; ++page) {
    std::uint8_t payload[1 + kPageSize];
    payload[0] = std::uint8_t(page);
    if (!source(page, payload + 1)) return false;
    if (!channel_.Send(cmd::kPutPage, payload, sizeof payload)) return false;
    Pause(profile_.page_write_pause_ms);
  }
  return true;
}

bool UnitSession::ReadTable(UnitDocument& doc, const std::function<void(int page)>& shown) {
  return ReadTable([&](int page, const std::uint8_t* bytes) {
    SetTablePage(doc.table, page, bytes);
    doc.has_table = true;
    if (shown) shown(page);
  });
}

bool UnitSession::WriteTable(const TableData& table) {
  std::optional<TableData> taken;
  return WriteTable([&](int page, std::uint8_t* bytes) {
    if (!taken) taken = table;
    TablePageBytes(*taken, page, bytes);
    return true;
  });
}

Outcome UnitSession::Save() {
  return Request(cmd::kSave, profile_.save_payload.data(), std::uint8_t(profile_.save_payload.size()),
                 cmd::kAck);
}

bool UnitSession::Reboot() { return channel_.Send(cmd::kReboot, nullptr, 0); }

bool UnitSession::ReadMeasurement(TMeasData* out) {
  std::array<std::uint8_t, TMeasData::kSize> raw{};
  if (!channel_.WaitReply(cmd::kMeasurement, profile_.measurement_bound_ms, raw)) return false;
  *out = DecodeMeas(raw.data());
  return true;
}

}  // namespace ox::protocol
