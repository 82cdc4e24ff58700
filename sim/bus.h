// The virtual USB bus: devices in scenario order, open handles with their host receive queues,
// line timing, faults, the wire trace, and a worker that delivers bytes on time so that the
// received-character event fires for a waiter that only waits on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d2xx.h"
#include "sim/device.h"
#include "sim/scenario.h"

namespace ox {
class Clock;
}

namespace ox::sim {

class Bus {
 public:
  // The process's bus (never destroyed, so late calls from other static destructors are safe).
  static Bus& Instance();

  void Load(const Scenario& s);

  using FT_STATUS = d2xx::FT_STATUS;
  using FT_HANDLE = d2xx::FT_HANDLE;
  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags);
  FT_STATUS Open(int index, FT_HANDLE* handle);
  FT_STATUS Close(FT_HANDLE handle);
  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t n, std::uint32_t* got);
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t n, std::uint32_t* written);
  FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask);
  FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued);
  FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baud);
  FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity);
  FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t read_ms, std::uint32_t write_ms);
  FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t ms);
  FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask, ox::Event* event);
  FT_STATUS SetDivisor(FT_HANDLE handle, std::uint16_t divisor);
  FT_STATUS EE_Program(FT_HANDLE handle, const d2xx::FT_PROGRAM_DATA* data);
  FT_STATUS CyclePort(FT_HANDLE handle);
  // Calls that only need a live handle.
  FT_STATUS Check(FT_HANDLE handle);

  // Runs f on the device at scenario index (brought up to date), under the bus lock.
  bool WithDevice(int index, const std::function<void(Device&)>& f);
  bool SetPresent(int index, bool present);
  int DeviceCount();

  // Time after FT_CyclePort until the device is back on the bus.
  static constexpr double kReenumerateMs = 1500;
  // The driver's receive buffer; bytes beyond it are lost as on a real bridge without flow control.
  static constexpr std::size_t kHostQueueMax = 65536;

 private:
  struct Connection;
  struct Slot {
    std::unique_ptr<Device> device;
    bool present = true;
    std::uint64_t unplug_after = 0, crossed = 0;
    int drop_every = 0;
    std::uint64_t sent = 0;
    double unplug_at = kNever;  // leaves the bus once the last allowed byte has landed
    double return_at = kNever;  // back on the bus after a port cycle
    std::string next_serial, next_description;  // identity after a port cycle
    std::shared_ptr<Connection> conn;
  };
  struct Pending {
    double line_end;  // last byte left the device
    double due;       // lands in the host queue
    std::vector<std::uint8_t> bytes;
  };
  struct Connection {
    std::shared_ptr<Slot> slot;
    bool dead = false;  // the device left the bus
    std::uint32_t baud = 9600;
    std::uint8_t bits = 8, stop = 0, parity = 0;
    std::uint32_t read_timeout = 0, write_timeout = 0;
    std::uint8_t latency = 16;
    ox::Event* event = nullptr;
    std::uint32_t event_mask = 0;
    std::deque<std::uint8_t> rx;
    std::deque<Pending> pending;
  };
  class SlotWire;

  Bus() = default;
  void EnsureLoadedLocked();
  void LoadLocked(const Scenario& s);
  double NowLocked();
  void AdvanceLocked(double now);
  void AdvanceSlotLocked(Slot& slot, double now);
  double NextDueLocked();
  void Deliver(Slot& slot, Connection& c, double now);
  void LeaveLocked(Slot& slot);
  std::shared_ptr<Connection> Find(FT_HANDLE h);
  // Looks the handle up and brings the bus to now; nullptr with *status set when it is unusable.
  std::shared_ptr<Connection> Live(FT_HANDLE h, FT_STATUS* status);
  double ByteMs(const Connection& c, std::uint32_t baud) const;
  bool LineMatches(const Connection& c) const;
  void Trace(double t, const std::string& serial, char dir, const std::uint8_t* data, std::size_t n);
  void StartWorkerLocked();
  void StopWorker(std::unique_lock<std::mutex>& lock);
  void WorkerLoop(std::uint64_t generation);

  std::mutex mu_;
  std::condition_variable data_cv_;  // host queues changed, a device left
  std::condition_variable wake_cv_;  // the worker should look again
  bool loaded_ = false;
  std::vector<std::shared_ptr<Slot>> slots_;
  std::map<std::uintptr_t, std::shared_ptr<Connection>> handles_;
  std::uintptr_t next_handle_ = 0x5100;
  double latency_ms_ = 1;
  // Bus time: advances with the process clock, survives a change of clock (tests swap clocks).
  Clock* last_clock_ = nullptr;
  double last_clock_ms_ = 0;
  double now_ = 0;
  double trace_origin_ = 0;
  std::FILE* trace_ = nullptr;
  std::thread worker_;
  std::uint64_t worker_generation_ = 0;

  friend struct BusStopper;
};

}  // namespace ox::sim
