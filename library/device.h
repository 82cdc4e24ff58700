// The library's unit: its bridge, reached through the unit port (protocol/port.h) as the program
// reaches it, the receive thread that decodes the unit's frames into a record queue and reply
// copies, and the commands the exports send (the constants, save and table sequences through the
// unit session). Plain C++ on the context it is given; exports.cpp builds the process's one
// device and puts the C boundary around it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/context.h"
#include "protocol/channel.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/records.h"
#include "protocol/session.h"

namespace ox::library {

// The record sizes are the protocol's (protocol/records.h); exports.cpp checks them against the
// header's OX_*_SIZE.
inline constexpr int kQueueRecords = 1024;
inline constexpr std::size_t kMeasSize = protocol::TMeasData::kSize;
inline constexpr std::size_t kConstSize = protocol::TEEConstThread::kSize;
inline constexpr std::size_t kConfigSize = protocol::TConfigData::kSize;
inline constexpr std::size_t kPageSize = protocol::kPageSize;
inline constexpr std::size_t kReadChunk = 1024;      // bytes handled per read pass
inline constexpr double kReceiveWaitMs = 1;          // ceiling on the receive thread's wait
inline constexpr int kReplyPolls = 202;              // reply poll: 202 sleeps of 10 ms
inline constexpr double kReplyPollMs = 10;
inline constexpr double kCommandPauseMs = 200;       // after 'S', 'M', 'V'
inline constexpr double kPagePauseMs = 500;          // after each 'T'
inline constexpr double kStopWaitMs = 1000;          // close waits this long for the thread
inline constexpr double kSettingsGapMs = 100;        // between the limits and the option byte
inline constexpr double kVersionWaitMs = 1000;       // the version reply's bound, as the program's
// Waits for the receive thread guard a real resource (the bridge handle it reads from), so on a
// scaled clock they still last at least this many real milliseconds (platform/clock.h).
inline constexpr double kStopWaitFloorRealMs = 200;

// The library's timing of the unit session: the reply polls' bound, no pause before or between
// page reads, a pause after every page written, and a read that stops at a missing page.
inline constexpr protocol::SessionProfile kSessionProfile = {
    .reply_bound_ms = kReplyPolls * kReplyPollMs,
    .measurement_bound_ms = 0,
    .settings_gap_ms = kSettingsGapMs,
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
  // Opens a bridge of context.bridge (see Open) and waits on context.clock. The context's clock and
  // backend must outlive the device, and a receive thread it had to abandon (see Release). Its
  // pauses are plain sleeps.
  explicit Device(const Context& context);
  // Closes; see Release for a receive thread stuck in the driver.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens the first bridge whose description carries the unit's marker ("CB(BOOT", as
  // discovery recognises a unit), or bridge 0 when none does, and starts the receive thread.
  bool Open();
  // Opens the bridge at `index` of the list (the handle API picks its unit itself).
  bool OpenAt(int index);

  // For the handle API, set before the first open: measurement frames go to `sink` (from the
  // receive thread; a frame too short for its record comes with nullptr) instead of the queue,
  // and `lost` is called once, from the receive thread, when the bridge stops answering (the
  // unit left the bus); that thread then ends. Without them the device behaves as always.
  void SetMeasurementSink(std::function<void(const std::uint8_t* record)> sink) { sink_ = std::move(sink); }
  void SetLinkLost(std::function<void()> lost) { lost_ = std::move(lost); }
  // May come from another thread while a command runs: that command then sends nothing more,
  // stops waiting at its next poll and returns false (or 0), touching nothing Close frees.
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

  // Runs `body` on the unit session as one command of this open: false when closed, when the
  // body fails, or when the library was closed or reopened meanwhile (its sends then go nowhere).
  bool WithSession(const std::function<bool(protocol::UnitSession&)>& body);
  // Asks the unit's firmware version (waits up to kVersionWaitMs); `text` gets the version
  // without its prefix ("2.25"). Only the version reply ends the wait, and it never passes for
  // another reply.
  bool AskVersion(std::string* text);

  // Closes and gives a receive thread that outlived Close a last chance to end. True when no
  // thread uses the bridge any more; false when one is still stuck in the driver, which keeps
  // its own share of the connection (port, events; the clock and backend stay the caller's) and
  // never touches the device again.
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
    // Clears the reply's flag; called before the request is sent, so a fast reply is kept. When
    // the last wait for this reply gave up, its answer may still be on its way and carries
    // nothing that tells it apart from the answer to this request: the unit answers in order,
    // so first wait for that late reply (until one reply bound after the give-up, or until it
    // lands) and drop it.
    void Expect(std::uint8_t reply) override;
    bool Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) override;
    // Tests the flag every kReplyPollMs, bound_ms / kReplyPollMs sleeps at most. Only the
    // constants, a table page, the option byte, the limits, the version and the acknowledgement
    // are awaited; anything else fails at once.
    // A wait that gives up leaves its reply owed (see Expect and OwedSlot).
    bool WaitReply(std::uint8_t reply, double bound_ms, std::span<std::uint8_t> out) override;

