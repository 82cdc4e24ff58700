#include "platform/ftdi/ftdi_backend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace ox::d2xx {
namespace ftdi {
namespace {

std::chrono::duration<double, std::milli> RealWait(Clock& clock, double clock_ms) {
  return std::chrono::duration<double, std::milli>(clock.ToRealMs(std::max(clock_ms, 0.0)));
}

// Fixed-size byte ring of the received data.
class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : buf_(capacity) {}
  std::size_t size() const { return size_; }
  std::size_t room() const { return buf_.size() - size_; }
  std::size_t Push(const std::uint8_t* data, std::size_t n) {
    n = std::min(n, room());
    for (std::size_t i = 0; i < n; ++i) buf_[(head_ + size_ + i) % buf_.size()] = data[i];
    size_ += n;
    return n;
  }
  std::size_t Pop(std::uint8_t* out, std::size_t n) {
    n = std::min(n, size_);
    const std::size_t first = std::min(n, buf_.size() - head_);
    std::memcpy(out, buf_.data() + head_, first);
    std::memcpy(out + first, buf_.data(), n - first);
    head_ = (head_ + n) % buf_.size();
    size_ -= n;
    return n;
  }
  void Clear() { head_ = size_ = 0; }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Serialises a libftdi context between the callers and the reader thread. A waiting caller
// goes before the reader's next transfer, so back-to-back reads never starve a write.
class Gate {
 public:
  void Lock() {
    std::unique_lock l(m_);
    ++waiting_;
    cv_.wait(l, [&] { return !busy_; });
    --waiting_;
    busy_ = true;
  }
  bool LockForReader(const std::atomic<bool>& stop) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return stop.load() || (!busy_ && waiting_ == 0); });
    if (stop.load()) return false;
    busy_ = true;
    return true;
  }
  void Unlock() {
    {
      std::lock_guard l(m_);
      busy_ = false;
    }
    cv_.notify_all();
  }
  void Wake() {
    { std::lock_guard l(m_); }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool busy_ = false;
};

struct GateLock {
  explicit GateLock(Gate& g) : gate(g) { gate.Lock(); }
  ~GateLock() { gate.Unlock(); }
  Gate& gate;
};

// Line settings as last applied, replayed after EEPROM programming resets the UART.
struct LineSettings {
  int baud = 0;      // 0: not set (or a divisor was set later)
  int divisor = -1;  // -1: not set (or a baud rate was set later)
  bool line = false;
  int bits = 8, stop_bits = 0, parity = 0;
  bool flow = false;
  int flow_mode = 0;
  std::uint8_t xon = 0, xoff = 0;
  std::uint8_t latency = 0;  // 0: not set
};

struct Handle {
  Handle(std::unique_ptr<FtdiApi> a, Clock& c) : clock(c), api(std::move(a)), chunk(kDefaultReadChunk) {}

  Clock& clock;

  // Owned by whoever holds the gate.
  Gate gate;
  std::unique_ptr<FtdiApi> api;
  std::vector<std::uint8_t> chunk;
  LineSettings settings;

  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> read_timeout_ms{0};
  std::thread reader;

  // Under ring_mu.
  std::mutex ring_mu;
  std::condition_variable ring_cv;
  ByteRing ring{kRingCapacity};
  ox::Event* event = nullptr;
  bool dead = false;  // device gone, port cycled or handle closed: only Close remains

  bool IsDead() {
    std::lock_guard l(ring_mu);
    return dead;
  }
  void MarkDead() {
    {
      std::lock_guard l(ring_mu);
      dead = true;
    }
    ring_cv.notify_all();
  }
  void StopReader() {
    stop = true;
    gate.Wake();
    {
      std::lock_guard l(ring_mu);
    }
    ring_cv.notify_all();
    if (reader.joinable()) reader.join();
  }
};

