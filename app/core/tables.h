// The pressure and temperature calibration arithmetic of the calibration page: the built-in
// sensor curve, the 100-row temperature table as the grid shows it, its six wire pages, and the
// two-point pressure fit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/records.h"

namespace ox::app {

struct CurvePoint {
  double T;  // kelvin, strictly decreasing with the row
  double V;  // sensor value
};
inline constexpr int kCurveRows = 150;
extern const std::array<CurvePoint, kCurveRows> SensorCurve;

// The line through the first row whose temperature does not exceed x and the row before it,
// evaluated at x; the end segments are extended outside 1.4..325 K.
double CurveValue(double x);

// The grid's table: per row, column 1 (ADC code) and column 2 (temperature), as text.
struct TableRowText {
  std::string adc;
  std::string temp;
};
using TableText = std::array<TableRowText, protocol::kTableRows>;

// The temperature ramp of "Calculate Table": 325 K in row 1 down to 1.4 K in row 100.
inline constexpr double kTableTop = 325.0;
inline constexpr double kTableRatioBase = 232.142857142857142857;  // 325 / 1.4
inline constexpr double kTableRatioExponent = 0.0101010101010101;  // 1 / 99
// The fixed R_slope / R_int every constants write sends, as the table's code arithmetic has them.
inline constexpr double kTableRIntercept = 130.932739257813;
inline constexpr double kTableRSlope = 0.00797101948410273;

// "Empty Table": both columns of row r get round((r - 1) * 65535 / 99).
void EmptyTable(TableText& table);
// "Calculate Table" from one known point (T0 kelvin read as R0). Fills every row; returns false
// and leaves the table as it was when the curve gives no usable scale at T0.
bool CalculateTable(double t0, double r0, char sep, TableText& table);

// "Copy to Clipboard": per row, column 1, TAB, column 2, CR LF.
std::string TableClipboardText(const TableText& table);

// Pressure from two readings a, b of the known pressures p1, p2. None when a == b or the result
// is not finite.
struct PressureFit {
  double slope;
  double intercept;
};
std::optional<PressureFit> CalculatePressure(double a, double b, double p1, double p2);

}  // namespace ox::app
