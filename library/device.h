// The library's unit: its bridge, the receive thread that decodes the unit's frames into a
// record queue and reply copies, and the commands the exports send (the constants, save and
// table sequences through the unit session). Plain C++ on the context it is given; exports.cpp
// builds the process's one device and puts the C boundary around it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/context.h"
#include "protocol/channel.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/session.h"

namespace ox::library {

inline constexpr int kQueueRecords = 1024;
inline constexpr std::size_t kMeasSize = 38;
inline constexpr std::size_t kConstSize = 96;
inline constexpr std::size_t kConfigSize = 21;
inline constexpr std::size_t kPageSize = 100;
inline constexpr std::size_t kReadChunk = 1024;      // bytes handled per read pass
inline constexpr double kReceiveWaitMs = 1;          // ceiling on the receive thread's wait
inline constexpr int kReplyPolls = 202;              // reply poll: 202 sleeps of 10 ms
inline constexpr double kReplyPollMs = 10;
inline constexpr double kCommandPauseMs = 200;       // after 'S', 'M', 'V'
inline constexpr double kPagePauseMs = 500;          // after each 'T'
inline constexpr double kStopWaitMs = 1000;          // close waits this long for the thread

// The library's timing of the unit session: the reply polls' bound, no pause before or between
// page reads, a pause after every page written, and a read that stops at a missing page.
inline constexpr protocol::SessionProfile kSessionProfile = {
    .reply_bound_ms = kReplyPolls * kReplyPollMs,
    .measurement_bound_ms = 0,
    .settings_gap_ms = 0,
    .table_settle_ms = 0,
    .table_write_lead_ms = 0,
    .page_write_pause_ms = kPagePauseMs,
    .page_read_pause_ms = 0,
    .stop_on_missing_page = true,
    .save_payload = protocol::kLibrarySavePayload,
};

struct Connection;

class Device {
 public:
  // Opens the first bridge of context.bridge and waits on context.clock. The context's clock and
  // backend must outlive the device, and a receive thread it had to abandon (see Release). The
  // library has no window to keep responsive: its pauses are plain sleeps, whatever the context's
  // event pump.
  explicit Device(const Context& context);
  // Closes; see Release for a receive thread stuck in the driver.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool Open();
  bool Close();
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }

  bool GetEeConst(std::uint8_t* out);
  bool PutEeConst(const std::uint8_t* in);
  bool SaveEeConst();
  std::int32_t GetData(std::uint8_t* out, bool reversed);
  bool PutData(const std::uint8_t* in);
  bool PutEeTable(const std::uint8_t* adc, const std::uint8_t* temp);
  bool GetEeTable(std::uint8_t* adc, std::uint8_t* temp);
  bool Short(std::uint8_t channel, std::uint8_t shorted);
  bool Mode(std::uint8_t channel, std::uint8_t mode);
  bool Value(std::uint8_t output, float value);

  // Closes and gives a receive thread that outlived Close a last chance to end. True when no
  // thread uses the bridge any more; false when one is still stuck in the driver, which keeps
  // its own share of the connection (bridge, events, clock) and never touches the device again.
  bool Release();

  // Records queued now (tests and the benchmark observe the queue without draining it).
  std::int32_t QueuedRecords();

 private:
  friend void ReceiveLoop(std::shared_ptr<Connection> conn, Device* device);

  // The unit session's link to this device: requests go out through Send; a reply is the
  // receive thread's arrival flag for it, polled, and the copy the thread left.
  class Channel final : public protocol::UnitChannel {
   public:
    explicit Channel(Device& device) : d_(device) {}
    // Clears the reply's flag; called before the request is sent, so a fast reply is kept.
    void Expect(std::uint8_t reply) override;
    bool Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) override;
    // Tests the flag every kReplyPollMs, bound_ms / kReplyPollMs sleeps at most. Only the
    // constants, a table page and the acknowledgement are awaited; anything else fails at once.
    bool WaitReply(std::uint8_t reply, double bound_ms, std::span<std::uint8_t> out) override;

   private:
    Device& d_;
  };

  void Dispatch(const protocol::Frame& frame);
  bool Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length);
  // The arrival flag of a reply, or nullptr for one the library does not await.
  std::atomic<bool>* Arrival(std::uint8_t reply);
  void ReapAbandoned(double wait_ms);

  const Context ctx_;
  std::atomic<bool> open_{false};
  std::shared_ptr<Connection> conn_;
  std::thread thread_;
  // A connection whose thread did not end within kStopWaitMs; it closes its own bridge when done.
  std::shared_ptr<Connection> abandoned_;
  Channel channel_{*this};
  protocol::UnitSession unit_;

  // Kept from one open to the next.
  std::mutex lock_;  // the record queue, its count, and the two reply copies
  std::uint8_t queue_[kQueueRecords][kMeasSize] = {};
  std::int32_t count_ = 0;
  std::uint8_t constants_[kConstSize] = {};
  std::uint8_t page_[kPageSize] = {};
  std::atomic<bool> constants_arrived_{false};
  std::atomic<bool> page_arrived_{false};
  std::atomic<bool> acknowledged_{false};
};

}  // namespace ox::library
