// The meter connection over its three transports against the simulated meter (a pseudo-terminal
// for COM, fake GPIB and VISA libraries forwarding to its TCP port), the GPIB binding rules and
// its error report.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calibration/core/gpib.h"
#include "calibration/core/meter.h"
#include "platform/clock.h"
#include "platform/meter/dynlib.h"
#include "platform/meter/serialport.h"
#include "sim/bus.h"
#include "sim/meter.h"
#include "sim/sim.h"

namespace ox::calibration {
namespace {

using Lines = std::vector<std::string>;

// Each test gets its own simulated meter on a pseudo-terminal and a TCP port; the fake GPIB and
// VISA libraries reach it through that port.
class MeterTest : public ::testing::Test {
 protected:
  // The port is exported only after StartTcp, reading back the port that was actually opened with
  // TcpPort(), because fake::Connect reads OX_FAKE_METER_PORT each time ibdev or viOpen runs;
  // clearing OX_FAKE_GPIB_FAIL stops a failure set by another test from leaking in.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(meter.StartPty(&error)) << error;
    ASSERT_TRUE(meter.StartTcp(0, &error)) << error;
    setenv("OX_FAKE_METER_PORT", std::to_string(meter.TcpPort()).c_str(), 1);
    unsetenv("OX_FAKE_GPIB_FAIL");
  }

  // COM needs the simulator's pty path, while "V7_78" is ignored by the fake VISA, which connects
  // whatever the resource name; the fake ibdev turns address 22 into handle 23 (1 + pad).
  MeterSetup Setup(MeterInterface mode) {
    MeterSetup s;
    s.device_mode = mode;
    s.port_name = mode == MeterInterface::Com ? meter.PtyPath() : "V7_78";
    s.gpib_address = 22;
    s.gpib = &gpib;
    s.visa_library = OX_FAKE_VISA;
    s.clock = &clock;
    return s;
  }

