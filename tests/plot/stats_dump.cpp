// Prints the statistics of the first curve of a curve text file, for the independent check in
// stats_numpy.py: "mean v", "sigma v", "avar m v" for every m, "acorr j v" for every lag.
#include <cstdio>

#include "plot/curvefile.h"
#include "plot/stats.h"

int main(int argc, char** argv) {
  using namespace ox::plot;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CURVEFILE\n", argv[0]);
    return 2;
  }
  std::string text, err;
  if (!LoadFile(argv[1], text, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::vector<TCurvePtr> curves;
  CurveFileResult r = ReadCurveText(text, argv[1], ".", curves);
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  const TCurve& c = *curves[0];
  MeanSigma ms = MeanAndSigma(c);
  std::printf("mean %.17g\nsigma %.17g\n", ms.mean, ms.sigma);
  const std::vector<double> y = YValues(c);
  const std::vector<double> avar = AllanFast(y);
  for (size_t m = 0; m < avar.size(); ++m) std::printf("avar %zu %.17g\n", m + 1, avar[m]);
  const std::vector<double> ac = AutoCovFast(y);
  for (size_t j = 0; j < ac.size(); ++j) std::printf("acorr %zu %.17g\n", j + 1, ac[j]);
  return 0;
}
