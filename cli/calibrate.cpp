// calibrate: one sweep of the measurement thread against a meter, the two fits, the kind's four
// constants written and read back. The thread sets the constants under calibration to identity;
// any run that does not end with verified constants writes the unit's own constants back.
#include <chrono>
#include <mutex>
#include <thread>

#include "calibration/core/fit.h"
#include "calibration/core/gpib.h"
#include "calibration/core/readthread.h"
#include "calibration/core/sweepmodel.h"
#include "cli/command.h"
#include "ops/writes.h"
#include "ui/core/numtext.h"

namespace ox::cli {

namespace {

namespace cal = ox::calibration;

struct KindName {
  const char* name;
  int tag;
};
constexpr KindName kKindNames[] = {{"u1", 0}, {"i1", 1}, {"u2", 2}, {"i2", 3}, {"heater", 4}};

}  // namespace

int CalibrateCommand(const Command& c, const CalibrateArgs& a) {
  const cal::CalKind* kind = nullptr;
  for (const KindName& k : kKindNames) {
    if (a.kind == k.name) kind = cal::KindOfTag(k.tag);
  }
  if (!kind) return c.Fail("unknown calibration kind " + a.kind + " (u1, i1, u2, i2 or heater)", kExitUsage);
  if (a.points < 2 || a.points > 999) return c.Fail("--points must be 2..999", kExitUsage);
  std::string meter = a.meter;
  if (meter.empty() && c.host.simulated && !c.host.simulated_meter.empty()) meter = "com:" + c.host.simulated_meter;
  const std::size_t colon = meter.find(':');
  if (colon == std::string::npos || colon + 1 == meter.size()) {
    return c.Fail("--meter needs com:PATH, gpib:N or visa:RESOURCE", kExitUsage);
  }
  const std::string transport = meter.substr(0, colon), where = meter.substr(colon + 1);
  cal::GpibLibrary gpib;
  cal::MeterInterface mode;
  std::int32_t gpib_address = 0;
  if (transport == "com") {
    mode = cal::MeterInterface::Com;
  } else if (transport == "visa") {
    mode = cal::MeterInterface::Visa;
  } else if (transport == "gpib") {
    mode = cal::MeterInterface::Gpib;
    const auto n = app::ParseInteger(where);
    if (!n || *n < 0 || *n > 30) return c.Fail("gpib:N needs an address 0..30", kExitUsage);
    gpib_address = *n;
    gpib.Load(a.gpib_library.empty() ? cal::kDefaultGpibLibrary : a.gpib_library);
  } else {
    return c.Fail("--meter needs com:PATH, gpib:N or visa:RESOURCE", kExitUsage);
  }

  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  if (auto r = ops::ReadConstants(unit.session(), doc); !r) return c.Fail(r);
  const protocol::TEEConstThread before = doc.constants;
  // The worker opens the unit on a handle of its own.
  unit.Close();

  cal::SweepModel sweep;
  // The points the window leaves out of the fits are left out here too.
  sweep.SetFilter(cal::FilterOfKind(*kind));
  std::mutex m;
  std::vector<std::string> boxes;
  cal::ReadThreadHooks hooks;
  hooks.show_box = [&](const std::string&, const std::string& text) {
    std::lock_guard l(m);
    boxes.push_back(text);
  };
  int shown = -1;
  std::unique_ptr<cal::TReadThread> thread;
  hooks.report = [&] {
    const int percent = int(thread->count * 100 / thread->Points);
    if (percent == shown || c.opt.quiet || c.opt.json) return;
    shown = percent;
    if (c.io.terminal) {
      c.io.out << "\r" << percent << "% " << thread->count << "/" << thread->Points << std::flush;
    } else if (c.opt.verbose) {
      c.io.out << thread->count << " " << thread->DAC << " " << thread->ADC << " " << thread->Agilent << "\n";
    }
  };
  // The end of the sweep decides, as the window's does, whether the fit will replace the
  // identity constants; otherwise the worker itself puts back the constants it read at its start.
  hooks.post_calculate = [&] { cal::DecideCalculation(*thread, sweep, *kind, !Interrupt()); };
  thread = std::make_unique<cal::TReadThread>(c.ctx, std::move(hooks));
  cal::TReadThread& t = *thread;
  t.Mode = kind->mode;
  if (kind->mode != cal::TMode::Heater) t.detector = std::uint8_t(kind->detector);
  t.MinVal = 0;
  t.MaxVal = kind->max_val;
  t.Sweep = &sweep;
  t.DeviceMode = mode;
  t.GPIBAddress = gpib_address;
  if (mode != cal::MeterInterface::Gpib) t.FPortName = where;
  t.Points = a.points;
  t.UnitIndex = unit.info().index;
  t.Gpib = &gpib;
  if (!a.visa_library.empty()) t.VisaLibrary = a.visa_library;
  t.Start();
  while (!t.Finished()) {
    if (Interrupt()) t.Terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.WaitFor();
  if (c.io.terminal && !c.opt.quiet && !c.opt.json) c.io.out << "\r\033[K" << std::flush;
  const std::string fault = !t.Fault().empty() ? t.Fault() : boxes.empty() ? std::string() : boxes.front();
  const bool complete = t.count == a.points;
  thread.reset();

  // From here the unit link is the command line's again; whatever ends the run, the unit gets
  // constants it can use.
  if (auto r = unit.Open(unit.info().serial); !r) return c.Fail(r);
  const auto put_back = [&](const std::string& why) {
    doc.constants = before;
    const Result<> back = ops::WriteConstantsVerified(unit.session(), doc);
    return c.Fail(why + (back ? "; the unit's constants were written back" : "; " + back.reason()));
  };
  if (Interrupt()) return put_back("interrupted");
  if (!fault.empty()) return put_back("calibration failed: " + fault);
  if (!complete) return put_back("calibration failed: the sweep ended after " + std::to_string(sweep.size()) + " points");
  std::string why;
  const auto fit = sweep.Fit(&why);
  if (!fit) return put_back("the fit failed: " + why);
  const cal::FitError error = sweep.Error(*fit);
  cal::SetKindConstants(doc.constants, *kind, *fit);

  protocol::TEEConstThread fitted = doc.constants;
  const auto members = cal::KindMembers(fitted, *kind);
  static const char* const kRole[] = {"slope", "intercept", "DAC slope", "DAC intercept"};
  nlohmann::json values = nlohmann::json::object();
  for (int i = 0; i < 4; ++i) {
    c.Say(std::string(kRole[i]) + " = " + app::FormatSingle(*members[i], '.'));
    values[kRole[i]] = *members[i];
  }
  c.Say("RMS error: DAC " + app::FormatNumber(error.dac, '.') + ", ADC " + app::FormatNumber(error.adc, '.'));
  nlohmann::json out = {{"kind", a.kind}, {"points", sweep.size()}, {"constants", values},
                        {"rms", {{"dac", error.dac}, {"adc", error.adc}}}, {"written", !a.dry_run}};
  if (a.dry_run) {
    doc.constants = before;
    if (auto r = ops::WriteConstantsVerified(unit.session(), doc); !r) return c.Fail(r);
    c.Emit(out);
    return kExitOk;
  }
  if (auto r = ops::WriteConstantsVerified(unit.session(), doc); !r) return put_back(r.reason());
  if (int rc = c.SaveIfAsked(unit)) return rc;
  c.Emit(out);
  return kExitOk;
}

}  // namespace ox::cli
