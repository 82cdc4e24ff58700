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
  if (FPasteJob->Running()) return;  // one paste at a time
  const QMimeData* md = QGuiApplication::clipboard()->mimeData();
  if (md && md->hasFormat(CF_MYFORMAT())) {
    const QByteArray blk = md->data(CF_MYFORMAT());
    std::vector<TCurvePtr> got;
    const DecodeResult r = DecodeCurveRecords(std::string_view(blk.constData(), blk.size()), got);
    for (const auto& c : got) AddNewLine(c);
    if (!r.ok) TPlotDialogs::Message(window(), QApplication::applicationName(), QString::fromStdString(r.error));
    Paint();
    return;
  }
  const QString text = md && md->hasText() ? md->text() : QString();
  AddNewLine();
  // The points are read off the window's thread from a copy of the text. The list may change
  // meanwhile (ClearAll, the curve manager): the new curve itself is held, not a place in the list.
  const TCurvePtr curve = FCurveBlock[N()];
  const QByteArray utf8 = text.toUtf8();
  std::string copy(utf8.constData(), static_cast<size_t>(utf8.size()));
  const std::string dec = QLocale().decimalPoint().toStdString();
  FPasteJob->Start([this, curve, copy = std::move(copy), dec](TJobControl& job) -> std::function<void()> {
    std::vector<TMyPoint> pts = ParseTextPoints(copy, dec, [&](int pct) { job.Progress(pct); }, job.StopFlag());
    if (job.Stop()) return {};
    // Runs on the window's thread, after the job.
    return [this, curve, pts = std::move(pts)] {
      curve->SetNumber(static_cast<int32_t>(pts.size()));
      std::copy(pts.begin(), pts.end(), curve->Point.begin() + 1);
      FocusParent();
      Paint();
    };
  });
  FActPaste->setEnabled(false);
  FPasteProgress = new TProgressForm(FOpacity, this);
  FPasteProgress->Start();
  connect(FPasteJob, &TPlotJob::Finished, FPasteProgress, [this] {
    FActPaste->setEnabled(true);
    FPasteProgress->close();
    FPasteProgress->deleteLater();
    FPasteProgress = nullptr;
  });
}

}  // namespace ox::plot
