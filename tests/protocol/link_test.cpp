// The program's link layer on a scripted bridge: the box texts its results carry, opening by
// description, the description parser and the waits' dispatch rules.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/link.h"
#include "tests/protocol/step_clock.h"
#include "tests/support/scripted_backend.h"

namespace oxtest {

ox::test::ScriptedBackend& Bus() {
  static ox::test::ScriptedBackend bus;
  return bus;
}

namespace {

using namespace ox::protocol;

const char* const kUnit = "CB(BOOT_S250k_I$C0$42$00$82_O0)";

// The boxes a window shows for a result: its notes, then its reason when it failed.
std::vector<std::string> Texts(const ox::Result<>& r) {
  std::vector<std::string> texts = r.notes();
  if (!r) texts.push_back(r.reason());
  return texts;
}

std::vector<std::uint8_t> Frame(std::uint8_t command, std::vector<std::uint8_t> payload) {
  return EncodeFrame(command, payload);
}

// The link runs on the scripted bus and a scripted clock: the 1, 2 and 5 second waits end after
// exactly that much scripted time, at once. What a test schedules runs after each of its sleeps.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { Bus().Reset(); }
  StepClock clock;
  std::atomic<bool> stop{false};
  ox::Context ctx{&clock, ox::d2xx::Bridge(&Bus()), &stop};
  UnitLink link{ctx};
};

TEST(FTErrorText, EveryStatusHasItsSuffix) {
  const char* const suffixes[] = {
      " - Invalid Handle...", " - Device Not Found....", " - Device Not Opened...",
      " - General IO Error...", " - Insufficient Resources...", " - Invalid Parameter ...",
      " - Invalid Baud Rate ...", " - Device not opened for erase ...",
      " - Device not opened for write ...", " - Failed to write device ...",
      " - EEPROM read failed ...", " - EEPROM write failed ...", " - EEPROM erase failed ...",
      " - EEPROM not present ...", " - EEPROM not programmed ...", " - Invalid arguments ...",
      " - DEVICE NOT SUPORTED ...", " - Unknown ERROR ..."};
  for (std::uint32_t s = 1; s <= 18; ++s)
    EXPECT_EQ(FTErrorText("GetFTDeviceCount", s), std::string("GetFTDeviceCount") + suffixes[s - 1]) << s;
  EXPECT_EQ(FTErrorText("GetFTDeviceCount", 19), "");
}

TEST_F(LinkTest, CountFailureCarriesOneBoxPerStatusAndNoneForSuccess) {
  Bus().devices = {{kUnit, "A"}, {kUnit, "B"}};
  for (std::uint32_t s = 0; s <= 19; ++s) {
    Bus().fail["ListCount"] = s;
    const auto r = link.GetFTDeviceCount();
    EXPECT_EQ(r.ok(), s == 0) << s;
    if (s == 0) {
      EXPECT_EQ(*r, 2u);
      EXPECT_TRUE(Texts(r).empty());
      continue;
    }
    EXPECT_EQ(r.code(), int(s));
    // Status 19 still fails, with a box that has nothing in it.
    EXPECT_EQ(Texts(r), std::vector<std::string>{FTErrorText("GetFTDeviceCount", s)}) << s;
  }
}

TEST_F(LinkTest, ListingTextsAreCutAndFailedDescriptionsAreSilent) {
  Bus().devices = {{std::string(60, 'D'), "SER1"}};
  EXPECT_EQ(link.QueryFTDescription(0).value_or({}), std::string(49, 'D'));
  EXPECT_EQ(link.GetFTDeviceSerialNo(0).value_or({}), "SER1");
  Bus().fail["ListDescription"] = ox::d2xx::FT_IO_ERROR;
  EXPECT_FALSE(link.QueryFTDescription(0));  // its callers show nothing

  Bus().fail["ListSerial"] = ox::d2xx::FT_IO_ERROR;
  EXPECT_EQ(Texts(link.GetFTDeviceSerialNo(0)), std::vector<std::string>{"GetFTDeviceSerialNo - General IO Error..."});
}

TEST(ParseDescription, Vectors) {
  struct Case {
    const char* text;
    double speed;
    std::vector<std::uint8_t> init;
  } cases[] = {
      {kUnit, 250000, {0xC0, 0x42, 0x00, 0x82}},
      {"X_BOOT_S1M)", 1000000, {}},
      {"CB(BOOT_I$c0AB_S9600)", 9600, {0xC0, 'A', 'B'}},
      {"CB(BOOT_S1x5k_O7_Iz$4)", 15000, {'z', '$', '4'}},
      {"CB(BOOT_S250k)_S9", 250000, {}},  // ")" ends the row
      {"plain bridge", 0, {}},
  };
  for (const auto& c : cases) {
    const auto f = ParseDescription(c.text);
    EXPECT_EQ(f.speed, c.speed) << c.text;
    EXPECT_EQ(f.init, c.init) << c.text;
  }
}

TEST(SerialFromReport, TakesTheTextAfterTheLabelUpToTheLineEnd) {
  const std::string report =
      "FTDI devices: 2\r\n1 device(s) is (are) found\r\nDescription: CB(BOOT_S250k_I$C0$42$00$82_O0)\r\n"
      "S/N: FT5QX2AB\r\nFirmware version: 2.25\r\nAviable firmware version: 2.30";
  EXPECT_EQ(SerialFromReport(report), "FT5QX2AB");
  EXPECT_EQ(SerialFromReport("Error"), "");
}

TEST_F(LinkTest, GetFTDeviceOpensTheFirstBootDeviceWithItsOwnSettings) {
  Bus().devices = {{"FT232R USB UART", "A"}, {kUnit, "B"}, {"OTHER BOOT_S9600)", "C"}};
  const auto r = link.GetFTDevice();
  EXPECT_TRUE(link.IsOpen());
  EXPECT_TRUE(Texts(r).empty());
  // The port arms its received-character event last, so the waits can sleep on it.
  const std::vector<std::string> opening(Bus().calls.end() - 7, Bus().calls.end());
  EXPECT_EQ(opening, (std::vector<std::string>{"Open(1)", "SetLatencyTimer(2)", "SetBaudRate(250000)",
                                                "SetTimeouts(300,300)", "SetFlowControl(0)",
                                                "SetDataCharacteristics(8,2,0)", "SetEventNotification(1)"}));
  EXPECT_EQ(link.boot().init, (std::vector<std::uint8_t>{0xC0, 0x42, 0x00, 0x82}));
}

TEST_F(LinkTest, GetFTDeviceFailuresReportTheirOperation) {
  struct Case {
    std::vector<ox::test::ScriptedDevice> devices;
    std::string fail;
    std::vector<std::string> texts;
  } cases[] = {
      {{{kUnit, "A"}}, "ListCount",
       {"GetFTDeviceCount - Device Not Found....", "GetFTDevice - Device Not Found...."}},
      {{}, "", {"Not detect any devices - Device Not Found...."}},
      {{{"CB(boot)", "A"}}, "", {"Not detect any devices with bootloader - Device Not Found...."}},
      {{{kUnit, "A"}}, "Open", {"FT_Open - Device Not Found...."}},
      {{{kUnit, "A"}}, "SetTimeouts", {"SetTimeouts - Device Not Found...."}},
      {{{kUnit, "A"}}, "SetLatencyTimer", {"FT_SetLatencyTimer  - Device Not Found...."}},
  };
  for (const auto& c : cases) {
    Bus().Reset();
    Bus().devices = c.devices;
    if (!c.fail.empty()) Bus().fail[c.fail] = ox::d2xx::FT_DEVICE_NOT_FOUND;
    const auto r = link.GetFTDevice();
    EXPECT_EQ(Texts(r), c.texts) << c.fail;
    EXPECT_EQ(r.ok(), link.IsOpen());
    // A failing latency timer does not stop the opening.
    EXPECT_EQ(link.IsOpen(), c.fail == "SetLatencyTimer") << c.fail;
  }
}

TEST_F(LinkTest, CloseWhenClosedCallsNothing) {
  link.CloseUnitLink();
  EXPECT_TRUE(Bus().calls.empty());
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(LinkTest, WindowProfileOpensSilentlyOrNotAtAll) {
  Bus().devices = {{kUnit, "A"}};
  ASSERT_TRUE(link.OpenWindowProfile(0));
  EXPECT_EQ(Bus().calls, (std::vector<std::string>{"Open(0)", "SetBaudRate(250000)",
                                                    "SetDataCharacteristics(8,0,0)", "SetFlowControl(0)",
                                                    "SetTimeouts(100,100)", "SetLatencyTimer(5)",
                                                    "SetEventNotification(1)"}));
  EXPECT_FALSE(link.IsOpen());  // discovery marks it open at its end
  Bus().Reset();
  Bus().devices = {{kUnit, "A"}};
  Bus().fail["SetFlowControl"] = ox::d2xx::FT_IO_ERROR;
  EXPECT_FALSE(link.OpenWindowProfile(0));
  EXPECT_EQ(Bus().calls.back(), "Close");
  EXPECT_FALSE(link.port().IsOpen());
}

TEST_F(LinkTest, TheBootChannelReportsOnlyAFailingStatus) {
  Bus().devices = {{kUnit, "A"}};
  ASSERT_TRUE(link.GetFTDevice());
  PortByteChannel channel(link.port());
  Bus().short_write = 1;
  EXPECT_TRUE(channel.Write("abc"));  // short, but the status says success
  Bus().fail["Write"] = ox::d2xx::FT_IO_ERROR;
  EXPECT_EQ(Texts(channel.Write(std::string("\xC0\x42", 2))),
            std::vector<std::string>{"WriteDevice - General IO Error..."});
  EXPECT_EQ(Bus().written, (std::vector<std::uint8_t>{'a', 'b'}));
}

class WaitTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    Bus().devices = {{kUnit, "A"}};
    ASSERT_TRUE(link.GetFTDevice());
    ASSERT_TRUE(link.IsOpen());
  }
  UnitSession session{ctx, link, kProgramProfile};
};

