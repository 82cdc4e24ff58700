// The unit session's command sequences on a scripted channel and a scripted clock: what goes
// out, in which order, at which moment, and where a sequence stops; once with the program's
// timing and once with the library's, which differ in their pauses and in a missing page.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/context.h"
#include "protocol/commands.h"
#include "protocol/link.h"
#include "protocol/session.h"
#include "tests/protocol/step_clock.h"

namespace {

using namespace ox::protocol;

// The program's timing is the link layer's. The library's (its exports' numbers): polls of
// 202 x 10 ms, no pause before or between page reads, 500 ms after each page written, the save
// payload.
constexpr const SessionProfile& kProgram = kProgramProfile;
constexpr SessionProfile kLibrary = {
    .reply_bound_ms = 2020, .measurement_bound_ms = 0, .settings_gap_ms = 0,
    .table_settle_ms = 0, .table_write_lead_ms = 0, .page_write_pause_ms = 500,
    .page_read_pause_ms = 0, .stop_on_missing_page = true, .save_payload = kLibrarySavePayload};

std::string Hex(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

// Logs "@<ms> <event>" for every call. A reply that does not come takes its whole bound.
class ScriptChannel final : public UnitChannel {
 public:
  explicit ScriptChannel(oxtest::StepClock& clock) : clock_(clock) {}

  std::vector<std::string> log;
  std::set<std::uint8_t> failing;  // commands whose send fails
  std::set<int> missing_pages;     // page requests that get no reply
  std::set<std::uint8_t> missing;  // other replies that do not come
  std::vector<std::vector<std::uint8_t>> payloads;

  void Expect(std::uint8_t reply) override { Note("expect " + Hex(reply)); }
  bool Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) override {
    std::string text = "send " + Hex(command);
    if (length > 0) text += " " + Hex(payload[0]) + " +" + std::to_string(length - 1);
    Note(text);
    payloads.emplace_back(payload, payload + length);
    if (command == cmd::kGetPage) requested_ = payload[0];
    return !failing.count(command);
  }
  bool WaitReply(std::uint8_t reply, double bound_ms, std::span<std::uint8_t> out) override {
    Note("wait " + Hex(reply));
    bool came = true;
    if (reply == cmd::kGetPage) {
      came = !missing_pages.count(requested_);
      if (came) page_.fill(std::uint8_t(0x10 + requested_));
      std::copy_n(page_.begin(), std::min(out.size(), page_.size()), out.begin());
    } else if (missing.count(reply)) {
      came = false;
    } else if (reply == cmd::kMeasurement) {
      out[24] = 0x42;  // the last byte of R
    } else if (reply == cmd::kGetConst) {
      std::fill(out.begin(), out.end(), 0x5A);
    }
    if (!came) clock_.SleepMs(bound_ms);
    return came;
  }

 private:
  void Note(const std::string& what) { log.push_back("@" + std::to_string(int(clock_.NowMs())) + " " + what); }
  oxtest::StepClock& clock_;
  std::array<std::uint8_t, kPageSize> page_{};
  int requested_ = -1;
};

using Log = std::vector<std::string>;

UnitDocument& Doc() {
  static UnitDocument doc;
  return doc;
}

class Session : public ::testing::Test {
 protected:
  UnitSession Make(const SessionProfile& profile, bool stoppable = true) {
    return UnitSession(ox::Context{&clock, ox::d2xx::Bridge(), stoppable ? &stop : nullptr}, channel, profile);
  }
  oxtest::StepClock clock;
  ScriptChannel channel{clock};
  std::atomic<bool> stop{false};
};

TEST_F(Session, SettingsConstantsSaveAndRebootSequences) {
  struct Case {
    const char* what;
    bool (*run)(UnitSession&);
    Log log;
  } cases[] = {
      {"settings read", [](UnitSession& s) { return s.ReadSettings(Doc()).sent; },
       {"@0 expect 50", "@0 send 50", "@0 wait 50", "@0 expect 4C", "@0 send 4C", "@0 wait 4C"}},
      {"settings write", [](UnitSession& s) { return s.WriteSettings(TLimitsData{}, 0x1F); },
       {"@0 send 6C 00 +51", "@100 send 70 1F +0"}},
      {"calibration read", [](UnitSession& s) { return s.ReadCalibration(Doc()).sent; },
       {"@0 expect 50", "@0 send 50", "@0 wait 50", "@0 expect 43", "@0 send 43", "@0 wait 43"}},
      {"constants write", [](UnitSession& s) { return s.WriteConstants(TEEConstThread{}); },
       {"@0 send 63 00 +95"}},
      {"save", [](UnitSession& s) { return s.Save() == Outcome::kReplied; },
       {"@0 expect 80", "@0 send 73", "@0 wait 80"}},
      {"reboot", [](UnitSession& s) { return s.Reboot(); }, {"@0 send 42"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    channel.log.clear();
    const double start = clock.NowMs();
    UnitSession session = Make(kProgram);
    EXPECT_TRUE(c.run(session));
    for (auto& line : channel.log) {
      const int at = std::stoi(line.substr(1)) - int(start);
      line = "@" + std::to_string(at) + line.substr(line.find(' '));
    }
    EXPECT_EQ(channel.log, c.log);
  }
  // The calibration read ends with the pause before the table.
  const double start = clock.NowMs();
  UnitSession session = Make(kProgram);
  UnitDocument doc;
  session.ReadCalibration(doc);
  EXPECT_EQ(clock.NowMs() - start, 100);
}

TEST_F(Session, AFailedSendEndsTheSequenceThere) {
  struct Case {
    std::uint8_t failing;
    bool (*run)(UnitSession&);
    std::size_t sends;  // sends attempted
  } cases[] = {
      {cmd::kGetOptions, [](UnitSession& s) { return s.ReadSettings(Doc()).sent; }, 1},
      {cmd::kGetLimits, [](UnitSession& s) { return s.ReadSettings(Doc()).sent; }, 2},
      {cmd::kPutLimits, [](UnitSession& s) { return s.WriteSettings({}, 0); }, 1},
      {cmd::kGetOptions, [](UnitSession& s) { return s.ReadCalibration(Doc()).sent; }, 1},
      {cmd::kGetConst, [](UnitSession& s) { return s.ReadCalibration(Doc()).sent; }, 2},
      {cmd::kGetPage, [](UnitSession& s) { return s.ReadTable([](int, const std::uint8_t*) {}); }, 1},
      {cmd::kPutPage, [](UnitSession& s) { return s.WriteTable([](int, std::uint8_t*) { return true; }); }, 1},
      {cmd::kSave, [](UnitSession& s) { return s.Save() != Outcome::kNotSent; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.failing));
    channel.failing = {c.failing};
    channel.payloads.clear();
    channel.log.clear();
    UnitSession session = Make(kProgram);
    EXPECT_FALSE(c.run(session));
    EXPECT_EQ(channel.payloads.size(), c.sends);
    EXPECT_EQ(channel.log.back().find("wait"), std::string::npos) << "no wait after a failed send";
  }
  // A failing option write after the limits is not reported.
  channel.failing = {cmd::kPutOptions};
  UnitSession session = Make(kProgram);
  EXPECT_TRUE(session.WriteSettings({}, 0));
}

TEST_F(Session, TableWriteTimingAndPagesOfBothProfiles) {
  struct Case {
    const SessionProfile* profile;
    Log sends;
    double ends_at;
  } cases[] = {
      {&kProgram, {"@500 send 54 00 +100", "@1000 send 54 01 +100", "@1500 send 54 02 +100",
                   "@2000 send 54 03 +100", "@2500 send 54 04 +100", "@3000 send 54 05 +100"}, 3500},
      {&kLibrary, {"@0 send 54 00 +100", "@500 send 54 01 +100", "@1000 send 54 02 +100",
                   "@1500 send 54 03 +100", "@2000 send 54 04 +100", "@2500 send 54 05 +100"}, 3000},
  };
  for (const auto& c : cases) {
    oxtest::StepClock fresh;
    ScriptChannel ch(fresh);
    UnitSession session(ox::Context{&fresh, ox::d2xx::Bridge(), &stop}, ch, *c.profile);
    EXPECT_TRUE(session.WriteTable([](int page, std::uint8_t* bytes) {
      for (std::size_t i = 0; i < kPageSize; ++i) bytes[i] = std::uint8_t(page * 100 + i);
      return true;
    }));
    EXPECT_EQ(ch.log, c.sends);
    EXPECT_EQ(fresh.NowMs(), c.ends_at);
    ASSERT_EQ(ch.payloads.size(), 6u);
    EXPECT_EQ(ch.payloads[3][0], 3);
    EXPECT_EQ(ch.payloads[3][1], std::uint8_t(300));
    EXPECT_EQ(ch.payloads[3][100], std::uint8_t(399));
  }
  // A page the source cannot build stops the write after the pages before it.
  UnitSession session = Make(kProgram);
  EXPECT_FALSE(session.WriteTable([](int page, std::uint8_t*) { return page < 2; }));
  EXPECT_EQ(channel.payloads.size(), 2u);
}

TEST_F(Session, TableReadOfBothProfilesWithAMissingPage) {
  struct Case {
    const SessionProfile* profile;
    bool completes;
    std::vector<std::pair<int, int>> shown;  // page, first byte
    double ends_at;
  } cases[] = {
      // The program shows the previous page's bytes and goes on; 100 ms after every page.
      {&kProgram, true, {{0, 0x10}, {1, 0x11}, {2, 0x11}, {3, 0x13}, {4, 0x14}, {5, 0x15}}, 5000 + 600},
      // The library gives up at the first page that does not come, with no pause between pages.
      {&kLibrary, false, {{0, 0x10}, {1, 0x11}}, 2020},
  };
  for (const auto& c : cases) {
    oxtest::StepClock fresh;
    ScriptChannel ch(fresh);
    ch.missing_pages = {2};
    UnitSession session(ox::Context{&fresh, ox::d2xx::Bridge(), nullptr}, ch, *c.profile);
    std::vector<std::pair<int, int>> shown;
    EXPECT_EQ(session.ReadTable([&](int page, const std::uint8_t* bytes) { shown.emplace_back(page, bytes[0]); }),
              c.completes);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(fresh.NowMs(), c.ends_at);
    EXPECT_EQ(ch.log[0], "@0 expect 74");
    EXPECT_EQ(ch.log[1], "@0 send 74 00 +0");
  }
}

// Reads put what came into the document, mark the part and say which parts changed; what did
// not come leaves it alone. Writes send the document: its table page by page, its five option bits.
TEST_F(Session, ReadsLandInTheDocumentAndWritesSendIt) {
  UnitSession session = Make(kProgram);
  UnitDocument doc;
  channel.missing = {cmd::kGetLimits, cmd::kGetOptions};
  doc.limits.CH1_MAX_U = 5;
  const DocRead nothing = session.ReadSettings(doc);
  EXPECT_TRUE(nothing);
  EXPECT_EQ(nothing.changed, 0u);
  EXPECT_FALSE(doc.has_settings);
  EXPECT_EQ(doc.limits.CH1_MAX_U, 5.0f);
  channel.missing = {cmd::kGetLimits};
  EXPECT_EQ(session.ReadSettings(doc).changed, kSettingsPart);  // the option byte came
  EXPECT_FALSE(doc.has_settings);
  const DocRead calibration = session.ReadCalibration(doc);
  EXPECT_TRUE(calibration);
  EXPECT_EQ(calibration.changed, kSettingsPart | kConstantsPart);
  std::array<std::uint8_t, TEEConstThread::kSize> constants{};
  EncodeConst(doc.constants, constants.data());
  EXPECT_TRUE(doc.has_constants);
  EXPECT_EQ(std::count(constants.begin(), constants.end(), 0x5A), std::ptrdiff_t(constants.size()));

  channel.missing_pages = {3};
  std::vector<int> shown;
  const DocRead table = session.ReadTable(doc, [&](int page) { shown.push_back(page); });
  EXPECT_TRUE(table);
  EXPECT_EQ(table.changed, kTablePart);
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(doc.has_table);
  EXPECT_EQ(doc.table.adc[0], 0x1010);
  EXPECT_EQ(doc.table.adc[99], 0x1111);
  // The missing page's rows hold the previous page's bytes.
  EXPECT_EQ(doc.table.temp[25], GetF32(std::array<std::uint8_t, 4>{0x12, 0x12, 0x12, 0x12}.data()));
  EXPECT_EQ(doc.table.temp[50], GetF32(std::array<std::uint8_t, 4>{0x14, 0x14, 0x14, 0x14}.data()));

  doc.table.adc[1] = 0x12345;  // only the low 16 bits travel
  channel.payloads.clear();
  EXPECT_TRUE(session.WriteTable(doc.table));
  ASSERT_EQ(channel.payloads.size(), 6u);
  for (int page = 0; page < kTablePages; ++page) {
    std::array<std::uint8_t, kPageSize> bytes{};
    TablePageBytes(doc.table, page, bytes.data());
    EXPECT_EQ(channel.payloads[std::size_t(page)][0], page);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), channel.payloads[std::size_t(page)].begin() + 1)) << page;
  }
  EXPECT_EQ(channel.payloads[0][3], 0x45);
  EXPECT_EQ(channel.payloads[0][4], 0x23);