void ReaderLoop(Handle& h) {
  int failures = 0;
  while (!h.stop.load()) {
    if (!h.gate.LockForReader(h.stop)) break;
    std::size_t room;
    {
      std::lock_guard l(h.ring_mu);
      room = h.ring.room();
    }
    if (room == 0) {
      // The caller is not reading: leave the data in the chip until there is room.
      h.gate.Unlock();
      std::unique_lock l(h.ring_mu);
      h.ring_cv.wait_for(l, RealWait(h.clock, 20), [&] { return h.stop.load() || h.ring.room() > 0; });
      continue;
    }
    const int want = int(std::min(room, h.chunk.size()));
    const int r = h.api->ReadData(h.chunk.data(), want);
    if (r > 0) {
      // Stored before the gate opens, so a purge never lets older bytes in after it.
      std::lock_guard l(h.ring_mu);
      h.ring.Push(h.chunk.data(), std::size_t(std::min(r, want)));
      if (h.event) h.event->Set();
      h.ring_cv.notify_all();
    }
    h.gate.Unlock();
    if (r >= 0 || r == kUsbErrorTimeout) {
      failures = 0;
      continue;
    }
    if (r == kUsbErrorNoDevice || r == kFtdiNoDevice || ++failures >= kReaderMaxFailures) {
      h.MarkDead();
      break;
    }
    h.clock.SleepMs(kReaderRetryMs);
  }
}

// libftdi's results mapped to the facade's status codes.
FT_STATUS ListError(int r) { return r == -3 ? FT_INSUFFICIENT_RESOURCES : FT_IO_ERROR; }

FT_STATUS OpenError(int r) {
  switch (r) {
    case -3:  // configuration refused: the device is in use
    case -4:  // libusb_open failed: no access rights
    case -5:  // claim failed: another program has the device
    case -8:  // the kernel driver would not let go without rights
      return FT_DEVICE_NOT_OPENED;
    default:  // reset, baud rate or descriptor reads failed
      return FT_IO_ERROR;
  }
}

unsigned RoundUp64(std::uint32_t n) { return unsigned((std::uint64_t(n) + 63) / 64 * 64); }

// The EEPROM values for an FT232R program-data record (one the Bridge has found storable).
struct EeValue {
  EeField field;
  int value;
};

std::vector<EeValue> EepromValues(const FT_PROGRAM_DATA& d) {
  const int invert = (d.InvertTXD ? 0x01 : 0) | (d.InvertRXD ? 0x02 : 0) | (d.InvertRTS ? 0x04 : 0) |
                     (d.InvertCTS ? 0x08 : 0) | (d.InvertDTR ? 0x10 : 0) | (d.InvertDSR ? 0x20 : 0) |
                     (d.InvertDCD ? 0x40 : 0) | (d.InvertRI ? 0x80 : 0);
  return {
      {EeField::kVendorId, d.VendorId},
      {EeField::kProductId, d.ProductId},
      {EeField::kSelfPowered, d.SelfPowered ? 1 : 0},
      {EeField::kRemoteWakeup, d.RemoteWakeup ? 1 : 0},
      {EeField::kIsNotPnp, d.PnP ? 0 : 1},
      {EeField::kSuspendPullDowns, d.PullDownEnableR ? 1 : 0},
      {EeField::kUseSerial, d.SerNumEnableR ? 1 : 0},
      {EeField::kUsbVersion, d.USBVersion},
      {EeField::kUseUsbVersion, d.USBVersionEnable ? 1 : 0},
      {EeField::kMaxPower, d.MaxPower},
      {EeField::kChannelADriver, d.RIsD2XX ? 0 : kDriverVcp},
      {EeField::kCbus0, d.Cbus0},
      {EeField::kCbus1, d.Cbus1},
      {EeField::kCbus2, d.Cbus2},
      {EeField::kCbus3, d.Cbus3},
      {EeField::kCbus4, d.Cbus4},
      {EeField::kHighCurrent, d.HighDriveIOs ? 1 : 0},
      {EeField::kInvert, invert},
      {EeField::kExternalOscillator, d.UseExtOsc ? 1 : 0},
  };
}

class FtdiBackend final : public Backend {
 public:
  FtdiBackend(FtdiApiFactory factory, Clock& clock) : factory_(std::move(factory)), clock_(clock) {}
  ~FtdiBackend() override {
    std::map<std::uintptr_t, std::shared_ptr<Handle>> open;
    {
      std::lock_guard l(handles_mu_);
      open.swap(handles_);
    }
    for (auto& [id, h] : open) Shutdown(*h);
  }

  const char* Name() const override { return "ftdi"; }

