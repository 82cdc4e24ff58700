// calibrate: the calibration run (calibration/core/run.h) against a meter, shown on the command
// line: progress, the kind's four constants as the unit holds them, and whatever the run says
// about the unit's constants (stderr, or the JSON document's "warnings").
#include <chrono>
#include <optional>
#include <thread>

#include "app/core/prefdoc.h"
#include "calibration/core/fit.h"
#include "calibration/core/gpib.h"
#include "calibration/core/run.h"
#include "app/core/fields.h"
#include "cli/command.h"
#include "cli/keys.h"
#include "cli/text.h"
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
  const std::string serial = unit.info().serial;
  const int index = unit.info().index;
  // The worker opens the unit on a handle of its own; the link is the command line's again when
  // the run writes the fit or puts the constants back.
  unit.Close();
  cal::UnitAccess access;
  bool open = false;
  access.open = [&]() -> Result<protocol::UnitSession*> {
    if (!open) {
      if (Result<> r = unit.Open(serial); !r) return Fail(r.reason(), r.code());
      open = true;
    }
    return &unit.session();
  };
  access.write_constants = [](protocol::UnitSession& s, protocol::UnitDocument& doc) -> Result<> {
    return ops::WriteConstantsVerified(s, doc);
  };
  // Declared after the unit: a run left behind puts back over the unit's link.
  cal::CalibrationRun run(c.ctx, std::move(access));
  cal::RunSetup setup;
  setup.tag = kind->tag;
  setup.points = a.points;
  setup.meter = mode;
  setup.gpib_address = gpib_address;
  if (mode != cal::MeterInterface::Gpib) setup.port = where;
  setup.gpib = &gpib;
  if (!a.visa_library.empty()) setup.visa_library = a.visa_library;
  setup.unit_index = index;
  setup.calculate = !c.opt.dry_run;
  if (Result<> r = run.Start(setup); !r) return c.Fail(r.reason(), kExitUsage);

  int shown = -1;
  while (run.State() == cal::RunState::kSweeping) {
    if (Interrupt()) run.Stop();
    const cal::CalibrationRun::Update u = run.Poll();
    const auto& dac = run.Sweep().Dac();
    const auto& adc = run.Sweep().Adc();
    for (std::size_t i = u.first_point; i < run.Sweep().size(); ++i) {
      if (c.opt.quiet || c.opt.json) break;
      if (c.io.terminal) {
        const int percent = int((i + 1) * 100 / std::size_t(a.points));
        if (percent != shown) c.io.out << "\r" << percent << "% " << i + 1 << "/" << a.points << std::flush;
        shown = percent;
      } else if (c.opt.verbose) {
        c.io.out << i + 1 << " " << dac[i].x << " " << adc[i].x << " " << dac[i].y << "\n";
      }
    }
    if (run.State() == cal::RunState::kSweeping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (c.io.terminal && !c.opt.quiet && !c.opt.json) c.io.out << "\r\033[K" << std::flush;
  if (run.State() == cal::RunState::kCalculating) run.Calculate();
  // A dry run keeps only the fit; its sweep gave the unit its start constants back.
  std::optional<cal::CalFit> fit = run.LastFit();
  std::string fit_failure;
  if (c.opt.dry_run && run.State() == cal::RunState::kPutBack && run.Failure().empty()) {
    if (Result<cal::CalFit> f = run.Fit()) fit = *f;
    else fit_failure = "the fit failed: " + f.reason();
  }
  const bool ok = c.opt.dry_run ? run.State() == cal::RunState::kPutBack && fit : run.State() == cal::RunState::kWritten;

  // What the run says about the unit's constants goes with every outcome.
  nlohmann::json warnings = nlohmann::json::array();
  for (const std::string& n : run.Notes()) warnings.push_back(n);
  if (!ok) {
    std::string why = Interrupt() ? "interrupted" : !fit_failure.empty() ? fit_failure : run.Failure();
    if (why.empty()) why = "the calibration did not end with verified constants";
    // Never silenced: the unit may hold constants that must not be saved.
    for (const std::string& n : run.Notes()) c.io.err << "ordavex: " << n << "\n";
    c.Emit({{"state", std::string(cal::RunStateName(run.State()))},
            {"may_hold_identity", run.MayHoldIdentity()}, {"warnings", warnings}});
    return c.Fail("calibration failed: " + why);
  }

  protocol::TEEConstThread shown_constants = *run.HeldConstants();
  if (c.opt.dry_run) cal::SetKindConstants(shown_constants, *kind, *fit);
  const auto members = cal::KindMembers(shown_constants, *kind);
  const cal::FitError error = run.Sweep().Error(*fit);
  // Each member under the name get, set and info use for it.
  nlohmann::json values = nlohmann::json::object();
  for (int i = 0; i < 4; ++i) {
    std::string name = "constant " + std::to_string(i);
    for (int k = 0; k < app::kConstCount; ++k) {
      if (&app::ConstField(shown_constants, k) == members[i]) name = KeyName(Key{Key::Part::kConstant, k});
    }
    c.Data(name + " = " + NumText(*members[i]));
    values[name] = NumJson(*members[i]);
  }
  c.Say("RMS error: DAC " + app::FormatNumber(error.dac, '.') + ", ADC " + app::FormatNumber(error.adc, '.'));
  if (!c.opt.json && !c.opt.quiet)
    for (const std::string& n : run.Notes()) c.io.err << "ordavex: " << n << "\n";
  if (!c.opt.dry_run) {
    if (int rc = c.SaveIfAsked(unit)) return rc;
  }
  c.Emit({{"kind", a.kind}, {"points", run.Sweep().size()}, {"constants", values},
          {"rms", {{"dac", error.dac}, {"adc", error.adc}}}, {"written", !c.opt.dry_run}, {"warnings", warnings}});
  return kExitOk;
}

}  // namespace ox::cli
