/*
 * Runs the bridge check of the production window against the serial-number register kept on the
 * server. TestFTDI lists the bridges through the unit link, tallies them in a BridgeScan and lets
 * Decide pick a verdict. A configured bridge is checked with ConfirmRegistered. A blank one takes
 * the next number from GetNextSerialNumber, which keeps the register text in register_ for
 * RegisterSerialNumber to extend; the number is reserved by upload, then programmed through
 * ConfigDevice, searched for until the bridge reappears, and confirmed. Register reads go through
 * FetchRegister and writes through UploadRegister and UploadFile; each outcome is a log line, and
 * failed link results also go to report.
 */
#include "production/core/baseconfig.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "production/core/register.h"
#include "platform/net/download.h"
#include "platform/private_dir.h"
#include "protocol/link.h"

namespace ox::production {

using namespace ox::d2xx;

// One description can feed both tallies: an exact match with the unit's description counts as
// configured, and each blank marker it contains adds one to blank. found follows the last index
// that matched anything, so with several matches it holds the last.
void BridgeScan::Count(int index, std::string_view description) {
  if (description == kUnitDescription) {
    ++configured;
    found = index;
  }
  for (const char* marker : kBlankMarkers) {
    if (description.find(marker) != std::string_view::npos) {
      ++blank;
      found = index;
    }
  }
}

// The order matters: no match at all is NotFound first; any two matches, e.g. configured 1 and
// blank 1, or one description holding both markers (blank 2), are TooMany; only then does a single
// configured or single blank bridge decide.
BridgeVerdict Decide(const BridgeScan& scan) {
  if (scan.found < 0) return BridgeVerdict::NotFound;
  if (scan.configured + scan.blank >= 2) return BridgeVerdict::TooMany;
  if (scan.configured == 1) return BridgeVerdict::Configured;
  return BridgeVerdict::Blank;
}

// The record's string fields point into constants and into serial's buffer, so serial must stay
// alive and unchanged until EE_Program has used the record.
FT_PROGRAM_DATA UnitProgramData(const std::string& serial) {
  FT_PROGRAM_DATA d;
  d.Signature1 = 0;
  d.Signature2 = 0xFFFFFFFF;
  d.Version = 2;
  d.VendorId = 0x0403;
  d.ProductId = 0x6001;
  d.Manufacturer = "FTDI";
  d.ManufacturerId = "CB";
  d.Description = kUnitDescription;
  d.SerialNumber = serial.c_str();
  d.MaxPower = 100;
  d.PnP = 1;
  d.SelfPowered = 0;
  d.RemoteWakeup = 1;
  d.USBVersion = 0x0110;
  d.EndpointSize = 64;
  d.SerNumEnableR = 1;
  d.Cbus0 = 3;  // transmit LED
  d.Cbus1 = 2;  // receive LED
  d.Cbus2 = 0;  // transmit enable
  d.Cbus3 = 1;  // power-on signal
  d.Cbus4 = 5;  // sleep signal
  d.RIsD2XX = 0;
  return d;
}

BaseConfig::BaseConfig(const Context& ctx, protocol::UnitLink& link, const ProductionLog& log,
                       RegisterServer server)
    : ctx_(ctx), link_(link), log_(log), server_(std::move(server)) {}

// A failure reaches report only when one is set; the ok state is returned either way, so callers
// can branch on it.
bool BaseConfig::Shown(const Result<>& result) const {
  if (!result && report) report(result);
  return result.ok();
}

void BaseConfig::Wait(double ms) {
  ctx_.SleepMs(ms);
}

bool BaseConfig::TestFTDI() {
  link_.CloseUnitLink();
  const Result<std::uint32_t> counted = link_.GetFTDeviceCount();
  if (!Shown(counted)) {
    log_.Plain("GetFTDeviceCount: Error");
    return false;
  }
  const std::uint32_t count = *counted;
  log_.Line("GetFTDeviceCount: " + std::to_string(count));
  BridgeScan scan;
  std::vector<std::string> serials;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A description that cannot be read becomes empty, which matches neither the unit's
    // description nor a blank marker.
    const std::string description = link_.QueryFTDescription(int(i)).value_or({});
    scan.Count(int(i), description);
    // A number that could not be read is shown as none, never as the description's text.
    const Result<std::string> number = link_.GetFTDeviceSerialNo(int(i));
    Shown(number);
    serials.push_back(number.value_or({}));
    log_.Line("Device" + std::to_string(i) + ":" + description + ":" + serials.back());
  }
  // serials is filled in bus order, one entry per index, so serials[scan.found] is the number read
  // from the bridge the scan chose.
  switch (Decide(scan)) {
    case BridgeVerdict::NotFound:
      log_.Line("Error: Could not find ControlUnit.");
      return false;
    case BridgeVerdict::TooMany:
      log_.Line("Error: Too match connected devices.");
      return false;
    case BridgeVerdict::Configured:
      // A configured bridge passes only when the register knows its number: one whose number is
      // missing may share it with another unit.
      if (!ConfirmRegistered(serials[std::size_t(scan.found)])) return false;
      log_.Line("Test successful.");
      return true;
    case BridgeVerdict::Blank:
      log_.Line("The program has found the empty device.");
      break;
  }

  // Without a number from the register nothing is programmed and nothing uploaded.
  const int number = GetNextSerialNumber();
  if (number < 0) return false;
  log_.Line("New SerialNumber:" + std::to_string(number));
  const std::string serial = SerialText(number);
  // The number is reserved on the server before any bridge carries it: a register that cannot
  // be written stops here, with the bridge still blank, so no number is ever on two units.
  log_.Line("Upload information to the ftp server.");
  if (!RegisterSerialNumber(serial)) return false;
  log_.Line("Config device.");
  ConfigDevice(scan.found, serial);

