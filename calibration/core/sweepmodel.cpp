#include "calibration/core/sweepmodel.h"

namespace ox::calibration {

void SweepModel::Clear() {
  dac_.clear();
  adc_.clear();
}

void SweepModel::Add(float set_value, float unit_reading, float meter) {
  dac_.push_back({set_value, meter});
  adc_.push_back({unit_reading, meter});
}

std::optional<CalFit> SweepModel::Fit(std::string* error) const {
  return calibration::FitUsable(dac_, adc_, filter_, error);
}

FitError SweepModel::Error(const CalFit& fit) const {
  const UsablePoints u = Usable();
  return calibration::Error(u.dac, u.adc, fit);
}

DeleteResult SweepModel::DeleteOutliers(int percent, std::string* error) {
  return calibration::DeleteOutliers(dac_, adc_, percent, error, filter_);
}

}  // namespace ox::calibration
