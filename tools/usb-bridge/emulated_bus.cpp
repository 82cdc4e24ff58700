/*
 * Emulates FT232R USB bridges at the usbdevfs level through umockdev: each device the d2xx backend
 * lists becomes a bridge with a device node, a sysfs record and descriptors in the testbed, and
 * HandleIoctl answers every ioctl on that node. Submitted transfers queue per open connection.
 * Control and bulk OUT transfers finish at once, while bulk IN transfers wait for the pump thread,
 * which reads the backend and fills them with packets that each start with status bytes. Whether a
 * finished transfer is waiting shows in a FIFO's writability, so libusb's poll wakes only when a
 * reap can succeed. One mutex guards all bridge state for the ioctl callbacks, the pump and the
 * accessors, and Begin must run once after construction.
 */
#include "tools/usb-bridge/emulated_bus.h"

#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/ftdi/ftdi_api.h"

namespace ox::usbemu {
namespace {

using d2xx::FT_HANDLE;
using d2xx::FT_OK;

// Default USB identity, used whenever the EEPROM's vendor or product word is zero or 0xFFFF.
constexpr std::uint16_t kVendor = 0x0403;
constexpr std::uint16_t kProduct = 0x6001;
// Size of the emulated EEPROM: 64 16-bit words, which the word read and write requests address
// modulo this size.
constexpr std::size_t kEepromBytes = 128;
// Maximum packet size of both bulk endpoints; each IN packet carries two status bytes and so at
// most 62 payload bytes.
constexpr int kPacket = 64;
// The two bytes prepended to each bulk IN packet, also returned by vendor request 0x05.
constexpr std::uint8_t kModemStatus[2] = {0x01, 0x60};
// How often the bridges are matched against the devices present on the simulated bus.
constexpr double kSyncMs = 50;

// One transfer the host submitted, with its data resolved into this process.
struct Urb {
  // Resolved copy of the host's usbdevfs_urb; its status and actual_length are written back into
  // it on reap.
  UMockdevIoctlData* urb = nullptr;
  // The transfer's data, resolved through the urb's buffer pointer; null when buffer_length is
  // zero. For control transfers it starts with the 8 setup bytes.
  UMockdevIoctlData* buffer = nullptr;
  std::uint8_t type = 0, endpoint = 0;
  // Set once the transfer has a result to reap; status is 0 or a negative errno, and actual is the
  // byte count.
  bool done = false;
  int status = 0, actual = 0;
  // Releases both resolved blocks, the buffer before the urb it was resolved through.
  ~Urb() {
    if (buffer) umockdev_ioctl_data_unref(buffer);
    if (urb) umockdev_ioctl_data_unref(urb);
  }
};

// One open file of the device node (libftdi opens a node for each context).
struct Connection {
  // Transfers submitted and not yet reaped, finished or pending; Reap takes the first finished
  // one, and the pump fills the first pending IN one.
  std::deque<std::unique_ptr<Urb>> urbs;  // submission order
  bool claimed = false;
};

// Per-device state: testbed paths, the line settings the host last set (replayed to the backend on
// claim), the EEPROM image and one transfer queue per connection. A gone bridge stays in the map
// and answers ENODEV until a new bridge takes its devnum.
struct Bridge {
  int devnum = 0;
  std::string node, sysfs;
  int fifo = -1;     // our end of the node: full when nothing can be reaped, empty otherwise
  bool ready = true; // the node's state as last set
  bool gone = false;
  std::string serial, description;        // the bus's identity (key of the device on the bus)
  std::string usb_serial, usb_description;  // what the string descriptors say
  std::uint16_t vendor = kVendor, product = kProduct;
  std::array<std::uint8_t, kEepromBytes> eeprom{};
  // Latency timer in milliseconds: the pump completes a pending IN transfer at most this long
  // after the previous one, even when too little data is queued to fill it.
  std::uint8_t latency = 16;
  std::uint32_t baud = 9600;
  std::uint8_t bits = 8, stop = 0, parity = 0;
  std::uint16_t flow = 0;
  // Backend handle, opened on claim; null once released, unplugged or reset.
  FT_HANDLE handle = nullptr;
  UMockdevIoctlClient* owner = nullptr;  // the connection that claimed the interface
  double last_in = 0;                    // the chip's last IN packet (latency timer start)
  // One entry per open file of the node, created on that client's first ioctl and erased when the
  // client vanishes.
  std::map<UMockdevIoctlClient*, Connection> conns;
  // The umockdev ioctl handler attached to the node; handler_ids hold its two signal connections,
  // which the destructor disconnects.
  UMockdevIoctlBase* handler = nullptr;
  gulong handler_ids[2] = {0, 0};
};

// Appends x low byte first, the order USB descriptors use for multi-byte fields.
void Le16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(std::uint8_t(x & 0xFF));
  v.push_back(std::uint8_t(x >> 8));
}

// 18-byte device descriptor: USB 2.0, vendor-specific class, 8-byte EP0, one configuration.
// Strings 1 and 2 name the manufacturer and the product; the serial index is 3 only when a serial
// string exists, else 0.
std::vector<std::uint8_t> DeviceDescriptor(const Bridge& b) {
  std::vector<std::uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 8};
  Le16(d, b.vendor);
  Le16(d, b.product);
  Le16(d, 0x0600);  // FT232R
  d.insert(d.end(), {1, 2, std::uint8_t(b.usb_serial.empty() ? 0 : 3), 1});
  return d;
}

