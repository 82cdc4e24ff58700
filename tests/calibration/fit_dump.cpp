// Prints the fits of two curves read from a file, for the independent check in fit_numpy.py.
// Input: "n", n lines "x y" (DAC curve), "m", m lines "x y" (ADC curve). Output: one
// "name value" line each for the double fits, the kept Singles and the two RMS errors.
#include <cstdio>
#include <fstream>
#include <string>

#include "calibration/core/fit.h"

using namespace ox::calibration;

namespace {
bool ReadCurve(std::ifstream& in, std::vector<CalPoint>& out) {
  std::size_t n = 0;
  if (!(in >> n)) return false;
  out.resize(n);
  for (auto& p : out)
    if (!(in >> p.x >> p.y)) return false;
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s POINTS\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::vector<CalPoint> dac, adc;
  if (!ReadCurve(in, dac) || !ReadCurve(in, adc)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const auto d = FitDac(dac);
  const auto a = FitAdc(adc);
  const auto f = Fit(dac, adc);
  if (!d || !a || !f) {  // Fit fails whenever either line does, with that line's reason
    std::printf("fail %s\n", f.reason().c_str());
    return 0;
  }
  const FitError e = Error(dac, adc, *f);
  std::printf("dac_slope %.17g\ndac_intercept %.17g\nadc_slope %.17g\nadc_intercept %.17g\n",
              d->slope, d->intercept, a->slope, a->intercept);
  std::printf("A0 %.9g\nB0 %.9g\nA1 %.9g\nB1 %.9g\n", double(f->A[0]), double(f->B[0]),
              double(f->A[1]), double(f->B[1]));
  std::printf("error_dac %.17g\nerror_adc %.17g\n", e.dac, e.adc);
  return 0;
}
