// The pressure sensor's two-point calibration, once for every front end: the unit's raw code at
// a known pressure, and the line through two such points sent as the pressure constants. Both
// write through SendCalibration (ops/writes.h), so its rules hold: the constants go only as read
// from this unit or loaded from a file, verified, and the document then holds what the unit holds.
#pragma once

#include "ops/writes.h"
#include "platform/result.h"
#include "protocol/document.h"
#include "protocol/session.h"

namespace ox::ops {

// Sets the document's pressure constants to slope 1 and intercept 0, so the unit reports its raw
// code, and sends the calibration; then the second measurement's pressure is the code (the first
// may still carry the old scaling). The unit keeps those constants until a fit is sent. Nothing
// is measured when the write failed: a code under the old scaling would be taken for a raw one.
Result<float> ReadRawPressure(protocol::UnitSession& session, protocol::UnitDocument& doc,
                              const WriteOptions& options = {});

// The line through the document's two points (doc.pressure) as its pressure constants, sent with
// the calibration. False, with nothing sent and nothing to tell, when a point has not been read,
// the two give no line, or the document holds no constants of this unit.
Result<bool> SendPressureFit(protocol::UnitSession& session, protocol::UnitDocument& doc,
                             const WriteOptions& options = {});

}  // namespace ox::ops
