// The virtual USB bus: the "sim" backend of the d2xx facade. Devices in scenario order, open
// handles with their host receive queues, and time on the clock it was built on. By job:
//   bus.cpp       the facade calls and inspection
//   bus_load.cpp  a scenario's devices onto the bus (through the kind registry, sim/kind.h)
//   bus_time.cpp  line timing, delivery, and the worker that delivers bytes on time so that the
//                 received-character event fires for a waiter that only waits on it
//   faults.h      what a scenario's faults do to the bytes that cross
//   trace.h       the wire trace
#pragma once

#include <condition_variable>
#include <cstdint>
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
#include "sim/faults.h"
#include "sim/scenario.h"
#include "sim/trace.h"

namespace ox {
class Clock;
}

namespace ox::sim {

class Bus final : public d2xx::Backend {
 public:
  // A bus on `clock` (which must outlive it) holding the devices of `initial`. A trace file
  // named here (ORDAVEX_SIM_TRACE) wins over the `trace` key of every scenario loaded.
  explicit Bus(Clock& clock, const Scenario& initial = DefaultScenario(), std::string trace_file = {});
  ~Bus() override;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Replaces the devices with those of a scenario and restarts the bus; open handles answer
  // FT_IO_ERROR afterwards.
  void Load(const Scenario& s);

  using FT_STATUS = d2xx::FT_STATUS;
  using FT_HANDLE = d2xx::FT_HANDLE;
  const char* Name() const override { return "sim"; }
  FT_STATUS CheckHandle(FT_HANDLE handle) override;
  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override;
  FT_STATUS Open(int index, FT_HANDLE* handle) override;
  FT_STATUS Close(FT_HANDLE handle) override;
  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t n, std::uint32_t* got) override;
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t n, std::uint32_t* written) override;
  FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask) override;
  FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued) override;
  FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baud) override;
  FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop,
                                   std::uint8_t parity) override;
  FT_STATUS SetFlowControl(FT_HANDLE handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) override;
  FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t read_ms, std::uint32_t write_ms) override;
  FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t ms) override;
  FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask, ox::Event* event) override;
  FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t in_size, std::uint32_t out_size) override;
  FT_STATUS SetDivisor(FT_HANDLE handle, std::uint16_t divisor) override;
  FT_STATUS EE_Program(FT_HANDLE handle, const d2xx::FT_PROGRAM_DATA* data) override;
  FT_STATUS CyclePort(FT_HANDLE handle) override;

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
    Faults faults;
    double unplug_at = kNever;  // leaves the bus once the last allowed byte has landed
    double return_at = kNever;  // back on the bus (after a port cycle, or an unplug)
    bool power_cycle = false;   // it returns from an unplug: power-cycled, not just re-enumerated
    bool returns_after_cycle = true;
    double return_after_ms = 0;  // an unplugged device returns this long after (0: never)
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
    double tx_free = 0;  // line timing: the host's last byte has left by then
    ox::Event* event = nullptr;
    std::uint32_t event_mask = 0;
    std::deque<std::uint8_t> rx;
    std::deque<Pending> pending;
  };
  class SlotWire;

  // bus_load.cpp
  void LoadLocked(const Scenario& s);
  // bus_time.cpp
  double NowLocked();
  void AdvanceLocked(double now);
  void AdvanceSlotLocked(Slot& slot, double now);
  double NextDueLocked();
  void Deliver(Slot& slot, Connection& c, double now);
  void LeaveLocked(Slot& slot);
  // The device is pulled off the bus at `at` (a fault or a test); it returns if its scenario says so.
  void UnplugLocked(Slot& slot, double at);
  double ByteMs(const Connection& c, std::uint32_t baud) const;
  bool LineMatches(const Connection& c) const;
  void StartWorkerLocked();
  void StopWorker(std::unique_lock<std::mutex>& lock);
  void WorkerLoop(std::uint64_t generation);
  // bus.cpp
  std::shared_ptr<Connection> Find(FT_HANDLE h);
  // Looks the handle up and brings the bus to now; nullptr with *status set when it is unusable.
  std::shared_ptr<Connection> Live(FT_HANDLE h, FT_STATUS* status);

  Clock& clock_;
  const std::string trace_file_;
  std::mutex mu_;
  // The bus changed (bytes landed, a device left, the host wrote, a scenario was loaded): waiting
  // reads and the worker look again.
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Slot>> slots_;
  std::map<std::uintptr_t, std::shared_ptr<Connection>> handles_;
  std::uintptr_t next_handle_ = 0x5100;
  double latency_ms_ = 1;
  bool line_timing_ = false;
  double now_ = 0;  // bus time: the clock's, never going back
  WireTrace trace_;
  std::thread worker_;
  std::uint64_t worker_generation_ = 0;
};

}  // namespace ox::sim