  // Declaration order matters: members are built in this order, and bus takes the clock and meter
  // takes the bus, so reordering would hand over an unbuilt object.
  ScaledClock clock{50};
  sim::Bus bus{clock};
  sim::SimMeter meter{bus};
  GpibLibrary gpib;
};

// Runs every transport against every identity and compares the exact lines the meter received,
// from *IDN? to the release.
TEST_F(MeterTest, EachTransportPreparesReadsAndReleasesByIdentity) {
  ASSERT_EQ(gpib.Load(OX_FAKE_GPIB, NiGpibNames()), 0) << gpib.LoadError();
  const Lines trigger = {"TRIG:SOUR IMM\r\n", "TRIG:COUNT INF\r\n", "TRIG:DEL 0\r\n", "SAMP:COUN 1\r\n"};
  struct Case {
    const char* identity;
    Lines setup, release;
  };
  Lines remote_trigger = {"SYST:REM\r\n"};
  remote_trigger.insert(remote_trigger.end(), trigger.begin(), trigger.end());
  // Hewlett gets the trigger setup and no release, Prist gets only SYST:LOC at release, and any
  // other identity gets SYST:REM before the trigger lines and SYST:LOC at release.
  const Case kinds[] = {
      {sim::kHewlettIdentity, trigger, {}},
      {sim::kPristIdentity, {}, {"SYST:LOC\r\n"}},
      {sim::kOtherIdentity, remote_trigger, {"SYST:LOC\r\n"}},
  };
  sim::Outputs out;
  // Channel 0's outputs are read once and the meter's DC voltage reply must match out.u[0] within
  // 1e-4.
  ASSERT_TRUE(sim::GetOutputs(bus, 0, &out));
  for (MeterInterface mode : {MeterInterface::Com, MeterInterface::Gpib, MeterInterface::Visa}) {
    for (const Case& c : kinds) {
      SCOPED_TRACE(std::string(c.identity) + " on interface " + std::to_string(int(mode)));
      meter.SetIdentity(c.identity);
      // meter.Lines() grows across the whole loop, so only lines after this count belong to this
      // connection.
      const std::size_t before = meter.Lines().size();
      MeterConnection m(Setup(mode));
      ASSERT_TRUE(m.PrepareMeter()) << m.Failure();
      EXPECT_EQ(m.DeviceName, std::string(c.identity) + "\n");
      m.SendCommand("MEAS:VOLT:DC? DEF,DEF");
      const float volts = m.ReadNumber();
      EXPECT_NEAR(volts, out.u[0], 1e-4);
      // Fstr keeps the raw reply with its line feed, which fake::ReadLine includes.
      EXPECT_EQ(m.Fstr.back(), '\n');
      m.ReleaseMeter();

      Lines want = {"*IDN?\r\n"};
      want.insert(want.end(), c.setup.begin(), c.setup.end());
      want.push_back("MEAS:VOLT:DC? DEF,DEF\r\n");
      want.insert(want.end(), c.release.begin(), c.release.end());
      // The release line needs no reply: give the meter a moment to take it.
      for (int i = 0; i < 1000 && meter.Lines().size() < before + want.size(); ++i) usleep(1000);
      const Lines all = meter.Lines();
      EXPECT_EQ(Lines(all.begin() + long(before), all.end()), want);
    }
  }
}

// Checks that SYST:REM puts the simulator into remote mode, and that a second connection can
// prepare after the first is released.
TEST_F(MeterTest, RemoteModeFollowsTheLines) {
  meter.SetIdentity(sim::kOtherIdentity);
  MeterConnection m(Setup(MeterInterface::Com));
  ASSERT_TRUE(m.PrepareMeter());
  m.SendCommand("*IDN?");  // a round trip: the setup lines before it have been taken
  m.ReadReply();
  EXPECT_TRUE(meter.Remote());
  m.ReleaseMeter();
  MeterConnection again(Setup(MeterInterface::Com));  // the release has gone through
  ASSERT_TRUE(again.PrepareMeter());
  again.ReleaseMeter();
}

// Load returns 0 when bound, -1 when the library cannot be opened and -2 when a required name is
// missing; the NI table requires ibnotify, the linux-gpib table does not, and iblock is optional
// in the NI table.
TEST(GpibBinding, AllOrNothingWithTheLockCallsOptional) {
  struct Case {
    const char* library;
    bool ni;
    int want;
  };
  const Case cases[] = {
      {OX_FAKE_GPIB, true, 0},
      {OX_FAKE_GPIB_NO_NOTIFY, true, -2},   // a required name missing
      {OX_FAKE_GPIB_NO_LOCK, true, 0},      // iblock is optional
      {"/nonexistent/libgpib-none.so", true, -1},
      {OX_FAKE_GPIB, false, 0},
      {OX_FAKE_GPIB_NO_NOTIFY, false, 0},   // linux-gpib may lack ibnotify
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    GpibLibrary g;
    EXPECT_EQ(g.Load(c.library, c.ni ? NiGpibNames() : LinuxGpibNames()), c.want);
    EXPECT_EQ(g.Bound(), c.want == 0);
    if (c.want != 0) EXPECT_FALSE(g.LoadError().empty());
  }
}

// Example: 0xC100 is ERR 0x8000 plus TMO 0x4000 plus CMPL 0x0100, printed from the high bit down;
// a status of zero leaves nothing after the arrow, and an unnamed iberr prints nothing either.
TEST(GpibErrorText, FourLinesJoinedByLfCr) {
  struct Case {
    const char* context;
    int sta, err;
    long cnt;
    const char* want;
  };
  const Case cases[] = {
      {"ibwrt error", 0xC100, 6, 0,
       "ibwrt error  ibsta = $C100  iberr = 6\n\ribsta ===>   ERR  TMO  CMPL\n\riberr ===>   EABO\n\ribcntl = 0"},
      {"ibdev error", 0x8000, 3, 12,
       "ibdev error  ibsta = $8000  iberr = 3\n\ribsta ===>   ERR\n\riberr ===>   EADR\n\ribcntl = 12"},
      {"ibclr error", 0xFFFF, 9, 1, nullptr},  // every bit; iberr 9 has no name
      {"ibclr error", 0x0000, 20, 0,
       "ibclr error  ibsta = $0000  iberr = 20\n\ribsta ===> \n\riberr ===>   ETAB\n\ribcntl = 0"},
  };
  for (const Case& c : cases) {
    const std::string text = GpibErrorText(c.context, c.sta, c.err, c.cnt);
    if (c.want) {
      EXPECT_EQ(text, c.want);
    } else {
      EXPECT_EQ(text,
                "ibclr error  ibsta = $FFFF  iberr = 9\n\ribsta ===>   ERR  TMO  END  SRQI  RQS  CMPL  LOK  REM  CIC  ATN"
                "  TACS  LACS  DTAS  DCAS\n\riberr ===> \n\ribcntl = 1");
    }
  }
}

// With OX_FAKE_GPIB_FAIL=ibwrt the fake write sets ibsta 0xC100, iberr 6 and count 0, so the
// failure text must be exactly that report, with one ibonl call taking the device offline.
TEST_F(MeterTest, GpibWriteFailureReportsTakesTheDeviceOfflineAndSendsNoMore) {
  ASSERT_EQ(gpib.Load(OX_FAKE_GPIB, NiGpibNames()), 0);
  ox::meter::DynamicLibrary same;
  ASSERT_TRUE(same.Open(OX_FAKE_GPIB));
  // Opening the same path again reaches the loaded copy's counter, so the count seen here is the
  // one the connection changes.
  const int* onl_calls = static_cast<const int*>(same.Symbol("fake_onl_calls"));
  ASSERT_NE(onl_calls, nullptr);
  const int onl_before = *onl_calls;
  setenv("OX_FAKE_GPIB_FAIL", "ibwrt", 1);
  const std::size_t before = meter.Lines().size();
  MeterConnection m(Setup(MeterInterface::Gpib));
  EXPECT_FALSE(m.PrepareMeter());
  EXPECT_EQ(m.Failure(), GpibErrorText("ibwrt error", 0xC100, 6, 0));
  EXPECT_EQ(*onl_calls, onl_before + 1);
  m.ReleaseMeter();
  EXPECT_EQ(meter.Lines().size(), before);  // nothing reached the meter, not even SYST:LOC
  unsetenv("OX_FAKE_GPIB_FAIL");
}

// Each failure must name its cause, found as a substring of Failure().
TEST_F(MeterTest, AnAbsentLibraryOrPortIsAClearFailure) {
  struct Case {
    MeterInterface mode;
    std::string port;
    const char* visa;
    const char* says;
  };
  const Case cases[] = {
      {MeterInterface::Gpib, "", OX_FAKE_VISA, "GPIB is not available"},  // nothing bound
      {MeterInterface::Visa, "V7_78", "/nonexistent/libvisa-none.so", "VISA is not available"},
      {MeterInterface::Com, "/nonexistent/ttyX", OX_FAKE_VISA, "/nonexistent/ttyX"},
  };
  for (const Case& c : cases) {
    MeterSetup s = Setup(c.mode);
    // GPIB fails because this library object was never loaded, not because of the empty port.
    s.gpib = &gpib;  // never loaded
    s.port_name = c.port;
    s.visa_library = c.visa;
    MeterConnection m(s);
    EXPECT_FALSE(m.PrepareMeter());
    EXPECT_NE(m.Failure().find(c.says), std::string::npos) << m.Failure();
    m.ReleaseMeter();
  }
}

// A VISA library that is there but whose resource answers an error: said at PrepareMeter, before
// a sweep could start, and nothing is left open in the library.
TEST_F(MeterTest, AnUnreachableVisaResourceFailsThePreparation) {
  // The fake viOpen returns -1 when it cannot connect, and that status appears in the expected
  // message.
  setenv("OX_FAKE_METER_PORT", "1", 1);  // nothing listens there
  MeterSetup s = Setup(MeterInterface::Visa);
  s.port_name = "TCPIP0::nowhere::INSTR";
  MeterConnection m(s);
  EXPECT_FALSE(m.PrepareMeter());
  EXPECT_EQ(m.Failure(), "The VISA resource TCPIP0::nowhere::INSTR cannot be reached (status -1).");
  m.ReleaseMeter();
  // Restores the simulator's port so later steps in this test see a reachable meter.
  setenv("OX_FAKE_METER_PORT", std::to_string(meter.TcpPort()).c_str(), 1);
}

// COMn maps to /dev/ttyS(n-1), COM0 and non-numeric names pass through unchanged, and paths are
// kept as given.
TEST(MeterCom, PortNamesAndASilentMeterEndsTheWaitAtItsBound) {
  EXPECT_EQ(meter::SerialPortPath("COM1"), "/dev/ttyS0");
  EXPECT_EQ(meter::SerialPortPath("COM12"), "/dev/ttyS11");
  EXPECT_EQ(meter::SerialPortPath("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(meter::SerialPortPath("COM0"), "COM0");
  EXPECT_EQ(meter::SerialPortPath("COMX"), "COMX");

  // A bare pseudo-terminal whose master side never answers stands in for a silent meter.
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ScaledClock clock(50);
  MeterSetup s;
  s.device_mode = MeterInterface::Com;
  s.port_name = name;
  s.clock = &clock;
  MeterConnection m(s);
  const double start = clock.NowMs();
  // No identity: the meter is refused before any sweep could touch the unit.
  EXPECT_FALSE(m.PrepareMeter());
  EXPECT_EQ(m.DeviceName, "");
  EXPECT_EQ(m.Failure(), "The meter did not answer *IDN?.");
  EXPECT_TRUE(m.LastReplySilent());
  // Even a silent meter makes PrepareMeter wait the full reply bound on the scaled clock before
  // giving up.
  EXPECT_GE(clock.NowMs() - start, kComReplyBoundMs);
  // Once the reply was silent, ReadNumber yields kNoReading rather than a number.
  EXPECT_EQ(m.ReadNumber(), kNoReading);
  m.ReleaseMeter();
  close(master);
  close(slave);
}

}  // namespace
}  // namespace ox::calibration
