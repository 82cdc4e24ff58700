/*
 * Runs one calibration sweep on a worker thread. Execute opens the unit, and InitRun prepares the
 * meter, reads the unit's measurements and constants, and writes identity constants for the mode.
 * Each MeasurePoint then sets one DAC value, reads the meter and the unit, and hands the pair to
 * the window through Sync. At the end the start constants are put back unless the window decided
 * to calculate. A message says what the unit holds, the meter is released and the unit closed.
 * Channel lets the protocol session send and receive over this thread's port.
 */
#include "calibration/core/readthread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "protocol/commands.h"

namespace ox::calibration {

TReadThread::TReadThread(const Context& ctx, ReadThreadHooks hooks)
    : ctx_(ctx), hooks_(std::move(hooks)), port_(ctx_), session_(ctx_, channel_, kThreadSessionProfile) {}

// Joins the thread before the members it uses through this go away.
TReadThread::~TReadThread() {
  Terminate();
  WaitFor();
}

void TReadThread::Start() {
  // A second Start while the thread exists or has not been joined does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    // The highest priority the process may take; an ordinary user may not raise it, which is fine.
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
    Execute();
    finished_ = true;
  });
}

void TReadThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

// Without a synchronize hook, f runs on the calling thread itself.
void TReadThread::Sync(const std::function<void()>& f) {
  if (!f) return;
  if (hooks_.synchronize) hooks_.synchronize(f);
  else f();
}

void TReadThread::Box(const std::string& caption, const std::string& text) {
  if (hooks_.show_box) Sync([&] { hooks_.show_box(caption, text); });
}

// Even when the unit cannot be opened, the ended hook still fires, so the window learns the run is
// over.
void TReadThread::Execute() {
  if (!OpenUnit()) {
    Box(":)", "open error");
    if (hooks_.ended) Sync(hooks_.ended);
    return;
  }
  bool ok = InitRun();
  count = 0;
  if (ok) ctx_.SleepMs(500);
  // The loop ends on Terminate, on the first failed point, or after Points points; count is the
  // number of points already handed over.
  while (ok && !terminated_ && count < Points) {
    ok = MeasurePoint();
    if (!ok) break;
    ++count;
    Sync([this] {
      if (Sweep) Sweep->Add(DAC, ADC, Agilent);
      if (hooks_.report) hooks_.report();
    });
  }
  // WillCalculate is read only after post_calculate has run, so what that hook decides
  // (DecideCalculation sets it) governs the restore below.
  Sync(hooks_.post_calculate);
  // A run that will not be calculated must not leave the identity constants behind: a later
  // SaveEEPROM would make them permanent.
  // A run that ended on a fault is never calculated, whatever the window answered.
  if (left_ == UnitConstants::kIdentity && (!WillCalculate || !fault_.empty())) RestoreConstants();
  // Example: a meter fault while left_ is kRestored gives the fault followed by kRestoredText. A
  // plain Stop after an uneventful run that left the unit untouched (empty fault and reason,
  // kUntouched) shows no box.
  std::string message = fault_;
  if (!NotCalculatedWhy.empty()) message += (message.empty() ? "" : " ") + NotCalculatedWhy;
  const std::string held = UnitConstantsText();
  // A plain Stop before anything was written needs no word; every other end that is not
  // calculated says what the unit holds.
  if (!held.empty() && (!message.empty() || left_ != UnitConstants::kUntouched))
    message += (message.empty() ? "" : " ") + held;
  if (!message.empty()) Box("Calibration", message);
  if (meter_) meter_->ReleaseMeter();
  CloseUnit();
  if (hooks_.ended) Sync(hooks_.ended);
}

// left_ always ends as kRestored or kNotRestored here, so the message states the outcome.
void TReadThread::RestoreConstants() {
  // The handle may have failed with the unit gone; one fresh open is worth a try.
  bool ok = F_Init && PutBackConstants(session_, start_constants_).ok();
  if (!ok && OpenUnit()) ok = PutBackConstants(session_, start_constants_).ok();
  left_ = ok ? UnitConstants::kRestored : UnitConstants::kNotRestored;
}

std::string TReadThread::UnitConstantsText() const {
  switch (left_) {
    case UnitConstants::kUntouched: return kNothingWrittenText;
    case UnitConstants::kIdentity: return {};
    case UnitConstants::kRestored: return kRestoredText;
    case UnitConstants::kNotRestored: return kNotRestoredText;
  }
  return {};
}

// Writes the record and reads it back at most twice. Success means the readback equals the
// encoding of what WriteConstants reports it sent, not the input record. After two mismatches the
// first failure message stands. *held is filled only on success.
Result<> PutBackConstants(protocol::UnitSession& session, const protocol::TEEConstThread& record,
                          protocol::TEEConstThread* held) {
  protocol::TEEConstThread sent;
  Result<> r = Fail("The unit does not hold the constants put back.");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!session.WriteConstants(record, &sent)) {
      r = Fail("The unit's constants from before the calibration could not be sent.");
      break;
    }
    std::array<std::uint8_t, protocol::TEEConstThread::kSize> back{}, want{};
    if (session.ReadConstants(back) != protocol::Outcome::kReplied) {
      r = Fail("The unit did not send its calibration constants back.");
      break;  // a unit that does not answer will not answer a second write either
    }
    protocol::EncodeConst(sent, want.data());
    if (back == want) {
      r = {};
      break;
    }
  }
  if (r && held) *held = sent;
  return r;
}

