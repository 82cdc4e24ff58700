/*
 * Keeps a sweep's two curves in step, one entry each per point, and hands them with the point
 * filter to fit.h's fit, error and outlier routines.
 */
#include "calibration/core/sweepmodel.h"

namespace ox::calibration {

void SweepModel::Clear() {
  dac_.clear();
  adc_.clear();
}

// Both entries carry the same meter reading, so index i in dac_ and adc_ is always the same point.
void SweepModel::Add(float set_value, float unit_reading, float meter) {
  dac_.push_back({set_value, meter});
  adc_.push_back({unit_reading, meter});
}

Result<CalFit> SweepModel::Fit() const {
  return calibration::FitUsable(dac_, adc_, filter_);
}

FitError SweepModel::Error(const CalFit& fit) const {
  const UsablePoints u = Usable();
  return calibration::Error(u.dac, u.adc, fit);
}

Result<int> SweepModel::DeleteOutliers(int percent) {
  return calibration::DeleteOutliers(dac_, adc_, percent, filter_);
}

}  // namespace ox::calibration
