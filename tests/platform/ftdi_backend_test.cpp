// The ftdi backend's own logic against a scripted libftdi, called through the Bridge facade as
// the program calls it: what each call passes on, the reader thread's ring (queue status,
// deadlines, event, purge), EEPROM programming and the mapping of libftdi's failures to status
// codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/ftdi/ftdi_backend.h"
#include "platform/registry.h"
#include "tests/platform/fake_ftdi.h"

namespace ox::d2xx::ftdi {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeBus;

// A backend on a shared FakeBus with two bridges, reached through a Bridge as the program reaches
// it. The members are declared in the order their initializers need: bus, then backend, then ft.
class FtdiBackendTest : public ::testing::Test {
 protected:
  FtdiBackendTest() {
    // Index 0 and index 1. Tests that need more push further bridges.
    bus->bridges = {{"CB(BOOT_S250k_I$C0$42$00$82_O0)", "ZAZOR057"}, {"USB Programator", "PRG1"}};
  }
  void TearDown() override {
    // Tests that close handle themselves set it back to nullptr, so it is not closed twice here.
    if (handle) ft.Close(handle);
  }
  // Opens index 0 and drops the calls the open made, so a test's later Take shows only its own
  // calls.
  FT_HANDLE OpenFirst() {
    EXPECT_EQ(ft.Open(0, &handle), FT_OK);
    bus->Take();
    return handle;
  }
  // Polls the queue until it holds n bytes (the reader runs on its own thread).
  std::uint32_t WaitQueued(std::uint32_t n) {
    std::uint32_t q = 0;
    // At most 2000 polls about 1 ms apart, roughly two seconds. The last count is returned, which
    // is below n if the bytes never came.
    for (int i = 0; i < 2000 && q < n; ++i) {
      EXPECT_EQ(ft.GetQueueStatus(handle, &q), FT_OK);
      if (q < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return q;
  }

  // A backend on a fake libftdi, reached through the facade.
  struct Fresh {
    // A separate backend on its own bus, so one case's scripted failures or chip type cannot reach
    // the next case or the fixture. backend is declared before ft and so is built before ft takes
    // its pointer.
    explicit Fresh(std::shared_ptr<FakeBus> bus, Clock& clock)
        : backend(MakeFtdiBackend(testing::FakeFactory(std::move(bus)), clock)), ft(backend.get()) {}
    std::unique_ptr<Backend> backend;
    Bridge ft;
  };

  RealClock clock;
  std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>();
  std::unique_ptr<Backend> backend = MakeFtdiBackend(testing::FakeFactory(bus), clock);
  Bridge ft{backend.get()};
  FT_HANDLE handle = nullptr;
};

// Nothing refers to the registrar: it must still be linked in, as the program finds the backend
// by name.
TEST(FtdiBackend, RegistersItselfAsFtdi) { EXPECT_TRUE(HasBackend("ftdi")); }

TEST_F(FtdiBackendTest, ListsWithoutOpeningAndKeepsUnreadableBridges) {
  // A third bridge whose strings cannot be read, and a fourth whose 80-character description is
  // longer than the list buffer.
  bus->bridges.push_back({"secret", "S", /*strings_fail=*/true});
  bus->bridges.push_back({std::string(80, 'D'), "X"});
  std::uint32_t count = 0;
  ASSERT_EQ(ft.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  // The unreadable bridge is still counted: 4.
  EXPECT_EQ(count, 4u);

  char text[kListTextSize];
  const auto by_index = [&](std::uint32_t i, std::uint32_t what) {
    // The buffer is filled with 'x', so a missing terminator or stale text would fail the
    // comparisons.
    std::fill(std::begin(text), std::end(text), 'x');
    return ft.ListDevices(ListIndexArg(i), text, FT_LIST_BY_INDEX | what);
  };
  ASSERT_EQ(by_index(0, FT_OPEN_BY_DESCRIPTION), FT_OK);
  EXPECT_STREQ(text, "CB(BOOT_S250k_I$C0$42$00$82_O0)");
  ASSERT_EQ(by_index(1, FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
  EXPECT_STREQ(text, "PRG1");
  ASSERT_EQ(by_index(2, FT_OPEN_BY_DESCRIPTION), FT_OK);
  // An unreadable bridge lists as empty text with FT_OK, not as an error.
  EXPECT_STREQ(text, "");
  ASSERT_EQ(by_index(3, FT_OPEN_BY_DESCRIPTION), FT_OK);
  // The 80-character description is cut to kListTextSize - 1 characters plus the terminator.
  EXPECT_EQ(std::string(text), std::string(kListTextSize - 1, 'D'));
  // Index 4 is one past the four bridges.
  EXPECT_EQ(by_index(4, FT_OPEN_BY_DESCRIPTION), FT_DEVICE_NOT_FOUND);

  // Listing and counting never opened a device.
  for (const std::string& call : bus->Take()) EXPECT_THAT(call, ::testing::Not(::testing::StartsWith("usb_open")));
}

TEST_F(FtdiBackendTest, PassesEachSettingOnAsLibftdiExpectsIt) {
  OpenFirst();
  // Each case pairs a facade call with the exact libftdi calls expected from it.
  struct Case {
    const char* what;
    std::function<FT_STATUS(const Bridge&, FT_HANDLE)> call;
    std::vector<std::string> calls;
  };
  // Some mappings are not obvious. FT_STOP_BITS_1 goes on as 0 and FT_STOP_BITS_2 as 2. Time-outs
  // (100, 100) go on as usb_timeouts(1000, 100): the write time-out passes through while the read
  // value is 1000 in both cases. A write time-out of 0 becomes 5000. Transfer size 10000 rounds up
  // to 10048, which is 157 × 64. Divisor 4 becomes control request 3 with value 4.
  const Case cases[] = {
      {"unit baud", [](const Bridge& b, FT_HANDLE h) { return b.SetBaudRate(h, 250000); }, {"set_baudrate(250000)"}},
      {"8N1", [](const Bridge& b, FT_HANDLE h) { return b.SetDataCharacteristics(h, 8, FT_STOP_BITS_1, 0); },
       {"set_line_property(8,0,0)"}},
      {"8N2", [](const Bridge& b, FT_HANDLE h) { return b.SetDataCharacteristics(h, 8, FT_STOP_BITS_2, 0); },
       {"set_line_property(8,2,0)"}},
      {"no flow control", [](const Bridge& b, FT_HANDLE h) { return b.SetFlowControl(h, FT_FLOW_NONE, 0, 0); },
       {"setflowctrl(0)"}},
      {"window time-outs", [](const Bridge& b, FT_HANDLE h) { return b.SetTimeouts(h, 100, 100); },
       {"usb_timeouts(1000,100)"}},
      {"library time-outs 0 keep a bound", [](const Bridge& b, FT_HANDLE h) { return b.SetTimeouts(h, 0, 0); },
       {"usb_timeouts(1000,5000)"}},
      {"latency 2", [](const Bridge& b, FT_HANDLE h) { return b.SetLatencyTimer(h, 2); }, {"set_latency_timer(2)"}},
      {"latency 5", [](const Bridge& b, FT_HANDLE h) { return b.SetLatencyTimer(h, 5); }, {"set_latency_timer(5)"}},
      {"programmer transfer sizes round to packets",
       [](const Bridge& b, FT_HANDLE h) { return b.SetUSBParameters(h, 10000, 10000); },
       {"read_chunksize(10048)", "write_chunksize(10048)"}},
      {"divisor 4 is 750000 baud", [](const Bridge& b, FT_HANDLE h) { return b.SetDivisor(h, 4); },
       {"control_out(3,4,0)"}},
      {"purge both", [](const Bridge& b, FT_HANDLE h) { return b.Purge(h, FT_PURGE_RX | FT_PURGE_TX); },
       {"tciflush", "tcoflush"}},
      {"purge receive", [](const Bridge& b, FT_HANDLE h) { return b.Purge(h, FT_PURGE_RX); }, {"tciflush"}},
      {"write", [](const Bridge& b, FT_HANDLE h) {
         std::uint32_t n = 0;
         const std::uint8_t frame[4] = {0xC0, 0x48, 0x00, 0x48};
         // Four bytes are logged as write_data(4).
         return b.Write(h, frame, 4, &n);
       },
       {"write_data(4)"}},
  };
  // The log is taken after every case, so each case must produce exactly its own calls and no
  // others.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(ft, handle), FT_OK) << c.what;
    EXPECT_THAT(bus->Take(), ElementsAreArray(c.calls)) << c.what;
  }

  // Values the chip cannot take never reach libftdi (a rate of 0 would divide by zero there).
  EXPECT_EQ(ft.SetBaudRate(handle, 0), FT_INVALID_BAUD_RATE);
  // Stop value 0 is valid, so the 9 data bits alone cause this refusal.
  EXPECT_EQ(ft.SetDataCharacteristics(handle, 9, 0, 0), FT_INVALID_PARAMETER);
  EXPECT_EQ(ft.SetDataCharacteristics(handle, 8, 0, 5), FT_INVALID_PARAMETER);
  EXPECT_EQ(ft.SetFlowControl(handle, 0x0800, 0, 0), FT_INVALID_PARAMETER);
  EXPECT_EQ(ft.SetLatencyTimer(handle, 0), FT_INVALID_PARAMETER);
  // None of the five refused calls reached libftdi.
  EXPECT_THAT(bus->Take(), ElementsAre());
}

TEST_F(FtdiBackendTest, RingServesQueueStatusReadsAndTheEvent) {
  OpenFirst();
  ox::Event rx;
  // Armed before any data arrives, so the first bytes the reader thread moves into the ring signal
  // rx.
  ASSERT_EQ(ft.SetEventNotification(handle, FT_EVENT_RXCHAR, &rx), FT_OK);
  // Both time-outs 0: a read returns at once with whatever is queued.
  ASSERT_EQ(ft.SetTimeouts(handle, 0, 0), FT_OK);

  bus->Receive({1, 2, 3, 4, 5});
  EXPECT_TRUE(rx.Wait(clock, 2000));
  EXPECT_EQ(WaitQueued(5), 5u);

  // Time-out 0: what is queued, at once.
  std::uint8_t buf[16] = {};
  std::uint32_t got = 0;
  // Takes 3 of the 5 queued bytes; 4 and 5 stay in the ring.
  ASSERT_EQ(ft.Read(handle, buf, 3, &got), FT_OK);
  EXPECT_EQ(got, 3u);
  EXPECT_THAT(std::vector<std::uint8_t>(buf, buf + 3), ElementsAre(1, 2, 3));

  // A read waits for bytes that arrive before its deadline...
  ASSERT_EQ(ft.SetTimeouts(handle, 2000, 100), FT_OK);
  // Bytes 6 and 7 arrive about 20 ms later, well inside the 2000 ms read deadline.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bus->Receive({6, 7});
  });
  // The read asks for 4 while 2 are queued, so it must wait for 6 and 7.
  ASSERT_EQ(ft.Read(handle, buf, 4, &got), FT_OK);
  late.join();
  EXPECT_EQ(got, 4u);
  EXPECT_THAT(std::vector<std::uint8_t>(buf, buf + 4), ElementsAre(4, 5, 6, 7));

  // ...and returns what it has when the deadline passes.
  ASSERT_EQ(ft.SetTimeouts(handle, 50, 100), FT_OK);
  bus->Receive({8});
  // Waits until 8 is in the ring, so the read below starts with one byte and the other three never
  // come.
  WaitQueued(1);
  const double start = clock.NowMs();
  ASSERT_EQ(ft.Read(handle, buf, 4, &got), FT_OK);
  // The read returned only after waiting out most of the 50 ms deadline for the missing bytes.
  EXPECT_GE(clock.NowMs() - start, 45);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buf[0], 8);

  // Purge empties the ring as well as the chip.
  bus->Receive({9, 9, 9});
  WaitQueued(3);
  // The log is cleared so that only the purge's calls remain to check.
  bus->Take();
  ASSERT_EQ(ft.Purge(handle, FT_PURGE_RX), FT_OK);
  std::uint32_t q = 99;
  ASSERT_EQ(ft.GetQueueStatus(handle, &q), FT_OK);
  EXPECT_EQ(q, 0u);
  // Purging receive alone issues tciflush and no tcoflush.
  EXPECT_THAT(bus->Take(), ElementsAre("tciflush"));

  // Arming while bytes wait signals at once; disarmed, nothing is signalled.
  while (rx.Wait(clock, 0)) {
  }
  // Byte 10 arrives and waits unread in the ring before rx is armed again.
  bus->Receive({10});
  WaitQueued(1);
  ASSERT_EQ(ft.SetEventNotification(handle, FT_EVENT_RXCHAR, &rx), FT_OK);
  EXPECT_TRUE(rx.Wait(clock, 0));
  // A zero mask with no event disarms notification.
  ASSERT_EQ(ft.SetEventNotification(handle, 0, nullptr), FT_OK);
  bus->Receive({11});
  // Byte 10 is still unread, so the ring holds 2 once 11 arrives.
  WaitQueued(2);
  // Nothing is signalled for 20 ms while disarmed.
  EXPECT_FALSE(rx.Wait(clock, 20));
}

TEST_F(FtdiBackendTest, FullRingLeavesDataInTheChipUntilThereIsRoom) {
  OpenFirst();
  // kRingCapacity + 1000 bytes in the pattern i*7 mod 256, so a lost, repeated or reordered byte
  // would show in the comparison.
  std::vector<std::uint8_t> stream(kRingCapacity + 1000);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = std::uint8_t(i * 7);
  bus->Receive(stream);
  // The ring fills exactly to capacity and no further.
  EXPECT_EQ(WaitQueued(kRingCapacity), kRingCapacity);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // After 20 more ms, the 1000 bytes that do not fit are still waiting in the chip, so the reader
  // stops taking once the ring is full.
  EXPECT_EQ(bus->PendingInChip(), 1000u);

  std::vector<std::uint8_t> all(stream.size());
  std::uint32_t total = 0, got = 0;
  ASSERT_EQ(ft.SetTimeouts(handle, 2000, 100), FT_OK);
  while (total < all.size()) {
    // Each read asks for at most 65536 bytes.
    const auto want = std::uint32_t(std::min<std::size_t>(65536, all.size() - total));
    ASSERT_EQ(ft.Read(handle, all.data() + total, want, &got), FT_OK);
    // Every read must return something within its 2000 ms deadline, otherwise the loop would never
    // end.
    ASSERT_GT(got, 0u);
    total += got;
  }
  // Every byte arrived, in order, across the point where the ring was full.
  EXPECT_EQ(all, stream);
}

TEST_F(FtdiBackendTest, ProgramsExactlyTheFt232rFieldsAndVerifies) {
  OpenFirst();
  // The latency is set before programming, so the test can see it set again after the write.
  ASSERT_EQ(ft.SetLatencyTimer(handle, 4), FT_OK);
  bus->Take();
  FT_PROGRAM_DATA d;
  d.VendorId = 0x0403;
  d.ProductId = 0x6001;
  d.Manufacturer = "FTDI";
  d.ManufacturerId = "CB";
  d.Description = "CB(BOOT_S250k_I$C0$42$00$82_O0)";
  d.SerialNumber = "ZAZOR0123";
  d.MaxPower = 100;
  d.PnP = 1;
  d.RemoteWakeup = 1;
  d.USBVersion = 0x0110;
  d.EndpointSize = 64;
  d.SerNumEnableR = 1;
  d.Cbus0 = 3, d.Cbus1 = 2, d.Cbus2 = 0, d.Cbus3 = 1, d.Cbus4 = 5;
  d.RIsD2XX = 0;

  ASSERT_EQ(ft.EE_Program(handle, &d), FT_OK);
  // The sequence runs as follows. Read, start from defaults with the three strings, build, write.
  // Then the latency in effect, 4, is set again, and the EEPROM is read back to verify the write.
  EXPECT_THAT(bus->Take(),
              ElementsAre("read_eeprom", "eeprom_initdefaults(FTDI,CB(BOOT_S250k_I$C0$42$00$82_O0),ZAZOR0123)",
                          "eeprom_build", "write_eeprom", "set_latency_timer(4)", "read_eeprom"));
  // The map is compared as a whole, so no extra field may be set. PnP 1 becomes kIsNotPnp 0,
  // RIsD2XX 0 becomes the VCP driver, and SerNumEnableR becomes kUseSerial. kUseUsbVersion stays 0
  // even though USBVersion is given.
  const std::map<EeField, int> expected = {
      {EeField::kVendorId, 0x0403}, {EeField::kProductId, 0x6001}, {EeField::kSelfPowered, 0},
      {EeField::kRemoteWakeup, 1},  {EeField::kIsNotPnp, 0},       {EeField::kSuspendPullDowns, 0},
      {EeField::kUseSerial, 1},     {EeField::kUsbVersion, 0x0110}, {EeField::kUseUsbVersion, 0},
      {EeField::kMaxPower, 100},    {EeField::kChannelADriver, kDriverVcp},
      {EeField::kCbus0, 3},         {EeField::kCbus1, 2},          {EeField::kCbus2, 0},
      {EeField::kCbus3, 1},         {EeField::kCbus4, 5},          {EeField::kHighCurrent, 0},
      {EeField::kInvert, 0},        {EeField::kExternalOscillator, 0},
  };
  EXPECT_EQ(bus->EepromValues(), expected);

  // The flags that libftdi holds inverted, and the inversion bits.
  d.PnP = 0;
  d.RIsD2XX = 1;
  d.InvertTXD = d.InvertRI = 1;
  ASSERT_EQ(ft.EE_Program(handle, &d), FT_OK);
  // PnP 0 turns into kIsNotPnp 1.
  EXPECT_EQ(bus->EepromValues().at(EeField::kIsNotPnp), 1);
  // RIsD2XX 1 turns into driver value 0.
  EXPECT_EQ(bus->EepromValues().at(EeField::kChannelADriver), 0);
  // TXD and RI inverted give 0x81: bit 0x01 for TXD and bit 0x80 for RI.
  EXPECT_EQ(bus->EepromValues().at(EeField::kInvert), 0x81);
}

// Runs the backend's EEPROM programming through libftdi's own image builder (no device) and
// keeps the image that would be written.
class ImageFtdi final : public FtdiApi {
 public:
  // Device calls succeed without effect, and ReadEeprom leaves nothing to read. EEPROM values and
  // the build go to an offline libftdi set up for an R chip, and WriteEeprom copies the built
  // image into the shared vector.
  explicit ImageFtdi(std::shared_ptr<std::vector<std::uint8_t>> written)
      : lib_(MakeOfflineLibFtdi(kChipTypeR)), written_(std::move(written)) {}
  int UsbFindAll() override { return 1; }
  int UsbGetStrings(int, std::string*, std::string*) override { return 0; }
  int UsbOpenDev(int) override { return 0; }
  int UsbClose() override { return 0; }
  int ChipType() override { return kChipTypeR; }
  // Behaves as an idle chip, so the backend's reader thread neither spins nor receives anything.
  int ReadData(std::uint8_t*, int) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
  int WriteData(const std::uint8_t*, int n) override { return n; }
  int SetBaudrate(int) override { return 0; }
  int SetLineProperty(int, int, int) override { return 0; }
  int SetFlowCtrl(int) override { return 0; }
  int SetFlowCtrlXonXoff(std::uint8_t, std::uint8_t) override { return 0; }
  void SetUsbTimeouts(int, int) override {}
  int SetLatencyTimer(std::uint8_t) override { return 0; }
  int TciFlush() override { return 0; }
  int TcoFlush() override { return 0; }
  int ReadChunkSize(unsigned) override { return 0; }
  int WriteChunkSize(unsigned) override { return 0; }
  int ControlOut(std::uint8_t, std::uint16_t, std::uint16_t) override { return 0; }
  int ReadEeprom() override { return 0; }
  int EepromInitDefaults(const char* m, const char* p, const char* s) override {
    return lib_->EepromInitDefaults(m, p, s);
  }
  int SetEepromValue(EeField f, int v) override { return lib_->SetEepromValue(f, v); }
  int EepromBuild() override { return lib_->EepromBuild(); }
  int WriteEeprom() override { return lib_->GetEepromBuf(written_.get()); }
  int GetEepromBuf(std::vector<std::uint8_t>* out) override { return lib_->GetEepromBuf(out); }
  int UsbResetDevice() override { return 0; }
  int UsbGetStatus() override { return 0; }
  std::string ErrorString() override { return lib_->ErrorString(); }

