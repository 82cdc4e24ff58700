/*
 * Drives the two pressure calibration steps through SendCalibration. Both steps change the
 * document's pressure constants before sending, so after a verified send the document and the unit
 * agree. The raw read then listens to the unit; the fit only writes.
 */
#include "ops/pressure.h"

#include "app/core/tables.h"
#include "ops/failure.h"
#include "protocol/link.h"

namespace ox::ops {

namespace {
// Lets the unit take the new constants before it is listened to.
constexpr double kSettleMs = 200;
}  // namespace

Result<float> ReadRawPressure(protocol::UnitSession& session, protocol::UnitDocument& doc, const WriteOptions& options) {
  if (doc.has_constants) {
    doc.constants.P_slope = 1;
    doc.constants.P_int = 0;
  }
  Result<protocol::Parts> sent = SendCalibration(session, doc, options);
  if (!sent) return FailureAs<float>(sent);
  session.Pause(kSettleMs);
  protocol::TMeasData m;
  // The same record is filled twice and only the second reading is returned; a failure in either
  // read returns kNoReply with that read's sentence.
  for (int i = 0; i < 2; ++i) {
    if (const Result<> r = protocol::ReadMeasurement(session, &m); !r) return Fail(r.reason(), kNoReply);
  }
  return m.P;
}

Result<bool> SendPressureFit(protocol::UnitSession& session, protocol::UnitDocument& doc, const WriteOptions& options) {
  const protocol::PressurePair& pair = doc.pressure;
  // These checks return false rather than a failure, and nothing has been changed yet.
  if (!pair.adc1 || !pair.adc2 || !doc.has_constants) return false;
  const auto fit = app::CalculatePressure(*pair.adc1, *pair.adc2, pair.pressure1, pair.pressure2);
  if (!fit) return false;
  // The fit is narrowed to float when it is stored in the document's constants.
  doc.constants.P_slope = float(fit->slope);
  doc.constants.P_int = float(fit->intercept);
  Result<protocol::Parts> sent = SendCalibration(session, doc, options);
  if (!sent) return FailureAs<bool>(sent);
  return true;
}

}  // namespace ox::ops
