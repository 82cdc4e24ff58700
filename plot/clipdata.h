// Curves on the clipboard: the binary "Zava2V Data" records and the plain-text paste form.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plot/curve.h"

namespace ox::plot {

// Records of the given curves one after the other: name as UTF-16LE code units ended by CR LF,
// colour u32, solid u8, visible u8, radius i32, width i32, count i32, count x (X f32, Y f32).
std::string EncodeCurveRecords(const std::vector<const TCurve*>& curves);

struct DecodeResult {
  bool ok = true;
  std::string error;  // set when the block ends inside a record
};

// Reads records until the block ends. Each record starts a new curve (as AddNewLine makes it)
// appended to `out`; a block that ends inside a record stops with an error, keeping the curves
// read before it and the partly read one. Never reads past the block, never allocates more points
// than the block can hold.
DecodeResult DecodeCurveRecords(std::string_view block, std::vector<TCurvePtr>& out);

// Text paste: lines split at CR LF or LF (text after the last one is the last line); each line gives
// one point, X before the first space (or, without a space, the first TAB) and Y after it, read
// with the decimal separator `decimal`. A number that does not convert leaves 0 (and Y stays 0
// when X failed). `progress`, if set, gets trunc(100 * end of line / length) after each line.
// `stop`, when set by another thread, ends the reading early (what was read so far comes back).
std::vector<TMyPoint> ParseTextPoints(std::string_view text, std::string_view decimal,
                                      const std::function<void(int)>& progress = {},
                                      const std::atomic<bool>* stop = nullptr);

}  // namespace ox::plot
