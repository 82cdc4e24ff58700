// The emulated bus's usbdevfs side over umockdev: a testbed kept in step with the simulated bus,
// one device node per bridge (a FIFO whose readiness tells libusb when a reap can succeed), and
// the node's ioctls: URBs submitted and reaped per open file, control transfers handed to the
// chip, and ENODEV for everything once the device has left the bus.
#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/usb-bridge/emulator.h"

namespace ox::usbemu {
namespace internal {
namespace {

using d2xx::FT_OK;

// How often the bridges are matched against the devices present on the simulated bus.
constexpr double kSyncMs = 50;

// Writes each byte as two lowercase hex digits with no separators, so {0x12, 0x01} becomes "1201";
// AddLocked uses it for the descriptors attribute of the testbed record.
std::string Hex(const std::vector<std::uint8_t>& v) {
  std::string s;
  char b[3];
  for (auto x : v) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

}  // namespace

// The emulator takes over the testbed reference it is given and releases it last in its
// destructor; root_ keeps a copy of the root folder so that glib's string can be freed at once.
Emulator::Emulator(d2xx::Backend& bus, Clock& clock, UMockdevTestbed* testbed)
    : bus_(bus), clock_(clock), testbed_(testbed) {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  root_ = root;
  g_free(root);
}

// The pump is stopped and joined before mu_ is taken: it takes mu_ on every turn, and it must not
// touch bridges while they are torn down. Signal handlers are disconnected before the ioctl
// handler is detached and dropped, and the testbed goes last.
Emulator::~Emulator() {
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

// The first sync runs before the pump starts, so the devices present at start already have nodes
// when Start returns. Calling Begin a second time would assign to a joinable thread and end the
// process.
void Emulator::Begin() {
  {
    std::lock_guard l(mu_);
    SyncLocked();
  }
  pump_ = std::thread([this] { PumpLoop(); });
}

// Gone bridges stay in bridges_ until the emulator is destroyed, so only the ones not gone are
// counted.
int Emulator::BridgeCount() {
  std::lock_guard l(mu_);
  int n = 0;
  for (auto& [d, b] : bridges_) n += b->gone ? 0 : 1;
  return n;
}

Counters Emulator::Count() {
  std::lock_guard l(mu_);
  return counters_;
}

// HandlerData carries the devnum rather than a Bridge pointer, so each call looks its bridge up
// again under mu_.
gboolean Emulator::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto* d = static_cast<HandlerData*>(data);
  return d->self->HandleIoctl(d->devnum, client);
}

void Emulator::OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto* d = static_cast<HandlerData*>(data);
  d->self->Vanished(d->devnum, client);
}

// An index whose serial or description query fails is left out of present, which unplugs its
// bridge. A device that comes back after leaving gets a new bridge and devnum, because the gone
// one no longer matches.
void Emulator::SyncLocked() {
  last_sync_ = clock_.NowMs();
  std::uint32_t n = 0;
  if (bus_.ListDevices(&n, nullptr, d2xx::FT_LIST_NUMBER_ONLY) != FT_OK) n = 0;
  std::vector<std::pair<std::string, std::string>> present;
  for (std::uint32_t i = 0; i < n; ++i) {
    char serial[d2xx::kListTextSize] = {}, desc[d2xx::kListTextSize] = {};
    auto* index = reinterpret_cast<void*>(std::uintptr_t(i));
    if (bus_.ListDevices(index, serial, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_SERIAL_NUMBER) != FT_OK) continue;
    if (bus_.ListDevices(index, desc, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_DESCRIPTION) != FT_OK) continue;
    present.emplace_back(serial, desc);
  }
  for (auto& [d, b] : bridges_) {
    if (b->gone) continue;
    const bool there = std::any_of(present.begin(), present.end(), [&](auto& p) { return p.first == b->serial; });
    if (!there) UnplugLocked(*b);
  }
  for (auto& [serial, desc] : present) {
    const bool have = std::any_of(bridges_.begin(), bridges_.end(),
                                  [&](auto& e) { return !e.second->gone && e.second->serial == serial; });
    if (!have) AddLocked(serial, desc);
  }
}

void Emulator::AddLocked(const std::string& serial, const std::string& description) {
  auto b = std::make_unique<Bridge>();
  b->devnum = next_devnum_;
  // Devnums run from 2 to 127 and then start again at 2.
  next_devnum_ = next_devnum_ >= 127 ? 2 : next_devnum_ + 1;
  b->serial = serial;
  b->description = description;
  // A bridge that was programmed before it left comes back with what its EEPROM holds.
  auto kept = eeprom_by_serial_.find(serial);
  // Reenumerate saves the image under the serial the EEPROM gives, so a chip programmed and reset
  // returns with its new strings instead of the defaults.
  b->eeprom = kept != eeprom_by_serial_.end() ? kept->second : DefaultEeprom(description, serial);
  ApplyEepromIdentity(*b);
  char node[64], sysfs[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", b->devnum);
  std::snprintf(sysfs, sizeof sysfs, "/sys/devices/usb1/1-%d", b->devnum);
  b->node = node;
  b->sysfs = sysfs;

  // The handler data lives in handler_data_ for the emulator's whole life, because the signal
  // handlers hold only this raw pointer.
  auto* data = new HandlerData{this, b->devnum};
  handler_data_.emplace_back(data);
  b->handler = umockdev_ioctl_base_new();
  b->handler_ids[0] = g_signal_connect(b->handler, "handle-ioctl", G_CALLBACK(OnIoctl), data);
  b->handler_ids[1] = g_signal_connect(b->handler, "client-vanished", G_CALLBACK(OnVanished), data);
  GError* err = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, node, b->handler, &err)) {
    std::fprintf(stderr, "usb-emulated: cannot emulate %s: %s\n", node, err ? err->message : "?");
    g_clear_error(&err);
    // The bridge is not stored, so the next sync finds no live bridge for this serial and tries
    // again.
    return;
  }
  char text[1024];
  std::vector<std::uint8_t> descriptors = DeviceDescriptor(*b);
  const auto config = ConfigDescriptor();
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  // The descriptors attribute is the 18-byte device descriptor followed by the 32-byte
  // configuration descriptor, 100 hex characters in all.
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
  // The testbed has already created a plain file at the node's path; it is replaced by the FIFO.
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0666) == 0) {
    // Opening read-write does not wait for another end. Non-blocking makes the fill and drain
    // loops in SetReadyLocked stop at a full or empty pipe, and the 4096-byte pipe size matches
    // their buffer.
    b->fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (b->fifo >= 0) fcntl(b->fifo, F_SETPIPE_SZ, 4096);
  }
  b->ready = true;
  // ready is set to true first so that SetReadyLocked does not return early; the pipe is really
  // filled, and a new node starts out not ready.
  SetReadyLocked(*b, false);
  bridges_[b->devnum] = std::move(b);
}

