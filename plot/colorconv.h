// The plot's colour values (0x00BBGGRR, as curves, clipboard and files store them) to and from
// the toolkit's colours: the one conversion every plot window uses.
#pragma once

#include <QColor>

#include "plot/curve.h"

namespace ox::plot {

inline QColor ToQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
inline TColor FromQColor(const QColor& c) { return RgbColor(c.red(), c.green(), c.blue()); }

}  // namespace ox::plot