  // A closed handle is refused; a live one whose device is gone still has its arguments looked
  // at first (and answers FT_IO_ERROR once they pass).
  FT_STATUS CheckHandle(FT_HANDLE handle) override { return Find(handle) ? FT_OK : FT_INVALID_HANDLE; }

  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override {
    const bool count_only = flags & FT_LIST_NUMBER_ONLY;
    // A context of its own with no device open: listing must not take a bridge from the kernel.
    auto api = factory_();
    if (!api) return FT_INSUFFICIENT_RESOURCES;
    const int n = api->UsbFindAll();
    if (n < 0) return ListError(n);
    if (count_only) {
      *static_cast<std::uint32_t*>(arg1) = std::uint32_t(n);
      return FT_OK;
    }
    const auto index = std::uintptr_t(arg1);
    if (index >= std::uintptr_t(n)) return FT_DEVICE_NOT_FOUND;
    std::string description, serial;
    // A bridge whose strings cannot be read (no access rights) stays listed with empty ones.
    if (api->UsbGetStrings(int(index), &description, &serial) < 0) {
      description.clear();
      serial.clear();
    }
    const std::string& text = (flags & FT_OPEN_BY_SERIAL_NUMBER) ? serial : description;
    const std::size_t len = std::min(text.size(), kListTextSize - 1);
    auto* out = static_cast<char*>(arg2);
    std::memcpy(out, text.data(), len);
    out[len] = '\0';
    return FT_OK;
  }

  FT_STATUS Open(int index, FT_HANDLE* handle) override {
    auto api = factory_();
    if (!api) return FT_INSUFFICIENT_RESOURCES;
    const int n = api->UsbFindAll();
    if (n < 0) return ListError(n);
    if (index >= n) return FT_DEVICE_NOT_FOUND;
    const int r = api->UsbOpenDev(index);
    if (r < 0) return OpenError(r);
    api->SetUsbTimeouts(kUsbReadTimeoutMs, kDefaultWriteTimeoutMs);
    auto h = std::make_shared<Handle>(std::move(api), clock_);
    h->reader = std::thread([raw = h.get()] { ReaderLoop(*raw); });
    std::lock_guard l(handles_mu_);
    const std::uintptr_t id = next_id_++;
    handles_[id] = std::move(h);
    *handle = reinterpret_cast<FT_HANDLE>(id);
    return FT_OK;
  }

