// The curve text file: per curve a header line "Curve=<name> Color=<n> Solid=TRUE|FALSE
// Visible=TRUE|FALSE Radius=<n>" and one "X<TAB>Y" line per point, numbers in the 23-character
// fixed layout with "."; lines end with CR LF. Names are stored as UTF-8, a line break in a name
// as a space; a name may hold the field markers (the reader takes the last of each).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plot/curve.h"

namespace ox::plot {

// How a header spells its two flags: the file writes TRUE/FALSE; the curve manager's text copy
// writes -1/0 and is read back by the plot's text paste, not by ReadCurveText.
enum class TFlagSpelling { Words, Numbers };
// "Curve=<name> Color=<n> Solid=<flag> Visible=<flag> Radius=<n>", without CR LF: the one writer
// of the header, for the file and for the text copy.
std::string CurveHeaderLine(const TCurve& c, TFlagSpelling flags = TFlagSpelling::Words);
std::string CurvePointLine(const TMyPoint& p);  // without CR LF
std::string WriteCurveText(const std::vector<const TCurve*>& curves);

struct CurveFileResult {
  bool ok = true;
  std::string error;  // "<file>, line <n>: <what>"
};

// Reads `content` of the file `path`. The first curve is named "opened from " + path, blue,
// visible, radius 2, unless the first line is a header. Curves are appended to `out` as they are
// read, so those read before an error stay. Numbers take `decimal` and "." alike, so every file
// written by WriteCurveText reads back whatever the locale.
CurveFileResult ReadCurveText(std::string_view content, const std::string& path,
                              std::string_view decimal, std::vector<TCurvePtr>& out);

// Saves `data` as `path` the safe way (platform/savefile.h): a failed save never destroys the
// previous file, links and permissions are kept, a read-only file is refused. On failure returns
// false with a message in `error`.
bool SaveFileReplacing(const std::string& path, std::string_view data, std::string& error);
// Reads a whole file; false with a message on failure.
bool LoadFile(const std::string& path, std::string& data, std::string& error);

}  // namespace ox::plot
