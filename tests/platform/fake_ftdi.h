// A scripted stand-in for libftdi: a bus of bridges whose calls are recorded as text and whose
// results and received bytes the test sets.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ftdi/ftdi_api.h"

namespace ox::d2xx::ftdi::testing {

// One device on the fake bus. Its position in FakeBus::bridges is the index that UsbGetStrings and
// UsbOpenDev receive.
struct FakeBridge {
  std::string description;
  std::string serial;
  bool strings_fail = false;  // no access rights to the descriptors
};

// State shared by the test and every FakeFtdi made on it. The scripted results, call log, pending
// bytes and EEPROM values and buffer are guarded by mu_. The public fields are set directly by the
// test.
class FakeBus {
 public:
  std::vector<FakeBridge> bridges;
  // Returned as is by FakeFtdi::ChipType, without being logged.
  int chip_type = kChipTypeR;

  // Result of the named call instead of success ("set_baudrate" -> -1).
  void Fail(const std::string& call, int result) {
    std::lock_guard l(mu_);
    // A later Fail for the same call name replaces the earlier result.
    results_[call] = result;
  }
  // Clear puts the named call back to success (0).
  void Clear(const std::string& call) {
    std::lock_guard l(mu_);
    results_.erase(call);
  }
  // Bytes the chip will deliver, in order.
  void Receive(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard l(mu_);
    // Bytes are appended behind any still unread, so successive Receive calls are delivered in
    // order.
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
  }
  // Counts the bytes ReadData has not yet handed out, that is, the bytes still held in the chip.
  std::size_t PendingInChip() {
    std::lock_guard l(mu_);
    return rx_.size();
  }
  // The calls made since the last Take, oldest first.
  std::vector<std::string> Take() {
    std::lock_guard l(mu_);
    // The log is swapped for an empty one, so the next Take starts from this point.
    return std::exchange(calls_, {});
  }
  // Returns a copy of every value set since the last EepromInitDefaults.
  std::map<EeField, int> EepromValues() {
    std::lock_guard l(mu_);
    return ee_values_;
  }
  // The chip's EEPROM starts as kFt232rEepromSize bytes of 0xFF. ReadEeprom copies it into the
  // working buffer, and a successful WriteEeprom replaces it.
  std::vector<std::uint8_t> chip_eeprom = std::vector<std::uint8_t>(kFt232rEepromSize, 0xFF);
  // When this is set, a successful write flips bit 0x10 of byte 5 afterwards, so a read-back no
  // longer matches what was built.
  bool corrupt_eeprom_write = false;

 private:
  // The friend declaration lets FakeFtdi take mu_ and work on the private state directly.
  friend class FakeFtdi;
  // Logs the call as name(args), or as the bare name when args is empty, and returns the scripted
  // result. Example: Call("set_baudrate", "250000") logs set_baudrate(250000) and returns 0 unless
  // Fail was given that name.
  int Call(const std::string& name, const std::string& args = "") {
    std::lock_guard l(mu_);
    calls_.push_back(name + (args.empty() ? "" : "(" + args + ")"));
    auto it = results_.find(name);
    return it == results_.end() ? 0 : it->second;
  }
  std::mutex mu_;
  std::map<std::string, int> results_;
  std::vector<std::string> calls_;
  std::deque<std::uint8_t> rx_;
  std::map<EeField, int> ee_values_;
  // Holds the image that ReadEeprom loads or EepromBuild makes. WriteEeprom stores it to the chip.
  std::vector<std::uint8_t> ee_buf_;
};

// Each instance the factory makes works on the same FakeBus, so every instance reports to one log
// and obeys one set of scripted results.
class FakeFtdi final : public FtdiApi {
 public:
  explicit FakeFtdi(std::shared_ptr<FakeBus> bus) : bus_(std::move(bus)) {}

  int UsbFindAll() override {
    const int r = bus_->Call("usb_find_all");
    // A scripted negative result passes through. Otherwise the result is the number of bridges.
    return r < 0 ? r : int(bus_->bridges.size());
  }
  int UsbGetStrings(int index, std::string* description, std::string* serial) override {
    const int r = bus_->Call("usb_get_strings", std::to_string(index));
    // at() throws for an index past the end of the bridge list.
    const FakeBridge& b = bus_->bridges.at(index);
    // Either kind of failure returns -4 and leaves both outputs untouched.
    if (r < 0 || b.strings_fail) return -4;
    *description = b.description;
    *serial = b.serial;
    return 0;
  }
  int UsbOpenDev(int index) override { return bus_->Call("usb_open_dev", std::to_string(index)); }
  int UsbClose() override { return bus_->Call("usb_close"); }
  int ChipType() override { return bus_->chip_type; }

