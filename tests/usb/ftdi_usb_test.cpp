// The libftdi backend through the real libftdi and libusb, against FT232R bridges emulated under
// umockdev and wired to the simulated bus. This process owns the testbed and is its client too,
// so it runs under umockdev's preload (CTest sets LD_PRELOAD).
#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/d2xx.h"
#include "platform/ftdi/ftdi_backend.h"
#include "protocol/frame.h"
#include "sim/bus.h"
#include "sim/scenario.h"
#include "sim/sim.h"
#include "tools/usb-bridge/emulated_bus.h"

namespace ox::d2xx {
namespace {

using namespace std::chrono_literals;

class FtdiUsb : public ::testing::Test {
 protected:
  void Start(const std::string& scenario_text, const std::string& trace = {}) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(scenario_text, &s, &error)) << error;
    bus_ = std::make_unique<sim::Bus>(clock_, s, trace);
    usb_ = usbemu::EmulatedBus::Start(*bus_, clock_, &error);
    ASSERT_TRUE(usb_) << error;
    ftdi_ = ftdi::MakeFtdiBackend(&ftdi::MakeLibFtdi, clock_);
  }
  void TearDown() override {
    ftdi_.reset();
    usb_.reset();
    bus_.reset();
  }

  std::uint32_t Count() {
    std::uint32_t n = 0;
    EXPECT_EQ(ftdi_->ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    return n;
  }
  std::string Text(int index, std::uint32_t what) {
    char buf[kListTextSize] = {};
    if (ftdi_->ListDevices(reinterpret_cast<void*>(std::uintptr_t(index)), buf, FT_LIST_BY_INDEX | what) != FT_OK)
      return "?";
    return buf;
  }
  // Opens index with the unit's line: 250000 baud 8N2, RTS/CTS, the given latency.
  FT_HANDLE OpenLine(int index, std::uint8_t latency) {
    FT_HANDLE h = nullptr;
    EXPECT_EQ(ftdi_->Open(index, &h), FT_OK);
    EXPECT_EQ(ftdi_->SetLatencyTimer(h, latency), FT_OK);
    EXPECT_EQ(ftdi_->SetBaudRate(h, 250000), FT_OK);
    EXPECT_EQ(ftdi_->SetTimeouts(h, 300, 300), FT_OK);
    EXPECT_EQ(ftdi_->SetFlowControl(h, 0x100, 0, 0), FT_OK);
    EXPECT_EQ(ftdi_->SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), FT_OK);
    return h;
  }
  // Reads until `needle` shows up in what arrived or the bound passes.
  std::vector<std::uint8_t> ReadUntil(FT_HANDLE h, const std::string& needle, double bound_ms) {
    std::vector<std::uint8_t> got;
    const double end = clock_.NowMs() + bound_ms;
    while (clock_.NowMs() < end) {
      std::uint8_t buf[4096];
      std::uint32_t n = 0;
      if (ftdi_->Read(h, buf, 64, &n) != FT_OK) break;
      got.insert(got.end(), buf, buf + n);
      if (std::string(got.begin(), got.end()).find(needle) != std::string::npos) break;
    }
    return got;
  }
  bool Write(FT_HANDLE h, const std::vector<std::uint8_t>& bytes) {
    std::uint32_t written = 0;
    return ftdi_->Write(h, bytes.data(), std::uint32_t(bytes.size()), &written) == FT_OK &&
           written == bytes.size();
  }

  RealClock clock_;
  std::unique_ptr<sim::Bus> bus_;
  std::unique_ptr<usbemu::EmulatedBus> usb_;
  std::unique_ptr<Backend> ftdi_;
};

const std::vector<std::uint8_t> kVersionRequest = protocol::EncodeFrame(0x48, {});

