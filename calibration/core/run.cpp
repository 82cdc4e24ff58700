#include "calibration/core/run.h"

#include <utility>

namespace ox::calibration {

std::string_view RunStateName(RunState state) {
  switch (state) {
    case RunState::kIdle: return "idle";
    case RunState::kSweeping: return "sweeping";
    case RunState::kCalculating: return "calculating";
    case RunState::kWritten: return "written";
    case RunState::kPutBack: return "put back";
    case RunState::kFailed: return "failed";
  }
  return "idle";
}

namespace {
constexpr const char* kNotReachedText =
    "The fitted constants did not reach the unit: it may hold slope 1 and intercept 0 for this quantity until it "
    "restarts. Do not save its constants to EEPROM.";
}  // namespace

// The worker's hand-over: points and boxes wait here until the owner's Poll takes them.
struct CalibrationRun::Shared {
  struct Point {
    float dac, adc, meter;
  };
  std::mutex m;
  std::vector<Point> points;
  std::vector<RunMessage> messages;
  std::int32_t count = 0;
  bool post_calculated = false;
};

CalibrationRun::CalibrationRun(const Context& ctx, UnitAccess access) : ctx_(ctx), access_(std::move(access)) {}

CalibrationRun::~CalibrationRun() {
  Abandon();
  if (thread_) thread_->WaitFor();
}

Result<> CalibrationRun::Start(const RunSetup& setup) {
  if (Busy()) return Fail("A calibration is running.");
  const CalKind* kind = KindOfTag(setup.tag);
  if (!kind) return Fail("Unknown calibration kind.");
  // A fit needs two points at least; fewer would end in a division by zero after the sweep.
  if (setup.points < 2) return Fail("N Points must be at least 2.");
  if (thread_) {
    thread_->WaitFor();
    thread_.reset();
  }
  setup_ = setup;
  sweep_.Clear();
  worker_sweep_.Clear();
  sweep_.SetFilter(FilterOfKind(*kind));
  worker_sweep_.SetFilter(FilterOfKind(*kind));
  fit_.reset();
  messages_.clear();
  notes_.clear();
  failure_.clear();
  may_identity_ = false;
  held_.reset();
  start_ = {};
  last_ = {};
  done_ = 0;
  stop_requested_ = false;
  shared_ = std::make_shared<Shared>();

  // Every hook runs in the worker; none waits for the owner.
  ReadThreadHooks hooks;
  std::shared_ptr<Shared> shared = shared_;
  hooks.report = [this, shared] {
    const TReadThread& t = *thread_;
    std::lock_guard lock(shared->m);
    shared->points.push_back({t.DAC, t.ADC, t.Agilent});
    shared->count = t.count;
  };
  hooks.post_calculate = [this, shared, kind] {
    // Whether the fit will replace the identity constants: the sweep ended by itself, without a
    // fault, and its usable points give constants the unit can hold. Otherwise the worker puts
    // the start constants back before it lets the unit go.
    DecideCalculation(*thread_, worker_sweep_, *kind, setup_.calculate && !stop_requested_);
    std::lock_guard lock(shared->m);
    shared->post_calculated = true;
  };
  hooks.show_box = [shared](const std::string& caption, const std::string& text) {
    std::lock_guard lock(shared->m);
    shared->messages.push_back({caption, text});
  };
  thread_ = std::make_unique<TReadThread>(ctx_, std::move(hooks));
  TReadThread& t = *thread_;
  t.Mode = kind->mode;
  if (kind->mode != TMode::Heater) t.detector = std::uint8_t(kind->detector);
  t.MinVal = 0;
  t.MaxVal = kind->max_val;
  t.Points = setup.points;
  t.DeviceMode = setup.meter;
  if (setup.meter == MeterInterface::Gpib) t.GPIBAddress = setup.gpib_address;
  else t.FPortName = setup.port;
  t.UnitIndex = setup.unit_index;
  t.Gpib = setup.gpib;
  t.VisaLibrary = setup.visa_library;
  t.Coma = setup.coma;
  t.Sweep = &worker_sweep_;
  state_ = RunState::kSweeping;
  t.Start();
  return {};
}

void CalibrationRun::Stop() {
  if (state_ != RunState::kSweeping || !thread_) return;
  stop_requested_ = true;
  thread_->Terminate();
}

void CalibrationRun::Abandon() {
  if (state_ == RunState::kSweeping) {
    Stop();
    thread_->WaitFor();
    Poll();
  }
  if (state_ == RunState::kCalculating) {
    failure_ = "The calibration ended before its constants were written.";
    PutBack(nullptr);
  }
}

std::optional<protocol::TEEConstThread> CalibrationRun::HandOverPutBack() {
  if (state_ != RunState::kCalculating || !held_) return std::nullopt;
  failure_ = "The calibration ended before its constants were written.";
  held_ = WithIdentity();
  may_identity_ = true;
  state_ = RunState::kFailed;
  return start_;
}

CalibrationRun::Update CalibrationRun::Poll() {
  Update u{sweep_.size(), messages_.size(), false};
  if (!thread_ || state_ != RunState::kSweeping) return u;
  // Finished is read first: whatever the worker queued before it ended is then in the queue.
  const bool finished = thread_->Finished();
  {
    std::lock_guard lock(shared_->m);
    for (const Shared::Point& p : shared_->points) {
      sweep_.Add(p.dac, p.adc, p.meter);
      last_ = {p.dac, p.adc, p.meter};
    }
    shared_->points.clear();
    messages_.insert(messages_.end(), shared_->messages.begin(), shared_->messages.end());
    shared_->messages.clear();
    done_ = shared_->count;
  }
  if (finished) {
    thread_->WaitFor();
    Settle();
    u.ended = true;
  }
  return u;
}

protocol::TEEConstThread CalibrationRun::WithIdentity() const {
  protocol::TEEConstThread k = start_;
  if (const CalKind* kind = Kind()) {
    const std::array<float*, 4> m = KindMembers(k, *kind);
    *m[0] = 1, *m[1] = 0, *m[2] = 1, *m[3] = 0;
  }
  return k;
}

void CalibrationRun::Note(std::string_view text) { notes_.emplace_back(text); }

void CalibrationRun::Settle() {
  const TReadThread& t = *thread_;
  bool post_calculated;
  {
    std::lock_guard lock(shared_->m);
    post_calculated = shared_->post_calculated;
  }
  const TReadThread::UnitConstants left = t.LeftInUnit();
  if (left != TReadThread::UnitConstants::kUntouched) {
    start_ = t.StartConstants();
    held_ = start_;
  }
  if (!post_calculated) failure_ = "The unit could not be opened for the calibration.";
  else if (!t.Fault().empty()) failure_ = t.Fault();
  else if (!t.NotCalculatedWhy.empty()) failure_ = t.NotCalculatedWhy;
  else if (stop_requested_) failure_ = "The calibration was stopped.";
  switch (left) {
    case TReadThread::UnitConstants::kIdentity:
      // Only a sweep to be calculated leaves identity behind: Calculate replaces it.
      held_ = WithIdentity();
      may_identity_ = true;
      state_ = RunState::kCalculating;
      break;
    case TReadThread::UnitConstants::kRestored:
      Note(kRestoredText);
      state_ = RunState::kPutBack;
      break;
    case TReadThread::UnitConstants::kNotRestored:
      held_ = WithIdentity();
      may_identity_ = true;
      Note(kNotRestoredText);
      state_ = RunState::kFailed;
      break;
    case TReadThread::UnitConstants::kUntouched:
      Note(kNothingWrittenText);
      state_ = RunState::kFailed;
      break;
  }
}

void CalibrationRun::PutBack(protocol::UnitSession* session) {
  if (!session && access_.open) {
    if (Result<protocol::UnitSession*> s = access_.open()) session = *s;
  }
  protocol::TEEConstThread sent;
  if (session && PutBackConstants(*session, start_, &sent)) {
    held_ = sent;
    may_identity_ = false;
    state_ = RunState::kPutBack;
    Note(kRestoredText);
    Say("Calibration", kRestoredText);
    return;
  }
  // Whatever the unit got of the fit or of the put-back, identity may be what it runs with.
  held_ = WithIdentity();
  may_identity_ = true;
  state_ = RunState::kFailed;
  Note(kNotRestoredText);
  Say("Calibration", kNotRestoredText);
}

Result<CalFit> CalibrationRun::Fit() {
  const CalKind* kind = Kind();
  if (!kind) return Fail("Unknown calibration kind.");
  const Result<CalFit> fit = sweep_.Fit();
  if (!fit) return fit;
  if (const Result<> fits = KindConstantsFit(*fit, *kind); !fits) return Fail(fits.reason(), fits.code());
  fit_ = *fit;
  return *fit;
}

Result<> CalibrationRun::DeleteOutliers(int percent) {
  if (state_ == RunState::kSweeping) return Fail("The sweep is still running.");
  if (const Result<int> r = sweep_.DeleteOutliers(percent); !r)
    return Fail(r.reason() + " Nothing was written to the unit.", r.code());
  return {};
}

Result<> CalibrationRun::Calculate() {
  if (state_ == RunState::kSweeping) return Fail("The sweep is still running.");
  const bool pending = state_ == RunState::kCalculating;
  const Result<CalFit> fit = Fit();
  if (!fit) {
    const std::string why = fit.reason() + " Nothing was written to the unit.";
    if (pending) {
      failure_ = why;
      PutBack(nullptr);
    }
    return Fail(why);
  }
  // The other constants go back as the unit had them at the start; without them nothing is sent
  // (a record of guessed constants would overwrite the unit's).
  if (!held_) return Fail("The unit's constants were not read. Nothing was written to the unit.");
  protocol::UnitDocument doc;
  doc.constants = start_;
  doc.has_constants = true;
  doc.constants_origin = protocol::UnitDocument::Origin::kUnit;  // the record the run read at its start
  SetKindConstants(doc.constants, *Kind(), *fit);
  const Result<protocol::UnitSession*> session =
      access_.open ? access_.open() : Result<protocol::UnitSession*>(Fail("The unit cannot be reached."));
  if (!session) {
    failure_ = session.reason();
    if (pending || may_identity_) {
      held_ = WithIdentity();
      may_identity_ = true;
      state_ = RunState::kFailed;
      Note(kNotReachedText);
      Say("Calibration", kNotReachedText);
    }
    return Fail(session.reason(), session.code());
  }
  const Result<> written = access_.write_constants ? access_.write_constants(**session, doc)
                                                   : Result<>(Fail("The constants cannot be written."));
  if (written) {
    // What went: a Single that moved to make the frame sendable stays moved, unprogrammed
    // constants went as 0, and the sensor pair is the fixed one.
    held_ = protocol::ConstantsToSend(doc.constants);
    may_identity_ = false;
    state_ = RunState::kWritten;
    failure_.clear();
    return {};
  }
  failure_ = written.reason().empty() ? "The unit does not hold the fitted constants." : written.reason();
  PutBack(*session);
  return written;
}

int CalibrationRun::Percent() const {
  return setup_.points > 0 ? int(std::int64_t(done_) * 100 / setup_.points) : 0;
}

}  // namespace ox::calibration
