/*
 * Opens the meter over one of three transports (COM port, GPIB library or VISA library) and speaks
 * SCPI lines to it. MeterConnection builds the transport from device_mode at construction.
 * PrepareMeter opens it, asks "*IDN?" and sends the setup lines of the meter's kind. SendCommand
 * and ReadReply then move one line and one reply at a time, and ReleaseMeter sends the release
 * lines and closes. The GPIB transport writes its error report straight into the connection's
 * failure_ through a pointer. Once that is set, every later send or read becomes a no-op and the
 * run must end.
 */
#include "calibration/core/meter.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/meter/dynlib.h"
#include "platform/meter/serialport.h"

namespace ox::calibration {
namespace {

// Stops at the first zero byte or after n bytes, whichever comes first, so a zero-filled buffer
// gives only what the library wrote into it.
std::string UpToZero(const char* buffer, std::size_t n) { return std::string(buffer, strnlen(buffer, n)); }

class ComTransport final : public MeterTransport {
 public:
  ComTransport(std::string name, Clock& clock, double bound) : name_(std::move(name)), clock_(clock), bound_(bound) {}
  bool Open(std::string* error) override {
    port_ = meter::SerialPort::Open(name_, error);
    return port_ != nullptr;
  }
  // Lines reaching here already end in CR LF, added by SendCommand or taken from the setup and
  // release scripts.
  void Write(std::string_view line) override {
    if (!port_) return;
    // A reply that came after its wait ended must not pass for the answer to this line.
    port_->DropInput();
    port_->Write(line);
  }
  // With no open port the reply is empty and timed_out stays false, so an unopened port does not
  // count as a silent meter.
  std::string Read(bool* silent) override {
    bool timed_out = false;
    std::string s = port_ ? port_->ReadLine(clock_, bound_, kReplyMax, &timed_out) : std::string();
    *silent = timed_out;
    return s;
  }
  void Close() override { port_.reset(); }

 private:
  std::string name_;
  Clock& clock_;
  double bound_;
  std::unique_ptr<meter::SerialPort> port_;
};

// Reports failures by writing the four-line report into *failure_ and marking itself dead_. From
// then on Write and Read do nothing.
class GpibTransport final : public MeterTransport {
 public:
  GpibTransport(const GpibLibrary* gpib, std::int32_t address, Clock& clock, std::string* failure)
      : gpib_(gpib), address_(address), clock_(clock), failure_(failure) {}
  bool Open(std::string* error) override {
    if (!gpib_ || !gpib_->Bound()) {
      *error = "GPIB is not available: " +
               (gpib_ && !gpib_->LoadError().empty() ? gpib_->LoadError() : std::string("no GPIB library is loaded")) +
               ".";
      return false;
    }
    // Board 0, no secondary address, time-out code 9 (100 ms), EOI with the last byte, no EOS.
    dvm_ = gpib_->ibdev(0, address_, 0, 9, 1, 0);
    // A negative descriptor means ibdev itself failed. Fail still reads the status variables for
    // the report, but skips ibonl because dvm_ is still -1.
    if (dvm_ < 0) return Fail("ibdev error"), false;
    gpib_->ibclr(dvm_);
    if (gpib_->Ibsta() & kGpibErr) return Fail("ibclr error"), false;
    return true;
  }
  void Write(std::string_view line) override {
    if (dead_) return;
    gpib_->ibwrt(dvm_, line.data(), long(line.size()));
    if (gpib_->Ibsta() & kGpibErr) Fail("ibwrt error");
  }
  // The wait runs on the injected Clock, so a test clock decides how long 1000 ms really takes.
  // The read's status is not checked here.
  std::string Read(bool* silent) override {
    *silent = false;
    if (dead_) return {};
    // The meter needs its conversion time before it can be addressed to talk.
    const double end = clock_.NowMs() + 1000;
    while (clock_.NowMs() < end) clock_.SleepMs(10);
    // Zero-filled with one spare byte, so UpToZero always finds a terminator within kReplyMax.
    char buffer[kReplyMax + 1] = {};
    gpib_->ibrd(dvm_, buffer, long(kReplyMax));
    return UpToZero(buffer, kReplyMax);
  }
  // After Fail the descriptor was already taken offline, so dead_ skips a second ibonl.
  void Close() override {
    // Takes the descriptor offline, which frees it for the next run.
    if (gpib_ && gpib_->Bound() && dvm_ >= 0 && !dead_) gpib_->ibonl(dvm_, 0);
    dvm_ = -1;
  }

