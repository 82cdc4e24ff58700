// The FT232R of each emulated bridge, as the chip behaves between the host's requests and the
// simulated device: descriptors and strings, the FTDI vendor requests, the EEPROM, bulk OUT and
// IN (two modem-status bytes per 64-byte packet, the latency timer), reset as re-enumeration.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ftdi/ftdi_api.h"
#include "tools/usb-bridge/emulator.h"

namespace ox::usbemu::internal {
namespace {

using d2xx::FT_HANDLE;
using d2xx::FT_OK;

constexpr int kPacket = 64;
constexpr std::uint8_t kModemStatus[2] = {0x01, 0x60};

void Le16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(std::uint8_t(x & 0xFF));
  v.push_back(std::uint8_t(x >> 8));
}

std::vector<std::uint8_t> StringDescriptor(const std::string& s) {
  std::vector<std::uint8_t> d = {0, 3};
  for (char c : s.substr(0, 126)) Le16(d, std::uint8_t(c));
  d[0] = std::uint8_t(d.size());
  return d;
}

// The string at the EEPROM's pointer byte `at` (offset, then length in bytes); false when the
// image holds none there.
bool EepromString(const Eeprom& e, std::size_t at, std::string* out) {
  const std::size_t off = e[at] & 0x7F, len = e[at + 1];
  if (len < 2 || off + len > kEepromBytes || e[off] != len || e[off + 1] != 3) return false;
  out->clear();
  for (std::size_t i = off + 2; i + 1 < off + len; i += 2) out->push_back(char(e[i]));
  return true;
}

// Baud rate of an FT232R divisor register (value, index), as the chip derives it from 3 MHz.
std::uint32_t BaudOfDivisor(std::uint16_t value, std::uint16_t index) {
  static constexpr double kFrac[8] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
  const unsigned whole = value & 0x3FFF;
  const unsigned frac = (value >> 14) | ((index & 1) << 2);
  if (whole == 0 && frac == 0) return 3000000;
  if (whole == 1 && frac == 0) return 2000000;
  return std::uint32_t(3000000.0 / (whole + kFrac[frac]) + 0.5);
}

}  // namespace

std::vector<std::uint8_t> DeviceDescriptor(const Bridge& b) {
  std::vector<std::uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 8};
  Le16(d, b.vendor);
  Le16(d, b.product);
  Le16(d, 0x0600);  // FT232R
  d.insert(d.end(), {1, 2, std::uint8_t(b.usb_serial.empty() ? 0 : 3), 1});
  return d;
}

std::vector<std::uint8_t> ConfigDescriptor() {
  return {9,    2,    32,   0, 1, 1, 0, 0xA0, 45,                     // bus powered, 90 mA
          9,    4,    0,    0, 2, 0xFF, 0xFF, 0xFF, 2,                // vendor interface
          7,    5,    kBulkIn, 2, kPacket, 0, 0,                      // bulk IN
          7,    5,    kBulkOut, 2, kPacket, 0, 0};                    // bulk OUT
}

// Built by libftdi's own code.
Eeprom DefaultEeprom(const std::string& description, const std::string& serial) {
  Eeprom out{};
  auto api = d2xx::ftdi::MakeOfflineLibFtdi(d2xx::ftdi::kChipTypeR);
  std::vector<std::uint8_t> image;
  if (api && api->EepromInitDefaults("FTDI", description.c_str(), serial.c_str()) >= 0 &&
      api->EepromBuild() >= 0 && api->GetEepromBuf(&image) >= 0 && image.size() >= kEepromBytes) {
    std::copy_n(image.begin(), kEepromBytes, out.begin());
  } else {
    out.fill(0xFF);  // strings too long for the chip: an erased EEPROM
  }
  return out;
}

void ApplyEepromIdentity(Bridge& b) {
  std::string desc, serial;
  const bool strings = EepromString(b.eeprom, 0x10, &desc) && EepromString(b.eeprom, 0x12, &serial);
  b.usb_description = strings ? desc : b.description;
  b.usb_serial = strings ? serial : b.serial;
  const std::uint16_t vid = std::uint16_t(b.eeprom[2] | b.eeprom[3] << 8);
  const std::uint16_t pid = std::uint16_t(b.eeprom[4] | b.eeprom[5] << 8);
  b.vendor = (vid == 0 || vid == 0xFFFF) ? kVendor : vid;
  b.product = (pid == 0 || pid == 0xFFFF) ? kProduct : pid;
}

int Emulator::BusIndexLocked(const Bridge& b) {
  std::uint32_t n = 0;
  bus_.ListDevices(&n, nullptr, d2xx::FT_LIST_NUMBER_ONLY);
  for (std::uint32_t i = 0; i < n; ++i) {
    char serial[d2xx::kListTextSize] = {};
    auto* index = reinterpret_cast<void*>(std::uintptr_t(i));
    if (bus_.ListDevices(index, serial, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_SERIAL_NUMBER) == FT_OK &&
        b.serial == serial) {
      return int(i);
    }
  }
  return -1;
}

