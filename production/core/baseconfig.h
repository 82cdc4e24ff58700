// Test #1 of the production window: find the unit's USB bridge; give a blank one the unit's
// description and the next serial number from the maker's register, reserved there before the
// bridge is programmed and confirmed once the bridge has come back with it; a configured one
// passes only when the register holds its number. Every step is a log line. No Qt; every wait is
// bounded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "production/core/prodlog.h"
#include "platform/context.h"
#include "platform/result.h"
#include "platform/d2xx.h"
#include "platform/net/ftp.h"

namespace ox::protocol {
class UnitLink;
}

namespace ox::production {

inline constexpr const char* kUnitDescription = "CB(BOOT_S250k_I$C0$42$00$82_O0)";
inline constexpr const char* kBlankMarkers[] = {"USB <-> Serial Cable", "FT232R"};
inline constexpr int kDriverWaitSteps = 401;     // of 50 ms: about 20 s for the new drivers
inline constexpr double kSearchMs = 60000;       // for the bridge to come back

// The bridges on the bus as Test #1 counts them.
struct BridgeScan {
  int found = -1;      // index of the last unit or blank bridge seen
  int configured = 0;  // descriptions equal to the unit's
  int blank = 0;       // blank markers found (a description with both counts twice)
  void Count(int index, std::string_view description);
};

enum class BridgeVerdict { NotFound, TooMany, Configured, Blank };
BridgeVerdict Decide(const BridgeScan& scan);

// The FT232R program data a blank bridge receives. `serial` must outlive the record.
d2xx::FT_PROGRAM_DATA UnitProgramData(const std::string& serial);

// Where the register is read and written.
struct RegisterServer {
  std::string web_base;   // the register is <web_base>/~dorvane/PrefData.txt; empty: offline
  net::FtpAccount ftp;    // the account that may replace it
};

class BaseConfig {
 public:
  // The context, link and log must outlive this object.
  BaseConfig(const Context& ctx, protocol::UnitLink& link, const ProductionLog& log, RegisterServer server);

  bool TestFTDI();
  // Opens the bridge at `index`, programs its EEPROM and cycles its port; results are not
  // examined here: the search afterwards proves the new identity.
  void ConfigDevice(int index, const std::string& serial);

  // The register's last number plus 1; -1 (after a log line) when the server cannot be reached
  // or the register has no readable number. Keeps the register's bytes for RegisterSerialNumber.
  int GetNextSerialNumber();
  // Reserves `serial`: the kept register plus its line, marked reserved (register.h), written
  // into "temp.dat" in a private temporary folder and uploaded; the folder is gone afterwards.
  // False (after a log line) when it failed.
  bool RegisterSerialNumber(const std::string& serial);
  // Reads the register afresh and makes sure it holds `serial`: a reserved line is confirmed
  // (its mark taken off and the register uploaded). False, after a log line, when the register
  // cannot be read, lacks the number, or the confirmation cannot be uploaded.
  bool ConfirmRegistered(const std::string& serial);
  // One FTP upload; false after a log line naming the step that failed (never the password).
  bool UploadFile(const std::string& local_path, std::string_view folder, std::string_view remote_name);

  void SetServer(RegisterServer server) { server_ = std::move(server); }

  // Where a listing failure of the unit link goes (the window shows it); the run goes on.
  std::function<void(const Result<>& failed)> report;

 private:
  void Wait(double ms);
  bool FetchRegister(std::string* text, const char* step = nullptr);
  bool UploadRegister(const std::string& text);
  // Hands a failed result to `report`; true when it succeeded.
  bool Shown(const Result<>& result) const;

  const Context& ctx_;
  protocol::UnitLink& link_;
  const ProductionLog& log_;
  RegisterServer server_;
  std::string register_;  // the register as read by the last GetNextSerialNumber
};

}  // namespace ox::production
