#include "calibration/core/readthread.h"

#include <pthread.h>
#include <sched.h>

#include <string_view>
#include <vector>

#include "protocol/link.h"

namespace ox::calibration {
namespace {

constexpr std::uint32_t kPurgeBoth = d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX;

}  // namespace

int FindUnitIndex(const d2xx::Bridge& bridge) {
  std::uint32_t n = 0;
  if (bridge.ListDevices(&n, nullptr, d2xx::FT_LIST_NUMBER_ONLY) != d2xx::FT_OK) return -1;
  for (std::uint32_t i = 0; i < n; ++i) {
    char text[d2xx::kListTextSize] = {};
    if (bridge.ListDevices(d2xx::ListIndexArg(i), text, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_DESCRIPTION) !=
        d2xx::FT_OK)
      continue;
    if (std::string_view(text).find(protocol::kUnitMarker) != std::string_view::npos) return int(i);
  }
  return -1;
}

TReadThread::TReadThread(const Context& ctx, ReadThreadHooks hooks) : ctx_(ctx), hooks_(std::move(hooks)) {
  ctx_.pump = nullptr;  // the worker never runs the window's events
}

TReadThread::~TReadThread() {
  Terminate();
  WaitFor();
}

void TReadThread::Start() {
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

void TReadThread::Sync(const std::function<void()>& f) {
  if (!f) return;
  if (hooks_.synchronize) hooks_.synchronize(f);
  else f();
}

void TReadThread::Box(const std::string& caption, const std::string& text) {
  if (hooks_.show_box) Sync([&] { hooks_.show_box(caption, text); });
}

void TReadThread::Execute() {
  if (!OpenUnit()) {
    Box(":)", "open error");
    if (hooks_.ended) Sync(hooks_.ended);
    return;
  }
  bool ok = InitRun();
  count = 0;
  if (ok) ctx_.SleepMs(500);
  while (ok && !terminated_ && count < Points) {
    ok = MeasurePoint();
    if (!ok) break;
    ++count;
    Sync([this] {
      if (Sweep) Sweep->Add(DAC, ADC, Agilent);
      if (hooks_.report) hooks_.report();
    });
  }
  if (!fault_.empty()) Box("Calibration", fault_);
  Sync(hooks_.post_calculate);
  if (meter_) meter_->ReleaseMeter();
  CloseUnit();
  if (hooks_.ended) Sync(hooks_.ended);
}

bool TReadThread::OpenUnit() {
  if (F_Init) CloseUnit();
  const d2xx::Bridge& b = ctx_.bridge;
  d2xx::FT_HANDLE h = nullptr;
  if (UnitIndex < 0 || b.Open(UnitIndex, &h) != d2xx::FT_OK) return false;
  if (b.SetBaudRate(h, 250000) != d2xx::FT_OK ||
      b.SetDataCharacteristics(h, d2xx::FT_BITS_8, d2xx::FT_STOP_BITS_1, d2xx::FT_PARITY_NONE) != d2xx::FT_OK ||
      b.SetFlowControl(h, d2xx::FT_FLOW_NONE, 0, 0) != d2xx::FT_OK || b.SetTimeouts(h, 100, 100) != d2xx::FT_OK) {
    b.Close(h);
    return false;
  }
  b.SetLatencyTimer(h, 5);
  handle_ = h;
  F_Init = true;
  return true;
}

void TReadThread::CloseUnit() {
  if (F_Init) ctx_.bridge.Close(handle_);
  handle_ = nullptr;
  F_Init = false;
}

bool TReadThread::SendFrame(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  if (!F_Init) return false;
  std::uint8_t wire[protocol::kMaxWireFrame];
  const std::size_t n = protocol::EncodeFrame(command, payload, length, wire);
  std::uint32_t written = 0;
  return ctx_.bridge.Write(handle_, wire, std::uint32_t(n), &written) == d2xx::FT_OK && written == n;
}

bool TReadThread::WaitFrame(char kind, bool purge) {
  GetFlag = kind == 'M' ? 1 : 2;
  const d2xx::Bridge& b = ctx_.bridge;
  if (purge) b.Purge(handle_, kPurgeBoth);
  rx_.Reset();
  std::vector<std::uint8_t> buffer(4096);
  const double end = ctx_.NowMs() + kWaitFrameBoundMs;
  bool done = false;
  while (!done) {
    std::uint32_t queued = 0;
    if (b.GetQueueStatus(handle_, &queued) != d2xx::FT_OK) return false;
    if (queued == 0) {
      if (ctx_.NowMs() >= end) return false;
      ctx_.SleepMs(1);  // the unit sends a record every 20 ms; no need to spin flat out
      continue;
    }
    if (queued > buffer.size()) queued = std::uint32_t(buffer.size());
    std::uint32_t got = 0;
    if (b.Read(handle_, buffer.data(), queued, &got) != d2xx::FT_OK) return false;
    rx_.Feed(buffer.data(), got, [&](const protocol::Frame& f) {
      if (f.command == 'M' && f.length >= protocol::TMeasData::kSize) {
        MeasData = protocol::DecodeMeas(f.payload);
        if (GetFlag == 1) done = true;
      } else if (f.command == 'C' && f.length >= protocol::TEEConstThread::kSize) {
        EEData = protocol::DecodeConst(f.payload);
        if (GetFlag == 2) done = true;
      }
    });
    if (!done && ctx_.NowMs() >= end) return false;
  }
  return true;
}

bool TReadThread::RequestConstants() {
  if (!F_Init) return true;
  ctx_.bridge.Purge(handle_, kPurgeBoth);
  if (!SendFrame('C', nullptr, 0)) return true;  // a failed write skips the read
  return WaitFrame('C', false);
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
  if (!WaitFrame('M') || !WaitFrame('M')) {
    fault_ = "The unit sent no measurement data within 2 seconds; the calibration has stopped.";
    return false;
  }
  ConfigData.I1 = MeasData.I1;
  ConfigData.U1 = MeasData.U1;
  ConfigData.I2 = MeasData.I2;
  ConfigData.U2 = MeasData.U2;
  ConfigData.HEATER = MeasData.HEATER;
  ConfigData.STATUS = MeasData.STATUS;
  if (!RequestConstants()) {
    fault_ = "The unit did not send its calibration constants within 2 seconds; the calibration has stopped.";
    return false;
  }
  const int c = detector == 2 ? 1 : 0;
  auto& e = EEData;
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
  std::uint8_t payload[protocol::TEEConstThread::kSize];
  protocol::EncodeConst(EEData, payload);
  SendFrame('c', payload, std::uint8_t(sizeof payload));
  return true;
}

bool TReadThread::MeasurePoint() {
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
  std::uint8_t payload[protocol::TConfigData::kSize];
  protocol::EncodeConfig(ConfigData, payload);
  SendFrame('F', payload, std::uint8_t(sizeof payload));
  ctx_.SleepMs(100);
  // libserialport reads up to the line feed itself, so the port needs no event character again.
  const std::string_view line = MeasureLine(Mode);
  if (!line.empty()) meter_->SendCommand(line.substr(0, line.find('\r')));
  ctx_.SleepMs(100);
  if (!line.empty()) Agilent = meter_->ReadNumber();
  if (meter_->Failed()) {
    fault_ = meter_->Failure();
    return false;
  }
  if (meter_->LastReplySilent()) {
    fault_ = "The meter did not answer within 5 seconds; the calibration has stopped.";
    return false;
  }
  if (!WaitFrame('M')) {
    fault_ = "The unit sent no measurement data within 2 seconds; the calibration has stopped.";
    return false;
  }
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

}  // namespace ox::calibration
