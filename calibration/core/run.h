// One calibration run, without Qt: the measurement thread's sweep, the fit, the verified write of
// the kind's four constants, and the unit's own constants put back when a run does not end with
// verified constants. The calibration window and `ordavex calibrate` are views over it: they read
// their controls or arguments, call it from their own thread, and show its state, its points and
// what it says. Every rule of a run lives here once.
//
// Threads: the worker fills a sweep of its own and queues what it has to say; Poll(), called by
// the owner (a window's timer, the command line's loop), moves that into Sweep() and Messages()
// and, once the worker has ended, settles the run. Nothing here waits for the owner, and no call
// processes window events.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/core/fit.h"
#include "calibration/core/gpib.h"
#include "calibration/core/meter.h"
#include "calibration/core/readthread.h"
#include "calibration/core/sweepmodel.h"
#include "platform/context.h"
#include "platform/result.h"
#include "protocol/document.h"
#include "protocol/records.h"
#include "protocol/session.h"

namespace ox::calibration {

// Where a run stands. The front ends derive their controls and output from it.
enum class RunState {
  kIdle,         // nothing started yet
  kSweeping,     // the worker owns the unit and the meter
  kCalculating,  // the sweep ended by itself: the unit holds identity for the kind until Calculate
  kWritten,      // the fitted constants are in the unit, verified
  kPutBack,      // the unit holds its constants from before the run (put back, or never changed)
  kFailed,       // the run ended without verified constants; Failure() says why, Notes() what the
                 // unit holds
};
std::string_view RunStateName(RunState state);  // "idle", "sweeping", "calculating", ...

// What a run needs from its front end before it starts.
struct RunSetup {
  int tag = 0;                  // the calibration kind (KindOfTag)
  std::int32_t points = 200;
  MeterInterface meter = MeterInterface::Com;
  std::string port;             // COM port or VISA name
  std::int32_t gpib_address = 0;
  const GpibLibrary* gpib = nullptr;  // must outlive the run
  std::string visa_library = kDefaultVisaLibrary;
  char coma = '.';              // the locale's decimal separator (meter replies)
  int unit_index = 0;           // the unit's place in the bridge list
  // Fit and write when the sweep ends by itself; false (a dry run): the unit gets its start
  // constants back and only the fit is kept.
  bool calculate = true;
};

// The front end's own way to the unit, used once the worker has let go of it.
struct UnitAccess {
  // Opens the front end's link when it is closed; the session on it, or why the unit cannot be
  // reached.
  std::function<Result<protocol::UnitSession*>()> open;
  // The verified constants write (ops::WriteConstantsVerified, or the wizard's SetData):
  // sends the document's constants, reads them back and compares them with what was sent (a
  // Single moved to make the frame sendable included). On success the document holds what the
  // unit holds. A failure whose reason is empty has been shown to the user already.
  std::function<Result<>(protocol::UnitSession& session, protocol::UnitDocument& doc)> write_constants;
};

// Something the user is told, in the order it happened (a window shows each in a box).
struct RunMessage {
  std::string caption;
  std::string text;
};

// PutBackConstants and the sentences about the unit's constants (kRestoredText, ...) are the
// measurement thread's (readthread.h): it puts back on its own handle, the run on the front end's.

class CalibrationRun {
 public:
  CalibrationRun(const Context& ctx, UnitAccess access);
  // Abandon(), then waits for the worker (every wait of its is bounded).
  ~CalibrationRun();
  CalibrationRun(const CalibrationRun&) = delete;
  CalibrationRun& operator=(const CalibrationRun&) = delete;

  // Starts a sweep; refused while one is on (Busy), for an unknown kind or fewer than 2 points.
  // Clears the sweep, the fit, the messages and the notes of the previous run.
  Result<> Start(const RunSetup& setup);
  // Asks the worker to end after its point; the sweep is not calculated and the worker puts the
  // start constants back. The state changes when Poll sees the worker's end.
  void Stop();
  bool StopRequested() const { return stop_requested_; }
  // Ends a run the front end leaves (a closed window): stops a sweep, and puts the start
  // constants back over identity left for a Calculate that will not come.
  void Abandon();
  // For a front end that leaves with a Calculate owed and puts back on a thread of its own (the
  // wizard's worker): the start constants to put back with PutBackConstants. The run then counts
  // as failed with identity possibly in the unit, and Abandon puts nothing back. None when no
  // Calculate is owed.
  std::optional<protocol::TEEConstThread> HandOverPutBack();

