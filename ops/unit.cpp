/*
 * Discovers bridges, resolves a selector to one of them, opens it, and reads the unit's parts into
 * a document. ListBridges makes one scan with the discovery rule, then builds one entry per bridge
 * and marks those the scan listed as units. SelectUnit picks among that list, and Unit::Open runs
 * both before it opens the link. Each read fills a copy of the document and copies its part back
 * only when that part's origin came back as kUnit, so a failed read leaves the caller's document
 * untouched.
 */
#include "ops/unit.h"

#include "ops/failure.h"
#include "protocol/port.h"

namespace ox::ops {

using protocol::UnitDocument;

namespace {

std::string SerialAt(protocol::UnitLink& link, int index) {
  // A serial that cannot be read becomes an empty string, so the bridge is still listed.
  return link.GetFTDeviceSerialNo(index).value_or({});
}

}  // namespace

Result<std::vector<BridgeInfo>> ListBridges(const Context& ctx, bool versions) {
  const auto scan = protocol::FindUnit(ctx.bridge, protocol::kDiscoveryRule);
  if (!scan) return Fail(scan.reason(), kNoUnit);
  protocol::UnitLink link(ctx);
  std::vector<BridgeInfo> list;
  for (std::uint32_t i = 0; i < scan->bridges; ++i) {
    BridgeInfo b;
    b.index = int(i);
    if (auto d = protocol::ListDescription(ctx.bridge, i)) b.description = *d;
    b.serial = SerialAt(link, b.index);
    // A bridge counts as a unit when its index appears anywhere in the scan's unit list.
    for (int u : scan->units) b.unit = b.unit || u == b.index;
    // Only units are opened, and only when versions are asked for; a failed open leaves firmware
    // empty. The link is closed each time so that the next unit can be opened.
    if (b.unit && versions && link.OpenWindowProfile(b.index)) {
      b.firmware = link.AskVersion();
      link.CloseUnitLink();
    }
    list.push_back(std::move(b));
  }
  return list;
}

Result<BridgeInfo> SelectUnit(const std::vector<BridgeInfo>& bridges, std::string_view selector) {
  const std::string sel(selector);
  // A position or a port names a bridge, not a unit: one without the marker is refused here, so
  // nothing is sent to a device that is not ours.
  auto unit_at = [&](const BridgeInfo& b) -> Result<BridgeInfo> {
    if (!b.unit) return Fail("bridge " + sel + " (" + b.serial + ") is not a unit", kNoUnit);
    return b;
  };
  if (sel.starts_with('#')) {
    const std::string digits = sel.substr(1);
    // At most nine digits, so std::stoul always fits an unsigned long. Example: "#2" with two
    // bridges listed gives n = 2, which fails with "there is no bridge #2 (2 bridges listed)".
    const bool number = !digits.empty() && digits.size() <= 9 &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
    if (!number) return Fail("the unit selector '" + sel + "' is not #N with N a bridge index", kBadSelector);
    const std::size_t n = std::stoul(digits);
    if (n >= bridges.size()) {
      return Fail("there is no bridge #" + digits + " (" + std::to_string(bridges.size()) + " bridges listed)",
                  kNoUnit);
    }
    return unit_at(bridges[n]);
  }
  if (sel.starts_with("usb:")) {
    bool any_path = false;
    for (const BridgeInfo& b : bridges) {
      // The whole selector, "usb:" included, is compared with the path; an empty path never
      // matches.
      if (!b.path.empty() && b.path == sel) return unit_at(b);
      any_path = any_path || !b.path.empty();
    }
    // When no bridge reports a path at all, the form itself cannot be served (kBadSelector);
    // otherwise it is an absent port (kNoUnit).
    if (!any_path) {
      return Fail("the bridge backend does not report USB port paths, so '" + sel + "' cannot be found",
                  kBadSelector);
    }
    return Fail("no bridge is on USB port path " + sel, kNoUnit);
  }
  std::vector<const BridgeInfo*> units;
  // An empty selector matches every unit. Two units with the same serial also count as several.
  for (const BridgeInfo& b : bridges)
    if (b.unit && (selector.empty() || b.serial == selector)) units.push_back(&b);
  if (units.empty()) {
    return Fail(selector.empty() ? "no unit found on the USB bridges"
                                 : "no unit with serial number " + sel + " found",
                kNoUnit);
  }
  if (units.size() > 1) {
    std::string serials;
    // Example: serials "A1" and "B2" give "A1, B2".
    for (const BridgeInfo* u : units) serials += (serials.empty() ? "" : ", ") + u->serial;
    return Fail("several units found (" + serials + "); choose one by its serial number", kSeveralUnits);
  }
  return *units.front();
}

protocol::SessionProfile CommandLineProfile() {
  protocol::SessionProfile p = protocol::kProgramProfile;
  p.stop_on_missing_page = true;
  return p;
}

Unit::Unit(const Context& ctx, const protocol::SessionProfile& profile)
    : ctx_(ctx), link_(ctx), session_(ctx, link_, profile) {}

// Close is harmless to repeat, so a unit already closed by hand is closed again here.
Unit::~Unit() { Close(); }

void Unit::Close() { link_.CloseUnitLink(); }

Result<> Unit::Open(std::string_view selector) {
  // Listing without versions opens no unit; only the chosen bridge is opened below.
  const auto listed = ListBridges(ctx_, false);
  if (!listed) return Fail(listed.reason(), listed.code());
  const auto chosen = SelectUnit(*listed, selector);
  if (!chosen) return Fail(chosen.reason(), chosen.code());
  // Stored before the open is tried, so info() names the chosen bridge even after a failed open.
  info_ = *chosen;
  if (!link_.OpenWindowProfile(info_.index))
    return Fail("the unit " + info_.serial + " could not be opened", kNotOpened);
  info_.firmware = link_.AskVersion();
  // The link is marked open only after the version was asked.
  link_.SetOpen(true);
  return {};
}

Result<protocol::Parts> ReadSettings(protocol::UnitSession& session, UnitDocument& doc) {
  // The copy keeps all other parts, and clearing its origin makes a stale kUnit from an earlier
  // read impossible to mistake for this one.
  UnitDocument read = doc;
  read.settings_origin = UnitDocument::Origin::kNone;
  session.ReadSettings(read);
  if (read.settings_origin != UnitDocument::Origin::kUnit)
    return Fail("the unit did not send its options and limits", kNoReply);
  doc.options = read.options;
  doc.limits = read.limits;
  doc.has_settings = true;
  doc.settings_origin = UnitDocument::Origin::kUnit;
  return protocol::kSettingsPart;
}

Result<protocol::Parts> ReadConstants(protocol::UnitSession& session, UnitDocument& doc) {
  UnitDocument read = doc;
  read.constants_origin = UnitDocument::Origin::kNone;
  session.ReadCalibration(read);
  if (read.constants_origin != UnitDocument::Origin::kUnit)
    return Fail("the unit did not send its calibration constants", kNoReply);
  doc.constants = read.constants;
  doc.has_constants = true;
  doc.constants_origin = UnitDocument::Origin::kUnit;
  return protocol::kConstantsPart;
}

Result<protocol::Parts> ReadTable(protocol::UnitSession& session, UnitDocument& doc, const PageProgress& progress) {
  UnitDocument read = doc;
  read.table_origin = UnitDocument::Origin::kNone;
  session.ReadTable(read, progress);
  if (read.table_origin != UnitDocument::Origin::kUnit)
    return Fail("the unit did not send its whole temperature table", kNoReply);
  doc.table = read.table;
  doc.has_table = true;
  doc.table_origin = UnitDocument::Origin::kUnit;
  return protocol::kTablePart;
}

Result<> Save(protocol::UnitSession& session) {
  // Any outcome other than kReplied counts as no acknowledgement.
  if (session.Save() != protocol::Outcome::kReplied) return Fail("the unit did not acknowledge the save", kNoReply);
  return {};
}

}  // namespace ox::ops
