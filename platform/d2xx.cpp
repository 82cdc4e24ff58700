/*
 * The Bridge facade checks arguments before forwarding each call to the backend. A missing backend
 * gets FT_NOT_SUPPORTED, and null outputs and malformed list flags get FT_INVALID_PARAMETER.
 * Outputs are cleared, and values the chip cannot take are refused through Refuse, so an unusable
 * handle reports its own status first. What passes goes unchanged to the backend, and its status
 * is returned.
 */
#include "platform/d2xx.h"

#include <cstring>

namespace ox::d2xx {
namespace {

// Number-only listing needs just the count pointer. Otherwise the call must be by index, with a
// buffer, and ask for exactly one of serial number or description; both bits or neither fail.
bool ListFlagsValid(void* arg1, void* arg2, std::uint32_t flags) {
  if (flags & FT_LIST_NUMBER_ONLY) return arg1 != nullptr;
  const std::uint32_t what = flags & (FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION);
  return (flags & FT_LIST_BY_INDEX) && arg2 && (what == FT_OPEN_BY_SERIAL_NUMBER || what == FT_OPEN_BY_DESCRIPTION);
}

// Strictly shorter than kListTextSize, so the terminating zero fits too; a null string fails.
bool TextFits(const char* s) { return s && std::strlen(s) < kListTextSize; }

// What an FT232R record can hold: CBUS0..3 take functions up to bit-bang read (0x0C), CBUS4
// only up to the 6 MHz clock (9); at most 500 mA; the strings its descriptors can carry.
bool ProgramDataValid(const FT_PROGRAM_DATA& d) {
  // Example: Cbus3 = 0x0C passes, but Cbus4 = 0x0A fails, since index 4 takes at most 0x09.
  const std::uint8_t cbus[5] = {d.Cbus0, d.Cbus1, d.Cbus2, d.Cbus3, d.Cbus4};
  for (int i = 0; i < 5; ++i) {
    if (cbus[i] > (i < 4 ? 0x0C : 0x09)) return false;
  }
  return d.MaxPower <= 500 && TextFits(d.SerialNumber) && TextFits(d.Description);
}

}  // namespace

const char* StatusName(FT_STATUS s) {
  static const char* const names[] = {
      "FT_OK", "FT_INVALID_HANDLE", "FT_DEVICE_NOT_FOUND", "FT_DEVICE_NOT_OPENED", "FT_IO_ERROR",
      "FT_INSUFFICIENT_RESOURCES", "FT_INVALID_PARAMETER", "FT_INVALID_BAUD_RATE",
      "FT_DEVICE_NOT_OPENED_FOR_ERASE", "FT_DEVICE_NOT_OPENED_FOR_WRITE", "FT_FAILED_TO_WRITE_DEVICE",
      "FT_EEPROM_READ_FAILED", "FT_EEPROM_WRITE_FAILED", "FT_EEPROM_ERASE_FAILED", "FT_EEPROM_NOT_PRESENT",
      "FT_EEPROM_NOT_PROGRAMMED", "FT_INVALID_ARGS", "FT_NOT_SUPPORTED", "FT_OTHER_ERROR"};
  // Indexed by status value, so the names must stay in enum order; any value past FT_OTHER_ERROR
  // gets the fallback name.
  return s < sizeof names / sizeof names[0] ? names[s] : "FT_UNKNOWN_STATUS";
}

// Asking the backend about the handle first means a bad handle with a bad value reports the
// handle's status.
FT_STATUS Bridge::Refuse(FT_HANDLE h, FT_STATUS status) const {
  const FT_STATUS s = b_->CheckHandle(h);
  return s != FT_OK ? s : status;
}

#define OX_NEED_BACKEND \
  if (!b_) return FT_NOT_SUPPORTED

FT_STATUS Bridge::ListDevices(void* arg1, void* arg2, std::uint32_t flags) const {
  OX_NEED_BACKEND;
  if (!ListFlagsValid(arg1, arg2, flags)) return FT_INVALID_PARAMETER;
  return b_->ListDevices(arg1, arg2, flags);
}

FT_STATUS Bridge::Open(int index, FT_HANDLE* handle) const {
  OX_NEED_BACKEND;
  if (!handle) return FT_INVALID_PARAMETER;
  *handle = nullptr;
  if (index < 0) return FT_DEVICE_NOT_FOUND;
  return b_->Open(index, handle);
}

FT_STATUS Bridge::Close(FT_HANDLE h) const {
  OX_NEED_BACKEND;
  return b_->Close(h);
}

FT_STATUS Bridge::Read(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* got) const {
  OX_NEED_BACKEND;
  // A zero-length read may pass a null buffer; only the count pointer is required.
  if (!got || (n && !buffer)) return FT_INVALID_PARAMETER;
  *got = 0;
  return b_->Read(h, buffer, n, got);
}

FT_STATUS Bridge::Write(FT_HANDLE h, const void* buffer, std::uint32_t n, std::uint32_t* written) const {
  OX_NEED_BACKEND;
  if (!written || (n && !buffer)) return FT_INVALID_PARAMETER;
  *written = 0;
  return b_->Write(h, buffer, n, written);
}

FT_STATUS Bridge::Purge(FT_HANDLE h, std::uint32_t mask) const {
  OX_NEED_BACKEND;
  return b_->Purge(h, mask);
}

FT_STATUS Bridge::GetQueueStatus(FT_HANDLE h, std::uint32_t* queued) const {
  OX_NEED_BACKEND;
  if (!queued) return FT_INVALID_PARAMETER;
  *queued = 0;
  return b_->GetQueueStatus(h, queued);
}

FT_STATUS Bridge::SetBaudRate(FT_HANDLE h, std::uint32_t baud) const {
  OX_NEED_BACKEND;
  // Value refusals go through Refuse, so an unusable handle reports its own status instead of
  // FT_INVALID_BAUD_RATE.
  if (baud == 0) return Refuse(h, FT_INVALID_BAUD_RATE);
  return b_->SetBaudRate(h, baud);
}

FT_STATUS Bridge::SetDataCharacteristics(FT_HANDLE h, std::uint8_t bits, std::uint8_t stop,
                                         std::uint8_t parity) const {
  OX_NEED_BACKEND;
  // Accepted: 7 or 8 data bits, the one- or two-stop-bit codes, and parity codes up to 4.
  if ((bits != 7 && bits != 8) || (stop != FT_STOP_BITS_1 && stop != FT_STOP_BITS_2) || parity > 4) {
    return Refuse(h, FT_INVALID_PARAMETER);
  }
  return b_->SetDataCharacteristics(h, bits, stop, parity);
}

FT_STATUS Bridge::SetFlowControl(FT_HANDLE h, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) const {
  OX_NEED_BACKEND;
  if (flow != 0 && flow != 0x100 && flow != 0x200 && flow != 0x400) return Refuse(h, FT_INVALID_PARAMETER);
  return b_->SetFlowControl(h, flow, xon, xoff);
}

FT_STATUS Bridge::SetTimeouts(FT_HANDLE h, std::uint32_t r, std::uint32_t w) const {
  OX_NEED_BACKEND;
  return b_->SetTimeouts(h, r, w);
}

FT_STATUS Bridge::SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) const {
  OX_NEED_BACKEND;
  if (ms == 0) return Refuse(h, FT_INVALID_PARAMETER);
  return b_->SetLatencyTimer(h, ms);
}

