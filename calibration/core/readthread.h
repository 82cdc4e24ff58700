// TReadThread: one calibration sweep in a worker thread. It opens the unit with its own handle,
// prepares the meter, sets the constants under calibration to identity, steps the set value
// through the sweep, reads meter and unit at every point and hands each point and the end of the
// sweep to the window thread synchronously. No Qt here: the window plugs in its hand-over.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "calibration/core/fit.h"
#include "calibration/core/meter.h"
#include "calibration/core/sweep.h"
#include "calibration/core/sweepmodel.h"
#include "platform/context.h"
#include "platform/result.h"
#include "protocol/channel.h"
#include "protocol/frame.h"
#include "protocol/port.h"
#include "protocol/records.h"
#include "protocol/session.h"

namespace ox::calibration {

// A unit that has sent no frame of the awaited kind for this long is taken as silent; the run
// then ends as if stopped, without the automatic calculation.
inline constexpr double kWaitFrameBoundMs = 2000;

// What a run says about the unit's constants when it did not end with the fit in the unit.
inline constexpr const char* kNothingWrittenText = "Nothing was written to the unit.";
inline constexpr const char* kRestoredText = "The unit holds its constants from before the calibration again.";
inline constexpr const char* kNotRestoredText =
    "The unit's constants from before the calibration could not be put back (the unit does not answer): it may "
    "hold slope 1 and intercept 0 for this quantity until it restarts. Do not save its constants to EEPROM.";

// Puts a constants record back as it is, all 24 Singles (the R pair as read included), reads it
// back and compares it bit for bit with what went (once more when it differs). `held` receives
// what went: a Single moved to make the frame sendable stays moved. Read-backs stay out of the
// link's document.
Result<> PutBackConstants(protocol::UnitSession& session, const protocol::TEEConstThread& record,
                          protocol::TEEConstThread* held = nullptr);

// What the window provides. Every call arrives in the worker; `synchronize` runs its argument in
// the window thread and returns when it has run (empty: runs it in the worker, for tests).
struct ReadThreadHooks {
  std::function<void(const std::function<void()>&)> synchronize;
  std::function<void()> report;                 // the per-point report (count, DAC, ADC, Agilent)
  std::function<void()> post_calculate;         // PostCalculate of the calibration window
  // A box for the user: "open error" with caption ":)", the GPIB report, a meter or unit fault.
  std::function<void(const std::string& caption, const std::string& text)> show_box;
  std::function<void()> ended;                  // last thing the worker does (link closed)
};

// The measurement thread's timing of the unit session: every reply and measurement is waited
// for kWaitFrameBoundMs; nothing pauses.
inline constexpr protocol::SessionProfile kThreadSessionProfile = {
    .reply_bound_ms = kWaitFrameBoundMs,
    .measurement_bound_ms = kWaitFrameBoundMs,
    .settings_gap_ms = 0,
    .table_settle_ms = 0,
    .table_write_lead_ms = 0,
    .page_write_pause_ms = 0,
    .page_read_pause_ms = 0,
    .stop_on_missing_page = false,
    .save_payload = {},
};

class TReadThread {
 public:
  TReadThread(const Context& ctx, ReadThreadHooks hooks);
  ~TReadThread();  // asks to terminate and waits for the thread
  TReadThread(const TReadThread&) = delete;
  TReadThread& operator=(const TReadThread&) = delete;

  // ---- set by the window before Start ----
  TMode Mode = TMode::Voltage;
  std::uint8_t detector = 1;
  float MinVal = 0;
  float MaxVal = 65535;
  std::int32_t Points = 0;
  MeterInterface DeviceMode = MeterInterface::Com;
  std::string FPortName;
  std::int32_t GPIBAddress = 0;
  int UnitIndex = 0;                          // the unit's place in the bridge list
  const GpibLibrary* Gpib = nullptr;
  std::string VisaLibrary = kDefaultVisaLibrary;
  char Coma = '.';                            // the locale's decimal separator
  // Receives every point (DAC, ADC, Agilent) just before the per-point report, in the thread the
  // report runs in; not owned, may be null.
  SweepModel* Sweep = nullptr;

  void Start();
  void Terminate() { terminated_ = true; }
  bool Finished() const { return finished_; }
  void WaitFor();  // joins the thread (it must not need the caller for hand-overs any more)