// An open handle is closed first, so a reopen always starts from a fresh port; a negative
// UnitIndex means no unit and fails.
bool TReadThread::OpenUnit() {
  if (F_Init) CloseUnit();
  if (UnitIndex < 0 || !port_.Open(UnitIndex, protocol::kMeasurementProfile)) return false;
  F_Init = true;
  return true;
}

void TReadThread::CloseUnit() {
  port_.Close();
  F_Init = false;
}

// Stale bytes are purged before a constants reply, so an old 'C' frame cannot pass for the answer.
void TReadThread::Channel::Expect(std::uint8_t reply) {
  if (reply == protocol::cmd::kGetConst) t_.port_.Purge();
}

// True only when every byte of the encoded frame was written.
bool TReadThread::Channel::Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  if (!t_.F_Init) return false;
  std::uint8_t wire[protocol::kMaxWireFrame];
  const std::size_t n = protocol::EncodeFrame(command, payload, length, wire);
  const Result<std::uint32_t> w = t_.port_.Write({wire, n});
  return w && *w == n;
}

// The session's time bound is not used; WaitFrame applies kWaitFrameBoundMs. The reply is the
// decoded record encoded again, cut to the length of out.
bool TReadThread::Channel::WaitReply(std::uint8_t reply, double, std::span<std::uint8_t> out) {
  const bool measurement = reply == protocol::cmd::kMeasurement;
  if (!t_.WaitFrame(measurement ? 'M' : 'C', measurement)) return false;
  if (out.empty()) return true;
  std::uint8_t raw[protocol::TEEConstThread::kSize];
  if (measurement) {
    protocol::EncodeMeas(t_.MeasData, raw);
    std::memcpy(out.data(), raw, std::min(out.size(), protocol::TMeasData::kSize));
  } else {
    protocol::EncodeConst(t_.EEData, raw);
    std::memcpy(out.data(), raw, std::min(out.size(), protocol::TEEConstThread::kSize));
  }
  return true;
}

// Either frame kind is decoded into MeasData or EEData as it arrives, but only the kind asked for
// through GetFlag ends the read. Frames shorter than their record are ignored.
bool TReadThread::WaitFrame(char kind, bool purge) {
  GetFlag = kind == 'M' ? 1 : 2;
  if (purge) port_.Purge();
  rx_.Reset();
  const protocol::ReadOptions options{.errors_end = true, .chunk = 4096};
  return port_.ReadFrames(rx_, kWaitFrameBoundMs, [&](const protocol::Frame& f) {
    if (f.command == 'M' && f.length >= protocol::TMeasData::kSize) {
      MeasData = protocol::DecodeMeas(f.payload);
      return GetFlag == 1;
    }
    if (f.command == 'C' && f.length >= protocol::TEEConstThread::kSize) {
      EEData = protocol::DecodeConst(f.payload);
      return GetFlag == 2;
    }
    return false;
  }, options) == protocol::ReadEnd::kDone;
}

// With no open unit there is nothing to ask, and that counts as success; otherwise only no reply
// at all fails.
bool TReadThread::RequestConstants() {
  if (!F_Init) return true;
  return session_.ReadConstants() != protocol::Outcome::kNoReply;
}