FT_STATUS Bridge::SetEventNotification(FT_HANDLE h, std::uint32_t mask, ox::Event* e) const {
  OX_NEED_BACKEND;
  return b_->SetEventNotification(h, mask, e);
}

FT_STATUS Bridge::SetUSBParameters(FT_HANDLE h, std::uint32_t in, std::uint32_t out) const {
  OX_NEED_BACKEND;
  if (in > 65536 || out > 65536) return Refuse(h, FT_INVALID_PARAMETER);
  return b_->SetUSBParameters(h, in, out);
}

FT_STATUS Bridge::SetDivisor(FT_HANDLE h, std::uint16_t d) const {
  OX_NEED_BACKEND;
  return b_->SetDivisor(h, d);
}

FT_STATUS Bridge::EE_Program(FT_HANDLE h, const FT_PROGRAM_DATA* data) const {
  OX_NEED_BACKEND;
  // A null record also goes through Refuse, so a bad handle still reports first.
  if (!data || !ProgramDataValid(*data)) return Refuse(h, FT_INVALID_PARAMETER);
  return b_->EE_Program(h, data);
}

FT_STATUS Bridge::CyclePort(FT_HANDLE h) const {
  OX_NEED_BACKEND;
  return b_->CyclePort(h);
}

#undef OX_NEED_BACKEND

}  // namespace ox::d2xx
