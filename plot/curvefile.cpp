/*
 * Writes curves as text lines and reads them back, and loads and saves whole files.
 * CurveHeaderLine and CurvePointLine build the lines that WriteCurveText joins with CR LF.
 * ReadCurveText splits content at LF, drops a trailing CR and sends each line to ParseHeader or
 * ParsePoint, which report a message through what so the caller can prefix file and line. Saving
 * goes through SaveFileSafely; loading reads the file in binary chunks.
 */
#include "plot/curvefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/savefile.h"
#include "plot/numfmt.h"

namespace ox::plot {

std::string CurveHeaderLine(const TCurve& c, TFlagSpelling flags) {
  auto flag = [flags](bool on) -> const char* {
    // -1/0 for the curve manager's text copy, TRUE/FALSE for the file.
    if (flags == TFlagSpelling::Numbers) return on ? "-1" : "0";
    return on ? "TRUE" : "FALSE";
  };
  // A line break in a name would end the header early and lose this curve and the ones after.
  std::string name = ToUtf8(c.Name);
  // Bytes of non-ASCII characters in UTF-8 are all 0x80 or more, so this per-byte replace meets
  // only real CR and LF.
  for (char& ch : name)
    if (ch == '\r' || ch == '\n') ch = ' ';
  // Color is written as a signed int32: 0xFFFFFF is 16777215, a value with the top bit set comes
  // out negative, and ParseHeader's cast turns it back.
  return "Curve=" + name + " Color=" + std::to_string(static_cast<int32_t>(c.Color)) +
         " Solid=" + flag(c.solid) + " Visible=" + flag(c.Visible) + " Radius=" + std::to_string(c.Radius);
}

std::string CurvePointLine(const TMyPoint& p) {
  return FormatFixed23(p.X) + "\t" + FormatFixed23(p.Y);
}

std::string WriteCurveText(const std::vector<const TCurve*>& curves) {
  std::string s;
  for (const TCurve* c : curves) {
    s += CurveHeaderLine(*c) + "\r\n";
    for (int i = 1; i <= c->FNumber; ++i) s += CurvePointLine(c->Point[i]) + "\r\n";
  }
  return s;
}

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Fills the header fields of c from a line that starts with "Curve=".
bool ParseHeader(std::string_view line, TCurve& c, std::string& what) {
  // Drops "Curve=", which each caller has checked.
  line.remove_prefix(6);
  // The fields after the name hold numbers and TRUE/FALSE only, so the last of each marker is
  // the real one: a name that contains " Color=" (or a later marker) still reads back whole.
  const size_t npos = std::string_view::npos;
  const size_t pc = line.rfind(" Color=");
  const size_t ps = line.rfind(" Solid=");
  const size_t pv = line.rfind(" Visible=");
  const size_t pr = line.rfind(" Radius=");
  // Example: name "a Color=b" gives "a Color=b Color=255 ..."; rfind picks the second " Color=",
  // so the name reads back as "a Color=b".
  if (pc == npos || ps == npos || pv == npos || pr == npos || !(pc < ps && ps < pv && pv < pr)) {
    what = "header without Color=, Solid=, Visible= and Radius=";
    return false;
  }
  int32_t colour, radius;
  std::string_view cs = line.substr(pc + 7, ps - pc - 7);
  if (!ParseInt(cs, colour)) {
    what = "'" + std::string(cs) + "' is not a valid integer value";
    return false;
  }
  std::string_view rs = line.substr(pr + 8);
  if (!ParseInt(rs, radius)) {
    what = "'" + std::string(rs) + "' is not a valid integer value";
    return false;
  }
  // The fields are set only after both numbers parse, so a failed header leaves c as it was.
  c.Name = FromUtf8(line.substr(0, pc));
  c.Color = static_cast<uint32_t>(colour);
  // Only the exact word TRUE is true; -1 or anything else reads as false.
  c.solid = line.substr(ps + 7, pv - ps - 7) == "TRUE";
  c.Visible = line.substr(pv + 9, pr - pv - 9) == "TRUE";
  c.Radius = radius;
  c.width = 0;
  return true;
}

bool ParsePoint(std::string_view line, std::string_view decimal, TMyPoint& p, std::string& what) {
  // TAB is looked for first, then space, the reverse of ParseTextPoints.
  size_t sep = line.find('\t');
  if (sep == std::string_view::npos) sep = line.find(' ');
  std::string_view xs = sep == std::string_view::npos ? std::string_view() : line.substr(0, sep);
  std::string_view ys = sep == std::string_view::npos ? line : line.substr(sep + 1);
  double x, y;
  if (!ParseNumber(xs, decimal, true, x)) {
    what = "'" + std::string(xs) + "' is not a valid floating point value";
    return false;
  }
  if (!ParseNumber(ys, decimal, true, y)) {
    what = "'" + std::string(ys) + "' is not a valid floating point value";
    return false;
  }
  p = {static_cast<float>(x), static_cast<float>(y)};
  return true;
}

}  // namespace

CurveFileResult ReadCurveText(std::string_view content, const std::string& path,
                              std::string_view decimal, std::vector<TCurvePtr>& out) {
  TCurvePtr cur;
  size_t start = 0;
  int lineNo = 0;
  auto fail = [&](const std::string& what) {
    return CurveFileResult{false, path + ", line " + std::to_string(lineNo) + ": " + what};
  };
  // A do-while, so even empty content is handled as one empty line.
  do {
    size_t nl = content.find('\n', start);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // size + 1 when no LF is left ends the loop after this line; content ending in LF stops at
    // size, with no empty line after it.
    start = nl == std::string_view::npos ? content.size() + 1 : nl + 1;
    ++lineNo;
    std::string what;
    // The first curve exists before the first line is judged: a header fills it, any other line
    // becomes its first point.
    if (!cur) {
      cur = MakeNewLine();
      cur->Name = FromUtf8("opened from " + path);
      // Pushed before the header parses, so a bad first header still leaves this default curve in
      // out.
      out.push_back(cur);
      if (StartsWith(line, "Curve=")) {
        if (!ParseHeader(line, *cur, what)) return fail(what);
        continue;
      }
    } else if (StartsWith(line, "Curve=")) {
      // Later curves get every header field from ParseHeader and join out only after their header
      // parses.
      auto c = std::make_shared<TCurve>();
      if (!ParseHeader(line, *c, what)) return fail(what);
      out.push_back(c);
      cur = c;
      continue;
    }
    TMyPoint p;
    if (!ParsePoint(line, decimal, p, what)) return fail(what);
    // Grows by one point per line.
    cur->SetNumber(cur->FNumber + 1);
    cur->Point[cur->FNumber] = p;
  } while (start < content.size());
  return {};
}

bool SaveFileReplacing(const std::string& path, std::string_view data, std::string& error) {
  return SaveFileSafely(path, data, &error);
}

bool LoadFile(const std::string& path, std::string& data, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "Cannot open file \"" + path + "\". " + std::strerror(errno);
    return false;
  }
  // Cleared only once the open has worked; after a read error data holds what was read, and "rb"
  // keeps CR LF as they are.
  data.clear();
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) error = "Cannot read file \"" + path + "\".";
  return ok;
}

}  // namespace ox::plot
