// The unit's flash: what the controller runs by what the flash holds, a flash two devices share
// with the reset line a programmer holds, the restart into the bootloader, and line timing.
#include <string>

#include "fixture.h"
#include "protocol/commands.h"

namespace ox::sim::test {
namespace {

// Raw bytes out, then what comes back within ms.
Bytes Exchange(Client& c, const d2xx::Bridge& ft, const Bytes& out, std::uint32_t want, std::uint32_t timeout_ms = 300) {
  std::uint32_t n = 0;
  ft.SetTimeouts(c.handle(), timeout_ms, timeout_ms);
  if (!out.empty()) EXPECT_EQ(ft.Write(c.handle(), out.data(), std::uint32_t(out.size()), &n), d2xx::FT_OK);
  Bytes in(want);
  std::uint32_t got = 0;
  ft.Read(c.handle(), in.data(), want, &got);
  in.resize(got);
  return in;
}

const Bytes kBoot = {'B', 'o', 'o', 't'};

TEST_F(SimTest, WhatTheControllerRunsFollowsTheFlash) {
  const struct {
    const char* keys;
    FlashRuns runs;
    bool boot_reply;     // a probe is answered "Boot"
    bool measurements;   // measurement frames stream
  } cases[] = {
      {"", FlashRuns::Application, false, true},
      {"firmware = shipped\n", FlashRuns::Application, false, true},
      {"firmware = bootloader\n", FlashRuns::Bootloader, true, false},
      {"firmware = blank\n", FlashRuns::Nothing, false, false},
      {"flash = chip\n", FlashRuns::Nothing, false, false},  // a named flash starts blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    client_.Close();
    Load(std::string("[device]\n") + c.keys);
    ASSERT_EQ(client_.Open(), d2xx::FT_OK);
    EXPECT_EQ(Unit().runs, c.runs);
    EXPECT_EQ(client_.WaitFor(protocol::cmd::kMeasurement, 100).has_value(), c.measurements);
    ft().Purge(client_.handle(), d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX);
    EXPECT_EQ(Exchange(client_, ft(), {'1'}, 4, 100) == kBoot, c.boot_reply);
  }
}

TEST_F(SimTest, TheRestartRequestOpensAWindowForTheBootloader) {
  Load("[device]\n");
  ASSERT_EQ(client_.Open(), d2xx::FT_OK);
  // The restart request alone: 200 ms of silence, then the application again.
  client_.SendRaw({0xC0, 0x42, 0x00, 0x82});
  EXPECT_TRUE(client_.Collect(190).empty());
  EXPECT_TRUE(client_.WaitFor(protocol::cmd::kMeasurement, 100).has_value());
  EXPECT_EQ(Unit().runs, FlashRuns::Application);
  // Followed by a probe: the bootloader keeps the unit and says so.
  client_.SendRaw({0xC0, 0x42, 0x00, 0x82});
  ft().Purge(client_.handle(), d2xx::FT_PURGE_RX);
  EXPECT_EQ(Exchange(client_, ft(), {'1'}, 4), kBoot);
  EXPECT_EQ(Unit().runs, FlashRuns::Bootloader);
  EXPECT_TRUE(client_.Collect(300).empty()) << "a bootloader sends no measurements";
  // "R": "end", and the application runs again.
  EXPECT_EQ(Exchange(client_, ft(), {'R'}, 3), (Bytes{'e', 'n', 'd'}));
  EXPECT_TRUE(client_.WaitFor(protocol::cmd::kMeasurement, 100).has_value());
}

TEST_F(SimTest, TheBootloaderErasesFillsAndWritesApplicationPagesOnly) {
  Load("[device]\nfirmware = bootloader\n");
  ASSERT_EQ(client_.Open(), d2xx::FT_OK);
  EXPECT_EQ(Exchange(client_, ft(), {'N'}, 1), Bytes{0xF7});
  EXPECT_EQ(Exchange(client_, ft(), {'B'}, 1), Bytes{0xFF});
  EXPECT_EQ(Exchange(client_, ft(), {'E', 'A'}, 248), Bytes(248, '!'));
  const Flash before = [&] { Flash f; GetFlash(bus_, 0, &f); return f; }();

  // A fill of 4 bytes at offset 0xFE wraps inside the page; the reply is their sum.
  EXPECT_EQ(Exchange(client_, ft(), {'F', 2, 0xFE, 0x10, 0x20, 0x30, 0x40}, 1), Bytes{0xA0});
  EXPECT_EQ(Exchange(client_, ft(), {'W', 3}, 2), (Bytes{'W', 3}));
  // The boot section's pages answer but are not written.
  EXPECT_EQ(Exchange(client_, ft(), {'F', 1, 0, 0x55, 0x66}, 1), Bytes{0xBB});
  EXPECT_EQ(Exchange(client_, ft(), {'W', 248}, 2), (Bytes{'W', 248}));

  Flash after;
  ASSERT_TRUE(GetFlash(bus_, 0, &after));
  Flash want = before;
  want.bytes[0x3FE] = 0x10, want.bytes[0x3FF] = 0x20, want.bytes[0x300] = 0x30, want.bytes[0x301] = 0x40;
  EXPECT_TRUE(after.bytes == want.bytes);
  // Still no application: "R" ends in the bootloader again.
  EXPECT_EQ(Exchange(client_, ft(), {'R'}, 3), (Bytes{'e', 'n', 'd'}));
  EXPECT_EQ(Unit().runs, FlashRuns::Bootloader);
}

TEST_F(SimTest, TwoDevicesOnOneFlashSeeWhatTheOtherWrote) {
  Load("[device]\nflash = chip\n[device]\nserial = FT5QX2XX\nflash = chip\n");
  EXPECT_EQ(Unit().runs, FlashRuns::Nothing);
  // What a programmer does through its target: hold reset, write the bootloader, let go.
  Flash f;
  ASSERT_TRUE(GetFlash(bus_, 1, &f));
  f.HoldReset();
  ASSERT_TRUE(SetFlash(bus_, 1, f));
  FillFlash(f, FirmwareFill::Bootloader, "");
  ASSERT_TRUE(SetFlash(bus_, 1, f));
  EXPECT_EQ(Unit().runs, FlashRuns::Nothing) << "held in reset";
  f.ReleaseReset();
  ASSERT_TRUE(SetFlash(bus_, 1, f));
  EXPECT_EQ(Unit().runs, FlashRuns::Bootloader);
  Flash seen;
  ASSERT_TRUE(GetFlash(bus_, 0, &seen));
  EXPECT_TRUE(seen.bytes == f.bytes);
  EXPECT_FALSE(GetFlash(bus_, 2, &seen));
}

// With line timing a page fill and its reply take the line time of 259 bytes at 250000 baud
// 8N2 plus the latency timer the host set.
TEST_F(SimTest, LineTimingMakesDurationsThoseOfTheLine) {
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed);
    client_.Close();
    Load(std::string("[bus]\nline_timing = ") + (timed ? "1" : "0") + "\n[device]\nfirmware = bootloader\n");
    ASSERT_EQ(client_.Open(), d2xx::FT_OK);
    ft().SetDataCharacteristics(client_.handle(), d2xx::FT_BITS_8, d2xx::FT_STOP_BITS_2, d2xx::FT_PARITY_NONE);
    ft().SetLatencyTimer(client_.handle(), 2);
    Bytes fill = {'F', 128, 0};
    fill.resize(259, 0x01);
    const double t0 = Now();
    ASSERT_EQ(Exchange(client_, ft(), fill, 1), Bytes{0x00});  // 256 x 1 = 0x100
    const double line = 259 * 11 * 1000.0 / 250000;
    EXPECT_NEAR(Now() - t0, line + (timed ? 2.0 : 1.0), 0.05);
  }
}

}  // namespace
}  // namespace ox::sim::test
