// The bootloader client and the update run against the simulated unit: capture, the whole
// update from a file, the images refused before erase, the fill sums, a cancelled choice.
#include <algorithm>
#include <memory>

#include "firmware/core/bootclient.h"
#include "production/core/carried.h"
#include "tests/firmware/update_fixture.h"

namespace ox::firmware::testing {
namespace {

const Bytes kInit = {0xC0, 0x42, 0x00, 0x82};

TEST_F(UpdateFixture, CaptureConfirmsTheBootloaderWithAsFewRestartsAsItNeeds) {
  const struct {
    const char* what;
    std::string kind, keys;
    bool ok;
    int restarts;       // writes of the initialisation bytes
    const char* box;    // the error box shown, if any
  } cases[] = {
      {"already in its bootloader", "unit", "firmware = bootloader\n", true, 0, nullptr},
      {"application running", "unit", "", true, 1, nullptr},
      {"Boot on the third retry", "unit", "firmware = bootloader\nlost_probes = 3\n", true, 3, nullptr},
      {"Boot only on the probe after the filler", "unit", "firmware = bootloader\nlost_probes = 4\n", true, 3, nullptr},
      {"never Boot", "unit", "firmware = bootloader\nlost_probes = 5\n", false, 3, nullptr},
      {"blank controller", "unit", "firmware = blank\n", false, 3, nullptr},
      {"no unit on the bus", "bridge", "", false, 0, "Not detect any devices with bootloader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link.CloseUnitLink();
    boxes.shown.clear();
    Load(c.keys, c.kind);
    // As the update run does it: the boot link by description, then the client on its port.
    boxes.Report(link.GetFTDevice());
    protocol::PortByteChannel channel(link.port());
    BootClient client(ctx, channel, link.boot().init);
    EXPECT_EQ(link.IsOpen() && client.CaptureBootloader(), c.ok);
    EXPECT_EQ(CountWrites(kInit), c.restarts);
    ASSERT_EQ(boxes.shown.size(), c.box ? 1u : 0u);
    if (c.box) EXPECT_EQ(boxes.shown[0].rfind(c.box, 0), 0u) << boxes.shown[0];
    if (c.ok) {
      EXPECT_EQ(client.geometry().pages, 248);
      EXPECT_EQ(client.geometry().page_size, 256);
      EXPECT_EQ(Unit().runs, sim::FlashRuns::Bootloader);
    }
  }
}

TEST_F(UpdateFixture, AFileUpdateLeavesTheImageInFlashAndTheUnitRunningIt) {
  Load("");
  std::vector<std::uint8_t> want;
  TextView view;
  view.file = WriteFile("ox_update_app.hex", ApplicationHex("Ver.3.01", &want));
  const sim::Flash before = Flash();

  ASSERT_TRUE(RunUpdate(ctx, link, {1, "", "test"}, view)) << view.text;
  EXPECT_EQ(view.text,
            "Capturing Device...Ok.\r\n"
            "Openning File... Ok.\r\n"
            "Preparing... Ok.\r\n"
            "Erase...  Program...  Reboot...  Ok.  ");
  EXPECT_FALSE(link.IsOpen());
  clock.Advance(10);  // the restart request reaches the unit

  const sim::Flash after = Flash();
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0xF800, after.bytes.begin()));
  EXPECT_TRUE(std::equal(before.bytes.begin() + 0xF800, before.bytes.end(), after.bytes.begin() + 0xF800))
      << "the bootloader's own pages are never written";
  EXPECT_EQ(Unit().runs, sim::FlashRuns::Application);
  EXPECT_EQ(Unit().version, "Ver.3.01");

  // Pages 0 through 0x58: 89 fills of 259 bytes and 89 writes, each once.
  int fills = 0, writes = 0;
  for (const auto& w : HostWrites()) {
    if (w.size() == 259 && w[0] == 'F') ++fills;
    if (w.size() == 2 && w[0] == 'W') EXPECT_EQ(w[1], writes++);
  }
  EXPECT_EQ(fills, 89);
  EXPECT_EQ(writes, 89);
  EXPECT_EQ(CountWrites({'E', 'A'}), 1);
  EXPECT_EQ(CountWrites({'R'}), 1);
  ASSERT_FALSE(view.progress.empty());
  EXPECT_EQ(view.progress.back(), 100);
}

// A byte-order mark or a blank before the first record: the first record (the reset vector) is
// written too, not passed over while the window says "Ok.".
TEST_F(UpdateFixture, WhatComesBeforeTheFirstRecordDoesNotLoseIt) {
  for (const std::string lead : {"\xEF\xBB\xBF", " ", "\xEF\xBB\xBF\t "}) {
    SCOPED_TRACE(::testing::PrintToString(lead));
    link.CloseUnitLink();
    Load("");
    std::vector<std::uint8_t> want;
    TextView view;
    view.file = WriteFile("ox_update_lead.hex", lead + ApplicationHex("Ver.3.01", &want));
    ASSERT_TRUE(RunUpdate(ctx, link, {1, "", "test"}, view)) << view.text;
    const sim::Flash after = Flash();
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0xF800, after.bytes.begin()));
    EXPECT_EQ(after.bytes[0], 0x0C);
  }
}

