// ordavex end to end on the simulated unit: every sub-command family runs in-process on one bus,
// so what one command writes the next one reads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/prefdoc.h"
#include "cli/cli.h"
#include "cli/text.h"
#include "firmware/core/geometry.h"
#include "firmware/core/hex.h"
#include "platform/runtime.h"
#include "ui/core/numtext.h"
#include "protocol/link.h"
#include "sim/meter.h"
#include "sim/sim.h"

// The tables of cases leave trailing members to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ox::cli {
namespace {

using Bytes = std::vector<char>;

// Reads the whole file in binary mode so two files can be compared byte for byte; a file that
// cannot be opened yields an empty vector, because the stream delivers no characters.
Bytes FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Each test gets its own Runtime on the sim backend, and every Cli call in that test runs against
// the same bus. So what one command writes, the next command, the test's own links and the sim
// helpers all see.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Environment env;
    env.backend = "sim";
    env.time_scale = 50;
    runtime_ = std::make_unique<Runtime>(env);
    // The sim helpers (GetUnit, GetFlash, LoadScenarioText, Unplug) need the bus behind the
    // runtime's context. The assertion stops the test here when the context has none.
    bus_ = sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
    host_.simulated = true;
  }

  // The exit code together with everything the command wrote to standard output and standard
  // error.
  struct Outcome {
    int rc;
    std::string out, err;
  };
  // Prepends the program name as argv[0], as a shell would. The char pointers point into `args`,
  // which outlives the Run call. Output and error go to string streams, and `input` stands in for
  // standard input, so commands given "-" read from it.
  Outcome Cli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "ordavex");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    std::istringstream in(input);
    const Io io{out, err, false, &in};
    const int rc = ox::cli::Run(int(argv.size()), argv.data(), io, runtime_->context(), host_);
    return {rc, out.str(), err.str()};
  }
  // Paths under the test framework's temporary folder, with a prefix that keeps them apart from
  // other tests' files.
  std::string Temp(const std::string& name) { return ::testing::TempDir() + "ox_cli_" + name; }
  // Unit 0's current state, with its working memory and its EEPROM. EXPECT rather than ASSERT lets
  // the caller go on with a default snapshot if the unit is not on the bus.
  sim::UnitSnapshot Unit() {
    sim::UnitSnapshot s;
    EXPECT_TRUE(sim::GetUnit(*bus_, 0, &s));
    return s;
  }

  std::unique_ptr<Runtime> runtime_;
  sim::Bus* bus_ = nullptr;
  Host host_;
};

// Checks that backup writes exactly the bytes the wizard's read-and-save path writes, and that
// restore followed by backup returns the restored file unchanged.
TEST_F(CliTest, BackupWritesTheWizardsFileAndRestoreRoundTrips) {
  const std::string a = Temp("a.pref"), wizard = Temp("wizard.pref");
  ASSERT_EQ(Cli({"backup", a}).rc, kExitOk);

  // The wizard's reads on the wizard's link and timing, saved as "Save Data" saves.
  {
    // The scope destroys the link and session after CloseUnitLink, before the next command opens
    // the unit again.
    protocol::UnitLink link(runtime_->context());
    protocol::UnitDocument doc;
    protocol::UnitSession session(runtime_->context(), link, protocol::kProgramProfile);
    ASSERT_TRUE(link.GetFTDevice().ok());
    session.ReadSettings(doc);
    session.ReadCalibration(doc);
    session.ReadTable(doc);
    const auto saved = app::SavePref(doc, wizard);
    ASSERT_TRUE(saved) << saved.reason();
    link.CloseUnitLink();
  }
  // Byte equality here means the command line and the wizard encode the same document identically.
  EXPECT_EQ(FileBytes(a), FileBytes(wizard));

  // Another unit's preferences: changed options, a limit, constants and the table.
  protocol::UnitDocument doc;
  const auto loaded = app::LoadPref(a, app::PrefKind::Pref, doc);
  ASSERT_TRUE(loaded) << loaded.reason();
  // XOR with 0x09 flips bits 0 and 3 of the options, so the restored file differs in its options
  // as well as in its numbers.
  doc.options ^= 0x09;
  doc.limits.HEATER_STEP = 0.25f;
  doc.constants.U_slope[0] = 0.5f;
  doc.constants.P_int = -3.75f;
  doc.table.temp[42] = 77.5f;
  doc.table.adc[7] = 4321;
  const std::string b = Temp("b.pref"), c = Temp("c.pref");
  ASSERT_TRUE(app::SavePref(doc, b));
  const auto restored = Cli({"restore", b});
  ASSERT_EQ(restored.rc, kExitOk) << restored.err;
  EXPECT_EQ(Unit().working.constants.U_slope[0], 0.5f);
  // Backing up again after the restore must reproduce b exactly and no longer match a, which
  // proves every changed field reached the unit.
  ASSERT_EQ(Cli({"backup", c}).rc, kExitOk);
  EXPECT_EQ(FileBytes(c), FileBytes(b));
  EXPECT_NE(FileBytes(c), FileBytes(a));
  // Without --save the EEPROM keeps what it had; with it the unit stores the file.
  EXPECT_NE(Unit().eeprom.constants.U_slope[0], 0.5f);
  // Only --save makes the restored constants reach the EEPROM, as the two checks around this call
  // show.
  ASSERT_EQ(Cli({"restore", "--save", b}).rc, kExitOk);
  EXPECT_EQ(Unit().eeprom.constants.U_slope[0], 0.5f);
}