bool TReadThread::InitRun() {
  MeterSetup setup;
  setup.device_mode = DeviceMode;
  setup.port_name = FPortName;
  setup.gpib_address = GPIBAddress;
  setup.gpib = Gpib;
  setup.visa_library = VisaLibrary;
  setup.clock = ctx_.clock;
  setup.coma = Coma;
  // The COM reply bound keeps its default of kComReplyBoundMs.
  meter_ = std::make_unique<MeterConnection>(setup);
  const bool meter_ok = meter_->PrepareMeter();
  DeviceName = meter_->DeviceName;
  if (!meter_ok) {
    fault_ = meter_->Failure();
    return false;
  }
  if (!OpenUnit()) {
    fault_ = "The unit could not be opened again.";
    return false;
  }
  // Both reads must succeed; MeasData then holds the second one.
  if (!session_.ReadMeasurement(&MeasData) || !session_.ReadMeasurement(&MeasData)) {
    fault_ = "The unit sent no measurement data within 2 seconds; the calibration has stopped.";
    return false;
  }
  // The first config write of the sweep repeats the unit's present outputs, so only the swept
  // field changes.
  ConfigData.I1 = MeasData.I1;
  ConfigData.U1 = MeasData.U1;
  ConfigData.I2 = MeasData.I2;
  ConfigData.U2 = MeasData.U2;
  ConfigData.HEATER = MeasData.HEATER;
  ConfigData.STATUS = MeasData.STATUS;
  // The identity write sends the whole record back: without the unit's own constants it would
  // overwrite the other eighteen with whatever the record held, so no read means no write.
  if (session_.ReadConstants() != protocol::Outcome::kReplied) {
    fault_ = "The unit did not send its calibration constants within 2 seconds; the calibration has stopped.";
    return false;
  }
  start_constants_ = EEData;
  // detector 2 selects the second channel's constants; any other value selects the first.
  const int c = detector == 2 ? 1 : 0;
  auto& e = EEData;
  // Slope 1 and intercept 0 make the unit report raw values, which the fit then relates to the
  // meter. Pressure changes nothing, but the record is still written back.
  switch (Mode) {
    case TMode::Voltage:
      e.U_slope[c] = 1, e.U_int[c] = 0, e.DAC_U_slope[c] = 1, e.DAC_U_int[c] = 0;
      break;
    case TMode::Current:
      e.I_slope[c] = 1, e.I_int[c] = 0, e.DAC_I_slope[c] = 1, e.DAC_I_int[c] = 0;
      break;
    case TMode::Heater:
      e.UH_slope = 1, e.UH_int = 0, e.DAC_UH_slope = 1, e.DAC_UH_int = 0;
      break;
    case TMode::Pressure:
      break;
  }
  // From the first byte of this write on, the unit may hold identity: the end of the run either
  // replaces it with the fit or puts the start constants back.
  left_ = UnitConstants::kIdentity;
  if (!session_.WriteConstants(EEData)) {
    fault_ = "The unit did not take the calibration's start constants; the calibration has stopped.";
    return false;
  }
  return true;
}

bool TReadThread::MeasurePoint() {
  // STATUS is cleared on every point; only Current sets the current-mode bit of the selected
  // channel.
  ConfigData.STATUS = 0;
  const float set = SweepValue(MinVal, MaxVal, Points, count);
  const int c = detector == 2 ? 1 : 0;
  switch (Mode) {
    case TMode::Voltage:
      (c ? ConfigData.U2 : ConfigData.U1) = set;
      break;
    case TMode::Current:
      (c ? ConfigData.I2 : ConfigData.I1) = set;
      ConfigData.STATUS = c ? protocol::status::CH2_CURRENT : protocol::status::CH1_CURRENT;
      break;
    case TMode::Heater:
      ConfigData.HEATER = set;
      break;
    case TMode::Pressure:
      break;
  }
  // The write's result is not checked here; a unit that has gone shows up in the ReadMeasurement
  // below.
  session_.WriteConfig(ConfigData);
  ctx_.SleepMs(100);
  // libserialport reads up to the line feed itself, so the port needs no event character again.
  const std::string_view line = MeasureLine(Mode);
  // The line's own CR LF is cut off because SendCommand appends CR LF itself.
  if (!line.empty()) meter_->SendCommand(line.substr(0, line.find('\r')));
  ctx_.SleepMs(100);
  if (!line.empty()) Agilent = meter_->ReadNumber();
  // A GPIB failure is checked before silence, so its report wins over the time-out sentence.
  if (meter_->Failed()) {
    fault_ = meter_->Failure();
    return false;
  }
  if (meter_->LastReplySilent()) {
    fault_ = "The meter did not answer within 5 seconds; the calibration has stopped.";
    return false;
  }
  if (!session_.ReadMeasurement(&MeasData)) {
    fault_ = "The unit sent no measurement data within 2 seconds; the calibration has stopped.";
    return false;
  }
  // DAC is the value set this point and ADC the unit's own reading of it; Pressure leaves both,
  // and Agilent, as they were.
  switch (Mode) {
    case TMode::Voltage:
      DAC = c ? ConfigData.U2 : ConfigData.U1;
      ADC = c ? MeasData.U2 : MeasData.U1;
      break;
    case TMode::Current:
      DAC = c ? ConfigData.I2 : ConfigData.I1;
      ADC = c ? MeasData.I2 : MeasData.I1;
      break;
    case TMode::Heater:
      DAC = ConfigData.HEATER;
      ADC = MeasData.HEATER;
      break;
    case TMode::Pressure:
      break;
  }
  return true;
}

// WillCalculate is cleared first, so every early return leaves it false. A fit error is passed on
// with its code, and either failure's reason ends up in NotCalculatedWhy.
bool DecideCalculation(TReadThread& t, const SweepModel& sweep, const CalKind& kind, bool calc) {
  t.WillCalculate = false;
  if (!calc || !t.Fault().empty()) return false;
  const Result<CalFit> fit = sweep.Fit();
  const Result<> fits = fit ? KindConstantsFit(*fit, kind) : Result<>(Fail(fit.reason(), fit.code()));
  if (fits) return t.WillCalculate = true;
  t.NotCalculatedWhy = fits.reason() + " No constants were calculated.";
  return false;
}

}  // namespace ox::calibration
