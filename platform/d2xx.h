// The FTDI-style bridge calls the program and the library make, declared in our own words: the
// interface every backend implements ("ftdi": real bridges through libftdi; "sim": the virtual
// USB bus of sim/) and the Bridge facade callers use, which checks arguments once for all of
// them. Backends are found by name in platform/registry.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ox {
class Event;
}

namespace ox::d2xx {

using FT_STATUS = std::uint32_t;
using FT_HANDLE = void*;

enum : FT_STATUS {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_INVALID_BAUD_RATE = 7,
  FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
  FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
  FT_FAILED_TO_WRITE_DEVICE = 10,
  FT_EEPROM_READ_FAILED = 11,
  FT_EEPROM_WRITE_FAILED = 12,
  FT_EEPROM_ERASE_FAILED = 13,
  FT_EEPROM_NOT_PRESENT = 14,
  FT_EEPROM_NOT_PROGRAMMED = 15,
  FT_INVALID_ARGS = 16,
  FT_NOT_SUPPORTED = 17,
  FT_OTHER_ERROR = 18,
};

// A short English name of a status, for logs ("FT_IO_ERROR").
const char* StatusName(FT_STATUS s);

// FT_ListDevices flags.
inline constexpr std::uint32_t FT_LIST_NUMBER_ONLY = 0x80000000;
inline constexpr std::uint32_t FT_LIST_BY_INDEX = 0x40000000;
inline constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr std::uint32_t FT_OPEN_BY_DESCRIPTION = 2;
// Buffers that receive a serial number or description must hold at least this many bytes.
inline constexpr std::size_t kListTextSize = 64;

inline constexpr std::uint8_t FT_BITS_8 = 8;
inline constexpr std::uint8_t FT_STOP_BITS_1 = 0;
inline constexpr std::uint8_t FT_STOP_BITS_2 = 2;
inline constexpr std::uint8_t FT_PARITY_NONE = 0;
inline constexpr std::uint16_t FT_FLOW_NONE = 0;
inline constexpr std::uint32_t FT_PURGE_RX = 1;
inline constexpr std::uint32_t FT_PURGE_TX = 2;
inline constexpr std::uint32_t FT_EVENT_RXCHAR = 1;

// FT232R program data (version 2 layout); fields not set are 0.
struct FT_PROGRAM_DATA {
  std::uint32_t Signature1 = 0;
  std::uint32_t Signature2 = 0xFFFFFFFF;
  std::uint32_t Version = 2;
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  const char* Manufacturer = "";
  const char* ManufacturerId = "";
  const char* Description = "";
  const char* SerialNumber = "";
  std::uint16_t MaxPower = 0;  // mA
  std::uint16_t PnP = 0;
  std::uint16_t SelfPowered = 0;
  std::uint16_t RemoteWakeup = 0;
  std::uint8_t SerNumEnable = 0;
  std::uint8_t USBVersionEnable = 0;
  std::uint16_t USBVersion = 0;
  std::uint8_t UseExtOsc = 0;
  std::uint8_t HighDriveIOs = 0;
  std::uint8_t EndpointSize = 0;
  std::uint8_t PullDownEnableR = 0;
  std::uint8_t SerNumEnableR = 0;
  std::uint8_t InvertTXD = 0, InvertRXD = 0, InvertRTS = 0, InvertCTS = 0;
  std::uint8_t InvertDTR = 0, InvertDSR = 0, InvertDCD = 0, InvertRI = 0;
  std::uint8_t Cbus0 = 0, Cbus1 = 0, Cbus2 = 0, Cbus3 = 0, Cbus4 = 0;
  std::uint8_t RIsD2XX = 0;  // 0: virtual COM port driver, 1: D2XX
};

// The interface a backend implements. The Bridge has checked the arguments before a call
// arrives: pointers the call writes through are set, flags and line settings are ones the chip
// knows, and the outputs (*handle, *got, *written, *queued) are already cleared.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  // What a call on this handle answers before it looks at its arguments: FT_OK for a handle in
  // use, else the status every call on it gets (FT_INVALID_HANDLE, or FT_IO_ERROR once its device
  // has gone where the backend says so).
  virtual FT_STATUS CheckHandle(FT_HANDLE handle) = 0;
  // FT_LIST_NUMBER_ONLY: arg1 receives the count. Otherwise by index: arg1 is the index
  // (ListIndexArg), arg2 a buffer of kListTextSize bytes, zero-terminated on FT_OK.
  virtual FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) = 0;
  virtual FT_STATUS Open(int index, FT_HANDLE* handle) = 0;
  virtual FT_STATUS Close(FT_HANDLE handle) = 0;
  virtual FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t n, std::uint32_t* got) = 0;
  virtual FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t n, std::uint32_t* written) = 0;
  virtual FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask) = 0;
  virtual FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued) = 0;
  virtual FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baud) = 0;
  virtual FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop_bits,
                                           std::uint8_t parity) = 0;
  virtual FT_STATUS SetFlowControl(FT_HANDLE handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) = 0;
  virtual FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t read_ms, std::uint32_t write_ms) = 0;
  virtual FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t ms) = 0;
  virtual FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask, ox::Event* event) = 0;
  virtual FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t in_size, std::uint32_t out_size) = 0;
  virtual FT_STATUS SetDivisor(FT_HANDLE handle, std::uint16_t divisor) = 0;
  virtual FT_STATUS EE_Program(FT_HANDLE handle, const FT_PROGRAM_DATA* data) = 0;
  virtual FT_STATUS CyclePort(FT_HANDLE handle) = 0;
};

