// Finding, opening and reading a unit, once for every front end: the bridge list, a selector
// that names one unit, the open that discovery does, and reads of the options and limits, the
// constants and the table into a unit document. Qt-free; nothing here shows anything: failures
// come back as Results with one sentence and a kind (ops/failure.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"
#include "protocol/document.h"
#include "protocol/link.h"
#include "protocol/session.h"

namespace ox::ops {

struct BridgeInfo {
  int index = 0;
  std::string description;
  std::string serial;
  bool unit = false;
  std::string firmware;  // the unit's version answer (units only, when asked)
  std::string path;      // the USB port path ("usb:BUS-PORT[.PORT...]"); empty: the backend does not tell
};

// Every bridge on the list; `versions` asks each unit for its firmware version (the answer is
// taken as soon as it comes, at most kVersionWaitMs).
Result<std::vector<BridgeInfo>> ListBridges(const Context& ctx, bool versions);

// The unit a selector names among `bridges`, the same forms the library's handles take: "" the
// only unit (fails with kSeveralUnits naming their serial numbers when there are more), "#N" the
// bridge at index N of the list, "usb:BUS-PORT[.PORT...]" the bridge on that port path (the
// bridge layer tells no paths today, so this fails saying so), anything else a serial number.
// A bridge named by position or path that is not a unit is refused (kNoUnit); a malformed "#N"
// or a path nobody can tell is kBadSelector.
Result<BridgeInfo> SelectUnit(const std::vector<BridgeInfo>& bridges, std::string_view selector);

// The command line's timing: the wizard's, except that a table page that does not come ends the
// read (no rows are reported that never came).
protocol::SessionProfile CommandLineProfile();

// One unit: its link, its session and the document the reads land in. A front end opens it
// before it calls an operation; the operations take the session and the document.
class Unit {
 public:
  explicit Unit(const Context& ctx, const protocol::SessionProfile& profile = CommandLineProfile());
  ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Finds the unit the selector names and opens it as discovery does, with its version asked
  // (the open returns as soon as the answer comes).
  Result<> Open(std::string_view selector);
  void Close();
  bool IsOpen() const { return link_.IsOpen(); }

  const BridgeInfo& info() const { return info_; }
  protocol::UnitLink& link() { return link_; }
  protocol::UnitSession& session() { return session_; }
  protocol::UnitDocument& doc() { return doc_; }

 private:
  Context ctx_;
  protocol::UnitLink link_;
  protocol::UnitSession session_;
  protocol::UnitDocument doc_;
  BridgeInfo info_;
};

// Reads. Each lands its part in `doc` only when it came whole (the part then counts as read from
// the unit), fails with a sentence when it did not, and returns the parts it changed.
Result<protocol::Parts> ReadSettings(protocol::UnitSession& session, protocol::UnitDocument& doc);
// The option byte and the constants, as the calibration page reads them before its table.
Result<protocol::Parts> ReadConstants(protocol::UnitSession& session, protocol::UnitDocument& doc);
// `progress` is told each page (0..5) as it came; it may be called on whatever thread runs the
// read and must not touch a window.
using PageProgress = std::function<void(int page)>;
Result<protocol::Parts> ReadTable(protocol::UnitSession& session, protocol::UnitDocument& doc,
                                  const PageProgress& progress = {});

// The save request; fails when the unit did not acknowledge it.
Result<> Save(protocol::UnitSession& session);

}  // namespace ox::ops