 private:
  // failure_ points at the MeterConnection's own failure_ string, so this report is what Failure()
  // returns and what stops further traffic.
  void Fail(std::string_view context) {
    *failure_ = GpibErrorText(context, gpib_->Ibsta(), gpib_->Iberr(), gpib_->Ibcntl());
    if (dvm_ >= 0) gpib_->ibonl(dvm_, 0);
    dead_ = true;
  }
  const GpibLibrary* gpib_;
  std::int32_t address_;
  Clock& clock_;
  std::string* failure_;
  int dvm_ = -1;
  bool dead_ = false;
};

// The five entry points are looked up at Open, not at construction, so a missing library only
// shows when the run starts.
class VisaTransport final : public MeterTransport {
  using OpenRm = std::int32_t (*)(std::uint32_t*);
  using OpenVi = std::int32_t (*)(std::uint32_t, const char*, std::uint32_t, std::uint32_t, std::uint32_t*);
  using CloseVi = std::int32_t (*)(std::uint32_t);
  using Io = std::int32_t (*)(std::uint32_t, unsigned char*, std::uint32_t, std::uint32_t*);

 public:
  VisaTransport(std::string library, std::string resource) : library_(std::move(library)), resource_(std::move(resource)) {}
  bool Open(std::string* error) override {
    std::string why;
    if (!lib_.Open(library_, &why)) {
      *error = "VISA is not available: " + why + ".";
      return false;
    }
    open_rm_ = reinterpret_cast<OpenRm>(lib_.Symbol("viOpenDefaultRM"));
    open_ = reinterpret_cast<OpenVi>(lib_.Symbol("viOpen"));
    close_ = reinterpret_cast<CloseVi>(lib_.Symbol("viClose"));
    read_ = reinterpret_cast<Io>(lib_.Symbol("viRead"));
    write_ = reinterpret_cast<Io>(lib_.Symbol("viWrite"));
    // All five are needed; a library lacking any one is released at once and Open fails with a
    // sentence for the user.
    if (!open_rm_ || !open_ || !close_ || !read_ || !write_) {
      *error = "VISA is not available: " + library_ + " lacks an entry point the meter needs.";
      lib_.Close();
      return false;
    }
    // A negative status is an error: the resource manager or the resource cannot be reached, and
    // the run must say so before it touches the unit.
    const std::int32_t rm_status = open_rm_(&rm_);
    if (rm_status < 0) {
      *error = "The VISA resource manager cannot be opened (status " + std::to_string(rm_status) + ").";
      Close();
      return false;
    }
    const std::int32_t status = open_(rm_, resource_.c_str(), 0, 0, &vi_);
    if (status < 0) {
      *error = "The VISA resource " + resource_ + " cannot be reached (status " + std::to_string(status) + ").";
      // The resource manager is closed here by hand and close_ cleared, so that Close below does
      // not call viClose on a session that was never opened.
      close_(rm_);
      close_ = nullptr;
      Close();
      return false;
    }
    return true;
  }
  void Write(std::string_view line) override {
    if (!write_) return;
    // Copied because the entry point takes a non-const byte pointer, and the string_view's data
    // may not be written through.
    std::vector<unsigned char> bytes(line.begin(), line.end());
    std::uint32_t written = 0;
    write_(vi_, bytes.data(), std::uint32_t(bytes.size()), &written);
  }
  std::string Read(bool* silent) override {
    *silent = false;
    if (!read_) return {};
    char buffer[kReplyMax + 1] = {};
    std::uint32_t count = 0;
    read_(vi_, reinterpret_cast<unsigned char*>(buffer), 255, &count);
    return UpToZero(buffer, kReplyMax);
  }
  // Clearing the read and write pointers makes later Write and Read calls do nothing after Close.
  void Close() override {
    // The sessions are closed before the library goes, so nothing is left open inside it.
    if (close_) {
      close_(vi_);
      close_(rm_);
    }
    vi_ = rm_ = 0;
    open_rm_ = nullptr;
    open_ = nullptr;
    close_ = nullptr;
    read_ = write_ = nullptr;
    lib_.Close();
  }