  // Why the run ended early (meter or unit silent, GPIB failure, interface unavailable); empty
  // when it ran to its end or was stopped. Valid from PostCalculate on.
  const std::string& Fault() const { return fault_; }

  // ---- the end of a run: set by the window's PostCalculate while the worker waits ----
  // The window will calculate the sweep and write the fitted constants: the identity constants
  // stay for it to replace. Otherwise the worker puts back the constants it read at the start.
  bool WillCalculate = false;
  // Why the window will not calculate a sweep that ran to its end (no usable reading, ...);
  // part of the end-of-run box.
  std::string NotCalculatedWhy;

  // What the run left in the unit's working constants. kUntouched: nothing was written (the
  // run ended before the identity write); kIdentity: identity for the fit to replace;
  // kRestored: the constants read at the start are back; kNotRestored: putting them back
  // failed (the unit is gone), so the unit may hold identity for the quantity.
  enum class UnitConstants { kUntouched, kIdentity, kRestored, kNotRestored };
  UnitConstants LeftInUnit() const { return left_; }
  // The constants read at the start of the run (valid once LeftInUnit() is not kUntouched).
  const protocol::TEEConstThread& StartConstants() const { return start_constants_; }
  // The sentence for the user that says which constants the unit now holds ("" for kIdentity).
  std::string UnitConstantsText() const;

  // ---- written by the worker, read by the hand-overs while the worker waits ----
  bool F_Init = false;
  protocol::TMeasData MeasData;
  protocol::TConfigData ConfigData;
  std::uint8_t GetFlag = 0;
  protocol::TEEConstThread EEData;
  std::int32_t count = 0;
  float DAC = 0;
  float ADC = 0;
  float Agilent = 0;
  std::string DeviceName;

  // ---- the unit operations of a run (public for tests that drive one on a bridge) ----
  // The unit at UnitIndex with the measurement profile (250000 8N1, no flow control, 100/100 ms,
  // latency 5), on the thread's own handle.
  bool OpenUnit();
  void CloseUnit();
  // Purges (unless `purge` is false), then reads until a frame of `kind` ('M' or 'C') has been
  // copied; a frame of the other kind is copied too and the wait goes on. False after
  // kWaitFrameBoundMs without one, or at once when the bridge fails.
  bool WaitFrame(char kind, bool purge = true);
  // Asks for the constants and waits for them (the session's ReadConstants). The buffers are
  // purged before the request, not after it: a quick reply must not be thrown away before it is
  // read. A request that cannot be written skips the read (true, the constants as they were).
  bool RequestConstants();

 private:
  // The session's link to the thread's handle: purge before the constants request (Expect) and
  // before every measurement wait; the waits are WaitFrame.
  class Channel final : public protocol::UnitChannel {
   public:
    explicit Channel(TReadThread& t) : t_(t) {}
    void Expect(std::uint8_t reply) override;
    bool Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) override;
    bool WaitReply(std::uint8_t reply, double bound_ms, std::span<std::uint8_t> out) override;

   private:
    TReadThread& t_;
  };

  void Execute();
  bool InitRun();
  // The end of a run that will not be calculated: the start constants back into the unit.
  void RestoreConstants();
  bool MeasurePoint();
  void Sync(const std::function<void()>& f);
  void Box(const std::string& caption, const std::string& text);

  Context ctx_;
  ReadThreadHooks hooks_;
  std::unique_ptr<MeterConnection> meter_;
  protocol::UnitPort port_;
  protocol::FrameReceiver rx_;
  Channel channel_{*this};
  protocol::UnitSession session_;
  std::string fault_;
  protocol::TEEConstThread start_constants_;
  UnitConstants left_ = UnitConstants::kUntouched;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// The calibration window's PostCalculate decision, here so that every driver of a run (the
// window, the fault matrix) ends it alike: a sweep is calculated when the user wants it (`calc`:
// not stopped), the run ended without a fault, and its usable points give a fit whose constants
// the unit can hold. Sets t.WillCalculate and, for a sweep that cannot be fitted, t.NotCalculatedWhy.
bool DecideCalculation(TReadThread& t, const SweepModel& sweep, const CalKind& kind, bool calc);

}  // namespace ox::calibration
