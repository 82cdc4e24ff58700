// Finding, opening and reading a unit through the operations layer: the selector, the open that
// returns as soon as the version comes, and reads that land only whole parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/failure.h"
#include "ops/unit.h"
#include "platform/clock.h"
#include "sim/bus.h"
#include "sim/scenario.h"
#include "sim/sim.h"

namespace ox {
namespace {

namespace p = protocol;

TEST(Select, ASelectorNamesOneUnitOrSaysWhyNot) {
  const std::vector<ops::BridgeInfo> two = {{0, "CB(BOOT_S250k)", "FT5QX2AB", true, {}, {}},
                                            {1, "FT232R USB UART", "A10XYZ", false, {}, {}},
                                            {2, "CB(BOOT_S250k)", "FT5QX2AC", true, {}, {}}};
  std::vector<ops::BridgeInfo> pathed = two;
  pathed[2].path = "usb:1-2.3";
  struct Case {
    std::vector<ops::BridgeInfo> bridges;
    const char* selector;
    int index;  // -1: fails
    int kind;
    std::string says;
  } cases[] = {
      {two, "FT5QX2AC", 2, 0, ""},
      {two, "", -1, ops::kSeveralUnits, "several units found (FT5QX2AB, FT5QX2AC)"},
      {two, "A10XYZ", -1, ops::kNoUnit, "no unit with serial number A10XYZ found"},
      {{two[0], two[1]}, "", 0, 0, ""},
      {{two[1]}, "", -1, ops::kNoUnit, "no unit found on the USB bridges"},
      {two, "#2", 2, 0, ""},
      {two, "#0", 0, 0, ""},
      {two, "#1", -1, ops::kNoUnit, "bridge #1 (A10XYZ) is not a unit"},
      {two, "#3", -1, ops::kNoUnit, "there is no bridge #3 (3 bridges listed)"},
      {two, "#", -1, ops::kBadSelector, "'#' is not #N"},
      {two, "#-1", -1, ops::kBadSelector, "'#-1' is not #N"},
      {two, "#1x", -1, ops::kBadSelector, "'#1x' is not #N"},
      {two, "usb:1-2", -1, ops::kBadSelector, "does not report USB port paths, so 'usb:1-2' cannot be found"},
      {pathed, "usb:1-2.3", 2, 0, ""},
      {pathed, "usb:1-2.4", -1, ops::kNoUnit, "no bridge is on USB port path usb:1-2.4"},
  };
  for (const auto& c : cases) {
    const auto r = ops::SelectUnit(c.bridges, c.selector);
    if (c.index >= 0) {
      ASSERT_TRUE(r.ok()) << c.selector << ": " << r.reason();
      EXPECT_EQ(r->index, c.index) << c.selector;
    } else {
      EXPECT_EQ(r.code(), c.kind) << c.selector;
      EXPECT_NE(r.reason().find(c.says), std::string::npos) << c.selector << ": " << r.reason();
    }
  }
}

struct Rig {
  explicit Rig(const std::string& device, double scale = 20) : clock(scale), bus(clock, Scenario(device)) {
    ctx = Context{&clock, d2xx::Bridge(&bus), {}};
  }
  static sim::Scenario Scenario(const std::string& device) {
    sim::Scenario s;
    std::string error;
    EXPECT_TRUE(sim::ParseScenario("[device]\nkind = unit\n" + device + "\n", &s, &error)) << error;
    return s;
  }
  ScaledClock clock;
  sim::Bus bus;
  Context ctx;
};

// The open ends on the version reply, not at the end of a fixed listen (real time: the reply
// comes within milliseconds, the listen would take the whole second).
TEST(Open, TheOpenEndsWhenTheVersionComes) {
  Rig r("", 1);
  ops::Unit unit(r.ctx);
  const double start = r.clock.NowMs();
  ASSERT_TRUE(unit.Open("").ok());
  EXPECT_LT(r.clock.NowMs() - start, p::kVersionWaitMs);
  EXPECT_FALSE(unit.info().firmware.empty());
  EXPECT_NE(unit.info().firmware, p::kVersionUnknown);
  // A unit that does not answer the version is still opened, after the bound, its version
  // unknown (not taken for "2.0").
  Rig mute("mute = 0x48");
  ops::Unit silent(mute.ctx);
  ASSERT_TRUE(silent.Open("FT5QX2AB").ok());
  EXPECT_EQ(silent.info().firmware, "");
}

// A read lands its part only when it came whole; what did not come leaves the document as it was
// and does not count as read.
TEST(Read, APartThatDidNotComeWholeLeavesTheDocumentAsItWas) {
  struct Case {
    const char* faults;
    p::Parts fails;
  } cases[] = {
      {"", 0},
      {"mute = 0x50", p::kSettingsPart},  // the option byte
      {"mute = 0x4C", p::kSettingsPart},  // the limits
      {"mute = 0x43", p::kConstantsPart},
      {"mute = 0x74", p::kTablePart},
  };
  for (const auto& c : cases) {
    Rig r(c.faults);
    ops::Unit unit(r.ctx);
    ASSERT_TRUE(unit.Open("").ok());
    p::UnitDocument& doc = unit.doc();
    doc.limits.CH1_MAX_U = -1;
    doc.constants.U_slope[0] = -1;
    doc.table.temp[0] = -1;
    const auto s = ops::ReadSettings(unit.session(), doc);
    const auto k = ops::ReadConstants(unit.session(), doc);
    const auto t = ops::ReadTable(unit.session(), doc);
    EXPECT_EQ(!s.ok(), bool(c.fails & p::kSettingsPart)) << c.faults;
    EXPECT_EQ(!k.ok(), bool(c.fails & p::kConstantsPart)) << c.faults;
    EXPECT_EQ(!t.ok(), bool(c.fails & p::kTablePart)) << c.faults;
    EXPECT_EQ(doc.limits.CH1_MAX_U == -1, bool(c.fails & p::kSettingsPart)) << c.faults;
    EXPECT_EQ(doc.constants.U_slope[0] == -1, bool(c.fails & p::kConstantsPart)) << c.faults;
    EXPECT_EQ(doc.table.temp[0] == -1, bool(c.fails & p::kTablePart)) << c.faults;
    EXPECT_EQ(doc.settings_origin == p::UnitDocument::Origin::kNone, bool(c.fails & p::kSettingsPart)) << c.faults;
    EXPECT_EQ(doc.constants_origin == p::UnitDocument::Origin::kNone, bool(c.fails & p::kConstantsPart)) << c.faults;
    EXPECT_EQ(doc.table_origin == p::UnitDocument::Origin::kNone, bool(c.fails & p::kTablePart)) << c.faults;
  }
}

}  // namespace
}  // namespace ox