TEST_F(UpdateFixture, ABadImageIsRefusedBeforeAnythingIsErased) {
  const std::string good = Data(0x0000, {0x0C, 0x94, 0x46, 0x00});
  const struct {
    const char* what;
    std::string text;
    const char* reason;  // part of the reason shown under "Faild."
  } cases[] = {
      {"wrong checksum", good + "\r\n" + Record(0, 0x0010, {1, 2, 3}, 1) + "\r\n" + kEof + "\r\n", "checksum"},
      {"data in the bootloader's pages", good + "\r\n" + Data(0xF800, {1, 2}) + "\r\n" + kEof + "\r\n", "outside"},
      {"no data at all", kEof + "\r\n", "The file holds no data records."},
      {"an error page", "<html>404 Not Found</html>\r\n" + kEof + "\r\n", "Line 1: the line is neither"},
      {"a file longer than any image", std::string(kImageMaxBytes, '\n'), "longer than any firmware image"},
      {"unknown record type", good + "\r\n" + Record(6, 0, {}) + "\r\n", "type"},
      {"a byte given twice", good + "\r\n" + Data(0x0002, {9}) + "\r\n", "twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link.CloseUnitLink();
    Load("");
    const sim::Flash before = Flash();
    TextView view;
    view.file = WriteFile("ox_update_bad.hex", c.text);
    EXPECT_FALSE(RunUpdate(ctx, link, {1, "", "test"}, view));
    EXPECT_EQ(view.text.rfind("Preparing... Faild.\r\n", std::string::npos), view.text.find("Preparing... "))
        << view.text;
    EXPECT_NE(view.text.find(c.reason), std::string::npos) << view.text;
    EXPECT_EQ(CountWrites({'E', 'A'}), 0);
    EXPECT_TRUE(Flash().bytes == before.bytes);
    // Nothing was erased: the run restarts the unit into its untouched application.
    EXPECT_EQ(CountWrites({'R'}), 1);
    clock.Advance(10);
    EXPECT_EQ(Unit().runs, sim::FlashRuns::Application);
  }
}

TEST_F(UpdateFixture, AWrongFillSumIsSentAgainAndAPageThatKeepsFailingEndsTheRun) {
  std::vector<std::uint8_t> want;
  const std::string image = ApplicationHex("Ver.3.02", &want);
  const std::string path = WriteFile("ox_update_sums.hex", image);

  // Two garbled fills of page 0: its third try gets through.
  Load("bad_fills = 2\n");
  TextView ok;
  ok.file = path;
  EXPECT_TRUE(RunUpdate(ctx, link, {1, "", "test"}, ok)) << ok.text;
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0xF800, Flash().bytes.begin()));

  // Three: the page fails, the run says so and stops; the bootloader stays for another run.
  Load("bad_fills = 3\n");
  TextView failed;
  failed.file = path;
  EXPECT_FALSE(RunUpdate(ctx, link, {1, "", "test"}, failed));
  EXPECT_NE(failed.text.find("Program...  Faild.\r\nPage 0:"), std::string::npos) << failed.text;
  EXPECT_EQ(failed.text.find("Ok.  "), std::string::npos);
  EXPECT_EQ(CountWrites({'W', 0}), 0) << "a page whose sum is wrong is never written";
  EXPECT_EQ(Unit().runs, sim::FlashRuns::Bootloader);

  TextView again;
  again.file = path;
  EXPECT_TRUE(RunUpdate(ctx, link, {1, "", "test"}, again)) << again.text;
  clock.Advance(10);
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0xF800, Flash().bytes.begin()));
  EXPECT_EQ(Unit().version, "Ver.3.02");
}