TEST_F(WaitTest, ReplyWaitIsEndedByALateConstantsReply) {
  Bus().rx = {Frame(cmd::kGetConst, std::vector<std::uint8_t>(96, 0)), Frame(cmd::kGetOptions, {0x1F})};
  EXPECT_TRUE(link.ReplyWait(false));
  EXPECT_EQ(Bus().rx.size(), 1u);  // the option reply is left for later
}

// A page that comes in the same pass as the record that ends the wait still becomes the page
// buffer, which a later page without a reply shows.
TEST_F(WaitTest, ReplyWaitTakesTheRestOfThePassAndIgnoresOtherCodes) {
  auto pass = Frame(cmd::kAck, {});
  for (auto b : Frame(cmd::kGetPage, std::vector<std::uint8_t>(100, 9))) pass.push_back(b);
  for (auto b : Frame(cmd::kGetOptions, {0x05})) pass.push_back(b);
  Bus().rx = {pass, Frame(cmd::kGetLimits, std::vector<std::uint8_t>(52, 0))};
  EXPECT_TRUE(link.ReplyWait(false));
  EXPECT_EQ(Bus().rx.size(), 1u);
  Bus().rx.clear();
  std::array<std::uint8_t, kPageSize> shown{};
  EXPECT_EQ(session.ReadPage(0, shown), Outcome::kNoReply);
  EXPECT_EQ(shown[99], 9);
}