TEST_F(CliTest, GetSetAndTableReadBackWhatWasWritten) {
  // The key lookup ignores case and also takes the edCH2MINI spelling; both reads return what set
  // stored.
  ASSERT_EQ(Cli({"set", "U_slope1", "1.25"}).rc, kExitOk);
  EXPECT_EQ(Cli({"get", "u_slope1"}).out, "1.25\n");
  EXPECT_EQ(Unit().working.constants.U_slope[0], 1.25f);
  ASSERT_EQ(Cli({"set", "CH2_MIN_I", "-12.5"}).rc, kExitOk);
  EXPECT_EQ(Cli({"get", "edCH2MINI"}).out, "-12.5\n");
  ASSERT_EQ(Cli({"set", "PTSHOW", "0"}).rc, kExitOk);
  // Setting a switch key to 0 clears that bit in the unit's options byte.
  EXPECT_EQ(Unit().working.options & protocol::option::PTSHOW, 0);

  // The JSON info groups values under constants, limits, options and device, using the same key
  // names that get and set take.
  const auto info = Cli({"--json", "info"});
  ASSERT_EQ(info.rc, kExitOk) << info.err;
  const auto j = nlohmann::json::parse(info.out);
  EXPECT_EQ(j["constants"]["U_slope1"].get<double>(), 1.25);
  EXPECT_EQ(j["limits"]["CH2_MIN_I"].get<double>(), -12.5);
  EXPECT_FALSE(j["options"]["PTSHOW"].get<bool>());
  EXPECT_FALSE(j["device"]["serial"].get<std::string>().empty());

  const std::string csv = Temp("table.csv"), back = Temp("back.csv");
  {
    std::ofstream f(csv);
    f << "row,ADC,T\n";
    // Row r has ADC (r - 1) * 600 and T 325 - 3.2 r, so row 1 is 0 and 321.8, and row 100 is 59400
    // at index 99.
    for (int r = 1; r <= 100; ++r) f << r << "," << (r - 1) * 600 << "," << 325.0 - 3.2 * r << "\n";
  }
  const auto put = Cli({"table", "put", csv});
  ASSERT_EQ(put.rc, kExitOk) << put.err;
  ASSERT_EQ(Cli({"table", "get", back}).rc, kExitOk);
  std::ifstream f(back);
  std::string line;
  // The first getline skips the header; the second reads data row 1.
  std::getline(f, line);
  std::getline(f, line);
  EXPECT_EQ(line, "1,0,321.8");
  EXPECT_EQ(Unit().working.table.adc[99], 99 * 600);
}

TEST_F(CliTest, FlashLeavesTheImageInFlashAndARefusedImageChangesNothing) {
  // The sample application image from the source tree serves as the image that flashes
  // successfully.
  const std::string hex = std::string(OX_SOURCE_DIR) + "/firmware/images/sim-application.hex";
  const std::string bad = Temp("bad.hex");
  // A tiny hex file the flash command refuses before it changes anything on the unit.
  std::ofstream(bad) << ":020000040001F9\r\n:00000001FF\r\n";
  sim::Flash before;
  ASSERT_TRUE(sim::GetFlash(*bus_, 0, &before));
  const auto refused = Cli({"flash", bad});
  EXPECT_EQ(refused.rc, kExitFailed);
  // The error line names the refused file.
  EXPECT_NE(refused.err.find("bad.hex"), std::string::npos) << refused.err;
  sim::Flash after;
  ASSERT_TRUE(sim::GetFlash(*bus_, 0, &after));
  EXPECT_EQ(after.bytes, before.bytes);
  // After the refusal the unit still runs its application.
  EXPECT_EQ(Unit().runs, sim::FlashRuns::Application);

  const auto flashed = Cli({"flash", hex});
  ASSERT_EQ(flashed.rc, kExitOk) << flashed.err;
  std::ifstream in(hex, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // The expected flash contents come from preparing the same file with this geometry. std::equal
  // compares only the prepared image's length against the front of the flash.
  const firmware::FlashGeometry g{248, 256};
  firmware::UpdateImage image = firmware::UpdateImage::Blank(g);
  ASSERT_TRUE(firmware::PrepareImage(text.str(), firmware::HexSource::File, g, image));
  ASSERT_TRUE(sim::GetFlash(*bus_, 0, &after));
  EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), after.bytes.begin()));
  EXPECT_EQ(Unit().runs, sim::FlashRuns::Application);
  // The unit answers again after the restart.
  EXPECT_EQ(Cli({"info"}).rc, kExitOk);
}