  FT_STATUS Close(FT_HANDLE handle) override {
    std::shared_ptr<Handle> h;
    {
      std::lock_guard l(handles_mu_);
      auto it = handles_.find(std::uintptr_t(handle));
      if (it == handles_.end()) return FT_INVALID_HANDLE;
      h = std::move(it->second);
      handles_.erase(it);
    }
    Shutdown(*h);
    return FT_OK;
  }

  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t n, std::uint32_t* got) override {
    auto h = Find(handle);
    if (!h) return FT_INVALID_HANDLE;
    const double deadline = clock_.NowMs() + h->read_timeout_ms.load();
    std::unique_lock l(h->ring_mu);
    while (h->ring.size() < n && !h->dead) {
      const double left = deadline - clock_.NowMs();
      if (left <= 0) break;
      clock_.WaitFor(h->ring_cv, l, left);
    }
    if (h->dead && h->ring.size() == 0 && n > 0) return FT_IO_ERROR;
    *got = std::uint32_t(h->ring.Pop(static_cast<std::uint8_t*>(buffer), n));
    l.unlock();
    h->ring_cv.notify_all();  // room for the reader
    return FT_OK;
  }

  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t n, std::uint32_t* written) override {
    if (n > INT_MAX) return FT_INVALID_PARAMETER;  // libftdi counts in int
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      if (n == 0) return FT_OK;
      const int r = h.api->WriteData(static_cast<const std::uint8_t*>(buffer), int(n));
      if (r < 0) {
        // libftdi reports any failed write as -1; a fresh transfer tells whether the device left.
        // Then the handle is done now, not at the reader's next transfer a latency period later.
        if (h.api->UsbGetStatus() == kUsbErrorNoDevice) h.MarkDead();
        return FT_IO_ERROR;
      }
      *written = std::uint32_t(r);
      return FT_OK;
    });
  }

  FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask) override {
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      if (mask & FT_PURGE_RX) {
        if (h.api->TciFlush() < 0) return FT_IO_ERROR;
        {
          std::lock_guard l(h.ring_mu);
          h.ring.Clear();
        }
        h.ring_cv.notify_all();
      }
      if ((mask & FT_PURGE_TX) && h.api->TcoFlush() < 0) return FT_IO_ERROR;
      return FT_OK;
    });
  }

  FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued) override {
    auto h = Find(handle);
    if (!h) return FT_INVALID_HANDLE;
    std::lock_guard l(h->ring_mu);
    if (h->dead && h->ring.size() == 0) return FT_IO_ERROR;
    *queued = std::uint32_t(h->ring.size());
    return FT_OK;
  }

  FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baud) override {
    // libftdi takes the rate as an int (and divides by it: the Bridge keeps 0 away).
    if (baud > INT_MAX) return FindStatus(handle, FT_INVALID_BAUD_RATE);
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      const int r = h.api->SetBaudrate(int(baud));
      if (r == -1) return FT_INVALID_BAUD_RATE;  // more than about 5 % off any rate the chip makes
      if (r < 0) return FT_IO_ERROR;
      h.settings.baud = int(baud);
      h.settings.divisor = -1;
      return FT_OK;
    });
  }

  FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop_bits,
                                   std::uint8_t parity) override {
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      if (h.api->SetLineProperty(bits, stop_bits, parity) < 0) return FT_IO_ERROR;
      h.settings.line = true;
      h.settings.bits = bits;
      h.settings.stop_bits = stop_bits;
      h.settings.parity = parity;
      return FT_OK;
    });
  }

  FT_STATUS SetFlowControl(FT_HANDLE handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) override {
    // The facade's flow codes are the chip's: none 0, RTS/CTS 0x100, DTR/DSR 0x200, XON/XOFF 0x400.
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      if (ApplyFlow(h, flow, xon, xoff) < 0) return FT_IO_ERROR;
      h.settings.flow = true;
      h.settings.flow_mode = flow;
      h.settings.xon = xon;
      h.settings.xoff = xoff;
      return FT_OK;
    });
  }

  FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t read_ms, std::uint32_t write_ms) override {
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      // The read time-out is our own deadline (FT_Read); the chip's USB reads keep theirs.
      h.read_timeout_ms = read_ms;
      const int write_usb = write_ms == 0 ? kDefaultWriteTimeoutMs : int(std::min<std::uint32_t>(write_ms, INT_MAX));
      h.api->SetUsbTimeouts(kUsbReadTimeoutMs, write_usb);
      return FT_OK;
    });
  }

  FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t ms) override {
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      const int r = h.api->SetLatencyTimer(ms);
      if (r == -1) return FT_INVALID_PARAMETER;
      if (r < 0) return FT_IO_ERROR;
      h.settings.latency = ms;
      return FT_OK;
    });
  }

  FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask, ox::Event* event) override {
    auto h = Find(handle);
    if (!h) return FT_INVALID_HANDLE;
    std::lock_guard l(h->ring_mu);
    h->event = (mask & FT_EVENT_RXCHAR) ? event : nullptr;
    // Bytes that came before arming would otherwise wait for the next arrival.
    if (h->event && h->ring.size() > 0) h->event->Set();
    return FT_OK;
  }

  FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t in_size, std::uint32_t out_size) override {
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      // USB reads must be whole 64-byte packets, else a full packet overflows the request.
      const unsigned in = std::clamp(RoundUp64(in_size), 64u, kMaxReadChunk);
      if (h.api->ReadChunkSize(in) < 0) return FT_IO_ERROR;
      h.chunk.resize(in);
      if (out_size > 0) {
        const unsigned out = std::clamp(RoundUp64(out_size), 64u, kMaxWriteChunk);
        if (h.api->WriteChunkSize(out) < 0) return FT_IO_ERROR;
      }
      return FT_OK;
    });
  }

  FT_STATUS SetDivisor(FT_HANDLE handle, std::uint16_t divisor) override {
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      // The chip's baud register takes the divisor of its 3 MHz base as it is.
      if (h.api->ControlOut(kRequestSetBaudrate, divisor, 0) < 0) return FT_IO_ERROR;
      h.settings.divisor = divisor;
      h.settings.baud = 0;
      return FT_OK;
    });
  }

  FT_STATUS EE_Program(FT_HANDLE handle, const FT_PROGRAM_DATA* data) override {
    const std::vector<EeValue> values = EepromValues(*data);
    const auto str = [](const char* s) { return s ? s : ""; };
    return WithDevice(handle, [&](Handle& h) -> FT_STATUS {
      FtdiApi& api = *h.api;
      if (api.ChipType() != kChipTypeR) return FT_NOT_SUPPORTED;
      if (api.ReadEeprom() < 0) return FT_EEPROM_READ_FAILED;
      if (api.EepromInitDefaults(str(data->Manufacturer), str(data->Description), str(data->SerialNumber)) < 0) {
        return FT_EEPROM_WRITE_FAILED;
      }
      for (const EeValue& v : values) {
        if (api.SetEepromValue(v.field, v.value) < 0) return FT_INVALID_PARAMETER;
      }
      // Fails before anything is written: strings that do not fit, or no EEPROM to build for.
      const int built = api.EepromBuild();
      if (built == -4 || built == -5) return FT_EEPROM_NOT_PRESENT;
      if (built < 0) return FT_INVALID_PARAMETER;
      std::vector<std::uint8_t> image, back;
      if (api.GetEepromBuf(&image) < 0) return FT_EEPROM_WRITE_FAILED;
      const int written = api.WriteEeprom();
      // Writing resets the UART and sets the latency timer to 0x77: restore what the caller set.
      Reapply(h);
      if (written < 0) return FT_EEPROM_WRITE_FAILED;
      if (api.ReadEeprom() < 0 || api.GetEepromBuf(&back) < 0) return FT_EEPROM_READ_FAILED;
      if (back != image) return FT_EEPROM_WRITE_FAILED;
      return FT_OK;
    });
  }

  FT_STATUS CyclePort(FT_HANDLE handle) override {
    auto h = Find(handle);
    if (!h) return FT_INVALID_HANDLE;
    h->StopReader();
    return WithDevice(handle, [&](Handle& hh) -> FT_STATUS {
      const int r = hh.api->UsbResetDevice();
      // The device re-enumerates (NOT_FOUND when its descriptors changed): this handle is done.
      hh.MarkDead();
      if (r == 0 || r == kUsbErrorNotFound) return FT_OK;
      return r == kUsbErrorNoDevice ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR;
    });
  }

 private:
  std::shared_ptr<Handle> Find(FT_HANDLE handle) {
    std::lock_guard l(handles_mu_);
    auto it = handles_.find(std::uintptr_t(handle));
    return it == handles_.end() ? nullptr : it->second;
  }

  // `status` for a live handle, FT_INVALID_HANDLE otherwise.
  FT_STATUS FindStatus(FT_HANDLE handle, FT_STATUS status) { return Find(handle) ? status : FT_INVALID_HANDLE; }

  // Runs f with the context to itself; a handle whose device is gone answers FT_IO_ERROR.
  template <class F>
  FT_STATUS WithDevice(FT_HANDLE handle, F&& f) {
    auto h = Find(handle);
    if (!h) return FT_INVALID_HANDLE;
    GateLock lock(h->gate);
    if (h->IsDead()) return FT_IO_ERROR;
    return f(*h);
  }

  static int ApplyFlow(Handle& h, int flow, std::uint8_t xon, std::uint8_t xoff) {
    return flow == 0x400 ? h.api->SetFlowCtrlXonXoff(xon, xoff) : h.api->SetFlowCtrl(flow);
  }

  static void Reapply(Handle& h) {
    const LineSettings& s = h.settings;
    if (s.baud > 0) h.api->SetBaudrate(s.baud);
    if (s.divisor >= 0) h.api->ControlOut(kRequestSetBaudrate, std::uint16_t(s.divisor), 0);
    if (s.line) h.api->SetLineProperty(s.bits, s.stop_bits, s.parity);
    if (s.flow) ApplyFlow(h, s.flow_mode, s.xon, s.xoff);
    if (s.latency > 0) h.api->SetLatencyTimer(s.latency);
  }

  static void Shutdown(Handle& h) {
    h.StopReader();
    GateLock lock(h.gate);
    h.MarkDead();
    if (h.api) {
      h.api->UsbClose();  // also after a cycle: the stale handle must still be released
      h.api.reset();
    }
  }

  FtdiApiFactory factory_;
  Clock& clock_;
  std::mutex handles_mu_;
  std::map<std::uintptr_t, std::shared_ptr<Handle>> handles_;
  std::uintptr_t next_id_ = 1;
};

}  // namespace
}  // namespace ftdi

std::unique_ptr<Backend> ftdi::MakeFtdiBackend(FtdiApiFactory factory, Clock& clock) {
  return std::make_unique<FtdiBackend>(std::move(factory), clock);
}

}  // namespace ox::d2xx
