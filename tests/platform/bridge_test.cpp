// The Bridge facade's argument checks, made once for every backend: what no bridge accepts
// never reaches the backend, a closed or gone handle answers as its backend says before its
// arguments are looked at, and outputs are cleared before the call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/d2xx.h"
#include "tests/support/scripted_backend.h"

namespace ox::d2xx {
namespace {

using test::ScriptedBackend;

struct Refusal {
  const char* what;
  std::function<FT_STATUS(const Bridge&, FT_HANDLE)> call;
  FT_STATUS status;
  bool per_handle;  // decided after the handle: a closed handle answers FT_INVALID_HANDLE instead
};

// Builds the table anew on each call. The lambdas capture nothing, so they can only name these
// statics. Each call sets the same one field per record again, so both loops of the test below get
// the same bad values.
std::vector<Refusal> Refusals() {
  static char text[kListTextSize];
  static std::uint32_t n;
  // Each record starts as a default FT_PROGRAM_DATA and gets exactly one field set below, so a
  // refusal can only come from that field.
  static FT_PROGRAM_DATA cbus4_beyond_6mhz, cbus0_beyond_bitbang, too_much_power, long_serial, no_description;
  cbus4_beyond_6mhz.Cbus4 = 0x0A;
  cbus0_beyond_bitbang.Cbus0 = 0x0D;
  too_much_power.MaxPower = 501;
  // This serial is 64 characters: six runs of 0-9 (60) plus 0123.
  long_serial.SerialNumber = "0123456789012345678901234567890123456789012345678901234567890123";
  no_description.Description = nullptr;
  // Rows marked false in the last column are still refused with their own status on a closed
  // handle. Their pointer and list checks run before the handle is looked at.
  return {
      {"count without a place for it", [](const Bridge& b, FT_HANDLE) { return b.ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY); },
       FT_INVALID_PARAMETER, false},
      {"by index without the index flag",
       [](const Bridge& b, FT_HANDLE) { return b.ListDevices(ListIndexArg(0), text, FT_OPEN_BY_SERIAL_NUMBER); },
       FT_INVALID_PARAMETER, false},
      {"by index without a buffer",
       [](const Bridge& b, FT_HANDLE) { return b.ListDevices(ListIndexArg(0), nullptr, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION); },
       FT_INVALID_PARAMETER, false},
      {"by index, neither serial nor description",
       [](const Bridge& b, FT_HANDLE) { return b.ListDevices(ListIndexArg(0), text, FT_LIST_BY_INDEX); },
       FT_INVALID_PARAMETER, false},
      {"by index, serial and description",
       [](const Bridge& b, FT_HANDLE) {
         // Both name flags at once are refused, and so is neither (the row above). A by-index
         // listing needs exactly one of them.
         return b.ListDevices(ListIndexArg(0), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION);
       },
       FT_INVALID_PARAMETER, false},
      {"open without a place for the handle", [](const Bridge& b, FT_HANDLE) { return b.Open(0, nullptr); },
       FT_INVALID_PARAMETER, false},
      {"open a negative index",
       [](const Bridge& b, FT_HANDLE) {
         // Left unset: the refusal is expected before Open writes anything.
         FT_HANDLE h;
         // A negative index is answered FT_DEVICE_NOT_FOUND, not FT_INVALID_PARAMETER. Open takes
         // no handle, so the closed-handle rule does not apply.
         return b.Open(-1, &h);
       },
       FT_DEVICE_NOT_FOUND, false},
      {"read without a count", [](const Bridge& b, FT_HANDLE h) { return b.Read(h, text, 1, nullptr); }, FT_INVALID_PARAMETER,
       false},
      {"read without a buffer", [](const Bridge& b, FT_HANDLE h) { return b.Read(h, nullptr, 1, &n); }, FT_INVALID_PARAMETER,
       false},
      {"write without a count", [](const Bridge& b, FT_HANDLE h) { return b.Write(h, text, 1, nullptr); },
       FT_INVALID_PARAMETER, false},
      {"write without a buffer", [](const Bridge& b, FT_HANDLE h) { return b.Write(h, nullptr, 1, &n); },
       FT_INVALID_PARAMETER, false},
      {"queue status without a place for it", [](const Bridge& b, FT_HANDLE h) { return b.GetQueueStatus(h, nullptr); },
       FT_INVALID_PARAMETER, false},
      {"baud rate 0", [](const Bridge& b, FT_HANDLE h) { return b.SetBaudRate(h, 0); }, FT_INVALID_BAUD_RATE, true},
      {"9 data bits", [](const Bridge& b, FT_HANDLE h) { return b.SetDataCharacteristics(h, 9, FT_STOP_BITS_1, 0); },
       FT_INVALID_PARAMETER, true},
      {"1.5 stop bits", [](const Bridge& b, FT_HANDLE h) { return b.SetDataCharacteristics(h, 8, 1, 0); },
       FT_INVALID_PARAMETER, true},
      {"parity 5", [](const Bridge& b, FT_HANDLE h) { return b.SetDataCharacteristics(h, 8, FT_STOP_BITS_1, 5); },
       FT_INVALID_PARAMETER, true},
      {"unknown flow mode", [](const Bridge& b, FT_HANDLE h) { return b.SetFlowControl(h, 0x0800, 0, 0); },
       FT_INVALID_PARAMETER, true},
      {"latency 0", [](const Bridge& b, FT_HANDLE h) { return b.SetLatencyTimer(h, 0); }, FT_INVALID_PARAMETER, true},
      {"transfers above 64 KiB", [](const Bridge& b, FT_HANDLE h) { return b.SetUSBParameters(h, 65537, 64); },
       FT_INVALID_PARAMETER, true},
      {"no program data", [](const Bridge& b, FT_HANDLE h) { return b.EE_Program(h, nullptr); }, FT_INVALID_PARAMETER, true},
      {"CBUS4 beyond the 6 MHz clock", [](const Bridge& b, FT_HANDLE h) { return b.EE_Program(h, &cbus4_beyond_6mhz); },
       FT_INVALID_PARAMETER, true},
      {"CBUS0 beyond bit-bang read", [](const Bridge& b, FT_HANDLE h) { return b.EE_Program(h, &cbus0_beyond_bitbang); },
       FT_INVALID_PARAMETER, true},
      {"more than 500 mA", [](const Bridge& b, FT_HANDLE h) { return b.EE_Program(h, &too_much_power); },
       FT_INVALID_PARAMETER, true},
      {"a serial number no descriptor holds", [](const Bridge& b, FT_HANDLE h) { return b.EE_Program(h, &long_serial); },
       FT_INVALID_PARAMETER, true},
      {"no description", [](const Bridge& b, FT_HANDLE h) { return b.EE_Program(h, &no_description); },
       FT_INVALID_PARAMETER, true},
  };
}

// Opens one real handle and runs every refusal on it. Then it closes the handle and runs them
// again, each time checking the status and that the backend recorded no call.
TEST(Bridge, RefusesWhatNoBridgeAcceptsBeforeTheBackendSeesIt) {
  ScriptedBackend backend;
  // A single device makes index 0 openable. Only its presence matters here.
  backend.devices = {{"CB(BOOT_S250k_I$C0$42$00$82_O0)", "FT5QX2AB"}};
  const Bridge ft(&backend);
  FT_HANDLE open = nullptr;
  ASSERT_EQ(ft.Open(0, &open), FT_OK);
  for (const Refusal& r : Refusals()) {
    // Cleared per row, so a call left in the log can only belong to the row being checked.
    backend.calls.clear();
    EXPECT_EQ(r.call(ft, open), r.status) << r.what;
    // An empty log shows the refusal was made in the facade, before any backend call.
    EXPECT_TRUE(backend.calls.empty()) << r.what;
  }
  // On a handle that is not open the handle's answer comes first, where the check needs one.
  ASSERT_EQ(ft.Close(open), FT_OK);
  for (const Refusal& r : Refusals()) {
    backend.calls.clear();
    // Once the handle is closed, per-handle rows expect FT_INVALID_HANDLE. The other rows keep
    // their own status, which shows their checks come before the handle check.
    EXPECT_EQ(r.call(ft, open), r.per_handle ? FT_INVALID_HANDLE : r.status) << r.what;
    EXPECT_TRUE(backend.calls.empty()) << r.what;
  }
}

// Checks two things. Acceptable values reach the backend unchanged and in call order. Output
// arguments are zeroed even when the backend call fails.
TEST(Bridge, PassesGoodArgumentsOnWithOutputsCleared) {
  ScriptedBackend backend;
  backend.devices = {{"CB(BOOT_S250k_I$C0$42$00$82_O0)", "FT5QX2AB"}};
  // Calls scripted to fail by name, so their outputs can be checked after a failure rather than
  // after a success.
  backend.fail["GetQueueStatus"] = FT_IO_ERROR;
  backend.fail["Write"] = FT_IO_ERROR;
  const Bridge ft(&backend);
  // Preset to a non-null value so that clearing it on the failed Open shows.
  FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
  backend.fail["Open"] = FT_DEVICE_NOT_OPENED;
  EXPECT_EQ(ft.Open(0, &h), FT_DEVICE_NOT_OPENED);
  // The failed Open still leaves the handle output null.
  EXPECT_EQ(h, nullptr);
  // Removing the scripted failure lets the next Open succeed.
  backend.fail.erase("Open");
  ASSERT_EQ(ft.Open(0, &h), FT_OK);
  // The value 99 is a sentinel: any value left behind by the call, rather than cleared, would
  // show.
  std::uint32_t written = 99, got = 99;
  EXPECT_EQ(ft.Write(h, "x", 1, &written), FT_IO_ERROR);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(ft.Read(h, nullptr, 0, &got), FT_OK);  // nothing asked: no buffer needed
  EXPECT_EQ(got, 0u);
  // The sentinel is set again, since the Read above zeroed it.
  got = 99;
  EXPECT_EQ(ft.GetQueueStatus(h, &got), FT_IO_ERROR);
  EXPECT_EQ(got, 0u);

  // Each value sits just inside a limit the refusal table crosses: Cbus0 0x0C against 0x0D, Cbus4
  // 0x09 against 0x0A, and MaxPower 500 against 501.
  FT_PROGRAM_DATA data;
  data.Cbus0 = 0x0C;
  data.Cbus4 = 0x09;
  data.MaxPower = 500;
  backend.calls.clear();
  // A low but nonzero rate passes the facade; only 0 is refused there.
  EXPECT_EQ(ft.SetBaudRate(h, 183), FT_OK);
  // 7 data bits, two stop bits and parity 4 pass. The refused values are 9 bits, stop value 1 and
  // parity 5.
  EXPECT_EQ(ft.SetDataCharacteristics(h, 7, FT_STOP_BITS_2, 4), FT_OK);
  // The backend logs the mode 0x400 in decimal as 1024. The xon and xoff characters do not appear
  // in its record.
  EXPECT_EQ(ft.SetFlowControl(h, 0x400, 0x11, 0x13), FT_OK);
  // 65536 is accepted for both sizes; 65537 is refused.
  EXPECT_EQ(ft.SetUSBParameters(h, 65536, 65536), FT_OK);
  EXPECT_EQ(ft.EE_Program(h, &data), FT_OK);
  // Exactly one backend call per facade call, in the order made.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"SetBaudRate(183)", "SetDataCharacteristics(7,2,4)",
                                                      "SetFlowControl(1024)", "SetUSBParameters(65536,65536)",
                                                      "EE_Program"}));
}

TEST(Bridge, WithoutABackendEveryCallIsUnsupported) {
  // Default-constructed, so no backend is attached.
  const Bridge none;
  std::uint32_t n = 0;
  FT_HANDLE h = nullptr;
  EXPECT_EQ(none.ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_NOT_SUPPORTED);
  EXPECT_EQ(none.Open(0, &h), FT_NOT_SUPPORTED);
  // A baud rate of 0 would be refused as FT_INVALID_BAUD_RATE. Here FT_NOT_SUPPORTED wins, so the
  // missing backend is checked before any argument.
  EXPECT_EQ(none.SetBaudRate(h, 0), FT_NOT_SUPPORTED);
  EXPECT_EQ(none.CyclePort(h), FT_NOT_SUPPORTED);
}

}  // namespace
}  // namespace ox::d2xx
