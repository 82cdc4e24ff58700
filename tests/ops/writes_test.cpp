// The unit operations' writes on the simulated unit: each part is read back and compared; a write the
// unit got wrong once is written again, one it keeps getting wrong is reported by the first field
// that differs; a record whose frame would end in 0xC0 goes with one number moved, and the
// document keeps what the unit then holds.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ops/failure.h"
#include "ops/pressure.h"
#include "ops/writes.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "protocol/commands.h"
#include "protocol/link.h"
#include "protocol/records.h"
#include "protocol/sendsafe.h"
#include "protocol/session.h"
#include "sim/bus.h"
#include "sim/scenario.h"
#include "sim/sim.h"

namespace ox {
namespace {

namespace p = protocol;
namespace cmd = protocol::cmd;

bool SameBits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// One simulated unit (with its faults), the program's link and session on it, and a document
// that holds new values for every part.
struct Rig {
  // A gentle scale: a loaded machine must not make a read-back miss its bound.
  explicit Rig(const std::string& faults) : clock(20), bus(clock, Scenario(faults)) {
    ctx = Context{&clock, d2xx::Bridge(&bus), {}};
    link.emplace(ctx);
    session.emplace(ctx, *link, p::kProgramProfile);
    const sim::UnitSnapshot u = Unit();
    doc.options = 0x05;
    doc.limits = u.working.limits;
    doc.limits.CH1_MAX_U = 12.5f;
    doc.constants = u.working.constants;
    doc.constants.U_slope[0] = 1.0625f;
    doc.constants.I_int[0] = 0.375f;
    for (int r = 0; r < p::kTableRows; ++r) {
      doc.table.adc[std::size_t(r)] = 1000 + 7 * r;
      doc.table.temp[std::size_t(r)] = 300.5f - 0.75f * float(r);
    }
    doc.has_settings = doc.has_constants = doc.has_table = true;
    doc.settings_origin = doc.constants_origin = doc.table_origin = p::UnitDocument::Origin::kUnit;
    EXPECT_TRUE(link->EnsureOpen().ok());
  }
  // What the user is told of a write.
  void Tell(const Result<>& r) {
    for (const auto& n : r.notes()) reports.push_back(n);
    if (ops::Tell(r)) reports.push_back(r.reason());
  }
  static sim::Scenario Scenario(const std::string& faults) {
    sim::Scenario s;
    std::string error;
    EXPECT_TRUE(sim::ParseScenario("[device]\nkind = unit\n" + faults + "\n", &s, &error)) << error;
    return s;
  }
  sim::UnitSnapshot Unit() {
    sim::UnitSnapshot u;
    EXPECT_TRUE(sim::GetUnit(bus, 0, &u));
    return u;
  }
  // Whether the unit holds every part of the document, bit for bit.
  void ExpectUnitHoldsDocument(const char* what) {
    const sim::UnitSnapshot u = Unit();
    EXPECT_EQ(u.working.options & p::option::kUsedMask, doc.options & p::option::kUsedMask) << what;
    EXPECT_TRUE(SameBits(&u.working.limits, &doc.limits, sizeof doc.limits)) << what;
    const p::TEEConstThread sent = p::ConstantsToSend(doc.constants);
    EXPECT_TRUE(SameBits(&u.working.constants, &sent, sizeof sent)) << what;
    for (int r = 0; r < p::kTableRows; ++r) {
      EXPECT_EQ(u.working.table.adc[std::size_t(r)], std::uint16_t(doc.table.adc[std::size_t(r)])) << what << r;
      EXPECT_TRUE(SameBits(&u.working.table.temp[std::size_t(r)], &doc.table.temp[std::size_t(r)], 4)) << what << r;
    }
  }

