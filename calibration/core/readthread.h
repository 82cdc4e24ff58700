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

#include "calibration/core/meter.h"
#include "calibration/core/sweep.h"
#include "calibration/core/sweepmodel.h"
#include "platform/context.h"
#include "protocol/frame.h"
#include "protocol/records.h"

namespace ox::calibration {

// A unit that has sent no frame of the awaited kind for this long is taken as silent; the run
// then ends as if stopped, without the automatic calculation.
inline constexpr double kWaitFrameBoundMs = 2000;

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

// The unit's place in the bridge list as discovery finds it: the first device whose description
// marks a unit. -1 when none does (the run then opens nothing and says "open error").
int FindUnitIndex(const d2xx::Bridge& bridge);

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
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  void WaitFor();  // joins the thread (it must not need the caller for hand-overs any more)

  // Why the run ended early (meter or unit silent, GPIB failure, interface unavailable); empty
  // when it ran to its end or was stopped. Valid from PostCalculate on.
  const std::string& Fault() const { return fault_; }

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
  bool OpenUnit();   // the unit at UnitIndex: 250000 8N1, no flow control, 100/100 ms, latency 5
  void CloseUnit();
  // Purges (unless `purge` is false), then reads until a frame of `kind` ('M' or 'C') has been
  // copied; a frame of the other kind is copied too and the wait goes on. False after
  // kWaitFrameBoundMs without one.
  bool WaitFrame(char kind, bool purge = true);
  // Asks for the constants and waits for them. The buffers are purged before the request, not
  // after it: a quick reply must not be thrown away before it is read.
  bool RequestConstants();

 private:
  void Execute();
  bool SendFrame(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length);
  bool InitRun();
  bool MeasurePoint();
  void Sync(const std::function<void()>& f);
  void Box(const std::string& caption, const std::string& text);

  Context ctx_;
  ReadThreadHooks hooks_;
  std::unique_ptr<MeterConnection> meter_;
  d2xx::FT_HANDLE handle_ = nullptr;
  protocol::FrameReceiver rx_;
  std::string fault_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace ox::calibration