// A record that comes late for an earlier request is never the answer to the next one: the limits
// wait passes over a constants record and ends on the limits, with their own bytes.
TEST_F(WaitTest, ARecordWaitEndsOnlyOnItsOwnReply) {
  std::vector<std::uint8_t> constants(96, 0), limits(52, 0);
  PutF32(limits.data(), 99.99f);
  Bus().rx = {Frame(cmd::kGetConst, constants), Frame(cmd::kGetLimits, limits)};
  TLimitsData got;
  EXPECT_EQ(session.ReadLimits(got), Outcome::kReplied);
  EXPECT_EQ(got.CH1_MAX_U, 99.99f);
  // Nothing but stale records: the wait runs out.
  Bus().rx = {Frame(cmd::kGetConst, constants)};
  EXPECT_EQ(session.ReadLimits(got), Outcome::kNoReply);
}

TEST_F(WaitTest, SaveWaitEndsAtTheFirstFrameOfAnyCode) {
  Bus().rx = {Frame(cmd::kMeasurement, std::vector<std::uint8_t>(38, 0)), Frame(cmd::kAck, {})};
  EXPECT_TRUE(link.ReplyWait(true));
  EXPECT_EQ(Bus().rx.size(), 1u);
}

// A silent unit holds a reply wait its whole bound; the stop flag ends it at the next poll (one
// event step at most), as a reply that never came.
TEST_F(WaitTest, ReplyWaitGivesUpAfterFiveSecondsOrAtTheStopFlag) {
  double start = clock.NowMs();
  EXPECT_FALSE(link.ReplyWait(false));
  EXPECT_EQ(clock.NowMs() - start, kReplyWaitMs);

  start = clock.NowMs();
  clock.after_sleep = [&] {
    if (clock.NowMs() - start >= 700) stop = true;
  };
  EXPECT_FALSE(link.ReplyWait(false));
  EXPECT_EQ(clock.NowMs() - start, 700);
  TMeasData record;
  EXPECT_EQ(Texts(ReadMeasurement(session, &record)), std::vector<std::string>{kNoMeasurementText});
  EXPECT_EQ(clock.NowMs() - start, 700);  // a wait begun after the stop ends at once
}