bool Emulator::Claim(Bridge& b, UMockdevIoctlClient* client) {
  if (b.owner == client) return true;
  if (b.owner) return false;
  const int i = BusIndexLocked(b);
  if (i < 0 || bus_.Open(i, &b.handle) != FT_OK) return false;
  bus_.SetTimeouts(b.handle, 0, 0);
  bus_.SetEventNotification(b.handle, d2xx::FT_EVENT_RXCHAR, &wake_);
  bus_.SetBaudRate(b.handle, b.baud);
  bus_.SetDataCharacteristics(b.handle, b.bits, b.stop, b.parity);
  bus_.SetLatencyTimer(b.handle, b.latency);
  b.owner = client;
  b.last_in = clock_.NowMs();
  return true;
}

void Emulator::Release(Bridge& b, UMockdevIoctlClient* client) {
  if (b.owner != client) return;
  b.owner = nullptr;
  if (b.handle) bus_.Close(b.handle);
  b.handle = nullptr;
}

// USB reset: the chip leaves the bus and comes back as its EEPROM now describes it.
void Emulator::Reenumerate(Bridge& b) {
  Bridge copy;
  copy.eeprom = b.eeprom;
  ApplyEepromIdentity(copy);
  eeprom_by_serial_[copy.usb_serial] = b.eeprom;
  // The simulated device takes the strings, leaves, and returns as the bus says.
  const auto program_and_cycle = [&](FT_HANDLE h) {
    d2xx::FT_PROGRAM_DATA data;
    data.Description = copy.usb_description.c_str();
    data.SerialNumber = copy.usb_serial.c_str();
    bus_.EE_Program(h, &data);
    bus_.CyclePort(h);
  };
  if (b.handle) {
    program_and_cycle(b.handle);
  } else {
    // Nobody has it open: cycle it through a handle of our own.
    FT_HANDLE h = nullptr;
    const int i = BusIndexLocked(b);
    if (i >= 0 && bus_.Open(i, &h) == FT_OK) {
      program_and_cycle(h);
      bus_.Close(h);
    }
  }
  b.handle = nullptr;
  b.owner = nullptr;
  UnplugLocked(b);
}

// A control transfer: 8 setup bytes, then the data stage.
void Emulator::Control(Bridge& b, Urb& u) {
  u.done = true;
  if (!u.buffer || u.buffer->data_len < 8) {
    u.status = -EPIPE;
    return;
  }
  std::uint8_t* s = u.buffer->data;
  const std::uint8_t type = s[0], request = s[1];
  const std::uint16_t value = std::uint16_t(s[2] | s[3] << 8), index = std::uint16_t(s[4] | s[5] << 8);
  const std::uint16_t length = std::uint16_t(s[6] | s[7] << 8);
  std::uint8_t* data = s + 8;
  const int room = std::min<int>(length, u.buffer->data_len - 8);
  std::vector<std::uint8_t> in;
  bool ok = true;
  if (type == 0x80 && request == 6) {  // GET_DESCRIPTOR
    const int kind = value >> 8, i = value & 0xFF;
    if (kind == 1) in = DeviceDescriptor(b);
    else if (kind == 2) in = ConfigDescriptor();
    else if (kind == 3 && i == 0) in = {4, 3, 0x09, 0x04};
    else if (kind == 3 && i == 1) in = StringDescriptor("FTDI");
    else if (kind == 3 && i == 2) in = StringDescriptor(b.usb_description);
    else if (kind == 3 && i == 3) in = StringDescriptor(b.usb_serial);
    else ok = false;
  } else if (type == 0x80 && request == 0) {
    in = {0, 0};
  } else if (type == 0x40) {
    ok = VendorOut(b, request, value, index);
  } else if (type == 0xC0) {
    ok = VendorIn(b, request, index, &in);
  } else {
    ok = false;
  }
  if (!ok) {
    u.status = -EPIPE;  // the chip stalls what it does not know
    return;
  }
  const int n = std::min<int>(room, int(in.size()));
  if (n > 0) std::memcpy(data, in.data(), std::size_t(n));
  u.actual = n;
}