// The device left the bus: transfers in flight end as the kernel ends them, and the node
// answers ENODEV from now on.
void Emulator::UnplugLocked(Bridge& b) {
  // Connections and their URBs are kept, so a transfer ended here can still be reaped with
  // -ESHUTDOWN after the device has left.
  if (b.gone) return;
  b.gone = true;
  if (b.handle) {
    bus_.Close(b.handle);
    b.handle = nullptr;
  }
  for (auto& [c, conn] : b.conns) {
    for (auto& u : conn.urbs) {
      if (u->done) continue;
      u->done = true;
      u->status = -ESHUTDOWN;
      u->actual = 0;
    }
  }
  std::string sysfs = b.sysfs;
  umockdev_testbed_remove_device(testbed_, sysfs.c_str());
  UpdateReadyLocked(b);
}

// Ready drains the pipe so it has room; not ready writes zero blocks until a write fails, which
// means the pipe is full. Nothing is done when the state is unchanged or there is no FIFO.
void Emulator::SetReadyLocked(Bridge& b, bool ready) {
  if (b.fifo < 0 || b.ready == ready) return;
  b.ready = ready;
  char buf[4096];
  if (ready) {
    while (read(b.fifo, buf, sizeof buf) > 0) {
    }
  } else {
    std::memset(buf, 0, sizeof buf);
    while (write(b.fifo, buf, sizeof buf) > 0) {
    }
  }
}

// Readiness looks at every open file of the bridge, so one file's finished transfer marks the node
// ready for all of them.
void Emulator::UpdateReadyLocked(Bridge& b) {
  bool any = false;
  for (auto& [c, conn] : b.conns) {
    for (auto& u : conn.urbs) any = any || u->done;
  }
  SetReadyLocked(b, any);
}