TEST_F(WaitTest, VersionWait) {
  const auto reply = [](const char* text, std::uint8_t length) {
    return Frame(cmd::kVersion, std::vector<std::uint8_t>(text, text + length));
  };
  struct Case {
    std::vector<std::vector<std::uint8_t>> rx;
    std::string version;
  } cases[] = {
      {{reply("Ver.2.25", 8)}, "2.25"},
      {{reply("Ver.2.25", 6)}, "2."},                    // cut to the frame's length
      {{reply("Ver.3\0zz", 8)}, "3"},                   // up to the first zero
      {{reply("Ver", 3)}, ""},
      {{Frame(cmd::kAck, {})}, "2.0"},                   // no answer to 0x48
  };
  for (auto& c : cases) {
    Bus().rx = {c.rx.begin(), c.rx.end()};
    EXPECT_EQ(link.ReadVersion().value_or("none"), c.version);
  }
  // A request that could not be sent tells no version at all.
  Bus().fail["Write"] = ox::d2xx::FT_IO_ERROR;
  EXPECT_FALSE(link.ReadVersion());
}

TEST_F(WaitTest, MeasurementReadTakesTheNextRecordAfterAPurgeOrFailsWithTheBoxText) {
  std::vector<std::uint8_t> meas(38, 0);
  PutF32(meas.data() + 16, 1.5f);  // P
  Bus().rx = {Frame(cmd::kMeasurement, std::vector<std::uint8_t>(38, 0))};  // stale, purged
  Bus().after_purge = Frame(cmd::kGetOptions, {1});
  for (auto b : Frame(cmd::kMeasurement, meas)) Bus().after_purge.push_back(b);
  Bus().calls.clear();
  TMeasData record;
  EXPECT_TRUE(ReadMeasurement(session, &record));
  EXPECT_EQ(record.P, 1.5f);
  EXPECT_EQ(Bus().calls.front(), "Purge(3)");

  Bus().after_purge.clear();
  const double start = clock.NowMs();
  EXPECT_EQ(Texts(ReadMeasurement(session, &record)), std::vector<std::string>{kNoMeasurementText});
  EXPECT_EQ(clock.NowMs() - start, kMeasurementWaitMs);
}

// A unit that starts to talk while the measurement wait sleeps is seen by the same wait.
TEST_F(WaitTest, MeasurementWaitSeesARecordThatComesLate) {
  std::vector<std::uint8_t> meas(38, 0);
  PutF32(meas.data() + 24, 2.5f);  // R
  const double start = clock.NowMs();
  double ran_at = -1;
  clock.after_sleep = [&] {
    if (ran_at < 0 && clock.NowMs() - start >= 700) {
      ran_at = clock.NowMs();
      Bus().rx.push_back(Frame(cmd::kMeasurement, meas));
    }
  };
  TMeasData record;
  ASSERT_TRUE(ReadMeasurement(session, &record));
  EXPECT_EQ(ran_at - start, 700);
  EXPECT_EQ(clock.NowMs() - start, 700);
  EXPECT_EQ(record.R, 2.5f);
}

// ---- the program's unit session over this link ----

std::vector<std::uint8_t> PageReply(std::uint8_t fill) {
  return Frame(cmd::kGetPage, std::vector<std::uint8_t>(kPageSize, fill));
}

// A page that does not come shows the previous page's bytes and the read goes on; each page
// waits for its reply and then 100 ms, the missing one its whole 5 s.
TEST_F(WaitTest, TableReadShowsThePreviousBytesForAMissingPage) {
  Bus().answers = {PageReply(1), PageReply(2), {}, PageReply(4), PageReply(5), PageReply(6)};
  Bus().written.clear();
  std::vector<std::pair<int, int>> shown;
  const double start = clock.NowMs();
  EXPECT_TRUE(session.ReadTable([&](int page, const std::uint8_t* bytes) {
    shown.emplace_back(page, bytes[kPageSize - 1]);
  }));
  EXPECT_EQ(shown, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 2}, {3, 4}, {4, 5}, {5, 6}}));
  EXPECT_EQ(clock.NowMs() - start, kReplyWaitMs + 6 * 100);
  std::vector<std::uint8_t> requests;
  for (std::uint8_t page = 0; page < 6; ++page) {
    for (auto b : Frame(cmd::kGetPage, {page})) requests.push_back(b);
  }
  EXPECT_EQ(Bus().written, requests);
}

// The save's acknowledgement: both queues are purged, then the first frame of any code ends the
// wait.
TEST_F(WaitTest, SavePurgesThenTakesAnyFrame) {
  Bus().calls.clear();
  Bus().answers = {Frame(cmd::kMeasurement, std::vector<std::uint8_t>(38, 0))};  // purged
  Bus().after_purge = Frame(cmd::kAck, {});
  EXPECT_EQ(session.Save(), Outcome::kReplied);
  EXPECT_EQ(Bus().calls, (std::vector<std::string>{"Write", "Purge(3)"}));
  EXPECT_EQ(Bus().written, Frame(cmd::kSave, {}));
  EXPECT_TRUE(Bus().rx.empty());
}

}  // namespace
}  // namespace oxtest