  // What Poll moved in, as positions: points [first_point, Sweep().size()) and messages
  // [first_message, Messages().size()) are new; `ended` when the worker ended in this call.
  struct Update {
    std::size_t first_point = 0;
    std::size_t first_message = 0;
    bool ended = false;
  };
  Update Poll();

  // Fits the sweep as it stands (kept as LastFit / LastError), without writing.
  Result<CalFit> Fit();
  // Fits and writes the kind's four into the unit's start constants with the front end's
  // verified write; a write that fails puts the start constants back. Allowed when not sweeping
  // and the start constants are known. The failure's reason is for a box (may be empty, see
  // UnitAccess); what the unit holds afterwards goes to Notes() and Messages().
  Result<> Calculate();
  // Removes the worst `percent` of the points from both curves (not while sweeping). The
  // failure's reason is for a box.
  Result<> DeleteOutliers(int percent);

  RunState State() const { return state_; }
  // Sweeping, or waiting for its Calculate: controls that would start another run are off.
  bool Busy() const { return state_ == RunState::kSweeping || state_ == RunState::kCalculating; }
  const RunSetup& Setup() const { return setup_; }
  const CalKind* Kind() const { return KindOfTag(setup_.tag); }
  // The sweep's points, in the owner's thread (the worker fills its own copy).
  const SweepModel& Sweep() const { return sweep_; }
  const std::optional<CalFit>& LastFit() const { return fit_; }
  FitError LastError() const { return fit_ ? sweep_.Error(*fit_) : FitError{}; }

  const std::vector<RunMessage>& Messages() const { return messages_; }
  // The sentences about the unit's constants a front end must pass on (a command line prints
  // them, JSON carries them): put back, nothing written, may hold identity.
  const std::vector<std::string>& Notes() const { return notes_; }
  // Why the run did not end with verified constants (empty while it may still, or when it did).
  const std::string& Failure() const { return failure_; }
  // The unit may hold slope 1 and intercept 0 for the kind: its constants must not be saved.
  bool MayHoldIdentity() const { return may_identity_; }
  // The unit's constants as far as the run knows them (as read at its start, put back, written,
  // or with identity for the kind when it may hold that); none before the start constants came.
  const std::optional<protocol::TEEConstThread>& HeldConstants() const { return held_; }
  // The constants read from the unit at the start (valid with HeldConstants()).
  const protocol::TEEConstThread& StartConstants() const { return start_; }
  // The last point's set value, unit reading and meter reading (the graph's status bar).
  struct Reading {
    float dac = 0, adc = 0, meter = 0;
  };
  Reading LastReading() const { return last_; }
  // Per cent of the sweep done (the gauge).
  int Percent() const;

 private:
  struct Shared;  // what the worker hands over, under its lock
  void Settle();  // the worker has ended: the state it left
  void PutBack(protocol::UnitSession* session);
  void Say(const std::string& caption, const std::string& text) { messages_.push_back({caption, text}); }
  void Note(std::string_view text);
  protocol::TEEConstThread WithIdentity() const;

  Context ctx_;
  UnitAccess access_;
  RunSetup setup_;
  RunState state_ = RunState::kIdle;
  SweepModel sweep_;
  SweepModel worker_sweep_;  // the worker's alone while it runs
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<TReadThread> thread_;
  std::atomic<bool> stop_requested_{false};
  std::optional<CalFit> fit_;
  std::vector<RunMessage> messages_;
  std::vector<std::string> notes_;
  std::string failure_;
  bool may_identity_ = false;
  std::optional<protocol::TEEConstThread> held_;
  protocol::TEEConstThread start_;
  Reading last_;
  std::int32_t done_ = 0;
};

}  // namespace ox::calibration