// The facade over one backend: the calls the link layer, the library and the production code
// make. It refuses what no bridge accepts before the backend sees it, so every backend answers
// a bad argument alike: a null output pointer or malformed list flags with FT_INVALID_PARAMETER
// at once; a value the chip cannot take (baud rate 0, data bits other than 7 or 8, an unknown
// flow mode, latency 0, transfer sizes above 64 KiB, an FT232R record it cannot hold) with
// FT_INVALID_BAUD_RATE or FT_INVALID_PARAMETER once the handle itself has passed. Cheap to
// copy (one pointer); a null backend answers FT_NOT_SUPPORTED to every call.
class Bridge {
 public:
  Bridge() = default;
  explicit Bridge(Backend* backend) : b_(backend) {}
  Backend* backend() const { return b_; }

  // FT_LIST_NUMBER_ONLY: arg1 is a std::uint32_t* that receives the count, arg2 unused.
  // FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER / FT_OPEN_BY_DESCRIPTION: arg1 is the index
  // cast to a pointer (ListIndexArg), arg2 a char buffer of kListTextSize bytes,
  // zero-terminated on OK.
  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) const;
  FT_STATUS Open(int index, FT_HANDLE* handle) const;
  FT_STATUS Close(FT_HANDLE handle) const;
  // Waits up to the read time-out (0 = return what is queued at once) for n bytes.
  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t n, std::uint32_t* got) const;
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t n, std::uint32_t* written) const;
  FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask) const;
  FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued) const;
  FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baud) const;
  FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop_bits,
                                   std::uint8_t parity) const;
  // Flow codes are the chip's: none 0, RTS/CTS 0x100, DTR/DSR 0x200, XON/XOFF 0x400.
  FT_STATUS SetFlowControl(FT_HANDLE handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) const;
  FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t read_ms, std::uint32_t write_ms) const;
  FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t ms) const;
  // Signals `event` whenever received characters arrive (mask FT_EVENT_RXCHAR); nullptr disarms.
  FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask, ox::Event* event) const;
  FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t in_size, std::uint32_t out_size) const;
  FT_STATUS SetDivisor(FT_HANDLE handle, std::uint16_t divisor) const;
  FT_STATUS EE_Program(FT_HANDLE handle, const FT_PROGRAM_DATA* data) const;
  FT_STATUS CyclePort(FT_HANDLE handle) const;

 private:
  // `status` for a handle that passes CheckHandle, else what CheckHandle says.
  FT_STATUS Refuse(FT_HANDLE handle, FT_STATUS status) const;
  Backend* b_ = nullptr;
};

inline void* ListIndexArg(std::uint32_t index) { return reinterpret_cast<void*>(std::uintptr_t(index)); }

}  // namespace ox::d2xx