TEST_F(FtdiUsb, ListsOpensAndTalksAtTheUnitsLine) {
  Start("[device]\nserial = FT7RT001\n[device]\nkind = bridge\n");
  ASSERT_EQ(Count(), 2u);
  // libusb lists in its own order (as with real devices): find each by its serial number.
  const int unit = Text(0, FT_OPEN_BY_SERIAL_NUMBER) == "FT7RT001" ? 0 : 1;
  EXPECT_EQ(Text(unit, FT_OPEN_BY_SERIAL_NUMBER), "FT7RT001");
  EXPECT_EQ(Text(unit, FT_OPEN_BY_DESCRIPTION), "CB(BOOT_S250k_I$C0$42$00$82_O0)");
  EXPECT_EQ(Text(1 - unit, FT_OPEN_BY_SERIAL_NUMBER), "FT5QX2AC");
  EXPECT_EQ(Text(1 - unit, FT_OPEN_BY_DESCRIPTION), "FT232R USB UART");

  FT_HANDLE h = OpenLine(unit, 2);
  // The unit hears nothing at a wrong rate or format: the version proves the divisor and line.
  ASSERT_TRUE(Write(h, kVersionRequest));
  const auto got = ReadUntil(h, "Ver.2.25", 2000);
  EXPECT_NE(std::string(got.begin(), got.end()).find("Ver.2.25"), std::string::npos);

  // Measurement frames pile up in the queue; a purge empties it.
  std::this_thread::sleep_for(200ms);
  std::uint32_t queued = 0;
  ASSERT_EQ(ftdi_->GetQueueStatus(h, &queued), FT_OK);
  EXPECT_GT(queued, 0u);
  ASSERT_EQ(ftdi_->Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  ASSERT_EQ(ftdi_->GetQueueStatus(h, &queued), FT_OK);
  EXPECT_LT(queued, 44u);  // at most the frame that was on the wire
  EXPECT_EQ(ftdi_->Close(h), FT_OK);
}

// Every byte the unit sent while the host read crossed in order, and every request written
// back to back was heard: the host's received bytes equal the wire trace's.
TEST_F(FtdiUsb, NothingLostAtLineRate) {
  const std::string trace = ::testing::TempDir() + "/usb_line_rate.trace";
  std::remove(trace.c_str());
  Start("[bus]\nline_timing = 1\n[device]\nframe_period_ms = 0\n", trace);
  FT_HANDLE h = OpenLine(0, 2);
  ASSERT_EQ(ftdi_->SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
  constexpr int kRequests = 50;
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(Write(h, kVersionRequest));
  std::vector<std::uint8_t> got;
  const double end = clock_.NowMs() + 2000;
  while (clock_.NowMs() < end) {
    std::uint8_t buf[4096];
    std::uint32_t n = 0;
    ASSERT_EQ(ftdi_->Read(h, buf, sizeof buf, &n), FT_OK);
    got.insert(got.end(), buf, buf + n);
  }
  ASSERT_EQ(ftdi_->Close(h), FT_OK);
  usb_.reset();
  bus_.reset();  // flushes the trace

  std::vector<std::uint8_t> sent;
  std::ifstream in(trace);
  std::string line;
  int requests = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string t, serial, dir, hex;
    words >> t >> serial >> dir;
    if (dir == ">") requests += 1;
    if (dir != "<") continue;
    while (words >> hex) sent.push_back(std::uint8_t(std::stoul(hex, nullptr, 16)));
  }
  EXPECT_GE(requests, 1);
  ASSERT_GT(got.size(), 20000u);  // 2 s at 25000 bytes/s, less the set-up
  ASSERT_LE(got.size(), sent.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
  EXPECT_LT(sent.size() - got.size(), 8192u);  // only what landed after the last read
  int versions = 0;
  for (std::size_t p = std::string(got.begin(), got.end()).find("Ver.2.25"); p != std::string::npos;
       p = std::string(got.begin(), got.end()).find("Ver.2.25", p + 1)) {
    versions += 1;
  }
  EXPECT_EQ(versions, kRequests);
}

TEST_F(FtdiUsb, ProgramsTheEepromAndComesBackWithItAfterACycle) {
  Start("[device]\nkind = bridge\nserial = FT0BLANK\n");
  FT_HANDLE h = OpenLine(0, 16);
  FT_PROGRAM_DATA data;
  data.VendorId = 0x0403;
  data.ProductId = 0x6001;
  data.Manufacturer = "FTDI";
  data.Description = "CB(BOOT_S250k_I$C0$42$00$82_O0)";
  data.SerialNumber = "FT7RT009";
  data.MaxPower = 90;
  data.PnP = 1;
  data.SerNumEnableR = 1;
  ASSERT_EQ(ftdi_->EE_Program(h, &data), FT_OK);  // written, read back and compared by libftdi
  ASSERT_EQ(ftdi_->CyclePort(h), FT_OK);
  std::uint32_t written = 0;
  EXPECT_EQ(ftdi_->Write(h, kVersionRequest.data(), 4, &written), FT_IO_ERROR);
  EXPECT_EQ(ftdi_->Close(h), FT_OK);
  std::string serial;
  for (int i = 0; i < 60 && serial != "FT7RT009"; ++i) {
    std::this_thread::sleep_for(50ms);
    serial = Count() == 1 ? Text(0, FT_OPEN_BY_SERIAL_NUMBER) : "";
  }
  EXPECT_EQ(serial, "FT7RT009");
  EXPECT_EQ(Text(0, FT_OPEN_BY_DESCRIPTION), "CB(BOOT_S250k_I$C0$42$00$82_O0)");
}

// The device leaves while the host reads or writes: the call in progress and every later one
// answer FT_IO_ERROR within the facade's bounds, and the bridge is no longer listed.
TEST_F(FtdiUsb, UnplugMidReadAndMidWrite) {
  for (bool mid_write : {false, true}) {
    SCOPED_TRACE(mid_write ? "mid-write" : "mid-read");
    Start("[device]\nsilent = 1\n");
    FT_HANDLE h = OpenLine(0, 2);
    ASSERT_EQ(ftdi_->SetTimeouts(h, 3000, 3000), FT_OK);
    std::thread unplug([&] {
      std::this_thread::sleep_for(200ms);
      sim::Unplug(*bus_, 0);
    });
    const double start = clock_.NowMs();
    FT_STATUS st = FT_OK;
    if (mid_write) {
      const std::vector<std::uint8_t> block(4096, 0x55);
      std::uint32_t written = 0;
      while (st == FT_OK && clock_.NowMs() - start < 3000) {
        st = ftdi_->Write(h, block.data(), std::uint32_t(block.size()), &written);
      }
    } else {
      std::uint8_t buf[16];
      std::uint32_t n = 0;
      st = ftdi_->Read(h, buf, sizeof buf, &n);
    }
    unplug.join();
    const double took = clock_.NowMs() - start;
    EXPECT_EQ(st, FT_IO_ERROR);
    EXPECT_LT(took, 1500);
    // The failed call has already marked the handle: nothing later answers as if it were there.
    std::uint32_t queued = 0;
    EXPECT_EQ(ftdi_->GetQueueStatus(h, &queued), FT_IO_ERROR);
    EXPECT_EQ(ftdi_->Close(h), FT_OK);
    EXPECT_EQ(Count(), 0u);
    TearDown();
  }
}

}  // namespace
}  // namespace ox::d2xx
