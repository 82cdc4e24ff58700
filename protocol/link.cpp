#include "protocol/link.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "protocol/commands.h"
#include "protocol/hexdigit.h"
#include "protocol/frame.h"

namespace ox::protocol {

using namespace ox::d2xx;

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

Result<std::uint32_t> UnitLink::GetFTDeviceCount() {
  std::uint32_t count = 0;
  const FT_STATUS s = ctx_.bridge.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  if (s != FT_OK) return Fail(FTErrorText("GetFTDeviceCount", s), int(s));
  device_count = count;
  return count;
}

Result<> UnitLink::GetFTDeviceSerialNo(int index) {
  char buffer[kListTextSize] = {};
  const FT_STATUS s = ctx_.bridge.ListDevices(ListIndexArg(std::uint32_t(index)), buffer,
                                              FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
  if (s != FT_OK) return Fail(FTErrorText("GetFTDeviceSerialNo", s), int(s));
  // The bridge fills a 64-byte buffer; only the first 49 characters are kept.
  device_text = std::string(buffer, strnlen(buffer, kDeviceTextMax));
  return {};
}

Result<> UnitLink::QueryFTDescription(int index) {
  Result<std::string> text = ListDescription(ctx_.bridge, std::uint32_t(index), kDeviceTextMax);
  device_text = text ? *text : std::string();
  if (!text) return Fail(text.reason(), text.code());
  return {};
}

Result<> UnitLink::OpenWindowProfile(int index) {
  CloseUnitLink();
  return port_.Open(index, kWindowProfile);
}

Result<> UnitLink::GetFTDevice() {
  // Never two handles to the unit at once.
  CloseUnitLink();
  const Result<UnitScan> scan = FindUnit(ctx_.bridge, kBootRule);
  if (!scan) {
    // The count's own box comes first, then the one of this operation.
    Result<> r = Fail(FTErrorText("GetFTDevice", FT_STATUS(scan.code())), scan.code());
    r.Note(scan.reason());
    return r;
  }
  device_count = scan->bridges;
  if (scan->bridges == 0) return Fail(FTErrorText("Not detect any devices", FT_DEVICE_NOT_FOUND), FT_DEVICE_NOT_FOUND);
  device_text = scan->last_text;
  if (scan->units.empty())
    return Fail(FTErrorText("Not detect any devices with bootloader", FT_DEVICE_NOT_FOUND), FT_DEVICE_NOT_FOUND);
  boot = ParseDescription(device_text);
  Result<> opened = port_.Open(scan->First(), DescriptionProfile(std::uint32_t(std::lround(boot.speed))));
  open_ = opened.ok();
  return opened;
}

void UnitLink::CloseUnitLink() {
  port_.Close();
  open_ = false;
}

Result<> UnitLink::EnsureOpen() {
  if (open_) return {};
  return GetFTDevice();
}

bool UnitLink::SendCommand(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  return port_.SendFrame(command, payload, length).ok();
}

bool UnitLink::Dispatch(std::uint8_t command, const std::uint8_t* payload) {
  UnitDocument& doc = apart_ ? apart_doc_ : *doc_;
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
  if (landed_ && !apart_) landed_(command);
  return true;
}

bool UnitLink::ReplyWait(bool any_frame_ends, double bound_ms) {
  FrameReceiver receiver;
  return port_.ReadFrames(receiver, bound_ms, [&](const Frame& f) {
    // Every frame of a read is dispatched, also after the one that ends the wait.
    const bool record = Dispatch(f.command, f.payload);
    return any_frame_ends || record;
  }) == ReadEnd::kDone;
}

bool UnitLink::NextMeasurement(std::uint8_t* raw, double bound_ms) {
  port_.Purge(FT_PURGE_RX | FT_PURGE_TX);
  FrameReceiver receiver;
  bool got = false;
  // A silent unit holds this wait for the whole bound: the window keeps running meanwhile.
  port_.ReadFrames(receiver, bound_ms, [&](const Frame& f) {
    if (!got && f.command == cmd::kMeasurement) {
      std::memcpy(raw, f.payload, TMeasData::kSize);
      got = true;
    }
    return got;
  });
  return got;
}

void UnitLink::ReadVersion() {
  if (!SendCommand(cmd::kVersion)) return;
  version_text = kVersionUnknown;
  FrameReceiver receiver;
  port_.ReadFrames(receiver, kVersionWaitMs, [&](const Frame& f) {
    if (f.command == cmd::kVersion) version_text = VersionFromPayload(f.payload, f.length);
    return false;  // listens the whole second
  });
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
    port_.Purge(FT_PURGE_RX | FT_PURGE_TX);
    return ReplyWait(true, bound_ms);
  }
  // Only the reply asked for ends the wait, and its own bytes are the answer: a record that
  // comes late for an earlier request is dropped, never taken for this one.
  bool came = false;
  FrameReceiver receiver;
  port_.ReadFrames(receiver, bound_ms, [&](const Frame& f) {
    if (came || f.command != reply) return came;
    came = true;
    Dispatch(f.command, f.payload);
    if (!out.empty()) copy(f.payload, f.length);
    return true;
  });
  // Also without a reply: the rows of a missing page show the page buffer's previous bytes.
  if (!came && reply == cmd::kGetPage && !out.empty()) copy(page.data(), page.size());
  return came;
}

std::string UnitLink::AskVersion(double bound_ms) {
  if (!SendCommand(cmd::kVersion)) return kVersionUnknown;
  std::string text = kVersionUnknown;
  bool came = false;
  FrameReceiver receiver;
  port_.ReadFrames(receiver, bound_ms, [&](const Frame& f) {
    if (!came && f.command == cmd::kVersion) {
      text = VersionFromPayload(f.payload, f.length);
      came = true;
    }
    return came;
  });
  return text;
}

}  // namespace ox::protocol
