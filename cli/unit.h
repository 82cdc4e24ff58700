// The unit as the command line reaches it: found on the bridge list (by serial number when
// several are present), opened the way the wizard's discovery opens it, read into a unit document
// with the wizard's session, and written back with reads that check what landed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"
#include "protocol/document.h"
#include "protocol/link.h"
#include "protocol/session.h"

namespace ox::cli {

struct BridgeInfo {
  int index = 0;
  std::string description;
  std::string serial;
  bool unit = false;
  std::string firmware;  // the unit's version answer (units only, when asked)
};

// Every bridge on the list; `versions` asks each unit for its firmware version (1 s each).
Result<std::vector<BridgeInfo>> ListBridges(const Context& ctx, bool versions);

class Unit {
 public:
  explicit Unit(const Context& ctx);
  ~Unit();

  // Finds the unit (the one with `serial` when not empty) and opens it as discovery does.
  // Fails with code kExitNoUnit when none is found, kExitUsage when several are and no serial
  // was given.
  Result<> Open(const std::string& serial);
  void Close();

  const BridgeInfo& info() const { return info_; }
  protocol::UnitLink& link() { return link_; }
  protocol::UnitSession& session() { return session_; }
  // The document the reads land in.
  protocol::UnitDocument& doc() { return doc_; }

  // Reads into `doc` (the link lands late replies there too). Each fails with a sentence when
  // the part did not come.
  Result<> ReadSettings(protocol::UnitDocument& doc);
  Result<> ReadConstants(protocol::UnitDocument& doc);
  Result<> ReadTable(protocol::UnitDocument& doc);

  // Reads the parts back and compares them with what a write of `doc` sends.
  Result<> VerifySettings(const protocol::UnitDocument& doc);
  Result<> VerifyConstants(const protocol::UnitDocument& doc);
  Result<> VerifyTable(const protocol::UnitDocument& doc);

  // The save request; fails when the unit did not acknowledge it.
  Result<> Save();

 private:
  Context ctx_;
  protocol::UnitLink link_;
  protocol::UnitSession session_;
  protocol::UnitDocument doc_;
  BridgeInfo info_;
};

}  // namespace ox::cli