  doc.options = 0xFF;
  channel.payloads.clear();
  EXPECT_TRUE(session.WriteSettings(doc));
  EXPECT_EQ(channel.payloads.back(), std::vector<std::uint8_t>{0x1F});
}

TEST_F(Session, LibrarySaveCarriesItsPayloadAndConstantsComeBackRaw) {
  UnitSession session = Make(kLibrary);
  EXPECT_EQ(session.Save(), Outcome::kReplied);
  EXPECT_EQ(channel.payloads.back(), (std::vector<std::uint8_t>{0x55, 0xAA}));
  std::uint8_t record[TEEConstThread::kSize];
  for (std::size_t i = 0; i < sizeof record; ++i) record[i] = std::uint8_t(0xA0 + i);
  EXPECT_TRUE(session.WriteConstants(record));
  EXPECT_EQ(channel.payloads.back(), std::vector<std::uint8_t>(record, record + sizeof record));
}

TEST_F(Session, ConstantsReadReportsAMissingReplyAndLeavesTheBufferAlone) {
  UnitSession session = Make(kLibrary);
  std::array<std::uint8_t, TEEConstThread::kSize> out{};
  EXPECT_EQ(session.ReadConstants(out), Outcome::kReplied);
  EXPECT_EQ(out[95], 0x5A);
  out.fill(0);
  channel.missing = {cmd::kGetConst};
  const double start = clock.NowMs();
  EXPECT_EQ(session.ReadConstants(out), Outcome::kNoReply);
  EXPECT_EQ(clock.NowMs() - start, 2020);
  EXPECT_EQ(out[95], 0);
  channel.failing = {cmd::kGetConst};
  EXPECT_EQ(session.ReadConstants(out), Outcome::kNotSent);
  EXPECT_EQ(channel.log.back(), "@2020 send 43");
}

// A pause with a stop flag ends within one step of the flag being set; without one it is a
// single sleep.
TEST_F(Session, PausesEndAtTheStopFlagOrSleepOnce) {
  UnitSession stoppable = Make(kProgram);
  stoppable.Pause(500);
  EXPECT_EQ(clock.NowMs(), 500);
  clock.after_sleep = [&] {
    if (clock.NowMs() >= 730) stop = true;
  };
  stoppable.Pause(500);
  EXPECT_EQ(clock.NowMs(), 730);
  clock.after_sleep = nullptr;
  UnitSession quiet = Make(kLibrary, false);
  quiet.Pause(500);
  EXPECT_EQ(clock.NowMs(), 1230);
  quiet.Pause(0);
  EXPECT_EQ(clock.NowMs(), 1230);
}

TEST_F(Session, MeasurementComesDecoded) {
  UnitSession session = Make(kProgram);
  TMeasData m;
  ASSERT_TRUE(session.ReadMeasurement(&m));
  std::uint8_t raw[TMeasData::kSize] = {};
  raw[24] = 0x42;
  EXPECT_EQ(m.R, DecodeMeas(raw).R);
  EXPECT_EQ(channel.log, (Log{"@0 wait 4D"}));
}

}  // namespace