gboolean Emulator::HandleIoctl(int devnum, UMockdevIoctlClient* client) {
  std::lock_guard l(mu_);
  auto it = bridges_.find(devnum);
  if (it == bridges_.end()) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  Bridge& b = *it->second;
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // The first ioctl from a client creates its Connection.
  Connection& conn = b.conns[client];
  const auto finish = [&](long res, int err) {
    umockdev_ioctl_client_complete(client, res, err);
    return TRUE;
  };

  // Reaps are answered before the gone check: transfers that UnplugLocked ended must still be
  // collected, and only then does the node answer ENODEV.
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) return Reap(b, conn, client, arg);
  if (b.gone) return finish(-1, ENODEV);

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
      if (!d) return finish(-1, EFAULT);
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
      // A claim fails with EBUSY while another file owns the interface, or when the device cannot
      // be found or opened on the bus.
      return Claim(b, client) ? finish(0, 0) : finish(-1, EBUSY);
    case USBDEVFS_RELEASEINTERFACE:
      Release(b, client);
      return finish(0, 0);
    case USBDEVFS_IOCTL:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      return finish(0, 0);
    case USBDEVFS_RESET:
      // Reenumerate ends by unplugging the bridge; the device reappears under a new bridge and
      // devnum at a later sync.
      Reenumerate(b);
      return finish(0, 0);
    case USBDEVFS_SUBMITURB:
      return Submit(b, conn, client, arg);
    case USBDEVFS_DISCARDURB: {
      // The argument is the URB's address in the caller's process, compared with client_addr. A
      // discarded URB must still be reaped with -ENOENT, and a URB already done cannot be
      // discarded (EINVAL).
      const gulong addr = *reinterpret_cast<gulong*>(arg->data);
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

// The client closed its file: its claim is released, which closes the bus handle when it was the
// owner, and its URBs are dropped, releasing their resolved data.
void Emulator::Vanished(int devnum, UMockdevIoctlClient* client) {
  std::lock_guard l(mu_);
  auto it = bridges_.find(devnum);
  if (it == bridges_.end()) return;
  Bridge& b = *it->second;
  Release(b, client);
  b.conns.erase(client);
  UpdateReadyLocked(b);
}

// Control and bulk OUT finish here before the URB is queued; bulk IN is queued unfinished for the
// pump to fill. Only the file that claimed the interface may use the bulk endpoints. When a bulk
// OUT write fails, the URB is discarded rather than queued.
gboolean Emulator::Submit(Bridge& b, Connection& conn, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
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
    u->buffer = umockdev_ioctl_data_resolve(u->urb, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                            gsize(urb->buffer_length), nullptr);
    if (!u->buffer) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
  }
  if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
    Control(b, *u);
  } else if (u->type == USBDEVFS_URB_TYPE_BULK && (u->endpoint == kBulkOut || u->endpoint == kBulkIn)) {
    if (!b.handle || b.owner != client) {
      umockdev_ioctl_client_complete(client, -1, ENOENT);
      return TRUE;
    }
    if (u->endpoint == kBulkIn) {
      wake_.Set();  // the pump fills it
    } else if (!BulkOut(b, *u)) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      UnplugLocked(b);
      return TRUE;
    }
  } else {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return TRUE;
  }
  conn.urbs.push_back(std::move(u));
  UpdateReadyLocked(b);
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

// The first finished URB in submission order is taken, so a completed transfer can be reaped past
// an older bulk IN that is still pending. An empty reap counts and answers EAGAIN, or ENODEV once
// the device is gone.
gboolean Emulator::Reap(Bridge& b, Connection& conn, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  auto it = std::find_if(conn.urbs.begin(), conn.urbs.end(), [](auto& u) { return u->done; });
  if (it == conn.urbs.end()) {
    ++counters_.empty_reaps;
    umockdev_ioctl_client_complete(client, -1, b.gone ? ENODEV : EAGAIN);
    return TRUE;
  }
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
  // The caller's pointer argument receives the URB's own address, so libusb finds the transfer it
  // submitted.
  umockdev_ioctl_data_set_ptr(ptr, 0, u->urb);
  umockdev_ioctl_data_unref(ptr);
  ++counters_.reaps;
  UpdateReadyLocked(b);
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

// The pump thread: the bridges kept in step with the bus, and what each chip sends, every
// latency period at the latest.
void Emulator::PumpLoop() {
  // bytes is scratch space reused by every bridge on every turn.
  std::vector<std::uint8_t> bytes;
  while (!stop_) {
    // The wait begins as one sync period and BulkInLocked lowers it to the nearest latency
    // deadline: with a latency of 16 ms and the last IN packet 10 ms ago, the pump sleeps about 6
    // ms. wake_ cuts the wait short, as a bulk IN submit or a latency change does.
    double next = clock_.NowMs() + kSyncMs;
    {
      std::lock_guard l(mu_);
      const double now = clock_.NowMs();
      if (now - last_sync_ >= kSyncMs) SyncLocked();
      for (auto& [d, b] : bridges_) BulkInLocked(*b, now, &next, bytes);
    }
    const double wait = next - clock_.NowMs();
    if (wait > 0) wake_.Wait(clock_, wait);
  }
}

}  // namespace internal

// The testbed's root is TMPDIR plus "/umockdev.XXXXXX"; an unset or empty TMPDIR falls back to
// /tmp.
std::unique_ptr<EmulatedBus> EmulatedBus::Start(d2xx::Backend& bus, Clock& clock, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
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
  // The emulator owns the testbed from here, and Begin has the first bridges in place before the
  // caller gets it.
  auto e = std::make_unique<internal::Emulator>(bus, clock, testbed);
  e->Begin();
  return e;
}

}  // namespace ox::usbemu