   private:
    Device& d_;
  };

  void Dispatch(const protocol::Frame& frame);
  // A command's start: false when closed; otherwise the command belongs to this open (its
  // thread remembers which) until it returns.
  bool Begin();
  // Whether the open the running command began in is still the current one.
  bool Current() const;
  // A command's result: ok, unless the library was closed (or reopened) meanwhile.
  bool Finish(bool ok) const { return ok && Current(); }
  // Sends within the command's own open only, so a closed or reopened bridge gets nothing.
  bool Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length);
  // Clock ms to wait for the receive thread's events: ms, but at least the real floor (scaled
  // with ms / kStopWaitMs).
  double ThreadWaitMs(double ms) const;
  // The arrival flag of a reply, or nullptr for one the library does not await.
  std::atomic<bool>* Arrival(std::uint8_t reply);
  void ReapAbandoned(double wait_ms);
  bool CloseLocked();

  // Where the owed-reply deadline of an awaited reply is kept; -1 for other replies.
  static int OwedSlot(std::uint8_t reply);

  const Context ctx_;
  std::atomic<bool> open_{false};
  std::mutex open_close_;  // one Open or Close at a time
  // Guards conn_ while a command writes through it, so Close never closes a bridge mid-write.
  std::mutex link_;
  std::shared_ptr<Connection> conn_;
  std::atomic<std::uint64_t> generation_{0};  // changes at every open and every close
  // For each awaited reply (constants, page, acknowledgement, options, limits, version): until
  // when a reply whose wait gave up may still land (clock ms), or a negative number when none is
  // owed. Set and used by the command's thread; Open (maybe in another thread) clears them.
  static constexpr int kAwaited = 6;
  std::atomic<double> owed_until_[kAwaited] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
  std::thread thread_;
  // A connection whose thread did not end within kStopWaitMs; it closes its own bridge when done.
  std::shared_ptr<Connection> abandoned_;
  Channel channel_{*this};
  protocol::UnitSession unit_;

  // Kept from one open to the next.
  std::mutex lock_;  // the record queue, its count, and the reply copies
  std::uint8_t queue_[kQueueRecords][kMeasSize] = {};
  std::int32_t count_ = 0;
  std::uint8_t constants_[kConstSize] = {};
  std::uint8_t page_[kPageSize] = {};
  // The settings and the version have replies of their own: were they taken for an
  // acknowledgement, a save could pass on a late version reply.
  std::uint8_t options_[1] = {};
  std::uint8_t limits_[protocol::TLimitsData::kSize] = {};
  std::uint8_t version_[protocol::kVersionTextLength] = {};
  std::atomic<bool> constants_arrived_{false};
  std::atomic<bool> page_arrived_{false};
  std::atomic<bool> acknowledged_{false};
  std::atomic<bool> options_arrived_{false};
  std::atomic<bool> limits_arrived_{false};
  std::atomic<bool> version_arrived_{false};

  std::function<void(const std::uint8_t*)> sink_;
  std::function<void()> lost_;
};

}  // namespace ox::library