 private:
  std::unique_ptr<FtdiApi> lib_;
  std::shared_ptr<std::vector<std::uint8_t>> written_;
};

TEST(FtdiEepromImage, UnitRecordGivesTheFt232rBytes) {
  auto image = std::make_shared<std::vector<std::uint8_t>>();
  RealClock clock;
  // The factory captures image, so the test can read what WriteEeprom stored.
  auto backend = MakeFtdiBackend([image] { return std::unique_ptr<FtdiApi>(new ImageFtdi(image)); }, clock);
  const Bridge ft(backend.get());
  FT_HANDLE h = nullptr;
  ASSERT_EQ(ft.Open(0, &h), FT_OK);
  FT_PROGRAM_DATA d;
  d.VendorId = 0x0403;
  d.ProductId = 0x6001;
  d.Manufacturer = "FTDI";
  d.ManufacturerId = "CB";
  d.Description = "CB(BOOT_S250k_I$C0$42$00$82_O0)";
  d.SerialNumber = "ZAZOR057";
  d.MaxPower = 100;
  d.PnP = 1;
  d.RemoteWakeup = 1;
  d.USBVersion = 0x0110;
  d.EndpointSize = 64;
  d.SerNumEnableR = 1;
  d.Cbus0 = 3, d.Cbus1 = 2, d.Cbus2 = 0, d.Cbus3 = 1, d.Cbus4 = 5;
  d.RIsD2XX = 0;
  ASSERT_EQ(ft.EE_Program(h, &d), FT_OK);
  // The image must fill the whole FT232R EEPROM.
  ASSERT_EQ(image->size(), kFt232rEepromSize);
  struct Byte {
    int offset;
    std::uint8_t value;
    const char* meaning;
  };
  // Multi-byte values are stored low byte first: 0x0403 becomes 03 04, and 0x0110 becomes 10 01.
  // Two CBUS functions share a byte, the lower pin in the low nibble: CBUS0 3 and CBUS1 2 give
  // 0x23. MaxPower 100 is stored as 50.
  const Byte expected[] = {
      {0x00, 0x00, "virtual COM port driver (D2XX bit clear), no high drive, internal oscillator"},
      {0x02, 0x03, "vendor id low"},   {0x03, 0x04, "vendor id high"},
      {0x04, 0x01, "product id low"},  {0x05, 0x60, "product id high"},
      {0x08, 0xA0, "bus powered, remote wake-up"},
      {0x09, 50, "100 mA in 2 mA units"},
      {0x0A, 0x08, "serial number enabled, no pull-downs"},
      {0x0B, 0x00, "no inverted lines"},
      {0x0C, 0x10, "USB 1.10 low"},    {0x0D, 0x01, "USB 1.10 high"},
      {0x14, 0x23, "CBUS0 transmit LED, CBUS1 receive LED"},
      {0x15, 0x10, "CBUS2 transmit enable, CBUS3 power-on"},
      {0x16, 0x05, "CBUS4 sleep"},
  };
  for (const Byte& b : expected) EXPECT_EQ((*image)[b.offset], b.value) << b.meaning;
  // The strings sit in the image as UTF-16 descriptors.
  const auto utf16 = [](const std::string& s) {
    std::vector<std::uint8_t> out;
    // Each character is followed by a zero byte. This matches the UTF-16 encoding only for ASCII
    // text, which all three strings are.
    for (char c : s) out.insert(out.end(), {std::uint8_t(c), 0});
    return out;
  };
  for (const char* s : {"FTDI", "CB(BOOT_S250k_I$C0$42$00$82_O0)", "ZAZOR057"}) {
    const auto w = utf16(s);
    // Each string's descriptor only has to appear somewhere in the image.
    EXPECT_NE(std::search(image->begin(), image->end(), w.begin(), w.end()), image->end()) << s;
  }

  // Every field away from the chip's defaults, so a field landing in the wrong place shows.
  d.RIsD2XX = 1;
  d.HighDriveIOs = d.UseExtOsc = 1;
  d.SelfPowered = 1;
  d.RemoteWakeup = 0;
  d.MaxPower = 500;
  d.PullDownEnableR = 1;
  d.SerNumEnableR = 0;
  d.InvertTXD = d.InvertRI = 1;
  d.Cbus0 = 0x0A, d.Cbus1 = 6, d.Cbus2 = 4, d.Cbus3 = 0x0C, d.Cbus4 = 9;
  ASSERT_EQ(ft.EE_Program(h, &d), FT_OK);
  // The same packing with new values. CBUS0 0x0A and CBUS1 6 give 0x6A. CBUS2 4 and CBUS3 0x0C
  // give 0xC4. 500 mA is stored as 250.
  const Byte changed[] = {
      {0x00, 0x0E, "D2XX driver, high drive, external oscillator"},
      {0x08, 0xC0, "self powered, no remote wake-up"},
      {0x09, 250, "500 mA"},
      {0x0A, 0x04, "pull-downs, no serial number"},
      {0x0B, 0x81, "TXD and RI inverted"},
      {0x14, 0x6A, "CBUS0 I/O mode, CBUS1 48 MHz"},
      {0x15, 0xC4, "CBUS2 both LEDs, CBUS3 bit-bang read"},
      {0x16, 0x09, "CBUS4 6 MHz"},
  };
  for (const Byte& b : changed) EXPECT_EQ((*image)[b.offset], b.value) << b.meaning;

  // Strings beyond the FT232R's room are refused before anything is written.
  const auto before = *image;
  // A 21-character serial, against the 8 and 9 characters accepted above.
  d.SerialNumber = "ZAZOR0123456789012345";
  EXPECT_EQ(ft.EE_Program(h, &d), FT_INVALID_PARAMETER);
  // The image is unchanged, so the refusal came before WriteEeprom.
  EXPECT_EQ(*image, before);
  // Closed here, since this test has no fixture to do it.
  ft.Close(h);
}

TEST_F(FtdiBackendTest, EepromFailuresAreReportedAndBadValuesNeverWritten) {
  OpenFirst();
  FT_PROGRAM_DATA good;
  good.VendorId = 0x0403;
  // A record that programs successfully. Each case below makes it bad in one way, or makes the bus
  // fail.
  good.Cbus4 = 5;
  struct Case {
    const char* what;
    std::function<void(FakeBus&, FT_PROGRAM_DATA&)> setup;
    FT_STATUS status;
  };
  const Case cases[] = {
      {"CBUS4 takes no bit-bang function", [](FakeBus&, FT_PROGRAM_DATA& d) { d.Cbus4 = 0x0A; }, FT_INVALID_PARAMETER},
      {"CBUS0 beyond bit-bang read", [](FakeBus&, FT_PROGRAM_DATA& d) { d.Cbus0 = 0x0D; }, FT_INVALID_PARAMETER},
      {"more than 500 mA", [](FakeBus&, FT_PROGRAM_DATA& d) { d.MaxPower = 510; }, FT_INVALID_PARAMETER},
      {"not an FT232R", [](FakeBus& b, FT_PROGRAM_DATA&) { b.chip_type = 6; }, FT_NOT_SUPPORTED},
      {"unreadable EEPROM", [](FakeBus& b, FT_PROGRAM_DATA&) { b.Fail("read_eeprom", -1); }, FT_EEPROM_READ_FAILED},
  };
  // Each case gets a fresh bus and backend, so a changed chip type or a failing read_eeprom does
  // not carry over.
  for (const Case& c : cases) {
    auto fresh = std::make_shared<FakeBus>();
    fresh->bridges = bus->bridges;
    const Fresh f(fresh, clock);
    const Bridge& b = f.ft;
    FT_HANDLE h = nullptr;
    ASSERT_EQ(b.Open(0, &h), FT_OK);
    FT_PROGRAM_DATA d = good;
    c.setup(*fresh, d);
    EXPECT_EQ(b.EE_Program(h, &d), c.status) << c.what;
    // Whatever the failure, write_eeprom was never called.
    for (const std::string& call : fresh->Take()) EXPECT_NE(call, "write_eeprom") << c.what;
  }

  // Written but not what was meant, or not written at all: never reported as success.
  bus->corrupt_eeprom_write = true;
  EXPECT_EQ(ft.EE_Program(handle, &good), FT_EEPROM_WRITE_FAILED);
  bus->corrupt_eeprom_write = false;
  // This time the write itself is scripted to fail.
  bus->Fail("write_eeprom", -1);
  EXPECT_EQ(ft.EE_Program(handle, &good), FT_EEPROM_WRITE_FAILED);
  EXPECT_EQ(ft.EE_Program(handle, nullptr), FT_INVALID_PARAMETER);
}

TEST_F(FtdiBackendTest, LibftdiFailuresMapToStatusCodes) {
  struct Case {
    const char* what;
    const char* call;
    int result;
    std::function<FT_STATUS(const Bridge&, FT_HANDLE)> op;
    FT_STATUS status;
  };
  // Closes the handle it opened, so a successful open in a case leaves nothing behind.
  const auto open = [](const Bridge& b, FT_HANDLE) {
    FT_HANDLE h = nullptr;
    const FT_STATUS s = b.Open(0, &h);
    if (h) b.Close(h);
    return s;
  };
  const auto count = [](const Bridge& b, FT_HANDLE) {
    std::uint32_t n = 0;
    return b.ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY);
  };
  const auto write = [](const Bridge& b, FT_HANDLE h) {
    std::uint32_t n = 0;
    return b.Write(h, "x", 1, &n);
  };
  // Several usb_open_dev failures (-4, -5, -8) map to FT_DEVICE_NOT_OPENED, while -6 maps to
  // FT_IO_ERROR. usb_find_all -3 maps to FT_INSUFFICIENT_RESOURCES. set_baudrate -1 is an
  // unreachable rate, while -2 is a transfer error. For CyclePort, kUsbErrorNotFound counts as
  // success and kUsbErrorNoDevice as FT_DEVICE_NOT_FOUND.
  const Case cases[] = {
      {"no access rights", "usb_open_dev", -4, open, FT_DEVICE_NOT_OPENED},
      {"claimed by another program", "usb_open_dev", -5, open, FT_DEVICE_NOT_OPENED},
      {"no rights to detach the kernel driver", "usb_open_dev", -8, open, FT_DEVICE_NOT_OPENED},
      {"reset after opening failed", "usb_open_dev", -6, open, FT_IO_ERROR},
      {"list out of memory", "usb_find_all", -3, count, FT_INSUFFICIENT_RESOURCES},
      {"list failed", "usb_find_all", -5, count, FT_IO_ERROR},
      {"baud out of reach", "set_baudrate", -1, [](const Bridge& b, FT_HANDLE h) { return b.SetBaudRate(h, 9); },
       FT_INVALID_BAUD_RATE},
      {"baud transfer failed", "set_baudrate", -2, [](const Bridge& b, FT_HANDLE h) { return b.SetBaudRate(h, 250000); },
       FT_IO_ERROR},
      {"latency transfer failed", "set_latency_timer", -2,
       [](const Bridge& b, FT_HANDLE h) { return b.SetLatencyTimer(h, 5); }, FT_IO_ERROR},
      {"write failed", "write_data", -1, write, FT_IO_ERROR},
      {"purge failed", "tciflush", -1, [](const Bridge& b, FT_HANDLE h) { return b.Purge(h, 3); }, FT_IO_ERROR},
      {"divisor failed", "control_out", -9, [](const Bridge& b, FT_HANDLE h) { return b.SetDivisor(h, 4); }, FT_IO_ERROR},
      {"cycled to a new identity", "usb_reset_device", kUsbErrorNotFound,
       [](const Bridge& b, FT_HANDLE h) { return b.CyclePort(h); }, FT_OK},
      {"cycled after unplugging", "usb_reset_device", kUsbErrorNoDevice,
       [](const Bridge& b, FT_HANDLE h) { return b.CyclePort(h); }, FT_DEVICE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    auto fresh = std::make_shared<FakeBus>();
    fresh->bridges = bus->bridges;
    const Fresh f(fresh, clock);
    const Bridge& b = f.ft;
    FT_HANDLE h = nullptr;
    ASSERT_EQ(b.Open(0, &h), FT_OK);
    // The failure is scripted only after this Open succeeds. In the open cases, the case's own
    // second Open is the one that meets it.
    fresh->Fail(c.call, c.result);
    EXPECT_EQ(c.op(b, h), c.status) << c.what;
  }

  // Handles that are not (or no longer) open; indexes past the end.
  FT_HANDLE h = nullptr;
  // Index 2 is past the two bridges.
  EXPECT_EQ(ft.Open(2, &h), FT_DEVICE_NOT_FOUND);
  OpenFirst();
  FT_HANDLE closed = handle;
  ASSERT_EQ(ft.Close(closed), FT_OK);
  // Cleared so TearDown does not close the handle again.
  handle = nullptr;
  EXPECT_EQ(ft.SetBaudRate(closed, 250000), FT_INVALID_HANDLE);
  // Closing a handle twice is refused as FT_INVALID_HANDLE.
  EXPECT_EQ(ft.Close(closed), FT_INVALID_HANDLE);
  std::uint32_t q = 0;
  EXPECT_EQ(ft.GetQueueStatus(closed, &q), FT_INVALID_HANDLE);
}

TEST_F(FtdiBackendTest, AGoneDeviceDeliversWhatCameThenFails) {
  OpenFirst();
  ASSERT_EQ(ft.SetTimeouts(handle, 2000, 100), FT_OK);
  bus->Receive({1, 2});
  WaitQueued(2);
  // read_data now fails with kUsbErrorNoDevice, while bytes 1 and 2 already sit in the ring.
  bus->Fail("read_data", kUsbErrorNoDevice);
  std::uint8_t buf[4];
  std::uint32_t got = 0, q = 0;
  // The read ends at once when the device goes, with the bytes that did arrive.
  EXPECT_EQ(ft.Read(handle, buf, 4, &got), FT_OK);
  // Two bytes rather than four, without waiting out the 2000 ms deadline.
  EXPECT_EQ(got, 2u);
  // Once the ring is drained, reads, queue status and writes all report FT_IO_ERROR.
  EXPECT_EQ(ft.Read(handle, buf, 4, &got), FT_IO_ERROR);
  EXPECT_EQ(ft.GetQueueStatus(handle, &q), FT_IO_ERROR);
  EXPECT_EQ(ft.Write(handle, buf, 1, &got), FT_IO_ERROR);

  // A write that fails because the device left ends the handle at once; one that fails with the
  // device still there (flow control holding it past the time-out) leaves it usable.
  for (const bool gone : {false, true}) {
    auto fresh = std::make_shared<FakeBus>();
    fresh->bridges = bus->bridges;
    const Fresh f(fresh, clock);
    FT_HANDLE w = nullptr;
    ASSERT_EQ(f.ft.Open(0, &w), FT_OK);
    // The write fails in both rounds. Only the gone round also makes usb_get_status report
    // kUsbErrorNoDevice, and that is the difference the expected results turn on.
    fresh->Fail("write_data", -1);
    if (gone) fresh->Fail("usb_get_status", kUsbErrorNoDevice);
    EXPECT_EQ(f.ft.Write(w, buf, 1, &got), FT_IO_ERROR);
    EXPECT_EQ(f.ft.GetQueueStatus(w, &q), gone ? FT_IO_ERROR : FT_OK) << gone;
    EXPECT_EQ(f.ft.SetLatencyTimer(w, 2), gone ? FT_IO_ERROR : FT_OK) << gone;
  }

  // After a port cycle the handle is done too; closing still releases it.
  bus->Clear("read_data");
  FT_HANDLE other = nullptr;
  ASSERT_EQ(ft.Open(1, &other), FT_OK);
  ASSERT_EQ(ft.CyclePort(other), FT_OK);
  // After the cycle the handle refuses further calls with FT_IO_ERROR.
  EXPECT_EQ(ft.SetBaudRate(other, 250000), FT_IO_ERROR);
  bus->Take();
  EXPECT_EQ(ft.Close(other), FT_OK);
  // Closing still makes exactly one usb_close call.
  EXPECT_THAT(bus->Take(), ElementsAre("usb_close"));
}

}  // namespace
}  // namespace ox::d2xx::ftdi
