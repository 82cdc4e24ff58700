// The points of one calibration sweep, as two curves: the DAC curve (set value -> meter reading)
// and the ADC curve (the unit's reading -> meter reading). The measurement thread's per-point
// report fills it, the fits and Delete read and thin it, the graph window only draws it. No Qt.
#pragma once

#include <cstddef>
#include <vector>

#include "calibration/core/fit.h"

namespace ox::calibration {

class SweepModel {
 public:
  void Clear();
  // One point of the sweep: the set value sent, the unit's reading of its output and the meter's.
  void Add(float set_value, float unit_reading, float meter);

  const std::vector<CalPoint>& Dac() const { return dac_; }
  const std::vector<CalPoint>& Adc() const { return adc_; }
  std::size_t size() const { return dac_.size(); }
  bool empty() const { return dac_.empty(); }

  // Which points the fits may use (fit.h's PointFilter; the kind's converter ends). The curves
  // keep every point, so the graph shows the bad ones too.
  void SetFilter(const PointFilter& filter) { filter_ = filter; }
  const PointFilter& Filter() const { return filter_; }
  UsablePoints Usable() const { return SelectPoints(dac_, adc_, filter_); }

  // Both fits over the usable points of the two curves (fit.h's FitUsable).
  Result<CalFit> Fit() const;
  // The RMS errors of `fit` over the usable points of the two curves.
  FitError Error(const CalFit& fit) const;
  // Removes the worst `percent` of the points from each curve (fit.h's DeleteOutliers).
  Result<int> DeleteOutliers(int percent);

 private:
  std::vector<CalPoint> dac_;
  std::vector<CalPoint> adc_;
  PointFilter filter_;
};

}  // namespace ox::calibration
