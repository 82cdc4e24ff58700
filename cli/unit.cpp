/*
 * Unit owns a link, a session run with the CLI profile, and its own document. Open lists the
 * bridges, picks one unit by serial and reads its firmware version. Each Read method points the
 * link at the caller's document for one session read, then points it back at the unit's own. Each
 * Verify method reads into a fresh document and compares encoded bytes with what was written. Save
 * asks the unit to store what it holds.
 */
#include "cli/unit.h"

#include <cstring>

#include "cli/io.h"
#include "protocol/port.h"

namespace ox::cli {

namespace {

// The wizard's timing, except that a table page that does not come ends the read: the command
// line must not report rows it never received.
protocol::SessionProfile CliProfile() {
  protocol::SessionProfile p = protocol::kProgramProfile;
  // With this flag, a missing table page ends the read instead of leaving rows unfilled.
  p.stop_on_missing_page = true;
  return p;
}

std::string SerialAt(protocol::UnitLink& link, int index) {
  // An empty serial means the bridge at this index did not report one.
  if (!link.GetFTDeviceSerialNo(index)) return {};
  return link.device_text;
}

}  // namespace

Result<std::vector<BridgeInfo>> ListBridges(const Context& ctx, bool versions) {
  // The scan gives the number of bridges and the indices of those with a unit behind them.
  const auto scan = protocol::FindUnit(ctx.bridge, protocol::kDiscoveryRule);
  if (!scan) return Fail(scan.reason(), kExitNoUnit);
  protocol::UnitLink link(ctx);
  std::vector<BridgeInfo> list;
  for (std::uint32_t i = 0; i < scan->bridges; ++i) {
    BridgeInfo b;
    b.index = int(i);
    if (auto d = protocol::ListDescription(ctx.bridge, i)) b.description = *d;
    b.serial = SerialAt(link, b.index);
    for (int u : scan->units) b.unit = b.unit || u == b.index;
    // The firmware version is read only for bridges with a unit, and the shared link is closed
    // again after each one.
    if (b.unit && versions && link.OpenWindowProfile(b.index)) {
      link.ReadVersion();
      b.firmware = link.version_text;
      link.CloseUnitLink();
    }
    list.push_back(std::move(b));
  }
  return list;
}

Unit::Unit(const Context& ctx) : ctx_(ctx), link_(ctx), session_(ctx, link_, CliProfile()) {
  // By default the link writes replies into the unit's own document.
  link_.SetDocument(&doc_);
}

// Close also runs here, so a Unit closed by hand is closed a second time when it is destroyed.
Unit::~Unit() { Close(); }

void Unit::Close() { link_.CloseUnitLink(); }

Result<> Unit::Open(const std::string& serial) {
  const auto listed = ListBridges(ctx_, false);
  if (!listed) return Fail(listed.reason(), kExitNoUnit);
  std::vector<BridgeInfo> units;
  for (const BridgeInfo& b : *listed) {
    // An empty serial matches every unit, so two connected units with no --device end as a usage
    // error.
    if (b.unit && (serial.empty() || b.serial == serial)) units.push_back(b);
  }
  if (units.empty()) {
    return Fail(serial.empty() ? "no unit found on the USB bridges"
                               : "no unit with serial number " + serial + " found",
                kExitNoUnit);
  }
  if (units.size() > 1) return Fail("several units found; choose one with --device SERIAL", kExitUsage);
  info_ = units.front();
  if (!link_.OpenWindowProfile(info_.index)) return Fail("the unit " + info_.serial + " could not be opened", kExitNoUnit);
  link_.ReadVersion();
  info_.firmware = link_.version_text;
  // The link is marked open only after the version has been read.
  link_.SetOpen(true);
  return {};
}

Result<> Unit::ReadSettings(protocol::UnitDocument& doc) {
  link_.SetDocument(&doc);
  // The flag is cleared first so that one left over from an earlier read cannot pass as this
  // read's result.
  doc.has_settings = false;
  session_.ReadSettings(doc);
  link_.SetDocument(&doc_);
  if (!doc.has_settings) return Fail("the unit did not send its options and limits");
  return {};
}

Result<> Unit::ReadConstants(protocol::UnitDocument& doc) {
  link_.SetDocument(&doc);
  doc.has_constants = false;
  session_.ReadCalibration(doc);
  link_.SetDocument(&doc_);
  if (!doc.has_constants) return Fail("the unit did not send its calibration constants");
  return {};
}

Result<> Unit::ReadTable(protocol::UnitDocument& doc) {
  link_.SetDocument(&doc);
  doc.has_table = false;
  // Both the session's result and the flag must hold, because a stopped read can still leave
  // earlier pages filled.
  const bool whole = session_.ReadTable(doc);
  link_.SetDocument(&doc_);
  if (!whole || !doc.has_table) return Fail("the unit did not send its whole temperature table");
  return {};
}

Result<> Unit::VerifySettings(const protocol::UnitDocument& doc) {
  protocol::UnitDocument back;
  if (auto r = ReadSettings(back); !r) return r;
  std::uint8_t a[protocol::TLimitsData::kSize], b[protocol::TLimitsData::kSize];
  protocol::EncodeLimits(doc.limits, a);
  protocol::EncodeLimits(back.limits, b);
  if (std::memcmp(a, b, sizeof a) != 0) return Fail("the unit does not hold the limits written");
  // Only option bits inside kUsedMask are compared. XOR marks the bits that differ.
  if ((doc.options ^ back.options) & protocol::option::kUsedMask) return Fail("the unit does not hold the options written");
  return {};
}

Result<> Unit::VerifyConstants(const protocol::UnitDocument& doc) {
  protocol::UnitDocument back;
  if (auto r = ReadConstants(back); !r) return r;
  std::uint8_t a[protocol::TEEConstThread::kSize], b[protocol::TEEConstThread::kSize];
  // What was written is compared in the form ConstantsToSend gives it, since that form is what the
  // unit received.
  protocol::EncodeConst(protocol::ConstantsToSend(doc.constants), a);
  protocol::EncodeConst(back.constants, b);
  if (std::memcmp(a, b, sizeof a) != 0) return Fail("the unit does not hold the constants written");
  return {};
}

Result<> Unit::VerifyTable(const protocol::UnitDocument& doc) {
  protocol::UnitDocument back;
  if (auto r = ReadTable(back); !r) return r;
  // Compared page by page in the byte form the table is sent in. The first differing page fails.
  for (int page = 0; page < protocol::kTablePages; ++page) {
    std::uint8_t a[protocol::kPageSize], b[protocol::kPageSize];
    protocol::TablePageBytes(doc.table, page, a);
    protocol::TablePageBytes(back.table, page, b);
    if (std::memcmp(a, b, sizeof a) != 0) return Fail("the unit does not hold the temperature table written");
  }
  return {};
}

Result<> Unit::Save() {
  // Any outcome other than kReplied counts as a failed save.
  if (session_.Save() != protocol::Outcome::kReplied) return Fail("the unit did not acknowledge the save");
  return {};
}

}  // namespace ox::cli