  ScaledClock clock;
  sim::Bus bus;
  Context ctx;
  std::optional<p::UnitLink> link;
  std::optional<p::UnitSession> session;
  p::UnitDocument doc;
  ops::WriteOptions options;
  std::vector<std::string> reports;
};

void SendAll(Rig& r) {
  r.Tell(ops::SendSettings(*r.session, r.doc, r.options));
  r.Tell(ops::SendCalibration(*r.session, r.doc, r.options));
}

TEST(VerifiedWrites, AWriteFlippedOnceIsWrittenAgainAndHolds) {
  const char* faults[] = {
      "",
      "flip_host = 0x6C, 0",         // limits: CH1_MAX_U's low byte
      "flip_host = 0x70, 0, 1, 0x02", // the option byte: HEATER
      "flip_host = 0x63, 8",         // constants: I_int[0]
      "flip_host = 0x54, 5",         // table page 0: row 3's code
      "flip_host = 0x54, 5, 3, 0x80", // pages 0, 1 and 2: each written again
  };
  for (const char* f : faults) {
    Rig r(f);
    SendAll(r);
    EXPECT_TRUE(r.reports.empty()) << f << ": " << (r.reports.empty() ? "" : r.reports[0]);
    r.ExpectUnitHoldsDocument(f);
  }
}

TEST(VerifiedWrites, APersistentFlipIsReportedByTheFirstFieldThatDiffers) {
  struct Case {
    const char* faults;
    std::string report;
  } cases[] = {
      {"flip_host = 0x6C, 0, 0",
       "Verification failed: the unit holds 12.5000009536743 for CH1_MAX_U, 12.5 was written."},
      {"flip_host = 0x70, 0, 0, 0x02", "Verification failed: the unit holds 1 for HEATER, 0 was written."},
      {"flip_host = 0x63, 11, 0, 0x80",
       "Verification failed: the unit holds -0.375 for Channel1 I_intercept, 0.375 was written."},
      {"flip_host = 0x54, 5, 0",
       "Verification failed: the unit holds 1015 for column ADC of row 3 of the table, 1014 was written."},
  };
  for (const auto& c : cases) {
    Rig r(c.faults);
    const p::UnitDocument asked = r.doc;
    SendAll(r);
    ASSERT_EQ(r.reports.size(), 1u) << c.faults;
    EXPECT_EQ(r.reports[0], c.report) << c.faults;
    // The document still holds what was written: the read-backs never reach it.
    EXPECT_TRUE(SameBits(&r.doc.limits, &asked.limits, sizeof asked.limits)) << c.faults;
    EXPECT_TRUE(SameBits(&r.doc.constants, &asked.constants, sizeof asked.constants)) << c.faults;
    EXPECT_EQ(r.doc.options, asked.options) << c.faults;
    EXPECT_EQ(r.doc.table.adc, asked.table.adc) << c.faults;
  }
  // Turned off, nothing is read back and nothing reported.
  Rig r("flip_host = 0x63, 11, 0, 0x80");
  r.options.verify = false;
  EXPECT_TRUE(ops::SendCalibration(*r.session, r.doc, r.options).ok());
  EXPECT_TRUE(r.reports.empty());
}

// A document whose constants, limits or a table page would go in a frame ending in 0xC0: the
// write moves one number, the unit takes it, and the document holds what the unit holds.
TEST(VerifiedWrites, AFrameThatWouldEndInC0GoesWithOneNumberMovedAndTheDocumentKeepsIt) {
  Rig r("");
  // Constants: P_int's low byte; limits: HEATER_STEP's; page 5: the last temperature's.
  const p::UnitDocument before = r.doc;
  auto search = [](auto&& ends_in_c0, auto&& set) {
    for (int low = 0; low < 256; ++low) {
      set(low);
      if (ends_in_c0()) return true;
    }
    return false;
  };
  ASSERT_TRUE(search(
      [&] {
        std::uint8_t b[p::TEEConstThread::kSize];
        p::EncodeConst(p::ConstantsToSend(r.doc.constants), b);
        return p::CheckByte(cmd::kPutConst, b, sizeof b) == 0xC0;
      },
      [&](int low) { r.doc.constants.P_int = std::bit_cast<float>(0x3F400000u | unsigned(low)); }));
  ASSERT_TRUE(search(
      [&] {
        std::uint8_t b[p::TLimitsData::kSize];
        p::EncodeLimits(r.doc.limits, b);
        return p::CheckByte(cmd::kPutLimits, b, sizeof b) == 0xC0;
      },
      [&](int low) { r.doc.limits.HEATER_STEP = std::bit_cast<float>(0x3C200000u | unsigned(low)); }));
  ASSERT_TRUE(search(
      [&] {
        std::uint8_t b[1 + p::kPageSize];
        b[0] = 5;
        p::TablePageBytes(r.doc.table, 5, b + 1);
        return p::CheckByte(cmd::kPutPage, b, sizeof b) == 0xC0;
      },
      [&](int low) { r.doc.table.temp[99] = std::bit_cast<float>(0x43900000u | unsigned(low)); }));
  const p::UnitDocument asked = r.doc;
  SendAll(r);
  EXPECT_TRUE(r.reports.empty()) << (r.reports.empty() ? "" : r.reports[0]);
  r.ExpectUnitHoldsDocument("moved");
  // Exactly one number of each record moved, by one unit in the last place.
  auto ulps = [](float a, float b) {
    return std::abs(std::int64_t(std::bit_cast<std::int32_t>(a)) - std::bit_cast<std::int32_t>(b));
  };
  const auto ca = p::ConstToArray(asked.constants), cb = p::ConstToArray(r.doc.constants);
  int moved = 0;
  for (std::size_t i = 0; i < ca.size(); ++i) {
    if (!SameBits(&ca[i], &cb[i], 4)) {
      ++moved;
      EXPECT_EQ(ulps(ca[i], cb[i]), 1);
    }
  }
  EXPECT_EQ(moved, 1);
  EXPECT_FALSE(SameBits(&asked.limits, &r.doc.limits, sizeof asked.limits));
  EXPECT_NE(asked.table.temp, r.doc.table.temp);
  (void)before;
}

// A part the document does not hold as read from the unit or loaded from a file never goes: the
// write is refused with a sentence naming the part, and the unit keeps every byte it had.
TEST(VerifiedWrites, APartNeverReadIsRefusedAndNothingReachesTheUnit) {
  struct Case {
    const char* name;
    p::Parts unread;
    std::string says;
  } cases[] = {
      {"settings", p::kSettingsPart, "the unit's options and limits were never read"},
      {"constants", p::kConstantsPart, "the unit's constants were never read"},
      {"table", p::kTablePart, "the unit's table was never read whole"},
  };
  for (const auto& c : cases) {
    Rig r("");
    const sim::UnitSnapshot before = r.Unit();
    if (c.unread & p::kSettingsPart) r.doc.settings_origin = p::UnitDocument::Origin::kNone;
    if (c.unread & p::kConstantsPart) r.doc.constants_origin = p::UnitDocument::Origin::kNone;
    if (c.unread & p::kTablePart) r.doc.table_origin = p::UnitDocument::Origin::kNone;
    const auto settings = ops::SendSettings(*r.session, r.doc, r.options);
    const auto calibration = ops::SendCalibration(*r.session, r.doc, r.options);
    const Result<>& refused = c.unread == p::kSettingsPart ? Result<>(settings) : Result<>(calibration);
    EXPECT_EQ(refused.code(), ops::kWriteRefused) << c.name;
    EXPECT_NE(refused.reason().find(c.says), std::string::npos) << c.name << ": " << refused.reason();
    const sim::UnitSnapshot after = r.Unit();
    if (c.unread == p::kSettingsPart) {
      EXPECT_TRUE(SameBits(&after.working.limits, &before.working.limits, sizeof before.working.limits));
      EXPECT_EQ(after.working.options, before.working.options);
      EXPECT_TRUE(calibration.ok()) << calibration.reason();
    } else if (c.unread == p::kConstantsPart) {
      // Nothing of the calibration page goes without its constants.
      EXPECT_TRUE(SameBits(&after.working.constants, &before.working.constants, sizeof before.working.constants));
      EXPECT_EQ(after.working.table.temp, before.working.table.temp);
    } else {
      EXPECT_EQ(after.working.table.temp, before.working.table.temp);
      EXPECT_EQ(after.working.table.adc, before.working.table.adc);
    }
  }
}

// A table write that stops part-way says which pages the unit now holds.
TEST(VerifiedWrites, ATableWriteCutShortSaysWhichPagesTheUnitHolds) {
  // The unit streams its measurements all the while (about 1050 bytes in each half-second pause),
  // so the cuts fall through the lead pause, the six pages and the read-back after them.
  int partly = 0;
  for (int cut = 600; cut <= 8200; cut += 400) {
    Rig r("unplug_after_bytes = " + std::to_string(cut));
    const auto t = ops::WriteTableVerified(*r.session, r.doc, r.options);
    ASSERT_FALSE(t.ok()) << cut;
    if (t.reason().starts_with("The table pages")) {
      const bool old = t.reason().ends_with("The unit still holds its old table.");
      const bool pages = t.reason().find(" of 6 of the new table; the rest are its old ones.") != std::string::npos;
      EXPECT_TRUE(old || pages) << cut << ": " << t.reason();
      partly += pages;
    }
  }
  EXPECT_GT(partly, 0);
}

// The pressure calibration: the raw code is measured only once the identity constants went (a
// code under the old scaling would pass for a raw one), and two codes give the sensor's line.
TEST(Pressure, RawCodesOnlyAfterTheIdentityWentAndTwoOfThemGiveTheLine) {
  {
    Rig r("");
    r.doc.constants_origin = p::UnitDocument::Origin::kNone;
    const float before = r.Unit().working.constants.P_slope;
    const Result<float> code = ops::ReadRawPressure(*r.session, r.doc, r.options);
    EXPECT_EQ(code.code(), ops::kWriteRefused) << code.reason();
    EXPECT_EQ(r.Unit().working.constants.P_slope, before);
  }
  Rig r("");
  sim::TrueModel truth;
  ASSERT_TRUE(sim::GetTrueModel(r.bus, 0, &truth));
  float codes[2] = {};
  const double mbar[2] = {1000, 10};
  for (int i = 0; i < 2; ++i) {
    truth.pressure_mbar = mbar[i];
    ASSERT_TRUE(sim::SetTrueModel(r.bus, 0, truth));
    const Result<float> code = ops::ReadRawPressure(*r.session, r.doc, r.options);
    ASSERT_TRUE(code.ok()) << code.reason();
    EXPECT_NEAR(*code, (mbar[i] - truth.adc_pressure.offset) / truth.adc_pressure.gain, 2) << i;
    codes[i] = *code;
  }
  EXPECT_EQ(r.Unit().working.constants.P_slope, 1.0f);
  // One point, or two equal ones, give no line: nothing is sent.
  r.doc.pressure.adc1 = codes[0];
  EXPECT_FALSE(*ops::SendPressureFit(*r.session, r.doc, r.options));
  r.doc.pressure.adc2 = codes[0];
  EXPECT_FALSE(*ops::SendPressureFit(*r.session, r.doc, r.options));
  EXPECT_EQ(r.Unit().working.constants.P_slope, 1.0f);
  r.doc.pressure.adc2 = codes[1];
  const Result<bool> fit = ops::SendPressureFit(*r.session, r.doc, r.options);
  ASSERT_TRUE(fit.ok() && *fit) << fit.reason();
  EXPECT_NEAR(r.Unit().working.constants.P_slope, truth.adc_pressure.gain, 1e-5);
  EXPECT_NEAR(r.Unit().working.constants.P_int, truth.adc_pressure.offset, 0.3);
}

}  // namespace
}  // namespace ox
