// FtdiApi on libftdi 1.5: each method is the one library call it is named after. The only file
// of the project that includes libftdi.
#include <ftdi.h>
#include <libusb.h>

#include "platform/ftdi/ftdi_api.h"

namespace ox::d2xx::ftdi {
namespace {

// Each check ties a constant the backend compares against to the library's own value, so a
// mismatch stops the build instead of misreading a result or sending the wrong request.
static_assert(kChipTypeR == TYPE_R);
static_assert(kDriverVcp == DRIVER_VCP);
static_assert(kRequestSetBaudrate == SIO_SET_BAUDRATE_REQUEST);
static_assert(kUsbErrorTimeout == LIBUSB_ERROR_TIMEOUT);
static_assert(kUsbErrorNoDevice == LIBUSB_ERROR_NO_DEVICE);
static_assert(kUsbErrorNotFound == LIBUSB_ERROR_NOT_FOUND);

// Every EeField has its own case, so the trailing return is reached only for a value cast from
// outside the enum.
ftdi_eeprom_value ValueName(EeField f) {
  switch (f) {
    case EeField::kVendorId: return VENDOR_ID;
    case EeField::kProductId: return PRODUCT_ID;
    case EeField::kSelfPowered: return SELF_POWERED;
    case EeField::kRemoteWakeup: return REMOTE_WAKEUP;
    case EeField::kIsNotPnp: return IS_NOT_PNP;
    case EeField::kSuspendPullDowns: return SUSPEND_PULL_DOWNS;
    case EeField::kUseSerial: return USE_SERIAL;
    case EeField::kUsbVersion: return USB_VERSION;
    case EeField::kUseUsbVersion: return USE_USB_VERSION;
    case EeField::kMaxPower: return MAX_POWER;
    case EeField::kChannelADriver: return CHANNEL_A_DRIVER;
    case EeField::kCbus0: return CBUS_FUNCTION_0;
    case EeField::kCbus1: return CBUS_FUNCTION_1;
    case EeField::kCbus2: return CBUS_FUNCTION_2;
    case EeField::kCbus3: return CBUS_FUNCTION_3;
    case EeField::kCbus4: return CBUS_FUNCTION_4;
    case EeField::kHighCurrent: return HIGH_CURRENT;
    case EeField::kInvert: return INVERT;
    case EeField::kExternalOscillator: return EXTERNAL_OSCILLATOR;
  }
  return VENDOR_ID;
}

// Owns one ftdi_context from ftdi_new, plus the device list of the last search; offline_ marks a
// context that never opens a device, whose EEPROM calls need the trick in EepromInitDefaults.
class LibFtdi final : public FtdiApi {
 public:
  LibFtdi(ftdi_context* ctx, bool offline) : ctx_(ctx), offline_(offline) {}
  // An open device is closed before the list and context are freed, so the detach mode set in
  // UsbOpenDev can hand the port back to the kernel.
  ~LibFtdi() override {
    if (ctx_->usb_dev) ftdi_usb_close(ctx_);
    ftdi_list_free(&list_);
    ftdi_free(ctx_);
  }

  // Freeing the previous list first is why earlier nodes are invalid after this call; nodes_
  // copies the device pointers into a vector so later calls can index them, and stays empty when
  // the search fails or finds none.
  int UsbFindAll() override {
    ftdi_list_free(&list_);
    nodes_.clear();
    const int n = ftdi_usb_find_all(ctx_, &list_, 0, 0);
    for (auto* node = list_; n > 0 && node; node = node->next) nodes_.push_back(node->dev);
    return n;
  }

  int UsbGetStrings(int index, std::string* description, std::string* serial) override {
    // An index outside the last search answers -1 without touching libftdi; the backend then lists
    // that bridge with empty strings.
    if (index < 0 || index >= int(nodes_.size())) return -1;
    // String descriptors hold at most 126 characters.
    char manuf[128] = {}, desc[128] = {}, ser[128] = {};
    // The manufacturer string is read because the call fills all three, but it is discarded; the
    // zeroed buffers keep each result terminated.
    const int r = ftdi_usb_get_strings2(ctx_, nodes_[index], manuf, sizeof manuf, desc, sizeof desc, ser,
                                        sizeof ser);
    if (r < 0) return r;
    *description = desc;
    *serial = ser;
    return r;
  }

  int UsbOpenDev(int index) override {
    // The same range check as UsbGetStrings; the detach mode must be set before opening, since
    // close acts on it.
    if (index < 0 || index >= int(nodes_.size())) return -1;
    // Hands /dev/ttyUSBn back to the kernel when we close.
    ctx_->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    return ftdi_usb_open_dev(ctx_, nodes_[index]);
  }

  int UsbClose() override { return ftdi_usb_close(ctx_); }
  int ChipType() override { return ctx_->type; }