// The simulated meter on a pseudo-terminal measures the unit's output. The hidden true gains and
// offsets let the test judge the fit.
TEST_F(CliTest, CalibrateRecoversTheHiddenTruthAndADryRunWritesNothing) {
  sim::SimMeter meter(*bus_);
  std::string error;
  ASSERT_TRUE(meter.StartPty(&error)) << error;
  sim::TrueModel truth;
  ASSERT_TRUE(sim::GetTrueModel(*bus_, 0, &truth));
  // The "com:" prefix selects the serial-port meter interface, followed by the pty's path.
  const std::string com = "com:" + meter.PtyPath();
  const float before = Unit().working.constants.U_slope[0];

  const auto dry = Cli({"--json", "calibrate", "u1", "--meter", com, "--points", "50", "--dry-run"});
  ASSERT_EQ(dry.rc, kExitOk) << dry.err;
  EXPECT_FALSE(nlohmann::json::parse(dry.out)["written"].get<bool>());
  // The fit under the names get and set take.
  EXPECT_TRUE(nlohmann::json::parse(dry.out)["constants"].contains("DAC_U_intercept1")) << dry.out;
  EXPECT_EQ(Unit().working.constants.U_slope[0], before);

  const auto run = Cli({"calibrate", "u1", "--meter", com, "--points", "50"});
  ASSERT_EQ(run.rc, kExitOk) << run.err;
  EXPECT_NE(run.out.find("U_slope1 = "), std::string::npos) << run.out;
  const protocol::TEEConstThread& k = Unit().working.constants;
  // Slopes within 0.5 % of the truth, intercepts within 0.5 % of full scale (50 noisy points).
  const double f = 1000, codes = 65535;
  // The fitted ADC slope divided by the true gain times 1000 must be within 0.005 of 1.
  EXPECT_NEAR(k.U_slope[0] / (truth.adc_u[0].gain * f), 1, 5e-3);
  EXPECT_NEAR(k.U_int[0] / f, truth.adc_u[0].offset, 5e-3 * std::abs(truth.dac_u[0].gain) * codes);
  // The DAC slope inverts the DAC gain, so their product (scaled by f) is near 1.
  EXPECT_NEAR(k.DAC_U_slope[0] * f * truth.dac_u[0].gain, 1, 5e-3);
  // The DAC intercept is the code at which the true DAC output is zero: -offset / gain.
  EXPECT_NEAR(k.DAC_U_int[0], -truth.dac_u[0].offset / truth.dac_u[0].gain, 5e-3 * codes);
}

