#include "protocol/link.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "protocol/commands.h"
#include "protocol/frame.h"

namespace ox::protocol {

using namespace ox::d2xx;

namespace {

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
constexpr FT_STATUS kLastKnownStatus = 18;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bridge fills a 64-byte buffer; only the first 49 characters are kept.
std::string ListText(const char* buffer) {
  return std::string(buffer, strnlen(buffer, kDeviceTextMax));
}

}  // namespace

std::string FTErrorText(const std::string& name, FT_STATUS status) {
  if (status == 0 || status > kLastKnownStatus) return {};
  return name + kStatusSuffix[status];
}

DescriptionFields ParseDescription(std::string_view d) {
  DescriptionFields out;
  const auto marker = d.find(kBootMarker);
  if (marker == std::string_view::npos) return out;
  // "BOOT" and the one character after it ("_") open the field row.
  std::size_t i = marker + std::strlen(kBootMarker) + 1;
  while (i < d.size() && d[i] != ')') {
    const char letter = d[i++];
    std::size_t end = i;
    while (end < d.size() && d[end] != '_' && d[end] != ')') ++end;
    const std::string_view value = d.substr(i, end - i);
    if (letter == 'S') {
      double speed = 0;
      for (char c : value) {
        if (c >= '0' && c <= '9') speed = speed * 10 + (c - '0');
        else if (c == 'k') speed *= 1000;
        else if (c == 'M') speed *= 1000000;
      }
      out.speed = speed;
    } else if (letter == 'I') {
      out.init.clear();
      for (std::size_t k = 0; k < value.size(); ++k) {
        if (value[k] == '$' && k + 2 < value.size() && HexDigit(value[k + 1]) >= 0 &&
            HexDigit(value[k + 2]) >= 0) {
          out.init.push_back(std::uint8_t(HexDigit(value[k + 1]) * 16 + HexDigit(value[k + 2])));
          k += 2;
        } else {
          out.init.push_back(std::uint8_t(value[k]));
        }
      }
    }
    i = end;
    if (i < d.size() && d[i] == '_') ++i;
  }
  return out;
}

std::string SerialFromReport(std::string_view report) {
  const auto at = report.find("S/N:");
  if (at == std::string_view::npos) return {};
  std::string_view rest = report.substr(std::min(report.size(), at + 5));
  const auto eol = rest.find("\r\n");
  return std::string(eol == std::string_view::npos ? rest : rest.substr(0, eol));
}

std::string VersionFromPayload(const std::uint8_t* payload, std::size_t length) {
  const std::size_t n = strnlen(reinterpret_cast<const char*>(payload), length);
  std::string text(reinterpret_cast<const char*>(payload), n);
  return text.size() > std::size_t(kVersionPrefixLength) ? text.substr(kVersionPrefixLength) : std::string();
}

UnitLink::~UnitLink() {
  if (handle_) ctx_.bridge.Close(handle_);
}

void UnitLink::ReportFTError(const std::string& name, FT_STATUS status) {
  if (status == FT_OK || !ui_) return;
  ui_->ShowErrorBox("Error", FTErrorText(name, status));
}

FT_STATUS UnitLink::GetFTDeviceCount() {
  std::uint32_t count = 0;
  const FT_STATUS s = ctx_.bridge.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  if (s != FT_OK) {
    ReportFTError("GetFTDeviceCount", s);
    return s;
  }
  device_count = count;
  return s;
}

FT_STATUS UnitLink::GetFTDeviceSerialNo(int index) {
  char buffer[kListTextSize] = {};
  const FT_STATUS s = ctx_.bridge.ListDevices(ListIndexArg(std::uint32_t(index)), buffer,
                                              FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
  if (s != FT_OK) {
    ReportFTError("GetFTDeviceSerialNo", s);
    return s;
  }
  device_text = ListText(buffer);
  return s;
}

FT_STATUS UnitLink::QueryFTDescription(int index) {
  char buffer[kListTextSize] = {};
  const FT_STATUS s = ctx_.bridge.ListDevices(ListIndexArg(std::uint32_t(index)), buffer,
                                              FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
  device_text = s == FT_OK ? ListText(buffer) : std::string();
  return s;
}

bool UnitLink::OpenWindowProfile(int index) {
  CloseUnitLink();
  FT_HANDLE h = nullptr;
  const d2xx::Bridge& b = ctx_.bridge;
  if (b.Open(index, &h) != FT_OK) return false;
  if (b.SetBaudRate(h, 250000) != FT_OK ||
      b.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) != FT_OK ||
      b.SetFlowControl(h, FT_FLOW_NONE, 0, 0) != FT_OK || b.SetTimeouts(h, 100, 100) != FT_OK) {
    b.Close(h);
    return false;
  }
  b.SetLatencyTimer(h, 5);
  handle_ = h;
  return true;
}

void UnitLink::SetFTLatency(std::uint8_t ms) {
  const FT_STATUS s = ctx_.bridge.SetLatencyTimer(handle_, ms);
  if (s != FT_OK) ReportFTError("FT_SetLatencyTimer ", s);
}

void UnitLink::GetFTDevice() {
  // Never two handles to the unit at once.
  CloseUnitLink();
  FT_STATUS s = GetFTDeviceCount();
  if (s != FT_OK) {
    ReportFTError("GetFTDevice", s);
    return;
  }
  if (device_count == 0) {
    ReportFTError("Not detect any devices", FT_DEVICE_NOT_FOUND);
    return;
  }
  int index = -1;
  for (std::uint32_t i = 0; i < device_count; ++i) {
    QueryFTDescription(int(i));
    if (device_text.find(kBootMarker) != std::string::npos) {
      index = int(i);
      break;
    }
  }
  if (index < 0) {
    ReportFTError("Not detect any devices with bootloader", FT_DEVICE_NOT_FOUND);
    return;
  }
  const std::string description = device_text;
  s = ctx_.bridge.Open(index, &handle_);
  if (s != FT_OK) {
    handle_ = nullptr;
    ReportFTError("FT_Open", s);
    return;
  }
  SetFTLatency(2);
  boot = ParseDescription(description);
  const auto fail = [&](const char* name, FT_STATUS st) {
    ReportFTError(name, st);
    // A half-configured handle is of no use to anyone; release it so a retry can open it.
    CloseUnitLink();
  };
  const d2xx::Bridge& b = ctx_.bridge;
  if ((s = b.SetBaudRate(handle_, std::uint32_t(std::lround(boot.speed)))) != FT_OK) return fail("SetBaudRate", s);
  if ((s = b.SetTimeouts(handle_, 300, 300)) != FT_OK) return fail("SetTimeouts", s);
  if ((s = b.SetFlowControl(handle_, FT_FLOW_NONE, 0, 0)) != FT_OK) return fail("SetFlowControl", s);
  if ((s = b.SetDataCharacteristics(handle_, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE)) != FT_OK)
    return fail("SetDataCharacteristics", s);
  open_ = true;
}

void UnitLink::CloseUnitLink() {
  if (handle_) ctx_.bridge.Close(handle_);
  handle_ = nullptr;
  open_ = false;
}

bool UnitLink::EnsureOpen() {
  if (!open_) GetFTDevice();
  return open_;
}

bool UnitLink::SendCommand(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  std::uint8_t wire[kMaxWireFrame];
  const std::size_t n = EncodeFrame(command, payload, length, wire);
  std::uint32_t written = 0;
  return ctx_.bridge.Write(handle_, wire, std::uint32_t(n), &written) == FT_OK;
}

void UnitLink::Yield() { ctx_.SleepMs(0); }

void UnitLink::WriteDevice(std::string_view text) {
  std::vector<std::uint8_t> tx(text.begin(), text.end());
  std::uint32_t written = 0;
  const FT_STATUS s = ctx_.bridge.Write(handle_, tx.data(), std::uint32_t(tx.size()), &written);
  Yield();
  if (s != FT_OK || written < tx.size()) {
    ReportFTError("WriteDevice", s);
  } else {
    Yield();
  }
}

std::size_t UnitLink::ReadQueued() {
  std::uint32_t queued = 0;
  if (ctx_.bridge.GetQueueStatus(handle_, &queued) != FT_OK || queued == 0) return 0;
  if (queued > rx_.size()) queued = std::uint32_t(rx_.size());
  std::uint32_t got = 0;
  if (ctx_.bridge.Read(handle_, rx_.data(), queued, &got) != FT_OK) return 0;
  return got;
}

bool UnitLink::Dispatch(std::uint8_t command, const std::uint8_t* payload) {
  UnitDocument& doc = *doc_;
  switch (command) {
    case cmd::kGetConst:
      doc.constants = DecodeConst(payload);
      doc.has_constants = true;
      break;
    case cmd::kGetLimits:
      doc.limits = DecodeLimits(payload);
      doc.has_settings = true;
      break;
    case cmd::kGetOptions:
      doc.options = payload[0];
      break;
    case cmd::kGetPage:
      // Which rows a page holds only the request knows: the session puts it into the table.
      std::memcpy(page.data(), payload, kPageSize);
      break;
    default:
      return false;
  }
  if (landed_) landed_(command);
  return true;
}

bool UnitLink::ReplyWait(bool any_frame_ends, double bound_ms) {
  FrameReceiver receiver;
  const double start = ctx_.NowMs();
  bool ended = false;
  while (!ended && ctx_.NowMs() - start < bound_ms) {
    ctx_.Pump();
    const std::size_t n = ReadQueued();
    if (n == 0) {
      // No sleep between polls, but give the bridge's threads the processor.
      Yield();
      continue;
    }
    // The payload lives in the receiver's 4 KiB buffer, so the fixed-size copies of short
    // frames stay inside it.
    receiver.Feed(rx_.data(), n, [&](const Frame& f) {
      if (any_frame_ends) ended = true;
      if (Dispatch(f.command, f.payload)) ended = true;
    });
  }
  return ended;
}

bool UnitLink::NextMeasurement(std::uint8_t* raw, double bound_ms) {
  ctx_.bridge.Purge(handle_, FT_PURGE_RX | FT_PURGE_TX);
  FrameReceiver receiver;
  const double start = ctx_.NowMs();
  bool got = false;
  while (!got && ctx_.NowMs() - start < bound_ms) {
    // A silent unit holds this loop for the whole bound: the window keeps running meanwhile.
    ctx_.Pump();
    const std::size_t n = ReadQueued();
    if (n == 0) {
      Yield();
      continue;
    }
    for (std::size_t i = 0; i < n && !got; ++i) {
      if (receiver.Feed(rx_[i]) && receiver.Current().command == cmd::kMeasurement) {
        std::memcpy(raw, receiver.Current().payload, TMeasData::kSize);
        got = true;
      }
    }
  }
  if (!got && ui_) ui_->ShowErrorBox("Error", kNoMeasurementText);
  return got;
}

bool UnitLink::WaitMeasurement(TMeasData* record, double bound_ms) {
  std::uint8_t raw[TMeasData::kSize];
  if (!NextMeasurement(raw, bound_ms)) return false;
  *record = DecodeMeas(raw);
  return true;
}

void UnitLink::ReadVersion() {
  if (!SendCommand(cmd::kVersion)) return;
  version_text = kVersionUnknown;
  FrameReceiver receiver;
  const double start = ctx_.NowMs();
  while (ctx_.NowMs() - start < kVersionWaitMs) {
    ctx_.Pump();
    const std::size_t n = ReadQueued();
    if (n == 0) {
      Yield();
      continue;
    }
    receiver.Feed(rx_.data(), n, [&](const Frame& f) {
      if (f.command == cmd::kVersion) version_text = VersionFromPayload(f.payload, f.length);
    });
  }
}

bool UnitLink::WaitReply(std::uint8_t reply, double bound_ms, std::span<std::uint8_t> out) {
  const auto copy = [&](const std::uint8_t* bytes, std::size_t n) {
    std::memcpy(out.data(), bytes, std::min(n, out.size()));
  };
  if (reply == cmd::kMeasurement) {
    std::uint8_t raw[TMeasData::kSize];
    if (!NextMeasurement(raw, bound_ms)) return false;
    copy(raw, sizeof raw);
    return true;
  }
  if (reply == cmd::kAck) {
    ctx_.Pump();
    ctx_.bridge.Purge(handle_, FT_PURGE_RX | FT_PURGE_TX);
    return ReplyWait(true, bound_ms);
  }
  const bool came = ReplyWait(false, bound_ms);
  if (out.empty()) return came;
  // Also without a reply: the rows of a missing page show the page buffer's previous bytes.
  if (reply == cmd::kGetPage) copy(page.data(), page.size());
  if (!came) return false;
  std::uint8_t record[TEEConstThread::kSize];
  const UnitDocument& doc = *doc_;
  if (reply == cmd::kGetConst) {
    EncodeConst(doc.constants, record);
    copy(record, TEEConstThread::kSize);
  } else if (reply == cmd::kGetLimits) {
    EncodeLimits(doc.limits, record);
    copy(record, TLimitsData::kSize);
  } else if (reply == cmd::kGetOptions) {
    copy(&doc.options, 1);
  }
  return came;
}

}  // namespace ox::protocol