bool Emulator::VendorOut(Bridge& b, std::uint8_t request, std::uint16_t value, std::uint16_t index) {
  switch (request) {
    case 0x00:  // reset (0), purge receive (1), purge transmit (2)
      if (b.handle) {
        const std::uint32_t mask = value == 0 ? 3 : value == 1 ? d2xx::FT_PURGE_RX : d2xx::FT_PURGE_TX;
        bus_.Purge(b.handle, mask);
      }
      return true;
    case 0x01:  // modem control
    case 0x06:  // event character
    case 0x07:  // error character
    case 0x0B:  // bit mode
      return true;
    case 0x02:  // flow control: the mode in the index's high byte
      b.flow = std::uint16_t(index & 0xFF00);
      if (b.handle) bus_.SetFlowControl(b.handle, b.flow, 0x11, 0x13);
      return true;
    case 0x03:
      b.baud = BaudOfDivisor(value, index);
      if (b.handle) bus_.SetBaudRate(b.handle, b.baud);
      return true;
    case 0x04:
      b.bits = std::uint8_t(value & 0xFF);
      b.parity = std::uint8_t((value >> 8) & 7);
      b.stop = std::uint8_t((value >> 11) & 3);
      if (b.handle) bus_.SetDataCharacteristics(b.handle, b.bits, b.stop, b.parity);
      return true;
    case 0x09:
      if ((value & 0xFF) == 0) return false;
      b.latency = std::uint8_t(value & 0xFF);
      if (b.handle) bus_.SetLatencyTimer(b.handle, b.latency);
      wake_.Set();  // a pending read re-arms on the new period
      return true;
    case 0x91:  // EEPROM word write
      b.eeprom[(index * 2) % kEepromBytes] = std::uint8_t(value & 0xFF);
      b.eeprom[(index * 2 + 1) % kEepromBytes] = std::uint8_t(value >> 8);
      return true;
    case 0x92:  // EEPROM erase
      b.eeprom.fill(0xFF);
      return true;
    default:
      return false;
  }
}

bool Emulator::VendorIn(Bridge& b, std::uint8_t request, std::uint16_t index, std::vector<std::uint8_t>* in) {
  switch (request) {
    case 0x05:
      *in = {kModemStatus[0], kModemStatus[1]};
      return true;
    case 0x0A:
      *in = {b.latency};
      return true;
    case 0x0C:
      *in = {0xFF};
      return true;
    case 0x90:  // EEPROM word read; the 64-word array repeats above its size
      *in = {b.eeprom[(index * 2) % kEepromBytes], b.eeprom[(index * 2 + 1) % kEepromBytes]};
      return true;
    default:
      return false;
  }
}

bool Emulator::BulkOut(Bridge& b, Urb& u) {
  std::uint32_t written = 0;
  const int n = u.buffer ? u.buffer->data_len : 0;
  if (n > 0 && bus_.Write(b.handle, u.buffer->data, std::uint32_t(n), &written) != FT_OK) return false;
  counters_.bytes_out += written;
  u.done = true;
  u.actual = int(written);
  return true;
}

void Emulator::BulkInLocked(Bridge& b, double now, double* next, std::vector<std::uint8_t>& bytes) {
  if (b.gone || !b.handle || !b.owner) return;
  Connection& conn = b.conns[b.owner];
  auto it = std::find_if(conn.urbs.begin(), conn.urbs.end(),
                         [](auto& u) { return !u->done && u->endpoint == kBulkIn; });
  if (it == conn.urbs.end()) return;
  Urb& u = **it;
  const int len = u.buffer ? u.buffer->data_len : 0;
  const int packets = std::max(1, len / kPacket);
  const int capacity = len >= kPacket ? packets * (kPacket - 2) : std::max(0, len - 2);
  std::uint32_t queued = 0;
  if (bus_.GetQueueStatus(b.handle, &queued) != FT_OK) {
    UnplugLocked(b);
    return;
  }
  const double due = b.last_in + b.latency;
  if (int(queued) < capacity && now < due) {
    *next = std::min(*next, due);
    return;
  }
  bytes.resize(std::size_t(std::min<std::uint32_t>(queued, std::uint32_t(capacity))));
  std::uint32_t got = 0;
  if (!bytes.empty() && bus_.Read(b.handle, bytes.data(), std::uint32_t(bytes.size()), &got) != FT_OK) {
    UnplugLocked(b);
    return;
  }
  Fill(u, bytes.data(), int(got));
  counters_.bytes_in += got;
  b.last_in = now;
  UpdateReadyLocked(b);
}

void Emulator::Fill(Urb& u, const std::uint8_t* data, int n) {
  std::uint8_t* out = u.buffer ? u.buffer->data : nullptr;
  const int len = u.buffer ? u.buffer->data_len : 0;
  int pos = 0;
  do {
    if (pos + 2 > len) break;
    out[pos] = kModemStatus[0];
    out[pos + 1] = kModemStatus[1];
    const int take = std::min({n, kPacket - 2, len - pos - 2});
    if (take > 0) std::memcpy(out + pos + 2, data, std::size_t(take));
    data += take;
    n -= take;
    pos += 2 + take;
  } while (n > 0);
  u.done = true;
  u.status = 0;
  u.actual = pos;
}
}  // namespace ox::usbemu::internal
