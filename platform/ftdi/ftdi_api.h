// The handful of libftdi operations the ftdi backend uses, one method per library call, so the
// backend's own logic (reader thread, ring, deadlines, EEPROM mapping, error mapping) runs in
// tests against a scripted stand-in. Results are libftdi's own: >= 0 on success, its negative
// codes (or libusb's, where libftdi passes them through) on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ox::d2xx::ftdi {

// EEPROM fields the backend sets; the real adapter maps each to libftdi's value name.
enum class EeField {
  kVendorId,
  kProductId,
  kSelfPowered,
  kRemoteWakeup,
  kIsNotPnp,
  kSuspendPullDowns,
  kUseSerial,
  kUsbVersion,
  kUseUsbVersion,
  kMaxPower,  // mA
  kChannelADriver,
  kCbus0,
  kCbus1,
  kCbus2,
  kCbus3,
  kCbus4,
  kHighCurrent,
  kInvert,  // bit mask, TXD 0x01 ... RI 0x80
  kExternalOscillator,
};

// ChannelADriver value that selects the virtual COM port driver. On the FT232R the chip's bit
// means the opposite (set = D2XX); libftdi inverts it when building the image.
inline constexpr int kDriverVcp = 0x08;
// Chip type of an FT232R as libftdi reports it.
inline constexpr int kChipTypeR = 3;
// Bytes of an FT232R EEPROM image, checksum included.
inline constexpr std::size_t kFt232rEepromSize = 0x80;
// Vendor request that sets the baud divisor register.
inline constexpr std::uint8_t kRequestSetBaudrate = 3;

// libftdi's answer to a read on a context whose device is gone.
inline constexpr int kFtdiNoDevice = -666;
// libusb results the backend tells apart.
inline constexpr int kUsbErrorTimeout = -7;
inline constexpr int kUsbErrorNoDevice = -4;
inline constexpr int kUsbErrorNotFound = -5;

// One libftdi context: lists devices and holds at most one open device.
class FtdiApi {
 public:
  virtual ~FtdiApi() = default;

  // ftdi_usb_find_all for the maker's vendor id: the number of devices, or < 0. The nodes stay
  // valid until the next call.
  virtual int UsbFindAll() = 0;
  // ftdi_usb_get_strings2 of node `index`; reads the string descriptors without claiming the
  // device, so the kernel driver keeps it.
  virtual int UsbGetStrings(int index, std::string* description, std::string* serial) = 0;
  // ftdi_usb_open_dev of node `index`, set up to reattach the kernel serial driver on close.
  virtual int UsbOpenDev(int index) = 0;
  virtual int UsbClose() = 0;
  // The opened chip's type (kChipTypeR for an FT232R).
  virtual int ChipType() = 0;

  virtual int ReadData(std::uint8_t* buffer, int n) = 0;
  virtual int WriteData(const std::uint8_t* buffer, int n) = 0;
  virtual int SetBaudrate(int baud) = 0;
  // ftdi_set_line_property2 with the break off; values are libftdi's (bits 7/8, stop 0/1/2,
  // parity 0..4), which equal the facade's.
  virtual int SetLineProperty(int bits, int stop_bits, int parity) = 0;
  virtual int SetFlowCtrl(int flow) = 0;
  virtual int SetFlowCtrlXonXoff(std::uint8_t xon, std::uint8_t xoff) = 0;
  // ctx->usb_read_timeout / usb_write_timeout: milliseconds per USB transfer.
  virtual void SetUsbTimeouts(int read_ms, int write_ms) = 0;
  virtual int SetLatencyTimer(std::uint8_t ms) = 0;
  virtual int TciFlush() = 0;
  virtual int TcoFlush() = 0;
  virtual int ReadChunkSize(unsigned size) = 0;
  virtual int WriteChunkSize(unsigned size) = 0;
  // libusb_control_transfer of a vendor request to the device, no data stage.
  virtual int ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) = 0;

  virtual int ReadEeprom() = 0;
  virtual int EepromInitDefaults(const char* manufacturer, const char* product, const char* serial) = 0;
  virtual int SetEepromValue(EeField field, int value) = 0;
  virtual int EepromBuild() = 0;
  virtual int WriteEeprom() = 0;
  // The context's EEPROM buffer (built or read), its first kFt232rEepromSize bytes.
  virtual int GetEepromBuf(std::vector<std::uint8_t>* out) = 0;

  // libusb_reset_device: the device leaves and re-enters the bus.
  virtual int UsbResetDevice() = 0;
  // libusb_control_transfer of the standard GET_STATUS request: a fresh transfer that answers
  // kUsbErrorNoDevice once the device has left the bus (libftdi's own failures do not say so).
  virtual int UsbGetStatus() = 0;
  virtual std::string ErrorString() = 0;
};

using FtdiApiFactory = std::function<std::unique_ptr<FtdiApi>()>;

// A context on libftdi itself; nullptr when libusb cannot start.
std::unique_ptr<FtdiApi> MakeLibFtdi();
// A libftdi context with no device, taken for the given chip type: only the EEPROM image calls
// (init defaults, set values, build, get buffer) work. Builds images without hardware.
std::unique_ptr<FtdiApi> MakeOfflineLibFtdi(int chip_type);

}  // namespace ox::d2xx::ftdi
