// Inside the emulated bus, between its two halves: usbdevfs.cpp answers the device nodes'
// ioctls over umockdev (URB submit and reap, the node's readiness, unplug) and keeps the testbed
// in step with the simulated bus; ft232r.cpp is the chip (descriptors, vendor requests, EEPROM,
// bulk IN and OUT to the simulated device, reset as re-enumeration). Not for use outside them.
#pragma once

#include <umockdev.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "tools/usb-bridge/emulated_bus.h"

namespace ox::usbemu::internal {

inline constexpr std::uint16_t kVendor = 0x0403;
inline constexpr std::uint16_t kProduct = 0x6001;
inline constexpr std::size_t kEepromBytes = 128;
inline constexpr std::uint8_t kBulkIn = 0x81, kBulkOut = 0x02;

using Eeprom = std::array<std::uint8_t, kEepromBytes>;

// One transfer the host submitted, with its data resolved into this process.
struct Urb {
  UMockdevIoctlData* urb = nullptr;
  UMockdevIoctlData* buffer = nullptr;
  std::uint8_t type = 0, endpoint = 0;
  bool done = false;
  int status = 0, actual = 0;
  Urb() = default;
  Urb(const Urb&) = delete;
  Urb& operator=(const Urb&) = delete;
  ~Urb() {
    if (buffer) umockdev_ioctl_data_unref(buffer);
    if (urb) umockdev_ioctl_data_unref(urb);
  }
};

// One open file of the device node (libftdi opens a node for each context).
struct Connection {
  std::deque<std::unique_ptr<Urb>> urbs;  // submission order
  bool claimed = false;
};

struct Bridge {
  int devnum = 0;
  std::string node, sysfs;
  int fifo = -1;     // our end of the node: full when nothing can be reaped, empty otherwise
  bool ready = true; // the node's state as last set
  bool gone = false;
  std::string serial, description;        // the bus's identity (key of the device on the bus)
  std::string usb_serial, usb_description;  // what the string descriptors say
  std::uint16_t vendor = kVendor, product = kProduct;
  Eeprom eeprom{};
  std::uint8_t latency = 16;
  std::uint32_t baud = 9600;
  std::uint8_t bits = 8, stop = 0, parity = 0;
  std::uint16_t flow = 0;
  d2xx::FT_HANDLE handle = nullptr;
  UMockdevIoctlClient* owner = nullptr;  // the connection that claimed the interface
  double last_in = 0;                    // the chip's last IN packet (latency timer start)
  std::map<UMockdevIoctlClient*, Connection> conns;
  UMockdevIoctlBase* handler = nullptr;
  gulong handler_ids[2] = {0, 0};
};

// The chip's own data, the same for every bridge of an identity (ft232r.cpp).
std::vector<std::uint8_t> DeviceDescriptor(const Bridge& b);
std::vector<std::uint8_t> ConfigDescriptor();
// The FT232R EEPROM image a fresh chip of this identity carries.
Eeprom DefaultEeprom(const std::string& description, const std::string& serial);
// The identity (strings, vendor and product) the bridge's EEPROM gives it, or the bus's.
void ApplyEepromIdentity(Bridge& b);

class Emulator final : public EmulatedBus {
 public:
  Emulator(d2xx::Backend& bus, Clock& clock, UMockdevTestbed* testbed);
  ~Emulator() override;

  void Begin();

  std::string RootDir() const override { return root_; }
  int BridgeCount() override;
  Counters Count() override;

 private:
  struct HandlerData {
    Emulator* self;
    int devnum;
  };

  // --- usbdevfs.cpp: the testbed and the device nodes' requests
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data);
  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data);
  void SyncLocked();
  void AddLocked(const std::string& serial, const std::string& description);
  void UnplugLocked(Bridge& b);
  void SetReadyLocked(Bridge& b, bool ready);
  void UpdateReadyLocked(Bridge& b);
  gboolean HandleIoctl(int devnum, UMockdevIoctlClient* client);
  void Vanished(int devnum, UMockdevIoctlClient* client);
  gboolean Submit(Bridge& b, Connection& conn, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  gboolean Reap(Bridge& b, Connection& conn, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void PumpLoop();

  // --- ft232r.cpp: the chip between the host and the simulated device
  // The place of the bridge's device among those present on the bus; -1 when it is not there.
  int BusIndexLocked(const Bridge& b);
  bool Claim(Bridge& b, UMockdevIoctlClient* client);
  void Release(Bridge& b, UMockdevIoctlClient* client);
  void Reenumerate(Bridge& b);
  void Control(Bridge& b, Urb& u);
  bool VendorOut(Bridge& b, std::uint8_t request, std::uint16_t value, std::uint16_t index);
  bool VendorIn(Bridge& b, std::uint8_t request, std::uint16_t index, std::vector<std::uint8_t>* in);
  // Bulk OUT into the simulated device; false when the bus failed it (the device is gone).
  bool BulkOut(Bridge& b, Urb& u);
  // Fills the owner's pending bulk IN transfer when the chip would send: a full transfer's worth
  // is queued, or the latency timer ran out at `now`. Otherwise lowers *next to when it will.
  void BulkInLocked(Bridge& b, double now, double* next, std::vector<std::uint8_t>& bytes);
  static void Fill(Urb& u, const std::uint8_t* data, int n);

  d2xx::Backend& bus_;
  Clock& clock_;
  UMockdevTestbed* testbed_;
  std::string root_;
  std::mutex mu_;
  std::map<int, std::unique_ptr<Bridge>> bridges_;
  std::map<std::string, Eeprom> eeprom_by_serial_;
  std::vector<std::unique_ptr<HandlerData>> handler_data_;
  int next_devnum_ = 2;
  double last_sync_ = 0;
  Counters counters_;
  ox::Event wake_;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

}  // namespace ox::usbemu::internal