  log_.Line("Waiting for update Drivers.");
  for (int i = 0; i < kDriverWaitSteps; ++i) Wait(50);

  // Polls for up to kSearchMs: each pass relists the bridges, waits 50 ms per bridge examined, and
  // accepts only one with the unit's description whose number equals the new serial; a failed
  // count just leads to the next pass after 50 ms.
  int found = -1;
  const double start = ctx_.NowMs();
  link_.CloseUnitLink();
  while (found < 0 && ctx_.NowMs() - start < kSearchMs) {
    if (const Result<std::uint32_t> listed = link_.GetFTDeviceCount(); Shown(listed)) {
      for (std::uint32_t i = 0; i < *listed && found < 0; ++i) {
        Wait(50);
        if (link_.QueryFTDescription(int(i)).value_or({}) != kUnitDescription) continue;
        const Result<std::string> number = link_.GetFTDeviceSerialNo(int(i));
        Shown(number);
        if (number && *number == serial) found = int(i);
      }
    }
    ctx_.SleepMs(50);
  }
  if (found < 0) {
    // The line stays reserved: the number is never handed out again, and a bridge that does come
    // back with it later is confirmed by the next run.
    log_.Line("Error: Timeout.");
    return false;
  }
  if (!ConfirmRegistered(serial)) return false;
  log_.Line("Test successful.");
  return true;
}

void BaseConfig::ConfigDevice(int index, const std::string& serial) {
  FT_HANDLE h = nullptr;
  ctx_.bridge.Open(index, &h);
  const FT_PROGRAM_DATA data = UnitProgramData(serial);
  ctx_.bridge.EE_Program(h, &data);
  ctx_.bridge.CyclePort(h);
  ctx_.bridge.Close(h);
}

// On any failure *text is left untouched and false returned; no answer from the server is logged
// as a lost connection, other failures with their reason. The step line appears only once web_base
// is known to be set.
bool BaseConfig::FetchRegister(std::string* text, const char* step) {
  log_.Line("Connecting to the Internet.");
  if (server_.web_base.empty()) {
    log_.Line("Error: Connecting to the Internet - Lost.");
    return false;
  }
  if (step) log_.Line(step);
  net::TransferOptions options;
  const Result<std::string> got = net::DownloadWhole(ctx_, RegisterUrl(server_.web_base), kRegisterMaxBytes, options);
  if (!got) {
    log_.Line(got.code() == net::kNetNoAnswer ? "Error: Connecting to the Internet - Lost." : "Error: " + got.reason());
    return false;
  }
  *text = *got;
  return true;
}

// register_ is replaced only when the text held a number, so a failed read leaves the earlier copy
// in place.
int BaseConfig::GetNextSerialNumber() {
  std::string text;
  if (!FetchRegister(&text, "Get Last Serial Number.")) return -1;
  const NextNumber next = ParseNextSerialNumber(text);
  if (!next.ok) {
    log_.Line("Error: No serial number in the register: " + next.error);
    return -1;
  }
  register_ = std::move(text);
  return next.number;
}

// An unreserved line is already confirmed and needs no upload; a reserved one is rewritten from
// this fresh text, not from register_.
bool BaseConfig::ConfirmRegistered(const std::string& serial) {
  // Read afresh: the register may have grown since this run read it.
  std::string text;
  if (!FetchRegister(&text)) return false;
  const RegisterEntry entry = FindSerial(text, serial);
  if (!entry.found) {
    log_.Line("Error: The serial number " + serial + " is not in the register.");
    return false;
  }
  if (!entry.reserved) return true;
  return UploadRegister(ConfirmSerial(text, serial));
}

namespace {

// The milliseconds come from the same clock reading as the seconds (epoch milliseconds mod 1000),
// so the pair names one instant.
std::tm LocalNow(int* milliseconds) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  *milliseconds = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

// Builds on whatever register_ holds, which is empty before any successful GetNextSerialNumber,
// then appends the serial's line and the reserved mark after it.
bool BaseConfig::RegisterSerialNumber(const std::string& serial) {
  int ms = 0;
  const std::tm local = LocalNow(&ms);
  return UploadRegister(AppendRegisterLine(register_, serial, local, ms) + std::string(kReservedMark));
}

// The file is written in binary with truncation so its bytes are exactly text; the inner block
// closes the stream before the upload reads the file, and the PrivateDir lives until the upload
// returns.
bool BaseConfig::UploadRegister(const std::string& text) {
  const PrivateDir folder;
  if (!folder.ok()) {
    log_.Line("Error: Cannot make a temporary folder for temp.dat.");
    return false;
  }
  const std::filesystem::path file = folder.FilePath("temp.dat");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.flush();
    if (!out) {
      log_.Line("Error: Cannot write temp.dat.");
      return false;
    }
  }
  return UploadFile(file.string(), kRegisterFtpFolder, kRegisterFtpName);
}

// An empty host stops before any network step.
bool BaseConfig::UploadFile(const std::string& local_path, std::string_view folder, std::string_view remote_name) {
  log_.Line("Try to connect to the ftp server");
  if (server_.ftp.host.empty()) {
    log_.Line("Error: No FTP server is set.");
    return false;
  }
  log_.Line("Try to upload date to the ftp server");
  net::TransferOptions options;
  const Result<> r = net::UploadFile(ctx_, server_.ftp, local_path, folder, remote_name, options);
  if (!r) {
    log_.Line("Error: " + r.reason());
    return false;
  }
  return true;
}

}  // namespace ox::production