// Configuration descriptor with one interface and two bulk endpoints; its total length is 32 = 9 +
// 9 + 7 + 7. It is always served whole, and Control cuts it to the host's wLength.
std::vector<std::uint8_t> ConfigDescriptor() {
  return {9,    2,    32,   0, 1, 1, 0, 0xA0, 45,                     // bus powered, 90 mA
          9,    4,    0,    0, 2, 0xFF, 0xFF, 0xFF, 2,                // vendor interface
          7,    5,    0x81, 2, kPacket, 0, 0,                         // bulk IN
          7,    5,    0x02, 2, kPacket, 0, 0};                        // bulk OUT
}

// UTF-16LE string descriptor: each char is widened with a zero high byte, capped at 126 chars so
// the length byte stays at most 254. "FTDI" gives 10 bytes: {10, 3, 'F', 0, 'T', 0, 'D', 0, 'I',
// 0}.
std::vector<std::uint8_t> StringDescriptor(const std::string& s) {
  std::vector<std::uint8_t> d = {0, 3};
  for (char c : s.substr(0, 126)) Le16(d, std::uint8_t(c));
  d[0] = std::uint8_t(d.size());
  return d;
}

// Lowercase hex, two digits per byte, as the H: descriptors line of the testbed record holds it.
std::string Hex(const std::vector<std::uint8_t>& v) {
  std::string s;
  char b[3];
  for (auto x : v) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

// The FT232R EEPROM image a fresh chip of this identity carries, built by libftdi's own code.
std::array<std::uint8_t, kEepromBytes> DefaultEeprom(const std::string& description, const std::string& serial) {
  std::array<std::uint8_t, kEepromBytes> out{};
  auto api = d2xx::ftdi::MakeOfflineLibFtdi(d2xx::ftdi::kChipTypeR);
  std::vector<std::uint8_t> image;
  // Every step must succeed and the image must hold at least 128 bytes; only the first 128 are
  // kept.
  if (api && api->EepromInitDefaults("FTDI", description.c_str(), serial.c_str()) >= 0 &&
      api->EepromBuild() >= 0 && api->GetEepromBuf(&image) >= 0 && image.size() >= kEepromBytes) {
    std::copy_n(image.begin(), kEepromBytes, out.begin());
  } else {
    out.fill(0xFF);  // strings too long for the chip: an erased EEPROM
  }
  return out;
}

// The string at the EEPROM's pointer byte `at` (offset, then length in bytes); false when the
// image holds none there.
bool EepromString(const std::array<std::uint8_t, kEepromBytes>& e, std::size_t at, std::string* out) {
  // The pointer byte's top bit is masked off to give the offset. Example: pointer 0x9A and length
  // 0x12 give offset 0x1A and 18 bytes, a header {18, 3} and then 8 characters.
  const std::size_t off = e[at] & 0x7F, len = e[at + 1];
  // The string must fit the image, and its header must repeat its length and carry type 3; an
  // erased image (all 0xFF) fails here because 0x7F + 0xFF runs past 128.
  if (len < 2 || off + len > kEepromBytes || e[off] != len || e[off + 1] != 3) return false;
  out->clear();
  // Only the low byte of each UTF-16 unit is kept.
  for (std::size_t i = off + 2; i + 1 < off + len; i += 2) out->push_back(char(e[i]));
  return true;
}

// Baud rate of an FT232R divisor register (value, index), as the chip derives it from 3 MHz.
std::uint32_t BaudOfDivisor(std::uint16_t value, std::uint16_t index) {
  static constexpr double kFrac[8] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
  const unsigned whole = value & 0x3FFF;
  // The 3-bit fraction code takes its two low bits from value's top two bits and its third bit
  // from bit 0 of index.
  const unsigned frac = (value >> 14) | ((index & 1) << 2);
  // Divisors 0 and 1 are special cases meaning 3 MHz and 2 MHz.
  if (whole == 0 && frac == 0) return 3000000;
  if (whole == 1 && frac == 0) return 2000000;
  // Rounded to the nearest integer. Example: value 0x4138 and index 0 give whole 312 and code 1
  // (0.5), so 3000000 / 312.5 = 9600.
  return std::uint32_t(3000000.0 / (whole + kFrac[frac]) + 0.5);
}

// Implements EmulatedBus. Each method named ...Locked, and each helper HandleIoctl calls, expects
// mu_ to be held.
class Emulator final : public EmulatedBus {
 public:
  Emulator(d2xx::Backend& bus, Clock& clock, UMockdevTestbed* testbed)
      : bus_(bus), clock_(clock), testbed_(testbed) {
    // Copies the testbed's root path and frees the string GLib returned.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
  }

  // Stops and joins the pump before taking mu_, because the pump takes the same mutex. It then
  // closes backend handles, detaches each node's handler and closes the FIFOs before dropping the
  // testbed.
  ~Emulator() override {
    stop_ = true;
    wake_.Set();
    if (pump_.joinable()) pump_.join();
    std::lock_guard l(mu_);
    for (auto& [n, b] : bridges_) {
      if (b->handle) bus_.Close(b->handle);
      b->conns.clear();
      if (b->handler) {
        for (gulong id : b->handler_ids) g_signal_handler_disconnect(b->handler, id);
        umockdev_testbed_detach_ioctl(testbed_, b->node.c_str(), nullptr);
        g_object_unref(b->handler);
      }
      if (b->fifo >= 0) close(b->fifo);
    }
    bridges_.clear();
    g_object_unref(testbed_);
  }

  // The first sync runs under the lock, so bridges exist before the pump thread starts.
  void Begin() {
    {
      std::lock_guard l(mu_);
      SyncLocked();
    }
    pump_ = std::thread([this] { PumpLoop(); });
  }

  std::string RootDir() const override { return root_; }
  int BridgeCount() override {
    std::lock_guard l(mu_);
    int n = 0;
    // Gone bridges still sit in the map and are not counted.
    for (auto& [d, b] : bridges_) n += b->gone ? 0 : 1;
    return n;
  }
  Counters Count() override {
    std::lock_guard l(mu_);
    return counters_;
  }

 private:
  // Callback context for one bridge. It carries the devnum, so a callback looks the bridge up and
  // answers ENODEV when it is absent. handler_data_ owns it for the emulator's lifetime.
  struct HandlerData {
    Emulator* self;
    int devnum;
  };

  // Trampolines from umockdev's GObject signals into the emulator; returning TRUE marks the ioctl
  // as handled.
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* d = static_cast<HandlerData*>(data);
    return d->self->HandleIoctl(d->devnum, client);
  }
  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* d = static_cast<HandlerData*>(data);
    d->self->Vanished(d->devnum, client);
  }

  // --- the simulated bus's devices as bridges

  void SyncLocked() {
    // Reads the serial and description of each backend device by index, then unplugs every live
    // bridge whose serial is absent and adds a bridge for every present serial that lacks a live
    // one. A failed count counts as an empty bus, which unplugs everything.
    last_sync_ = clock_.NowMs();
    std::uint32_t n = 0;
    if (bus_.ListDevices(&n, nullptr, d2xx::FT_LIST_NUMBER_ONLY) != FT_OK) n = 0;
    std::vector<std::pair<std::string, std::string>> present;
    for (std::uint32_t i = 0; i < n; ++i) {
      char serial[d2xx::kListTextSize] = {}, desc[d2xx::kListTextSize] = {};
      // FT_LIST_BY_INDEX takes the index itself in the pointer argument.
      auto* index = reinterpret_cast<void*>(std::uintptr_t(i));
      // A device whose serial or description cannot be read is left out of the list, so its live
      // bridge is unplugged.
      if (bus_.ListDevices(index, serial, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_SERIAL_NUMBER) != FT_OK) continue;
      if (bus_.ListDevices(index, desc, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_DESCRIPTION) != FT_OK) continue;
      present.emplace_back(serial, desc);
    }
    for (auto& [d, b] : bridges_) {
      if (b->gone) continue;
      // Matching goes by serial only; a changed description alone keeps the bridge.
      const bool there = std::any_of(present.begin(), present.end(), [&](auto& p) { return p.first == b->serial; });
      if (!there) UnplugLocked(*b);
    }
    for (auto& [serial, desc] : present) {
      const bool have = std::any_of(bridges_.begin(), bridges_.end(),
                                    [&](auto& e) { return !e.second->gone && e.second->serial == serial; });
      if (!have) AddLocked(serial, desc);
    }
  }

  // Adds a bridge and attaches its ioctl handler, its udev record and its FIFO node, left not
  // ready. If attaching or adding fails, the bridge is dropped and the next sync tries again,
  // since no live bridge then has that serial.
  void AddLocked(const std::string& serial, const std::string& description) {
    auto b = std::make_unique<Bridge>();
    b->devnum = next_devnum_;
    // Devnums run from 2 to 127 and then wrap to 2; a new bridge replaces any bridge that held its
    // number in the map.
    next_devnum_ = next_devnum_ >= 127 ? 2 : next_devnum_ + 1;
    b->serial = serial;
    b->description = description;
    // A bridge that was programmed before it left comes back with what its EEPROM holds.
    auto kept = eeprom_by_serial_.find(serial);
    b->eeprom = kept != eeprom_by_serial_.end() ? kept->second : DefaultEeprom(description, serial);
    ApplyEepromIdentity(*b);
    char node[64], sysfs[64];
    // Bus 1 paths; e.g. devnum 5 gives /dev/bus/usb/001/005 and /sys/devices/usb1/1-5.
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", b->devnum);
    std::snprintf(sysfs, sizeof sysfs, "/sys/devices/usb1/1-%d", b->devnum);
    b->node = node;
    b->sysfs = sysfs;

    // handler_data_ keeps the context so the pointer handed to GLib stays valid until the emulator
    // is destroyed.
    auto* data = new HandlerData{this, b->devnum};
    handler_data_.emplace_back(data);
    b->handler = umockdev_ioctl_base_new();
    b->handler_ids[0] = g_signal_connect(b->handler, "handle-ioctl", G_CALLBACK(OnIoctl), data);
    b->handler_ids[1] = g_signal_connect(b->handler, "client-vanished", G_CALLBACK(OnVanished), data);
    GError* err = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node, b->handler, &err)) {
      std::fprintf(stderr, "usb-emulated: cannot emulate %s: %s\n", node, err ? err->message : "?");
      g_clear_error(&err);
      return;
    }
    char text[1024];
    std::vector<std::uint8_t> descriptors = DeviceDescriptor(*b);
    const auto config = ConfigDescriptor();
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    // udev record: P path, N node, E properties, A sysfs attributes with literal \n terminators,
    // and H the binary descriptors attribute.
    std::snprintf(text, sizeof text,
                  "P: /devices/usb1/1-%d\nN: bus/usb/001/%03d\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                  "E: DEVNAME=/dev/bus/usb/001/%03d\nE: BUSNUM=001\nE: DEVNUM=%03d\n"
                  "A: busnum=1\\n\nA: devnum=%d\\n\nA: speed=12\\n\nA: bConfigurationValue=1\\n\n"
                  "H: descriptors=%s\n",
                  b->devnum, b->devnum, b->devnum, b->devnum, b->devnum, Hex(descriptors).c_str());
    if (!umockdev_testbed_add_from_string(testbed_, text, &err)) {
      std::fprintf(stderr, "usb-emulated: cannot add %s: %s\n", node, err ? err->message : "?");
      g_clear_error(&err);
      return;
    }
    // The node becomes a FIFO whose writability tells libusb when a transfer can be reaped: a
    // plain file is always ready, and libusb would spin on empty reaps.
    const std::string path = root_ + node;
    // Replaces whatever umockdev created at the node path.
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0666) == 0) {
      // Read-write so the open does not wait for a peer; non-blocking so filling and draining stop
      // at a full or empty pipe.
      b->fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (b->fifo >= 0) fcntl(b->fifo, F_SETPIPE_SZ, 4096);
    }
    // ready is forced to true so SetReadyLocked does not skip; filling the FIFO then marks the
    // node not ready, since a new bridge has nothing to reap.
    b->ready = true;
    SetReadyLocked(*b, false);
    bridges_[b->devnum] = std::move(b);
  }

  void ApplyEepromIdentity(Bridge& b) {
    std::string desc, serial;
    // Both strings must be readable at pointer bytes 0x10 and 0x12, or both fall back to the bus's
    // description and serial.
    const bool strings = EepromString(b.eeprom, 0x10, &desc) && EepromString(b.eeprom, 0x12, &serial);
    b.usb_description = strings ? desc : b.description;
    b.usb_serial = strings ? serial : b.serial;
    // Vendor and product sit little-endian at EEPROM bytes 2-3 and 4-5.
    const std::uint16_t vid = std::uint16_t(b.eeprom[2] | b.eeprom[3] << 8);
    const std::uint16_t pid = std::uint16_t(b.eeprom[4] | b.eeprom[5] << 8);
    b.vendor = (vid == 0 || vid == 0xFFFF) ? kVendor : vid;
    b.product = (pid == 0 || pid == 0xFFFF) ? kProduct : pid;
  }

  // The device left the bus: transfers in flight end as the kernel ends them, and the node
  // answers ENODEV from now on.
  void UnplugLocked(Bridge& b) {
    // A second unplug of the same bridge does nothing.
    if (b.gone) return;
    b.gone = true;
    if (b.handle) {
      bus_.Close(b.handle);
      b.handle = nullptr;
    }
    // Pending transfers of every connection end with -ESHUTDOWN and no data; finished ones keep
    // their result for reaping.
    for (auto& [c, conn] : b.conns) {
      for (auto& u : conn.urbs) {
        if (u->done) continue;
        u->done = true;
        u->status = -ESHUTDOWN;
        u->actual = 0;
      }
    }
    // Only the testbed record goes; the node's handler stays attached and now answers ENODEV.
    std::string sysfs = b.sysfs;
    umockdev_testbed_remove_device(testbed_, sysfs.c_str());
    // The node turns ready when the shutdown left transfers to reap, so a client blocked in poll
    // wakes to collect them.
    UpdateReadyLocked(b);
  }

  // --- readiness of the node for libusb's poll

  void SetReadyLocked(Bridge& b, bool ready) {
    // Does nothing without a FIFO or when the state is unchanged.
    if (b.fifo < 0 || b.ready == ready) return;
    b.ready = ready;
    char buf[4096];
    // Draining reads until read returns 0 or fails on the empty pipe; filling writes until write
    // fails on the full pipe.
    if (ready) {
      while (read(b.fifo, buf, sizeof buf) > 0) {
      }
    } else {
      std::memset(buf, 0, sizeof buf);
      while (write(b.fifo, buf, sizeof buf) > 0) {
      }
    }
  }

  // Ready exactly when some connection of the bridge holds a finished transfer.
  void UpdateReadyLocked(Bridge& b) {
    bool any = false;
    for (auto& [c, conn] : b.conns) {
      for (auto& u : conn.urbs) any = any || u->done;
    }
    SetReadyLocked(b, any);
  }

  // --- the usbdevfs requests

  gboolean HandleIoctl(int devnum, UMockdevIoctlClient* client) {
    // Holding mu_ serializes every ioctl with the pump thread and the public accessors.
    std::lock_guard l(mu_);
    auto it = bridges_.find(devnum);
    if (it == bridges_.end()) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    Bridge& b = *it->second;
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // operator[] creates the client's connection on its first ioctl.
    Connection& conn = b.conns[client];
    const auto finish = [&](long res, int err) {
      umockdev_ioctl_client_complete(client, res, err);
      return TRUE;
    };

    // Reaps are served even after unplug, so clients can collect the transfers it ended; every
    // other request on a gone bridge answers ENODEV.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) return Reap(b, conn, client, arg);
    if (b.gone) return finish(-1, ENODEV);

    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
        if (!d) return finish(-1, EFAULT);
        // Reap after disconnect matches how Reap still answers once the bridge is gone.
        const guint32 caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                             USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(d->data, &caps, sizeof caps);
        umockdev_ioctl_data_unref(d);
        return finish(0, 0);
      }
      case USBDEVFS_GETDRIVER:
        return finish(-1, ENODATA);  // no kernel driver bound
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:
        // A disconnect-claim is treated as a plain claim, since no kernel driver is bound; a
        // second client gets EBUSY.
        return Claim(b, client) ? finish(0, 0) : finish(-1, EBUSY);
      case USBDEVFS_RELEASEINTERFACE:
        Release(b, client);
        return finish(0, 0);
      // Accepted and ignored: the bridge has one configuration and one interface and keeps no halt
      // state.
      case USBDEVFS_IOCTL:
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
        return finish(0, 0);
      // A reset unplugs this bridge; the device comes back as a new bridge on a later sync.
      case USBDEVFS_RESET:
        Reenumerate(b);
        return finish(0, 0);
      case USBDEVFS_SUBMITURB:
        return Submit(b, conn, client, arg);
      case USBDEVFS_DISCARDURB: {
        const gulong addr = *reinterpret_cast<gulong*>(arg->data);
        // Matches a pending transfer by the urb address the client passed; it ends with -ENOENT
        // and must still be reaped. An unknown or finished urb answers EINVAL.
        for (auto& u : conn.urbs) {
          if (u->urb->client_addr != addr || u->done) continue;
          u->done = true;
          u->status = -ENOENT;
          UpdateReadyLocked(b);
          return finish(0, 0);
        }
        return finish(-1, EINVAL);
      }
      default:
        return finish(-1, ENOTTY);
    }
  }

  // One client owns the interface at a time. The first claim opens the backend device whose serial
  // matches and replays the stored line settings; a repeat claim by the owner succeeds without
  // reopening.
  bool Claim(Bridge& b, UMockdevIoctlClient* client) {
    if (b.owner == client) return true;
    if (b.owner) return false;
    // The bus device behind this bridge, by its place among those present.
    std::uint32_t n = 0;
    bus_.ListDevices(&n, nullptr, d2xx::FT_LIST_NUMBER_ONLY);
    // Indices are looked up again here, so the open uses the device's current place in the list.
    for (std::uint32_t i = 0; i < n; ++i) {
      char serial[d2xx::kListTextSize] = {};
      auto* index = reinterpret_cast<void*>(std::uintptr_t(i));
      if (bus_.ListDevices(index, serial, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_SERIAL_NUMBER) != FT_OK) continue;
      if (b.serial != serial) continue;
      if (bus_.Open(int(i), &b.handle) != FT_OK) return false;
      // Zero timeouts let the pump check the queue without blocking, and the RXCHAR event sets
      // wake_ when bytes arrive.
      bus_.SetTimeouts(b.handle, 0, 0);
      bus_.SetEventNotification(b.handle, d2xx::FT_EVENT_RXCHAR, &wake_);
      bus_.SetBaudRate(b.handle, b.baud);
      bus_.SetDataCharacteristics(b.handle, b.bits, b.stop, b.parity);
      bus_.SetLatencyTimer(b.handle, b.latency);
      b.owner = client;
      // The latency period starts at the claim.
      b.last_in = clock_.NowMs();
      return true;
    }
    // No present device carries the serial, so the claim answers EBUSY.
    return false;
  }

  // Only the owner's release closes the handle; a release by any other client is accepted and does
  // nothing.
  void Release(Bridge& b, UMockdevIoctlClient* client) {
    if (b.owner != client) return;
    b.owner = nullptr;
    if (b.handle) bus_.Close(b.handle);
    b.handle = nullptr;
  }

  // A client closed the node: its claim is released and its queued transfers are dropped unreaped.
  void Vanished(int devnum, UMockdevIoctlClient* client) {
    std::lock_guard l(mu_);
    auto it = bridges_.find(devnum);
    if (it == bridges_.end()) return;
    Bridge& b = *it->second;
    Release(b, client);
    b.conns.erase(client);
    UpdateReadyLocked(b);
  }

  // USB reset: the chip leaves the bus and comes back as its EEPROM now describes it.
  void Reenumerate(Bridge& b) {
    // A scratch bridge derives the identity the EEPROM now describes without touching b.
    Bridge copy;
    copy.eeprom = b.eeprom;
    ApplyEepromIdentity(copy);
    // AddLocked looks images up by the serial the bus lists, so this image comes back when the
    // device reappears under that serial.
    eeprom_by_serial_[copy.usb_serial] = b.eeprom;
    if (b.handle) {
      // The new strings are programmed into the backend device and its port cycled, through the
      // claimed handle when one is open.
      d2xx::FT_PROGRAM_DATA data;
      data.Description = copy.usb_description.c_str();
      data.SerialNumber = copy.usb_serial.c_str();
      bus_.EE_Program(b.handle, &data);
      bus_.CyclePort(b.handle);  // the simulated device leaves, and returns as the bus says
    } else {
      FT_HANDLE h = nullptr;
      // Nobody has it open: cycle it through a handle of our own.
      std::uint32_t n = 0;
      bus_.ListDevices(&n, nullptr, d2xx::FT_LIST_NUMBER_ONLY);
      for (std::uint32_t i = 0; i < n && !h; ++i) {
        char serial[d2xx::kListTextSize] = {};
        auto* index = reinterpret_cast<void*>(std::uintptr_t(i));
        if (bus_.ListDevices(index, serial, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_SERIAL_NUMBER) == FT_OK &&
            b.serial == serial && bus_.Open(int(i), &h) == FT_OK) {
          d2xx::FT_PROGRAM_DATA data;
          data.Description = copy.usb_description.c_str();
          data.SerialNumber = copy.usb_serial.c_str();
          bus_.EE_Program(h, &data);
          bus_.CyclePort(h);
          bus_.Close(h);
        }
      }
    }
    // The claim ends with the reset; UnplugLocked then ends pending transfers and removes the
    // device record.
    b.handle = nullptr;
    b.owner = nullptr;
    UnplugLocked(b);
  }

  // Resolves the urb and its buffer, then handles it by type. Control finishes at once, bulk OUT
  // writes to the backend and finishes at once, and bulk IN waits for the pump. Accepted urbs join
  // the back of the queue and the ioctl returns 0; rejected ones fail the ioctl and are not
  // queued.
  gboolean Submit(Bridge& b, Connection& conn, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto u = std::make_unique<Urb>();
    u->urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!u->urb) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(u->urb->data);
    u->type = urb->type;
    u->endpoint = urb->endpoint;
    if (urb->buffer_length > 0) {
      // Maps buffer_length bytes of the client's memory through the urb's buffer field.
      u->buffer = umockdev_ioctl_data_resolve(u->urb, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                              gsize(urb->buffer_length), nullptr);
      if (!u->buffer) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
    }
    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
      Control(b, *u);
    } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == 0x02) {
      // Bulk transfers need an open handle and the claiming client, or they answer ENOENT.
      if (!b.handle || b.owner != client) {
        umockdev_ioctl_client_complete(client, -1, ENOENT);
        return TRUE;
      }
      std::uint32_t written = 0;
      const int n = u->buffer ? u->buffer->data_len : 0;
      // A write error counts as the device leaving: the submit answers ENODEV and the bridge is
      // unplugged.
      if (n > 0 && bus_.Write(b.handle, u->buffer->data, std::uint32_t(n), &written) != FT_OK) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        UnplugLocked(b);
        return TRUE;
      }
      counters_.bytes_out += written;
      u->done = true;
      // Finishes at once with the count the backend accepted.
      u->actual = int(written);
    } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == 0x81) {
      if (!b.handle || b.owner != client) {
        umockdev_ioctl_client_complete(client, -1, ENOENT);
        return TRUE;
      }
      // Wakes the pump to check whether data is already queued.
      wake_.Set();  // the pump fills it
    } else {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    }
    conn.urbs.push_back(std::move(u));
    // The node turns ready if this submit finished at once.
    UpdateReadyLocked(b);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }

  // Hands back the connection's first finished transfer in submission order, writing its status
  // and length into the urb and the urb's pointer into the reap argument. With none finished it
  // answers EAGAIN, or ENODEV after unplug.
  gboolean Reap(Bridge& b, Connection& conn, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto it = std::find_if(conn.urbs.begin(), conn.urbs.end(), [](auto& u) { return u->done; });
    if (it == conn.urbs.end()) {
      ++counters_.empty_reaps;
      umockdev_ioctl_client_complete(client, -1, b.gone ? ENODEV : EAGAIN);
      return TRUE;
    }
    // The queue gives up the transfer here; its resolved data is released when this function
    // returns.
    std::unique_ptr<Urb> u = std::move(*it);
    conn.urbs.erase(it);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(u->urb->data);
    urb->status = u->status;
    urb->actual_length = u->actual;
    UMockdevIoctlData* ptr = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
    if (!ptr) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    umockdev_ioctl_data_set_ptr(ptr, 0, u->urb);
    umockdev_ioctl_data_unref(ptr);
    ++counters_.reaps;
    UpdateReadyLocked(b);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }

  // A control transfer: 8 setup bytes, then the data stage.
  void Control(Bridge& b, Urb& u) {
    // Every control transfer finishes at once; a missing or short setup stage ends it with -EPIPE.
    u.done = true;
    if (!u.buffer || u.buffer->data_len < 8) {
      u.status = -EPIPE;
      return;
    }
    std::uint8_t* s = u.buffer->data;
    const std::uint8_t type = s[0], request = s[1];
    // The setup fields wValue, wIndex and wLength are little-endian.
    const std::uint16_t value = std::uint16_t(s[2] | s[3] << 8), index = std::uint16_t(s[4] | s[5] << 8);
    const std::uint16_t length = std::uint16_t(s[6] | s[7] << 8);
    std::uint8_t* data = s + 8;
    // The data stage holds at most wLength bytes and whatever the buffer has after the setup.
    // Example: GET_DESCRIPTOR for the device with wLength 8 returns only the first 8 of its 18
    // bytes.
    const int room = std::min<int>(length, u.buffer->data_len - 8);
    std::vector<std::uint8_t> in;
    bool ok = true;
    // Standard device IN requests: GET_DESCRIPTOR by type (high byte) and index (low byte), and
    // GET_STATUS, which answers two zero bytes. String index 0 lists one language ID.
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
      // Vendor OUT requests carry everything in wValue and wIndex, so in stays empty and actual is
      // 0.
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
    // Copies what fits in room; a reply longer than wLength is cut short, and a shorter one
    // reports its own length.
    const int n = std::min<int>(room, int(in.size()));
    if (n > 0) std::memcpy(data, in.data(), std::size_t(n));
    u.actual = n;
  }

  // Applies a request to the stored settings, and to the backend when a handle is open, so a later
  // claim replays them. Unknown requests return false and stall.
  bool VendorOut(Bridge& b, std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    switch (request) {
      case 0x00:  // reset (0), purge receive (1), purge transmit (2)
        if (b.handle) {
          // Value 0 purges both directions (mask 3), 1 the receive side and any other value the
          // transmit side.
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
        // Only index's high byte is kept; 0x11 and 0x13 go to the backend as the XON and XOFF
        // characters.
        b.flow = std::uint16_t(index & 0xFF00);
        if (b.handle) bus_.SetFlowControl(b.handle, b.flow, 0x11, 0x13);
        return true;
      case 0x03:
        b.baud = BaudOfDivisor(value, index);
        if (b.handle) bus_.SetBaudRate(b.handle, b.baud);
        return true;
      case 0x04:
        // Line properties packed in value: data bits in bits 0-7, parity in bits 8-10 and stop
        // bits in bits 11-12.
        b.bits = std::uint8_t(value & 0xFF);
        b.parity = std::uint8_t((value >> 8) & 7);
        b.stop = std::uint8_t((value >> 11) & 3);
        if (b.handle) bus_.SetDataCharacteristics(b.handle, b.bits, b.stop, b.parity);
        return true;
      case 0x09:
        // A zero latency stalls; any value from 1 to 255 is stored.
        if ((value & 0xFF) == 0) return false;
        b.latency = std::uint8_t(value & 0xFF);
        if (b.handle) bus_.SetLatencyTimer(b.handle, b.latency);
        wake_.Set();  // a pending read re-arms on the new period
        return true;
      case 0x91:  // EEPROM word write
        // Word index i writes bytes 2i and 2i+1, low byte first, wrapping at 128; e.g. index 65
        // writes bytes 2 and 3.
        b.eeprom[(index * 2) % kEepromBytes] = std::uint8_t(value & 0xFF);
        b.eeprom[(index * 2 + 1) % kEepromBytes] = std::uint8_t(value >> 8);
        return true;
      case 0x92:  // EEPROM erase
        // An erased image reads as having no strings and the default IDs once ApplyEepromIdentity
        // runs at the next reset.
        b.eeprom.fill(0xFF);
        return true;
      default:
        return false;
    }
  }

  // Answers vendor IN requests from the bridge's state; Control cuts the reply to wLength.
  bool VendorIn(Bridge& b, std::uint8_t request, std::uint16_t index, std::vector<std::uint8_t>* in) {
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

  // --- bulk IN: what the chip sends, every latency period at the latest

  void PumpLoop() {
    // Each pass, under mu_, resyncs when kSyncMs has passed. For each claimed bridge it completes
    // the owner's oldest pending IN transfer once enough bytes are queued to fill it or the
    // latency period has run out. It then sleeps until the earliest due time or until wake_ is
    // set.
    std::vector<std::uint8_t> bytes;
    while (!stop_) {
      // The next pass defaults to one sync period away; a bridge waiting on its latency timer
      // pulls it earlier.
      double next = clock_.NowMs() + kSyncMs;
      {
        std::lock_guard l(mu_);
        const double now = clock_.NowMs();
        if (now - last_sync_ >= kSyncMs) SyncLocked();
        for (auto& [d, bp] : bridges_) {
          Bridge& b = *bp;
          if (b.gone || !b.handle || !b.owner) continue;
          Connection& conn = b.conns[b.owner];
          auto it = std::find_if(conn.urbs.begin(), conn.urbs.end(),
                                 [](auto& u) { return !u->done && u->endpoint == 0x81; });
          if (it == conn.urbs.end()) continue;
          Urb& u = **it;
          const int len = u.buffer ? u.buffer->data_len : 0;
          // Capacity counts 62 payload bytes per whole packet: a 512-byte buffer holds 8 × 62 =
          // 496 bytes, a 100-byte buffer holds 62, and a 10-byte buffer holds 8.
          const int packets = std::max(1, len / kPacket);
          const int capacity = len >= kPacket ? packets * (kPacket - 2) : std::max(0, len - 2);
          std::uint32_t queued = 0;
          // A failed queue query counts as the device leaving.
          if (bus_.GetQueueStatus(b.handle, &queued) != FT_OK) {
            UnplugLocked(b);
            continue;
          }
          // Not full and still inside the period: wait, but no later than the due time. Example:
          // latency 16 and the last IN at 1000 ms make the transfer due at 1016 ms even with no
          // data.
          const double due = b.last_in + b.latency;
          if (int(queued) < capacity && now < due) {
            next = std::min(next, due);
            continue;
          }
          // Takes what fits; with nothing queued the transfer still completes and carries only the
          // status bytes.
          bytes.resize(std::size_t(std::min<std::uint32_t>(queued, std::uint32_t(capacity))));
          std::uint32_t got = 0;
          if (!bytes.empty() && bus_.Read(b.handle, bytes.data(), std::uint32_t(bytes.size()), &got) != FT_OK) {
            UnplugLocked(b);
            continue;
          }
          Fill(u, bytes.data(), int(got));
          counters_.bytes_in += got;
          // The latency period restarts from this pass's time.
          b.last_in = now;
          UpdateReadyLocked(b);
        }
      }
      const double wait = next - clock_.NowMs();
      // wake_ ends the wait early, and the loop checks stop_ after every wake, which the
      // destructor relies on.
      if (wait > 0) wake_.Wait(clock_, wait);
    }
  }

  // Lays bytes out as IN packets, each of which starts with the status pair and carries up to 62
  // bytes. Example: 100 bytes in a 512-byte buffer make a 64-byte packet and a 40-byte one, so
  // actual is 104. With n of 0 one status-only packet is written.
  static void Fill(Urb& u, const std::uint8_t* data, int n) {
    std::uint8_t* out = u.buffer ? u.buffer->data : nullptr;
    const int len = u.buffer ? u.buffer->data_len : 0;
    int pos = 0;
    do {
      // Stops when fewer than two bytes of buffer remain.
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

  d2xx::Backend& bus_;
  Clock& clock_;
  UMockdevTestbed* testbed_;
  std::string root_;
  std::mutex mu_;
  // Bridges by devnum, gone ones included until their number is reused.
  std::map<int, std::unique_ptr<Bridge>> bridges_;
  // EEPROM images saved at reset, by serial; entries are never removed.
  std::map<std::string, std::array<std::uint8_t, kEepromBytes>> eeprom_by_serial_;
  // Handler contexts, freed only with the emulator.
  std::vector<std::unique_ptr<HandlerData>> handler_data_;
  int next_devnum_ = 2;
  // Clock time of the last sync; the pump resyncs once kSyncMs has passed.
  double last_sync_ = 0;
  Counters counters_;
  // Wakes the pump; the backend also sets it when characters arrive.
  ox::Event wake_;
  // Read by the pump without holding mu_.
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

}  // namespace

// Refuses a TMPDIR too long for the testbed's socket paths, then creates the testbed and starts
// the emulator. With the 60-byte limit, TMPDIR may hold at most 44 characters.
std::unique_ptr<EmulatedBus> EmulatedBus::Start(d2xx::Backend& bus, Clock& clock, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR counts as /tmp.
  const std::string tmpdir = tmp && *tmp ? tmp : "/tmp";
  // "/umockdev.XXXXXX" is 16 bytes.
  if (tmpdir.size() + 16 > kMaxRootDirLength) {
    *error = "TMPDIR is too long for the emulated bus's sockets (at most " +
             std::to_string(kMaxRootDirLength - 16) + " characters): " + tmpdir;
    return nullptr;
  }
  UMockdevTestbed* testbed = umockdev_testbed_new();
  if (!testbed) {
    *error = "cannot create the umockdev testbed";
    return nullptr;
  }
  // The emulator takes over the testbed reference and unrefs it when destroyed.
  auto e = std::make_unique<Emulator>(bus, clock, testbed);
  e->Begin();
  return e;
}

}  // namespace ox::usbemu
