// TPole and the clipboard: copying all curves as "Zava2V Data" records, and pasting either such
// records or plain text (one point a line).
#include <QApplication>
#include <QClipboard>
#include <QLocale>
#include <QMimeData>
#include <algorithm>

#include "plot/clipdata.h"
#include "plot/plotdialogs.h"
#include "plot/pole.h"

namespace ox::plot {

QString TPole::CF_MYFORMAT() { return CurveClipFormat(); }

void TPole::ocCopyAllCurves() {
  std::vector<const TCurve*> list;
  for (int i = 1; i <= N(); ++i) list.push_back(FCurveBlock[i].get());
  CopyCurveRecords(list);
}

void TPole::ocPaste() {
  const QMimeData* md = QGuiApplication::clipboard()->mimeData();
  if (md && md->hasFormat(CF_MYFORMAT())) {
    const QByteArray blk = md->data(CF_MYFORMAT());
    std::vector<TCurvePtr> got;
    const DecodeResult r = DecodeCurveRecords(std::string_view(blk.constData(), blk.size()), got);
    for (const auto& c : got) AddNewLine(c);
    if (!r.ok) TPlotDialogs::Message(window(), QApplication::applicationName(), QString::fromStdString(r.error));
  } else {
    const QString text = md && md->hasText() ? md->text() : QString();
    AddNewLine();
    // The progress window runs the event loop, where the list may change (ClearAll, another
    // paste): hold the new curve itself, not a place in the list.
    const TCurvePtr curve = FCurveBlock[N()];
    TCurve& c = *curve;
    TProgressForm progress(FOpacity, this);
    progress.Start();
    const QByteArray utf8 = text.toUtf8();
    const std::string dec = QLocale().decimalPoint().toStdString();
    std::vector<TMyPoint> pts = ParseTextPoints(std::string_view(utf8.constData(), utf8.size()), dec,
                                                [&](int pct) { progress.SetProgress(pct); });
    c.SetNumber(static_cast<int32_t>(pts.size()));
    std::copy(pts.begin(), pts.end(), c.Point.begin() + 1);
    progress.close();
    FocusParent();
  }
  Paint();
}

}  // namespace ox::plot
