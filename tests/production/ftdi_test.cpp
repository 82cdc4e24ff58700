// Test #1 on the simulated bus: the decision table, a blank bridge that gets the unit's identity
// and the next serial number, and the register on real local web and FTP servers (the FTP folder
// "/public_html" is the folder the web server publishes as "/~dorvane").
#include "production/core/baseconfig.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "protocol/link.h"
#include "tests/production/production_fixture.h"
#include "tests/production/servers.h"

namespace ox::production::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using net::testing::ReadAll;
using net::testing::WriteAll;

class TestFtdi : public ProductionTest {
 protected:
  static void SetUpTestSuite() { servers_ = new Servers; }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(servers_->ok()) << servers_->error();
    WriteAll(servers_->Register(), kOldRegister);
  }
  bool Run(const RegisterServer& server) {
    BaseConfig config(ctx_, link_, log_, server);
    const bool ok = config.TestFTDI();
    for (const auto& line : lines_) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    return ok;
  }
  // The identity of the device at `index` as the bus lists it now.
  std::string Listed(int index, std::uint32_t what) {
    char text[d2xx::kListTextSize] = {};
    ctx_.bridge.ListDevices(d2xx::ListIndexArg(std::uint32_t(index)), text, d2xx::FT_LIST_BY_INDEX | what);
    return text;
  }

  static Servers* servers_;
  protocol::UnitLink link_{ctx_};
};
Servers* TestFtdi::servers_ = nullptr;

const std::string kUnit = "[device]\nkind = unit\n";
const std::string kBlank = "[device]\nkind = bridge\nserial = A9XK3L0P\n";
const std::string kProgrammer = "[device]\nkind = programmer\nserial = PRG00001\n";

// The register of the decision table: it knows the two simulated units' numbers.
const std::string kKnownUnits =
    kOldRegister + "\r\nFT5QX2AB 01.01.2015:00.00.00.000\r\nFT5QX2AC 01.01.2015:00.00.00.001";