// A calibration that fails passes on what the run says about the unit's constants, on standard
// error or in the one JSON document; a run that never wrote to the unit writes nothing back (the
// unit keeps an R pair of its own).
TEST_F(CliTest, ACalibrationThatFailsPassesOnItsWarnings) {
  sim::SimMeter meter(*bus_);
  std::string error;
  ASSERT_TRUE(meter.StartPty(&error)) << error;
  const std::string com = "com:" + meter.PtyPath();
  // Constants distinct from anything the run would write: R_slope 0.25 and U_slope1 0.5. The test
  // can then tell the unit's own constants apart.
  protocol::TEEConstThread own = Unit().working.constants;
  own.R_slope = 0.25f;
  own.U_slope[0] = 0.5f;
  struct Case {
    const char* name;
    bool unplug;  // the unit leaves the bus once the sweep has begun
    std::string identity;
    bool json;
    const char* warning;
  };
  const Case cases[] = {
      {"unit unplugged mid-sweep", true, sim::kHewlettIdentity, false, "Do not save its constants to EEPROM."},
      {"unit unplugged mid-sweep, JSON", true, sim::kHewlettIdentity, true, "Do not save its constants to EEPROM."},
      {"meter without identity", false, "", true, "Nothing was written to the unit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      protocol::UnitLink link(runtime_->context());
      protocol::UnitSession session(runtime_->context(), link, protocol::kProgramProfile);
      ASSERT_TRUE(link.GetFTDevice().ok());
      ASSERT_TRUE(session.WriteConstants(own));
      // Nothing answers the write; the read's reply comes once the unit has taken it.
      ASSERT_EQ(session.ReadConstants(), protocol::Outcome::kReplied);
      link.CloseUnitLink();
    }
    meter.SetIdentity(c.identity);
    std::thread unplugger;
    if (c.unplug) {
      // Waits until U_slope1 reads 1.0 (the run's identity constants are in), checking every
      // millisecond for at most 20000 polls. It then waits 20 ms more before pulling the unit off
      // the bus.
      unplugger = std::thread([this] {
        // Once the identity constants are in, a few points on.
        for (int i = 0; i < 20000 && Unit().working.constants.U_slope[0] != 1.0f; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim::Unplug(*bus_, 0);
      });
    }
    std::vector<std::string> args = {"calibrate", "u1", "--meter", com, "--points", "40"};
    // --json goes first, as a global flag.
    if (c.json) args.insert(args.begin(), "--json");
    const auto r = Cli(args);
    // Joins before any check, so the unplug has happened by the time the outcome is judged, and
    // before Replug.
    if (unplugger.joinable()) unplugger.join();
    EXPECT_EQ(r.rc, kExitFailed) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    if (c.json) {
      ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
      const nlohmann::json j = nlohmann::json::parse(r.out);
      EXPECT_EQ(j["exit"], kExitFailed);
      // Exactly one warning, and it ends with the same sentence standard error carries.
      ASSERT_EQ(j["warnings"].size(), 1u) << r.out;
      EXPECT_TRUE(j["warnings"][0].get<std::string>().ends_with(c.warning)) << r.out;
    } else {
      // After an unplug, the failure is not reported as a lookup of the unit by serial number.
      EXPECT_EQ(r.err.find("no unit with serial number"), std::string::npos) << r.err;
    }
    // The unplugged unit's working constants are not compared. Replug puts it back for the next
    // case.
    if (c.unplug) {
      sim::Replug(*bus_, 0);
      continue;
    }
    // Comparing encoded bytes checks the constants bit for bit, which float-by-float equality
    // would not do for NaN or signed zero.
    std::uint8_t want[protocol::TEEConstThread::kSize], got[protocol::TEEConstThread::kSize];
    protocol::EncodeConst(own, want);
    protocol::EncodeConst(Unit().working.constants, got);
    EXPECT_TRUE(std::equal(std::begin(want), std::end(want), std::begin(got)));
  }
}

// Every usage error exits kExitUsage, and a selector naming no present unit exits kExitNoUnit,
// wherever --device stands. Each failure writes exactly one line to standard error.
TEST_F(CliTest, UsageErrorsAndMissingUnitsHaveTheirExitCodes) {
  const std::string pref = Temp("none.pref");
  struct Case {
    std::vector<std::string> args;
    int rc;
  } cases[] = {
      {{}, kExitUsage},
      {{"frobnicate"}, kExitUsage},
      {{"get"}, kExitUsage},
      {{"get", "NoSuchKey"}, kExitUsage},
      {{"set", "U_slope1", "abc"}, kExitUsage},
      {{"set", "PTSHOW", "2"}, kExitUsage},
      {{"table"}, kExitUsage},
      {{"restore", Temp("missing.pref")}, kExitUsage},
      {{"flash"}, kExitUsage},
      {{"calibrate", "x9", "--meter", "com:/dev/null"}, kExitUsage},
      {{"calibrate", "u1", "--meter", "usb:1"}, kExitUsage},
      {{"calibrate", "u1", "--meter", "gpib:99"}, kExitUsage},
      {{"-q", "-v", "info"}, kExitUsage},
      {{"info", "--device", "NOSUCHSERIAL"}, kExitNoUnit},
      {{"--device", "NOSUCHSERIAL", "info"}, kExitNoUnit},
      {{"--help"}, kExitOk},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined arguments label each case in failure messages.
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const auto r = Cli(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    if (c.rc != kExitOk) {
      // One line naming what failed.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // No unit on the bus.
  std::string error;
  // A scenario with a bus section and no devices leaves nothing to find, so both commands exit
  // kExitNoUnit.
  ASSERT_TRUE(sim::LoadScenarioText(*bus_, "[bus]\n", &error)) << error;
  EXPECT_EQ(Cli({"info"}).rc, kExitNoUnit);
  EXPECT_EQ(Cli({"backup", pref}).rc, kExitNoUnit);
}

// Two units and a plain bridge: the selector forms pick one, a bad one says why with its exit
// code, and monitor writes one stream of both units' records.
TEST_F(CliTest, SelectorsPickOneOfSeveralUnitsAndMonitorStreamsThemAll) {
  // Three devices become bridges #0, #1 and #2; #2 is the plain bridge, which is why the #2 and #9
  // cases fail differently.
  std::string error;
  ASSERT_TRUE(sim::LoadScenarioText(*bus_,
                                    "[device]\nkind = unit\nserial = FT5QX2AB\n"
                                    "[device]\nkind = unit\nserial = FT5QX2AC\n"
                                    "[device]\nkind = bridge\nserial = BR000001\n",
                                    &error))
      << error;
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string says;  // the serial of the unit used, or a part of the error line
  } cases[] = {
      {{"--device", "#1", "info"}, kExitOk, "FT5QX2AC"},
      {{"info", "--device", "#0"}, kExitOk, "FT5QX2AB"},
      {{"info", "--device", "FT5QX2AC"}, kExitOk, "FT5QX2AC"},
      {{"info"}, kExitUsage, "several units found (FT5QX2AB, FT5QX2AC)"},
      {{"info", "--device", "#2"}, kExitNoUnit, "bridge #2 (BR000001) is not a unit"},
      {{"info", "--device", "#9"}, kExitNoUnit, "there is no bridge #9 (3 bridges listed)"},
      {{"info", "--device", "#one"}, kExitUsage, "'#one' is not #N"},
      {{"info", "--device", "usb:1-2"}, kExitUsage, "does not report USB port paths"},
      {{"info", "--device", "#0", "--device", "#1"}, kExitUsage, "--device is given once"},
      {{"monitor", "--all", "--device", "#1"}, kExitUsage, "exclude each other"},
      {{"monitor", "--device", "#1", "--device", "FT5QX2AC"}, kExitUsage, "FT5QX2AC is named twice"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const auto r = Cli(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    if (c.rc == kExitOk) {
      // Success prints "serial " followed by the serial of the unit that was picked.
      EXPECT_NE(r.out.find("serial " + c.says), std::string::npos) << r.out;
    } else {
      // "ordavex: " is 9 characters, so this holds only when the error starts with exactly that
      // prefix.
      EXPECT_EQ(r.err, "ordavex: " + r.err.substr(9));
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
  }

  // The list has a path field, empty where the bridge layer does not tell it.
  const auto list = nlohmann::json::parse(Cli({"--json", "list"}).out);
  ASSERT_EQ(list["bridges"].size(), 3u);
  // The first bridge's path is empty because the sim bridge layer reports no path.
  EXPECT_EQ(list["bridges"][0]["path"], "");

  // One header, every line a record of one of the two units, both of them present.
  const auto csv = Cli({"monitor", "--device", "FT5QX2AB", "--device", "#1", "--duration", "0.5"});
  ASSERT_EQ(csv.rc, kExitOk) << csv.err;
  std::istringstream lines(csv.out);
  std::string start, header, row;
  // The first line is a start comment, before the CSV header.
  std::getline(lines, start);
  EXPECT_TRUE(start.starts_with("# start 20")) << start;
  std::getline(lines, header);
  // The header has 14 fields, so each record line has 13 commas.
  EXPECT_EQ(header, "serial,time[s],I1[uA],U1[mV],I2[uA],U2[mV],P[mbar],T[K],R,BATP,BATN,HEATER[V],STATUS,BBERROR");
  std::set<std::string> serials;
  int rows = 0;
  while (std::getline(lines, row)) {
    ++rows;
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 13) << row;
    // The serial is each record's first field and identifies which unit the line came from.
    serials.insert(row.substr(0, row.find(',')));
  }
  // Half a second gives more than two records across the two units.
  EXPECT_GT(rows, 2);
  EXPECT_EQ(serials, (std::set<std::string>{"FT5QX2AB", "FT5QX2AC"}));

  const auto js = Cli({"--json", "monitor", "--all", "--duration", "0.5"});
  ASSERT_EQ(js.rc, kExitOk) << js.err;
  std::istringstream objects(js.out);
  serials.clear();
  // In JSON the first line maps field names to their units; every following line is one record
  // object.
  std::getline(objects, row);
  EXPECT_EQ(nlohmann::json::parse(row)["units"]["U1"], "mV") << row;
  while (std::getline(objects, row)) {
    nlohmann::json j;
    // Each line must parse as a complete JSON document on its own.
    ASSERT_NO_THROW(j = nlohmann::json::parse(row)) << row;
    serials.insert(j["serial"].get<std::string>());
    EXPECT_TRUE(j.contains("U1")) << row;
  }
  EXPECT_EQ(serials, (std::set<std::string>{"FT5QX2AB", "FT5QX2AC"}));
}

// Every outcome with --json is one document on standard output (a failure's names "error" and
// "exit"); -q silences chatter, never the data asked for.
TEST_F(CliTest, EveryOutcomeIsOneJsonDocumentAndQuietKeepsTheData) {
  // With --json, standard output parses as a single JSON document for every outcome, including
  // usage and no-unit failures.
  struct Case {
    std::vector<std::string> args;
    int rc;
  } cases[] = {
      {{"--json", "info"}, kExitOk},
      {{"--json", "frobnicate"}, kExitUsage},
      {{"--json", "-q", "-v", "info"}, kExitUsage},
      {{"--json", "get", "NoSuchKey"}, kExitUsage},
      {{"--json", "info", "--device", "NOSUCHSERIAL"}, kExitNoUnit},
      {{"--json", "table", "get", "-"}, kExitOk},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const auto r = Cli(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
    if (c.rc != kExitOk) {
      EXPECT_EQ(j["exit"].get<int>(), c.rc);
      EXPECT_FALSE(j["error"]["message"].get<std::string>().empty());
      // Usage failures carry class "usage", and no-unit failures carry "no-unit".
      EXPECT_EQ(j["error"]["class"], c.rc == kExitUsage ? "usage" : "no-unit");
    }
  }
  // -q still prints info's values, leaves get's output as it is without -q, and leaves set with
  // nothing on standard output.
  const auto quiet = Cli({"-q", "info"});
  ASSERT_EQ(quiet.rc, kExitOk) << quiet.err;
  EXPECT_NE(quiet.out.find("U_slope1 = "), std::string::npos) << quiet.out;
  EXPECT_EQ(Cli({"-q", "get", "CH1_MAX_U"}).out, Cli({"get", "CH1_MAX_U"}).out);
  EXPECT_EQ(Cli({"-q", "set", "CH1_MAX_U", "12.5"}).out, "");

  // The bus without a unit: the list and the failure in one document.
  std::string error;
  // On the emptied bus, list exits kExitNoUnit. Its document still holds the bridges array next to
  // the exit code.
  ASSERT_TRUE(sim::LoadScenarioText(*bus_, "[bus]\n", &error)) << error;
  const auto list = Cli({"--json", "list"});
  EXPECT_EQ(list.rc, kExitNoUnit);
  nlohmann::json j;
  ASSERT_NO_THROW(j = nlohmann::json::parse(list.out)) << list.out;
  EXPECT_TRUE(j["bridges"].is_array());
  EXPECT_EQ(j["exit"].get<int>(), kExitNoUnit);
}

// table put places every row by its number; a file that does not name each row once is refused
// with the line, and the unit keeps its table.
TEST_F(CliTest, TablePutPlacesRowsByNumberAndRefusesBadRows) {
  // Writes one line per entry and returns the path. Reusing "bad.csv" overwrites it, because
  // ofstream truncates by default.
  const auto write = [&](const std::string& name, const std::vector<std::string>& lines) {
    const std::string path = Temp(name);
    std::ofstream f(path);
    for (const auto& l : lines) f << l << "\n";
    return path;
  };
  std::vector<std::string> rows = {"row,ADC,T"};
  // Rows are written 100 down to 1, and row r carries ADC r * 500 and T 200 + r. Placement by
  // number therefore puts row 1 (500, 201) at index 0, whatever the line order.
  for (int r = 100; r >= 1; --r) rows.push_back(std::to_string(r) + "," + std::to_string(r * 500) + "," + std::to_string(200 + r));
  const auto put = Cli({"table", "put", write("reversed.csv", rows)});
  ASSERT_EQ(put.rc, kExitOk) << put.err;
  for (int r = 0; r < protocol::kTableRows; ++r) {
    EXPECT_EQ(Unit().working.table.adc[std::size_t(r)], (r + 1) * 500) << r;
    EXPECT_EQ(Unit().working.table.temp[std::size_t(r)], float(201 + r)) << r;
  }
  // A copy of the accepted table, to show that each refused put leaves it untouched.
  const auto held = Unit().working.table;
  struct Case {
    const char* name;
    std::size_t line;  // 1-based line replaced in `rows`
    std::string text;
    std::string says;
  } cases[] = {
      {"row 0", 2, "0,1,2", "line 2: row 0 is not in 1..100"},
      {"row 101", 3, "101,1,2", "line 3: row 101 is not in 1..100"},
      {"not a number", 4, "five,1,2", "line 4: the row number 'five' is not a whole number"},
      {"duplicate", 5, "100,1,2", "line 5: row 100 was given already on line 2"},
      {"missing", 101, "", "row 1 is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> bad = rows;
    bad[c.line - 1] = c.text;
    const auto r = Cli({"table", "put", write("bad.csv", bad)});
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Only the temperatures are compared against the table the unit held before.
    EXPECT_EQ(Unit().working.table.temp, held.temp);
  }
}

// A value whose frame must move goes moved: the unit holds it, the command says so and succeeds.
TEST_F(CliTest, AConstantWhoseFrameMustMoveIsReportedAsHeld) {
  // For each value, the "value" in the JSON reply is what the unit holds. It lies within 1e-7 of
  // the requested number, and get prints it in NumText form.
  for (const char* value : {"0.3100012242794037", "1.25"}) {
    SCOPED_TRACE(value);
    const auto set = Cli({"--json", "set", "U_slope1", value});
    ASSERT_EQ(set.rc, kExitOk) << set.err;
    const float told = nlohmann::json::parse(set.out)["value"].get<float>();
    EXPECT_EQ(Unit().working.constants.U_slope[0], told);
    EXPECT_LE(std::abs(double(told) - std::stod(value)), 1e-7);
    EXPECT_EQ(Cli({"get", "U_slope1"}).out, NumText(told) + "\n");
  }
}

// A write the unit keeps corrupted (a bit flipped on the way, every time) fails naming the
// field and both values, on standard error and in the JSON document.
TEST_F(CliTest, AWriteTheUnitHoldsOtherwiseNamesTheField) {
  // Table rows for the case that reads "-" from standard input; the set cases ignore the input.
  std::string table_csv = "row,ADC,T\n";
  for (int r = 1; r <= 100; ++r) table_csv += std::to_string(r) + "," + std::to_string(r * 100) + ",-1.5\n";
  struct Case {
    const char* fault;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"flip_host = 0x6C, 0, 0, 0x80", {"set", "CH1_MAX_U", "12.5"}, "for CH1_MAX_U, 12.5 was written."},
      {"flip_host = 0x63, 11, 0, 0x80", {"set", "I_intercept1", "-999"}, "holds 999 for Channel1 I_intercept, -999 was written."},
      {"flip_host = 0x54, 9, 0, 0x40", {"table", "put", "-"}, "of the table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string error;
    // Each case loads a one-device scenario carrying a fault that corrupts the write every time.
    ASSERT_TRUE(sim::LoadScenarioText(*bus_, std::string("[device]\n") + c.fault + "\n", &error)) << error;
    std::vector<std::string> args = c.args;
    const auto r = Cli(args, table_csv);
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_NE(r.err.find("Verification failed: the unit holds "), std::string::npos) << r.err;
    // The message names the field, the value the unit holds and the value written.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The same command again with --json; the error message carries the same text.
    args.insert(args.begin(), "--json");
    const auto j = nlohmann::json::parse(Cli(args, table_csv).out);
    EXPECT_NE(j["error"]["message"].get<std::string>().find(c.says), std::string::npos) << j.dump();
  }
}

TEST_F(CliTest, AHexFileWithoutItsEndRecordIsRefusedBeforeAnythingIsErased) {
  const std::string hex = std::string(OX_SOURCE_DIR) + "/firmware/images/sim-application.hex";
  std::ifstream in(hex);
  std::string text, line;
  while (std::getline(in, line))
    if (line.rfind(":00000001FF", 0) != 0) text += line + "\n";
  const std::string cut = Temp("cut.hex");
  std::ofstream(cut) << text;
  sim::Flash before, after;
  ASSERT_TRUE(sim::GetFlash(*bus_, 0, &before));
  const auto r = Cli({"flash", cut});
  EXPECT_EQ(r.rc, kExitFailed);
  EXPECT_NE(r.err.find("no end-of-file record"), std::string::npos) << r.err;
  ASSERT_TRUE(sim::GetFlash(*bus_, 0, &after));
  // The refused file leaves the flash unchanged.
  EXPECT_EQ(after.bytes, before.bytes);

  // --server takes the web server from Preferences.ini as push and pull do.
  host_.config_dir = ::testing::TempDir() + "ox_cli_config";
  std::filesystem::create_directories(host_.config_dir);
  // The test checks only that --server found an address in the [Server] section and was not a
  // usage error. It does not check whether the download succeeded.
  std::ofstream(host_.config_dir + "/Preferences.ini") << "[Server]\r\nWebBase=http://127.0.0.1:9/\r\n";
  const auto server = Cli({"flash", "--server"});
  EXPECT_NE(server.rc, kExitUsage) << server.err;
  EXPECT_EQ(server.err.find("no web server address"), std::string::npos) << server.err;
}

// The conventions every sub-command keeps, one row each, in order on one bus: values as scripts
// write them, shortest numbers, dry runs that touch nothing, "-" for the standard streams, error
// classes, and the exit code of an interrupted run.
TEST_F(CliTest, EverySubCommandKeepsTheConventions) {
  // `none` is removed first, so the touches-nothing check can require that no case ever creates
  // it.
  const std::string pref = Temp("conv.pref"), none = Temp("never-written.pref");
  const std::string hex = std::string(OX_SOURCE_DIR) + "/firmware/images/sim-application.hex";
  std::filesystem::remove(none);
  // The baseline backup is taken before any case runs. Restore's dry run therefore shows U_slope1
  // going from 0.1, set by an earlier case, back to the file's value.
  ASSERT_EQ(Cli({"backup", pref}).rc, kExitOk);
  std::string table_csv = "row,ADC,T\n";
  for (int r = 1; r <= 100; ++r) table_csv += std::to_string(r) + "," + std::to_string(r * 100) + ",-1.5\n";
  // The file's bytes also serve as standard input for the "restore -" case.
  const auto pref_bytes = FileBytes(pref);
  struct Case {
    const char* convention;
    std::vector<std::string> args;
    int rc;
    std::string out_has;  // in standard output ("" for anything)
    std::string err_has;
    bool touches_nothing = false;  // the unit's memory and flash stay as they were
    std::string input;             // standard input
    bool interrupted = false;      // Ctrl-C came before the command started
  } cases[] = {
      {"negative number without --", {"set", "CH1_MIN_U", "-.5"}, kExitOk, "CH1_MIN_U = -0.5", ""},
      {"negative number in exponent form", {"set", "P_intercept", "-2.5e-3"}, kExitOk, "P_intercept = -0.0025", ""},
      {"shortest text of the Single", {"set", "U_slope1", "0.1"}, kExitOk, "U_slope1 = 0.1\n", ""},
      {"shortest text in JSON", {"--json", "get", "U_slope1"}, kExitOk, "\"value\": 0.1\n", ""},
      {"switch in capitals", {"set", "PTSHOW", "OFF"}, kExitOk, "PTSHOW = 0", ""},
      {"switch as yes", {"set", "PTSHOW", "Yes"}, kExitOk, "PTSHOW = 1", ""},
      {"not a switch spelling", {"set", "PTSHOW", "enable"}, kExitUsage, "", "1/0, true/false, yes/no or on/off"},
      {"flag value in the same spelling", {"--json=NO", "get", "PTSHOW"}, kExitOk, "1\n", ""},
      {"flag value refused", {"set", "PTSHOW", "1", "--save=enable"}, kExitUsage, "", "not a switch value"},
      {"set --dry-run", {"set", "U_slope1", "2", "--dry-run"}, kExitOk, "would set U_slope1: 0.1 -> 2", "", true},
      {"restore --dry-run", {"restore", "--dry-run", pref}, kExitOk, "U_slope1: 0.1 -> ", "", true},
      {"table put --dry-run from standard input", {"table", "put", "-", "--dry-run"}, kExitOk, "table row 100: ", "",
       true, table_csv},
      {"table get --dry-run", {"table", "get", none, "--dry-run"}, kExitOk, "would write ", "", true},
      {"backup --dry-run", {"backup", none, "--dry-run"}, kExitOk, "bytes to " + none + ": the preferences of FT5QX2AB", "", true},
      {"flash --dry-run", {"flash", hex, "--dry-run"}, kExitOk, "would flash ", "", true},
      {"--dry-run and --save", {"set", "U_slope1", "2", "--dry-run", "--save"}, kExitUsage, "", "exclude each other"},
      {"restore from standard input", {"restore", "-"}, kExitOk, "restored - to ", "", false,
       std::string(pref_bytes.begin(), pref_bytes.end())},
      {"table put from standard input", {"table", "put", "-"}, kExitOk, "table written from -", "", false, table_csv},
      {"a file that cannot be written", {"--json", "backup", Temp("no-such-folder/x.pref")}, kExitFailed,
       "\"class\": \"io\"", "x.pref"},
      {"a file refused", {"--json", "table", "put", "-"}, kExitFailed, "\"class\": \"refused\"", "row 1 is missing",
       true, "row,ADC,T\n"},
      {"interrupted", {"--json", "backup", none}, kExitInterrupted, "\"class\": \"interrupted\"", "", true, "", true},
      {"keys with their units", {"keys"}, kExitOk, "DAC_I_intercept2   constant code", ""},
      {"units in info", {"info"}, kExitOk, "CH1_MAX_U = 10000 mV", ""},
      {"--version", {"--version"}, kExitOk, "backends: ftdi, sim", ""},
      {"--version as JSON", {"--json", "--version"}, kExitOk, "\"backends\": [\n    \"ftdi\",\n    \"sim\"", ""},
      {"monitor's absolute time", {"monitor", "--duration", "0.2", "--absolute-time"}, kExitOk, "time[s],utc,I1[uA]", ""},
      {"monitor --constants as JSON", {"--json", "monitor", "--constants"}, kExitOk, "\"U_slope1\":0.30518", ""},
      {"monitor --constants by key name", {"monitor", "--constants"}, kExitOk, "\nDAC_Heat_intercept,", ""},
  };
  // Cases run in order on one unit, so each case sees what the earlier ones set, for example
  // U_slope1 = 0.1 in the later dry runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.convention);
    const sim::UnitSnapshot before = Unit();
    sim::Flash flash_before, flash_after;
    ASSERT_TRUE(sim::GetFlash(*bus_, 0, &flash_before));
    // The interrupt flag is set only for the case that asks for it and cleared right after, so no
    // later case inherits it.
    Interrupt() = c.interrupted;
    const auto r = Cli(c.args, c.input);
    Interrupt() = false;
    EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
    // An empty out_has or err_has is always found, because find of "" returns 0.
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.touches_nothing) {
      const sim::UnitSnapshot after = Unit();
      // The constants are compared through their encoding, so the comparison is bit-exact.
      std::uint8_t a[protocol::TEEConstThread::kSize], b[protocol::TEEConstThread::kSize];
      protocol::EncodeConst(before.working.constants, a);
      protocol::EncodeConst(after.working.constants, b);
      EXPECT_TRUE(std::equal(std::begin(a), std::end(a), std::begin(b)));
      EXPECT_EQ(after.working.options, before.working.options);
      EXPECT_EQ(after.working.table.adc, before.working.table.adc);
      ASSERT_TRUE(sim::GetFlash(*bus_, 0, &flash_after));
      EXPECT_EQ(flash_after.bytes, flash_before.bytes);
      // No dry run, refused file or interrupted backup may create the file it names.
      EXPECT_FALSE(std::filesystem::exists(none));
    }
  }
  // "-" is standard output: the bytes of the file, and in JSON the file's bytes as base64.
  const auto out = Cli({"backup", "-"});
  ASSERT_EQ(out.rc, kExitOk) << out.err;
  ASSERT_EQ(Cli({"backup", pref}).rc, kExitOk);
  const auto bytes = FileBytes(pref);
  EXPECT_EQ(out.out, std::string(bytes.begin(), bytes.end()));
  EXPECT_FALSE(nlohmann::json::parse(Cli({"--json", "backup", "-"}).out)["base64"].get<std::string>().empty());
}

}  // namespace
}  // namespace ox::cli