TEST_F(UpdateFixture, ACancelledChoiceRestartsTheUnitIntoItsApplication) {
  Load("");
  const sim::Flash before = Flash();
  TextView view;  // no file: the user cancels
  EXPECT_FALSE(RunUpdate(ctx, link, {1, "", "test"}, view));
  EXPECT_EQ(view.text, "Capturing Device...Ok.\r\nOpenning File... Faild.");
  EXPECT_TRUE(Flash().bytes == before.bytes);
  EXPECT_EQ(CountWrites({'R'}), 1);
  clock.Advance(10);
  EXPECT_EQ(Unit().runs, sim::FlashRuns::Application);
}

TEST_F(UpdateFixture, NoUnitEndsAtTheCaptureAndSaysWhatDidNotAnswer) {
  Load("firmware = blank\n");
  TextView view;
  view.file = "unused.hex";
  EXPECT_FALSE(RunUpdate(ctx, link, {1, "", "test"}, view));
  EXPECT_EQ(view.text.rfind("Capturing Device...Faild.\r\n", 0), 0u) << view.text;
  EXPECT_NE(view.text.find("did not answer \"Boot\""), std::string::npos) << view.text;
}

// The cable comes out while the unit keeps its power: at each phase of a run, and at a byte
// inside a page fill, where the bootloader is left waiting for the rest of that page. The run
// fails with one box for the one unplug; with the cable back, the next run brings the unit to
// the new image.
TEST_F(UpdateFixture, AfterACutTheNextRunRecovers) {
  std::vector<std::uint8_t> want;
  const std::string path = WriteFile("ox_update_cut.hex", ApplicationHex("Ver.3.05", &want));
  // Bytes across the bus (both ways) before the cut. A run from the application: about 20 for
  // the capture, 250 for the erase, then 264 per page (fill 259 + sum 1 + write 2 + echo 2).
  const struct {
    const char* what;
    int cut_after;
  } cases[] = {
      {"during the capture", 6},  {"during the erase", 150},      {"early in the first fill", 290},
      {"late in a fill", 800},    {"at a page write", 1059},      {"inside a later fill", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link.CloseUnitLink();
    Load("unplug_after_bytes = " + std::to_string(c.cut_after) + "\n");
    TextView cut;
    cut.file = path;
    EXPECT_FALSE(RunUpdate(ctx, link, {1, "", "test"}, cut));
    EXPECT_LE(cut.boxes.shown.size(), 2u) << "one unplug, one box (and GetFTDevice's own)";
    int write_boxes = 0;
    for (const auto& b : cut.boxes.shown) write_boxes += b.find("WriteDevice") != std::string::npos;
    EXPECT_LE(write_boxes, 1);
    ASSERT_TRUE(sim::Replug(bus, 0));
    clock.Advance(10);
    TextView again;
    again.file = path;
    EXPECT_TRUE(RunUpdate(ctx, link, {1, "", "test"}, again)) << cut.text << "\n--\n" << again.text;
    clock.Advance(10);
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0xF800, Flash().bytes.begin()));
    EXPECT_EQ(Unit().version, "Ver.3.05");
  }
}

}  // namespace
}  // namespace ox::firmware::testing

namespace ox::firmware::testing {
namespace {

// The carried image is the simulator's own by default: it passes the bootloader image check,
// and read with the bootloader reader it gives the boot section of a shipped simulated unit.
TEST(CarriedBootloader, TheDefaultIsTheSimulatorsImage) {
  const std::string_view text = production::CarriedBootloaderHex();
  ASSERT_FALSE(text.empty()) << production::CarriedBootloaderSource();
  EXPECT_NE(text.find("\r\n"), std::string_view::npos) << "line ends kept";
  auto image = std::make_unique<BootloaderImage>();
  const auto read = LoadBootloaderImage(text, *image);
  ASSERT_TRUE(read) << read.reason();
  sim::Flash shipped;
  sim::FillFlash(shipped, sim::FirmwareFill::Shipped, "Ver.2.25");
  EXPECT_TRUE(std::equal(shipped.bytes.begin() + 0xF800, shipped.bytes.begin() + image->last_address + 1,
                         image->bytes.begin() + 0xF800));
  EXPECT_GT(image->last_address, 0xF800);
}

}  // namespace
}  // namespace ox::firmware::testing

namespace ox::firmware::testing {
namespace {

// The sample image the README offers for trying the update on the simulator does what it says.
TEST_F(UpdateFixture, TheSampleApplicationImageUpdatesTheSimulatedUnit) {
  Load("");
  TextView view;
  view.file = OX_SAMPLE_APPLICATION;
  ASSERT_TRUE(RunUpdate(ctx, link, {1, "", "test"}, view)) << view.text;
  clock.Advance(10);
  EXPECT_EQ(Unit().version, "Ver.2.30");
}

}  // namespace
}  // namespace ox::firmware::testing
