/*
 * Calibration arithmetic for the grid, with results given as text. CurveValue interpolates the
 * built-in sensor curve. CalculateTable scales that curve through one known point, then turns each
 * row's temperature into an ADC code through fixed R slope and intercept. EmptyTable fills a
 * default ramp, TableClipboardText exports the grid, and CalculatePressure fits a line through two
 * points. CalculateTable writes to the caller's table only after every row has succeeded.
 */
#include "app/core/tables.h"

#include <cfenv>
#include <cmath>

#include "ui/core/numtext.h"

namespace ox::app {

using protocol::kTableRows;

// clang-format off
const std::array<CurvePoint, kCurveRows> SensorCurve = {{
    {325.0, 50044.8}, {320.0, 51208.6}, {315.0, 52371.1}, {310.0, 53531.2}, {305.0, 54689},
    {300.0, 55844.7}, {295.0, 56998.1}, {290.0, 58149}, {285.0, 59297.2}, {280.0, 60442.5},
    {275.0, 61584.8}, {273.15, 62006.7}, {270.0, 62724.1}, {265.0, 63860.3}, {260.0, 64993.2},
    {255.0, 66122.7}, {250.0, 67248.7}, {245.0, 68371.1}, {240.0, 69489.8}, {235.0, 70604.8},
    {230.0, 71716}, {225.0, 72823.3}, {220.0, 73926.5}, {215.0, 75025.5}, {210.0, 76120},
    {205.0, 77209.9}, {200.0, 78295.3}, {195.0, 79375.9}, {190.0, 80451.6}, {185.0, 81522.1},
    {180.0, 82587.3}, {175.0, 83647}, {170.0, 84700.9}, {165.0, 85748.9}, {160.0, 86790.6},
    {155.0, 87825.7}, {150.0, 88853.9}, {145.0, 89874.9}, {140.0, 90888.1}, {135.0, 91893.4},
    {130.0, 92890}, {125.0, 93877.9}, {120.0, 94856.1}, {115.0, 95824.1}, {110.0, 96781.5},
    {105.0, 97727.5}, {100.0, 98661.9}, {95.0, 99584}, {90.0, 100494}, {85.0, 101390},
    {80.0, 102273}, {77.35, 102735}, {75.0, 103142}, {70.0, 103998}, {65.0, 104840},
    {60.0, 105670}, {58.0, 105998}, {56.0, 106325}, {54.0, 106650}, {52.0, 106974},
    {50.0, 107297}, {48.0, 107618}, {46.0, 107939}, {44.0, 108258}, {42.0, 108577},
    {40.0, 108897}, {39.0, 109058}, {38.0, 109220}, {37.0, 109384}, {36.0, 109551},
    {35.0, 109720}, {34.0, 109891}, {33.0, 110067}, {32.0, 110247}, {31.0, 110432},
    {30.0, 110625}, {29.0, 110826}, {28.0, 111043}, {27.0, 111285}, {26.0, 111571},
    {25.0, 111953}, {24.0, 112607}, {23.0, 114094}, {22.0, 116305}, {21.0, 118185},
    {20.0, 119802}, {19.5, 120576}, {19.0, 121342}, {18.5, 122105}, {18.0, 122870},
    {17.5, 123644}, {17.0, 124428}, {16.5, 125226}, {16.0, 126041}, {15.5, 126877},
    {15.0, 127737}, {14.5, 128624}, {14.0, 129542}, {13.5, 130494}, {13.0, 131482},
    {12.5, 132510}, {12.0, 133581}, {11.5, 134697}, {11.0, 135862}, {10.5, 137078},
    {10.0, 138351}, {9.5, 139688}, {9.0, 141094}, {8.5, 142574}, {8.0, 144128},
    {7.5, 145753}, {7.0, 147436}, {6.5, 149159}, {6.0, 150889}, {5.8, 151576},
    {5.6, 152258}, {5.4, 152933}, {5.2, 153602}, {5.0, 154261}, {4.8, 154911},
    {4.6, 155547}, {4.4, 156165}, {4.2, 156763}, {4.0, 157337}, {3.9, 157615},
    {3.8, 157887}, {3.7, 158153}, {3.6, 158414}, {3.5, 158669}, {3.4, 158919},
    {3.3, 159165}, {3.2, 159408}, {3.1, 159648}, {3.0, 159885}, {2.9, 160119},
    {2.8, 160350}, {2.7, 160578}, {2.6, 160804}, {2.5, 161025}, {2.4, 161241},
    {2.3, 161453}, {2.2, 161658}, {2.1, 161855}, {2.0, 162045}, {1.9, 162225},
    {1.8, 162396}, {1.7, 162557}, {1.6, 162708}, {1.5, 162847}, {1.4, 162975},
}};
// clang-format on

double CurveValue(double x) {
  // The segment runs from a, the first row whose T is at most x, to b, the row after it. For x =
  // 300, k = 6 gives rows 5 and 6, and the result is 55844.7. For x >= 325, rows 0 and 1 are used.
  // When no row qualifies (x below 1.5), i stays at the last row and rows 148 and 149 are used.
  int i = kCurveRows - 1;
  for (int k = 1; k < kCurveRows; ++k) {
    if (x >= SensorCurve[k - 1].T) {
      i = k;
      break;
    }
  }
  const CurvePoint& a = SensorCurve[i - 1];
  const CurvePoint& b = SensorCurve[i];
  return a.V + (b.V - a.V) * (x - a.T) / (b.T - a.T);
}

namespace {
// Nearest whole number, halves to the even neighbour (the default rounding mode).
double RoundEven(double v) {
  std::fenv_t env;
  // feholdexcept saves the environment and clears the flags, and feupdateenv puts the saved mode
  // back afterwards. Halves go to even: 2.5 gives 2, 3.5 gives 4.
  std::feholdexcept(&env);
  std::fesetround(FE_TONEAREST);
  double r = std::nearbyint(v);
  std::feupdateenv(&env);
  return r;
}
}  // namespace

void EmptyTable(TableText& table) {
  for (int r = 1; r <= kTableRows; ++r) {
    // Row 1 gives 0, row 2 gives 661.97, which rounds to 662, and row 100 gives 65535.
    std::string n = FormatInteger((long long)RoundEven((r - 1) * 65535.0 / 99.0));
    table[r - 1] = {n, n};
  }
}

bool CalculateTable(double t0, double r0, char sep, TableText& table) {
  // The scale makes the scaled curve pass through (t0, r0). A zero curve value or a non-finite
  // input makes it non-finite, and then nothing changes.
  double scale = r0 / CurveValue(t0);
  if (!std::isfinite(scale)) return false;
  // The per-row factor (325 / 1.4)^(1/99), so row r holds 325 / ratio^(r - 1) and row 100 ends
  // near 1.4 K.
  const double ratio = std::exp(std::log(kTableRatioBase) * kTableRatioExponent);
  TableText out;
  double t = kTableTop;
  for (int r = 1; r <= kTableRows; ++r) {
    double code = RoundEven((CurveValue(t) * scale + kTableRIntercept) / kTableRSlope);
    // Codes only go as far as a 64-bit whole number can show them.
    if (!(std::fabs(code) < 0x1p63)) return false;
    out[r - 1] = {FormatInteger((long long)code), FormatNumber(t, sep)};
    t = t / ratio;
  }
  table = out;
  return true;
}

std::string TableClipboardText(const TableText& table) {
  std::string s;
  for (const auto& row : table) {
    s += row.adc;
    s += '\t';
    s += row.temp;
    s += "\r\n";
  }
  return s;
}

std::optional<PressureFit> CalculatePressure(double a, double b, double p1, double p2) {
  // Equal readings define no line; the finiteness check below catches overflow, such as nearly
  // equal readings.
  if (a == b) return std::nullopt;
  PressureFit fit;
  // For example, a = 1, b = 3, p1 = 10, p2 = 20 give slope (10 - 20) / (1 - 3) = 5 and intercept
  // 20 - 15 = 5, so reading 1 maps to 10.
  fit.slope = (p1 - p2) / (a - b);
  fit.intercept = p2 - fit.slope * b;
  if (!std::isfinite(fit.slope) || !std::isfinite(fit.intercept)) return std::nullopt;
  return fit;
}

}  // namespace ox::app
