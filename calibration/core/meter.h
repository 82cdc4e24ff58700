// The meter connection of a calibration run: one SCPI line interface (send a command line, read
// a reply, read a number, prepare and release the meter by its identity) over three transports:
// a COM port, the GPIB library and the VISA library. Runs in the measurement thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "calibration/core/gpib.h"
#include "calibration/core/meter_text.h"

namespace ox {
class Clock;
}

namespace ox::calibration {

// The interface list of the calibration window, by index.
enum class MeterInterface : std::uint8_t { Com = 0, Gpib = 1, Visa = 2 };

inline constexpr const char* kDefaultVisaLibrary = "libvisa.so";
// A meter answers a DC reading well within a second; one that has not ended its reply with a line
// feed after this long is taken as silent.
inline constexpr double kComReplyBoundMs = 5000;
inline constexpr std::size_t kReplyMax = 1024;

// How one transport moves a line and a reply. Open fails with a sentence for the user.
class MeterTransport {
 public:
  virtual ~MeterTransport() = default;
  virtual bool Open(std::string* error) = 0;
  virtual void Write(std::string_view line) = 0;
  // One reply; *silent when the transport knows the meter did not answer in time.
  virtual std::string Read(bool* silent) = 0;
  virtual void Close() = 0;
};

struct MeterSetup {
  MeterInterface device_mode = MeterInterface::Com;
  std::string port_name;          // FPortName: COM port or VISA resource
  std::int32_t gpib_address = 0;  // GPIBAddress
  const GpibLibrary* gpib = nullptr;      // the program's binding (may be unbound)
  std::string visa_library = kDefaultVisaLibrary;
  Clock* clock = nullptr;
  char coma = '.';                // the locale's decimal separator (DecimalFromHalf)
  double com_reply_bound_ms = kComReplyBoundMs;
};

class MeterConnection {
 public:
  explicit MeterConnection(MeterSetup setup);
  ~MeterConnection();

  // OpenMeter, "*IDN?", then the setup lines of the meter's kind. False when the interface
  // cannot be opened or a GPIB call failed; Failure() then says why (for GPIB the report).
  bool PrepareMeter();
  void SendCommand(std::string_view text);  // the text plus CR LF
  std::string ReadReply();                  // also kept in Fstr
  float ReadNumber();                       // 9.9E37 when the reply is not a number
  // "SYST:LOC" unless the identity holds "HEWLETT"; then the interface is released. Sends
  // nothing after a GPIB failure.
  void ReleaseMeter();

  // A GPIB call failed (the run must end) or the interface did not open: the text for the user.
  const std::string& Failure() const { return failure_; }
  bool Failed() const { return !failure_.empty(); }
  // The last reply did not arrive within the bound (COM).
  bool LastReplySilent() const { return silent_; }

  std::string DeviceName;  // the reply to "*IDN?"
  std::string Fstr;        // the last reply
  char coma = '.';

 private:
  MeterSetup setup_;
  std::unique_ptr<MeterTransport> transport_;
  std::string failure_;
  bool silent_ = false;
  bool open_ = false;
};

// The transports, for tests that drive one directly.
std::unique_ptr<MeterTransport> MakeComTransport(std::string port_name, Clock& clock, double bound_ms);
// GPIB failures land in *failure as the four-line report.
std::unique_ptr<MeterTransport> MakeGpibTransport(const GpibLibrary* gpib, std::int32_t address,
                                                  Clock& clock, std::string* failure);
std::unique_ptr<MeterTransport> MakeVisaTransport(std::string library, std::string resource);

}  // namespace ox::calibration