TEST_F(TestFtdi, DecisionTable) {
  WriteAll(servers_->Register(), kKnownUnits);
  const struct {
    const char* what;
    std::string scenario;
    Lines lines;
    bool ok;
  } cases[] = {
      {"no device", "", {"GetFTDeviceCount: 0", "Error: Could not find ControlUnit."}, false},
      {"a configured unit alone", kUnit,
       {"GetFTDeviceCount: 1", "Device0:CB(BOOT_S250k_I$C0$42$00$82_O0):FT5QX2AB", "Connecting to the Internet.",
        "Test successful."},
       true},
      {"the programmer stays plugged in", kProgrammer + kUnit,
       {"GetFTDeviceCount: 2", "Device0:USB Programator:PRG00001",
        "Device1:CB(BOOT_S250k_I$C0$42$00$82_O0):FT5QX2AC", "Connecting to the Internet.", "Test successful."},
       true},
      {"a configured unit the register does not know", "[device]\nkind = unit\nserial = ZAZOR099\n",
       {"GetFTDeviceCount: 1", "Device0:CB(BOOT_S250k_I$C0$42$00$82_O0):ZAZOR099", "Connecting to the Internet.",
        "Error: The serial number ZAZOR099 is not in the register."},
       false},
      {"configured and blank", kUnit + kBlank,
       {"GetFTDeviceCount: 2", "Device0:CB(BOOT_S250k_I$C0$42$00$82_O0):FT5QX2AB",
        "Device1:FT232R USB UART:A9XK3L0P", "Error: Too match connected devices."},
       false},
      {"a description with both markers",
       "[device]\nkind = bridge\nserial = C1\ndescription = USB <-> Serial Cable FT232R\n",
       {"GetFTDeviceCount: 1", "Device0:USB <-> Serial Cable FT232R:C1", "Error: Too match connected devices."},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines_.clear();
    Load(c.scenario);
    EXPECT_EQ(Run(servers_->Server()), c.ok);
    EXPECT_EQ(Messages(), c.lines);
  }
  EXPECT_EQ(ReadAll(servers_->Register()), kKnownUnits) << "nothing was registered";
}

// A blank bridge gets the unit's description and "ZAZOR0" + the next number, in plain decimal;
// the number is reserved in the register before the bridge is programmed and confirmed once it
// is back, so the register gains exactly one plain line for it.
TEST_F(TestFtdi, BlankBridgeGetsTheNextSerialAndIsRegistered) {
  const struct {
    std::string last;
    std::string serial;
  } cases[] = {{"ZAZOR056", "ZAZOR057"}, {"ZAZOR0122", "ZAZOR0123"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    lines_.clear();
    const std::string old = kOldRegister + "\r\n" + c.last + " 03.12.2015:10.11.12.013";
    WriteAll(servers_->Register(), old);
    Load(kProgrammer + kBlank);
    ASSERT_TRUE(Run(servers_->Server()));
    const std::string number = c.serial.substr(5);
    EXPECT_EQ(Messages(),
              (Lines{"GetFTDeviceCount: 2", "Device0:USB Programator:PRG00001", "Device1:FT232R USB UART:A9XK3L0P",
                     "The program has found the empty device.", "Connecting to the Internet.",
                     "Get Last Serial Number.", "New SerialNumber:" + std::to_string(std::stoi(number)),
                     "Upload information to the ftp server.", "Try to connect to the ftp server",
                     "Try to upload date to the ftp server", "Config device.", "Waiting for update Drivers.",
                     "Connecting to the Internet.", "Try to connect to the ftp server",
                     "Try to upload date to the ftp server", "Test successful."}));
    EXPECT_EQ(Listed(1, d2xx::FT_OPEN_BY_DESCRIPTION), kUnitDescription);
    EXPECT_EQ(Listed(1, d2xx::FT_OPEN_BY_SERIAL_NUMBER), c.serial);
    const std::string now = ReadAll(servers_->Register());
    ASSERT_EQ(now.substr(0, old.size() + 2), old + "\r\n");
    const std::string line = now.substr(old.size() + 2);
    EXPECT_TRUE(std::regex_match(line, std::regex(c.serial + R"( \d\d\.\d\d\.\d{4}:\d\d\.\d\d\.\d\d\.\d\d\d)")))
        << line;
  }
}

// Test #1 fails, with a line saying why, whenever the register cannot be read or written; the
// bridge then stays blank (the number could not be reserved) and the register as it was.
TEST_F(TestFtdi, RegisterFailuresFailTheTest) {
  const struct {
    const char* what;
    std::string register_text;  // on the server; empty: no file there
    bool offline;
    std::string password;
    std::string last_line;
    bool programmed;
  } cases[] = {
      {"no web server set", kOldRegister, true, kPassword, "Error: Connecting to the Internet - Lost.", false},
      {"no register on the server", "", false, kPassword, "Error: Download of", false},
      {"a register without a number", "<html>maintenance</html>", false, kPassword,
       "Error: No serial number in the register:", false},
      {"a refused login", kOldRegister, false, "wrong", "Error: FTP upload failed while logging in", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines_.clear();
    fs::remove(servers_->Register());
    if (!c.register_text.empty()) WriteAll(servers_->Register(), c.register_text);
    Load(kBlank);
    RegisterServer server = servers_->Server(c.password);
    if (c.offline) server.web_base.clear();
    EXPECT_FALSE(Run(server));
    const Lines m = Messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().rfind(c.last_line, 0), 0u) << m.back();
    EXPECT_EQ(std::count(m.begin(), m.end(), "Test successful."), 0);
    EXPECT_EQ(Listed(0, d2xx::FT_OPEN_BY_SERIAL_NUMBER), c.programmed ? "ZAZOR057" : "A9XK3L0P");
    EXPECT_EQ(fs::exists(servers_->Register()) ? ReadAll(servers_->Register()) : "", c.register_text)
        << "the register on the server is as it was";
  }
}

// A bridge that never comes back with its new identity: "Error: Timeout." after the 20 s wait and
// the 60 s search. Its number stays reserved: the next blank bridge gets the number after it, and
// when the first bridge does come back later, Test #1 confirms its line.
TEST_F(TestFtdi, BridgeThatNeverReturnsKeepsItsNumberReserved) {
  Load("[device]\nkind = bridge\nserial = A9XK3L0P\nreturns_after_cycle = 0\n");
  const double start = clock_.NowMs();
  EXPECT_FALSE(Run(servers_->Server()));
  const Lines m = Messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[m.size() - 2], "Waiting for update Drivers.");
  EXPECT_EQ(m.back(), "Error: Timeout.");
  EXPECT_GE(clock_.NowMs() - start, 401 * 50 + 60000);
  const std::string reserved = ReadAll(servers_->Register());
  ASSERT_EQ(reserved.rfind(kOldRegister + "\r\nZAZOR057 ", 0), 0u) << reserved;
  EXPECT_EQ(reserved.substr(reserved.size() - 9), " reserved");

  // The next blank bridge: ZAZOR058, never the reserved number again.
  lines_.clear();
  Load(kBlank);
  ASSERT_TRUE(Run(servers_->Server()));
  EXPECT_EQ(Listed(0, d2xx::FT_OPEN_BY_SERIAL_NUMBER), "ZAZOR058");
  const std::string both = ReadAll(servers_->Register());
  EXPECT_EQ(both.rfind(reserved + "\r\nZAZOR058 ", 0), 0u) << both;
  EXPECT_EQ(both.find(" reserved", reserved.size()), std::string::npos) << "ZAZOR058 is confirmed";

  // The first bridge turns up with ZAZOR057 after all: its line loses the mark.
  lines_.clear();
  Load("[device]\nkind = unit\nserial = ZAZOR057\n");
  ASSERT_TRUE(Run(servers_->Server()));
  const std::string confirmed = ReadAll(servers_->Register());
  EXPECT_EQ(confirmed.find(" reserved"), std::string::npos) << confirmed;
  EXPECT_EQ(confirmed.size(), both.size() - 9);
}

TEST(ProgramData, IsTheUnitsFt232rRecord) {
  const std::string serial = "ZAZOR057";
  const d2xx::FT_PROGRAM_DATA d = UnitProgramData(serial);
  EXPECT_EQ(std::string(d.Description), kUnitDescription);
  EXPECT_EQ(std::string(d.SerialNumber), serial);
  EXPECT_EQ(std::string(d.Manufacturer), "FTDI");
  EXPECT_EQ(std::string(d.ManufacturerId), "CB");
  EXPECT_EQ(d.Signature1, 0u);
  EXPECT_EQ(d.Signature2, 0xFFFFFFFFu);
  EXPECT_EQ(d.Version, 2u);
  EXPECT_EQ(d.VendorId, 0x0403);
  EXPECT_EQ(d.ProductId, 0x6001);
  EXPECT_EQ(d.MaxPower, 100);
  EXPECT_EQ(d.PnP, 1);
  EXPECT_EQ(d.SelfPowered, 0);
  EXPECT_EQ(d.RemoteWakeup, 1);
  EXPECT_EQ(d.USBVersion, 0x0110);
  EXPECT_EQ(d.EndpointSize, 64);
  EXPECT_EQ(d.SerNumEnableR, 1);
  EXPECT_EQ(d.RIsD2XX, 0);
  EXPECT_EQ((std::array<int, 5>{d.Cbus0, d.Cbus1, d.Cbus2, d.Cbus3, d.Cbus4}), (std::array<int, 5>{3, 2, 0, 1, 5}));
}

TEST(LogLine, MessageThenTimeWithMilliseconds) {
  std::tm t{};
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(LogLine("Test #1: FTDI.", t, 42), "Test #1: FTDI. (09:05:07:042)");
}

}  // namespace
}  // namespace ox::production::testing