  int ReadData(std::uint8_t* buffer, int n) override { return ftdi_read_data(ctx_, buffer, n); }
  int WriteData(const std::uint8_t* buffer, int n) override { return ftdi_write_data(ctx_, buffer, n); }
  int SetBaudrate(int baud) override { return ftdi_set_baudrate(ctx_, baud); }
  int SetLineProperty(int bits, int stop_bits, int parity) override {
    return ftdi_set_line_property2(ctx_, ftdi_bits_type(bits), ftdi_stopbits_type(stop_bits),
                                   ftdi_parity_type(parity), BREAK_OFF);
  }
  int SetFlowCtrl(int flow) override { return ftdi_setflowctrl(ctx_, flow); }
  int SetFlowCtrlXonXoff(std::uint8_t xon, std::uint8_t xoff) override {
    return ftdi_setflowctrl_xonxoff(ctx_, xon, xoff);
  }
  // Plain fields of the context, picked up by the next transfer; nothing is sent, so there is no
  // result.
  void SetUsbTimeouts(int read_ms, int write_ms) override {
    ctx_->usb_read_timeout = read_ms;
    ctx_->usb_write_timeout = write_ms;
  }
  int SetLatencyTimer(std::uint8_t ms) override { return ftdi_set_latency_timer(ctx_, ms); }
  int TciFlush() override { return ftdi_tciflush(ctx_); }
  int TcoFlush() override { return ftdi_tcoflush(ctx_); }
  int ReadChunkSize(unsigned size) override { return ftdi_read_data_set_chunksize(ctx_, size); }
  int WriteChunkSize(unsigned size) override { return ftdi_write_data_set_chunksize(ctx_, size); }
  int ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) override {
    // Without an open device this answers -1 rather than passing a null handle to libusb; the
    // write timeout bounds the request.
    if (!ctx_->usb_dev) return -1;
    return libusb_control_transfer(ctx_->usb_dev, FTDI_DEVICE_OUT_REQTYPE, request, value, index, nullptr, 0,
                                   ctx_->usb_write_timeout);
  }

  int ReadEeprom() override { return ftdi_read_eeprom(ctx_); }
  int EepromInitDefaults(const char* manufacturer, const char* product, const char* serial) override {
    // libftdi copies the strings; its prototypes just lack the const. A second initdefaults on
    // one context would leak the earlier strings, so later runs replace only the strings (the
    // backend sets every other field it cares about each time).
    auto* m = const_cast<char*>(manufacturer);
    auto* p = const_cast<char*>(product);
    auto* s = const_cast<char*>(serial);
    // Offline, initdefaults and set_strings only check that a device is open before filling in
    // the structure; a stand-in satisfies the check and is gone again before anything uses it.
    static unsigned char stand_in[64];
    // usb_dev is set only around the one call and cleared right after, whatever its result.
    if (offline_) ctx_->usb_dev = reinterpret_cast<libusb_device_handle*>(stand_in);
    const int r = eeprom_ready_ ? ftdi_eeprom_set_strings(ctx_, m, p, s) : ftdi_eeprom_initdefaults(ctx_, m, p, s);
    if (offline_) ctx_->usb_dev = nullptr;
    // Set only on success, so a failed first run is retried as initdefaults rather than
    // set_strings.
    if (r >= 0) eeprom_ready_ = true;
    return r;
  }
  int SetEepromValue(EeField field, int value) override {
    return ftdi_set_eeprom_value(ctx_, ValueName(field), value);
  }
  int EepromBuild() override { return ftdi_eeprom_build(ctx_); }
  int WriteEeprom() override { return ftdi_write_eeprom(ctx_); }
  int GetEepromBuf(std::vector<std::uint8_t>* out) override {
    unsigned char buf[256] = {};  // the largest EEPROM libftdi handles
    const int r = ftdi_get_eeprom_buf(ctx_, buf, sizeof buf);
    if (r < 0) return r;
    // Only the first kFt232rEepromSize bytes are kept, so EE_Program compares just the FT232R
    // image; r passes through unchanged.
    out->assign(buf, buf + kFt232rEepromSize);
    return r;
  }

  int UsbResetDevice() override {
    // No open device answers -1, as in ControlOut.
    if (!ctx_->usb_dev) return -1;
    return libusb_reset_device(ctx_->usb_dev);
  }
  int UsbGetStatus() override {
    if (!ctx_->usb_dev) return -1;
    // A device-to-host standard request with recipient device; the two status bytes are discarded,
    // since only whether the transfer succeeds or reports the device gone matters.
    constexpr std::uint8_t kType = std::uint8_t(LIBUSB_ENDPOINT_IN) | std::uint8_t(LIBUSB_REQUEST_TYPE_STANDARD);
    unsigned char status[2];
    return libusb_control_transfer(ctx_->usb_dev, kType, LIBUSB_REQUEST_GET_STATUS, 0, 0, status, sizeof status,
                                   ctx_->usb_write_timeout);
  }
  std::string ErrorString() override {
    const char* s = ftdi_get_error_string(ctx_);
    // A null message becomes an empty string so callers never build a std::string from null.
    return s ? s : "";
  }

 private:
  ftdi_context* ctx_;
  bool offline_;
  bool eeprom_ready_ = false;
  ftdi_device_list* list_ = nullptr;
  std::vector<libusb_device*> nodes_;
};

}  // namespace

std::unique_ptr<FtdiApi> MakeLibFtdi() {
  ftdi_context* ctx = ftdi_new();
  // ftdi_new failing, including when libusb cannot start, gives nullptr, which Open and
  // ListDevices turn into FT_INSUFFICIENT_RESOURCES.
  if (!ctx) return nullptr;
  return std::make_unique<LibFtdi>(ctx, false);
}

std::unique_ptr<FtdiApi> MakeOfflineLibFtdi(int chip_type) {
  ftdi_context* ctx = ftdi_new();
  if (!ctx) return nullptr;
  // With no device to report a chip type, the caller's type is stored directly so the EEPROM build
  // lays out the image for that chip.
  ctx->type = ftdi_chip_type(chip_type);
  return std::make_unique<LibFtdi>(ctx, true);
}

}  // namespace ox::d2xx::ftdi