 private:
  std::string library_, resource_;
  meter::DynamicLibrary lib_;
  OpenRm open_rm_ = nullptr;
  OpenVi open_ = nullptr;
  CloseVi close_ = nullptr;
  Io read_ = nullptr, write_ = nullptr;
  std::uint32_t rm_ = 0, vi_ = 0;
};

}  // namespace

std::unique_ptr<MeterTransport> MakeComTransport(std::string port_name, Clock& clock, double bound_ms) {
  return std::make_unique<ComTransport>(std::move(port_name), clock, bound_ms);
}
std::unique_ptr<MeterTransport> MakeGpibTransport(const GpibLibrary* gpib, std::int32_t address, Clock& clock,
                                                  std::string* failure) {
  return std::make_unique<GpibTransport>(gpib, address, clock, failure);
}
std::unique_ptr<MeterTransport> MakeVisaTransport(std::string library, std::string resource) {
  return std::make_unique<VisaTransport>(std::move(library), std::move(resource));
}

// The transport receives &failure_, so a GPIB error lands in this object's failure_ directly.
MeterConnection::MeterConnection(MeterSetup setup) : coma(setup.coma), setup_(std::move(setup)) {
  switch (setup_.device_mode) {
    case MeterInterface::Com:
      transport_ = MakeComTransport(setup_.port_name, *setup_.clock, setup_.com_reply_bound_ms);
      break;
    case MeterInterface::Gpib:
      transport_ = MakeGpibTransport(setup_.gpib, setup_.gpib_address, *setup_.clock, &failure_);
      break;
    case MeterInterface::Visa:
      transport_ = MakeVisaTransport(setup_.visa_library, setup_.port_name);
      break;
  }
}

// Closes only what PrepareMeter opened and ReleaseMeter did not already close.
MeterConnection::~MeterConnection() {
  if (open_) transport_->Close();
}

bool MeterConnection::PrepareMeter() {
  std::string error;
  // A GPIB Open that failed inside ibdev or ibclr has already written its report into failure_.
  // That report is kept in preference to the shorter sentence from Open.
  if (!transport_ || !transport_->Open(&error)) {
    if (failure_.empty()) failure_ = error.empty() ? "The meter cannot be reached." : error;
    return false;
  }
  open_ = true;
  SendCommand("*IDN?");
  DeviceName = ReadReply();
  // A meter that does not say who it is cannot be trusted with a sweep (nothing answers, or
  // something else sits on the line).
  if (!Failed() && DeviceName.find_first_not_of(" \t\r\n") == std::string::npos) {
    failure_ = "The meter did not answer *IDN?.";
    return false;
  }
  // Setup lines go to the transport directly because the script lines already end in CR LF, which
  // SendCommand would add a second time.
  for (std::string_view line : ScriptOf(MeterKindOf(DeviceName)).setup) {
    if (Failed()) break;
    transport_->Write(line);
  }
  return !Failed();
}

void MeterConnection::SendCommand(std::string_view text) {
  if (!open_ || Failed()) return;
  std::string line(text);
  line += "\r\n";
  transport_->Write(line);
}

std::string MeterConnection::ReadReply() {
  silent_ = false;
  // A closed or failed connection gives an empty reply and clears silent_, so LastReplySilent
  // reports only a real time-out.
  Fstr = (open_ && !Failed()) ? transport_->Read(&silent_) : std::string();
  return Fstr;
}

// Uses coma, the locale's separator from the setup, as the decimal sign; a non-number reply gives
// kNoReading.
float MeterConnection::ReadNumber() { return ReadMeterNumber(ReadReply(), coma); }

void MeterConnection::ReleaseMeter() {
  if (!open_) return;
  // After a failure no release lines are sent, but the transport is still closed and open_ cleared
  // so the destructor does not close it again.
  if (!Failed()) {
    for (std::string_view line : ScriptOf(MeterKindOf(DeviceName)).release) transport_->Write(line);
  }
  transport_->Close();
  open_ = false;
}

}  // namespace ox::calibration