  // Not recorded through Call, so the backend's repeated polling does not fill the log. A result
  // scripted under "read_data" still applies.
  int ReadData(std::uint8_t* buffer, int n) override {
    {
      std::lock_guard l(bus_->mu_);
      auto it = bus_->results_.find("read_data");
      // A scripted result wins even when bytes are waiting.
      if (it != bus_->results_.end()) return it->second;
      if (!bus_->rx_.empty()) {
        int k = 0;
        // Copies at most n bytes, fewer if the queue runs out first.
        for (; k < n && !bus_->rx_.empty(); ++k) {
          buffer[k] = bus_->rx_.front();
          bus_->rx_.pop_front();
        }
        return k;
      }
    }
    // An idle chip answers once per latency period with no data.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
  int WriteData(const std::uint8_t*, int n) override {
    const int r = bus_->Call("write_data", std::to_string(n));
    // On success the whole buffer counts as written.
    return r < 0 ? r : n;
  }
  int SetBaudrate(int baud) override { return bus_->Call("set_baudrate", std::to_string(baud)); }
  int SetLineProperty(int bits, int stop_bits, int parity) override {
    return bus_->Call("set_line_property",
                      std::to_string(bits) + "," + std::to_string(stop_bits) + "," + std::to_string(parity));
  }
  int SetFlowCtrl(int flow) override { return bus_->Call("setflowctrl", std::to_string(flow)); }
  int SetFlowCtrlXonXoff(std::uint8_t xon, std::uint8_t xoff) override {
    return bus_->Call("setflowctrl_xonxoff", std::to_string(xon) + "," + std::to_string(xoff));
  }
  // The method returns nothing, but the call is still logged with both time-outs.
  void SetUsbTimeouts(int read_ms, int write_ms) override {
    bus_->Call("usb_timeouts", std::to_string(read_ms) + "," + std::to_string(write_ms));
  }
  int SetLatencyTimer(std::uint8_t ms) override { return bus_->Call("set_latency_timer", std::to_string(ms)); }
  int TciFlush() override { return bus_->Call("tciflush"); }
  int TcoFlush() override { return bus_->Call("tcoflush"); }
  int ReadChunkSize(unsigned size) override { return bus_->Call("read_chunksize", std::to_string(size)); }
  int WriteChunkSize(unsigned size) override { return bus_->Call("write_chunksize", std::to_string(size)); }
  int ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) override {
    return bus_->Call("control_out",
                      std::to_string(request) + "," + std::to_string(value) + "," + std::to_string(index));
  }

  int ReadEeprom() override {
    const int r = bus_->Call("read_eeprom");
    if (r >= 0) {
      std::lock_guard l(bus_->mu_);
      // The chip's contents are loaded only when the scripted result is not a failure.
      bus_->ee_buf_ = bus_->chip_eeprom;
    }
    return r;
  }
  int EepromInitDefaults(const char* manufacturer, const char* product, const char* serial) override {
    {
      std::lock_guard l(bus_->mu_);
      // Values are cleared before the call is logged, so even a scripted failure forgets the
      // earlier values.
      bus_->ee_values_.clear();
    }
    return bus_->Call("eeprom_initdefaults", std::string(manufacturer) + "," + product + "," + serial);
  }
  // Not logged and not scriptable; the values are checked through EepromValues instead.
  int SetEepromValue(EeField field, int value) override {
    std::lock_guard l(bus_->mu_);
    bus_->ee_values_[field] = value;
    return 0;
  }
  int EepromBuild() override {
    const int r = bus_->Call("eeprom_build");
    // The image is rebuilt only when the build is not scripted to fail.
    if (r >= 0) {
      // Any image that depends on every value will do.
      std::lock_guard l(bus_->mu_);
      bus_->ee_buf_.assign(kFt232rEepromSize, 0);
      // Each value's two low bytes are folded into one byte, stored at the offset given by its
      // field's enum value. Example: 0x0403 ^ 0x04 = 0x0407, stored as 0x07.
      for (auto [field, value] : bus_->ee_values_) bus_->ee_buf_[int(field)] = std::uint8_t(value ^ (value >> 8));
    }
    return r;
  }
  int WriteEeprom() override {
    const int r = bus_->Call("write_eeprom");
    if (r >= 0) {
      std::lock_guard l(bus_->mu_);
      // The chip is changed only on success; a scripted failure leaves it as it was.
      bus_->chip_eeprom = bus_->ee_buf_;
      if (bus_->corrupt_eeprom_write) bus_->chip_eeprom[5] ^= 0x10;
    }
    return r;
  }
  // Returns the working buffer. After ReadEeprom this is the chip's contents, so a read-back
  // reveals a corrupted write.
  int GetEepromBuf(std::vector<std::uint8_t>* out) override {
    std::lock_guard l(bus_->mu_);
    *out = bus_->ee_buf_;
    return 0;
  }

  int UsbResetDevice() override { return bus_->Call("usb_reset_device"); }
  int UsbGetStatus() override { return bus_->Call("usb_get_status"); }
  std::string ErrorString() override { return "scripted"; }

 private:
  std::shared_ptr<FakeBus> bus_;
};

// Every call of the returned factory makes a new FakeFtdi on the same bus. A backend that opens
// several handles therefore still reports to one log.
inline FtdiApiFactory FakeFactory(std::shared_ptr<FakeBus> bus) {
  return [bus] { return std::unique_ptr<FtdiApi>(new FakeFtdi(bus)); };
}

}  // namespace ox::d2xx::ftdi::testing
