// TPole's core: creation, the popup menu, properties, the curve list, view steps and the menu
// operations other than the clipboard. Painting, input and clipboard have files of their own
// (pole_paint.cpp, pole_input.cpp, pole_clipboard.cpp).
#include "plot/pole.h"

#include <QFontMetrics>
#include <QMenu>
#include <cmath>

#include "plot/curvemanager.h"

namespace ox::plot {

// ---------------------------------------------------------------------------------------------
// TMyMarker

TMyMarker::TMyMarker() : FPen(Qt::black), FBrush(Qt::black, Qt::SolidPattern) {}

// Each setter calls this even when the value is unchanged; TPole hooks it to RefreshView.
void TMyMarker::StyleChanged() {
  if (OnChange) OnChange(this);
}
void TMyMarker::SetPos(TMyPoint p) {
  FPos = p;
  StyleChanged();
}
void TMyMarker::SetRadius(int32_t r) {
  FRadius = r;
  StyleChanged();
}
void TMyMarker::SetVisible(bool v) {
  FVisible = v;
  StyleChanged();
}
void TMyMarker::SetPen(const QPen& p) {
  FPen = p;
  StyleChanged();
}
void TMyMarker::SetBrush(const QBrush& b) {
  FBrush = b;
  StyleChanged();
}

// ---------------------------------------------------------------------------------------------
// TPole: creation

TPole::TPole(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Pole1"));
  // Element 0 is the placeholder, so the real curves are 1..N and N() starts at 0.
  FCurveBlock.push_back(MakePlaceholder());
  FLinePen = QPen(Qt::black, 1);
  FSelector.Clear();
  // A marker change redraws only the overlays, not the base image.
  FMarker.OnChange = [this](TMyMarker*) { RefreshView(); };
  // Tells Qt that paintEvent covers every pixel, so the widget is not cleared before painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  if (parent) setGeometry(parent->rect());
  FCurveManager = new TCustomCurveManager(this);
  FCurveManager->SetOpacity(FOpacity);
  BuildMenu();
  FPasteJob = new TPlotJob(this);
  // The paste job's progress arrives as a queued signal and is passed on only while a progress
  // form exists.
  connect(FPasteJob, &TPlotJob::Progress, this, [this](int percent) {
    if (FPasteProgress) FPasteProgress->SetProgress(percent);
  });
}

// A paste's result would land on a control that is going: end it first.
TPole::~TPole() { FPasteJob->Stop(); }

void TPole::BuildMenu() {
  FOwnMenu = new QMenu(this);
  FOwnMenu->setObjectName(QStringLiteral("DropDownMenu"));
  auto add = [&](const QString& text, const QKeySequence& key, void (TPole::*slot)()) {
    QAction* a = FOwnMenu->addAction(text);
    if (!key.isEmpty()) {
      // Shown in the menu only: the keys themselves go through KeyDown.
      a->setShortcut(key);
      a->setShortcutContext(Qt::WidgetShortcut);
      a->setShortcutVisibleInContextMenu(true);
    }
    // Calling through a member pointer lets one helper wire up every menu item.
    connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    return a;
  };
  FActCopy = add(QStringLiteral("Copy Curves"), QKeySequence(QStringLiteral("Ctrl+C")), &TPole::ocCopyAllCurves);
  FActPaste = add(QStringLiteral("Paste"), QKeySequence(QStringLiteral("Ctrl+V")), &TPole::ocPaste);
  FOwnMenu->addSeparator();
  FActClearAll = add(QStringLiteral("ClearAll"), {}, &TPole::ocClearAll);
  FOwnMenu->addSeparator();
  add(QStringLiteral("Curves Manager"), {}, &TPole::ocCurvesManager);
  FActSelector = add(QStringLiteral("Selector Enabled"), QKeySequence(QStringLiteral("Ctrl+E")),
                     static_cast<void (TPole::*)()>(&TPole::ocSelector));
  FActSelector->setCheckable(true);
  FOwnMenu->addSeparator();
  FActDelete = add(QStringLiteral("Delete"), QKeySequence(Qt::Key_Delete), &TPole::ocDeleteIn);
  FActDeleteOut = add(QStringLiteral("Delete Outside"), QKeySequence(QStringLiteral("Ctrl+Del")), &TPole::ocDeleteOut);
  // The delete items appear only while the selector is on (SetSelectorEnabled); Copy and ClearAll
  // start disabled because the list starts empty.
  FActDelete->setVisible(false);
  FActDeleteOut->setVisible(false);
  FActCopy->setEnabled(false);
  FActClearAll->setEnabled(false);
  FDropDownMenu = FOwnMenu;
}

void TPole::UpdateMenuForCount() {
  // Copy and ClearAll are enabled exactly when there is at least one curve.
  const bool any = N() >= 1;
  FActCopy->setEnabled(any);
  FActClearAll->setEnabled(any);
}

// ---------------------------------------------------------------------------------------------
// Properties

void TPole::SetdX(double v) {
  // NaN fails v > 0, and infinity fails isfinite, so the old step stays in both cases.
  if (v > 0 && std::isfinite(v)) FdX = v;
}
void TPole::SetdY(double v) {
  if (v > 0 && std::isfinite(v)) FdY = v;
}

void TPole::SetCurveBlock(const TCurveBlock& b) {
  FCurveBlock = b;
  // Keeps the placeholder at index 0 even when an empty block is given.
  if (FCurveBlock.empty()) FCurveBlock.push_back(MakePlaceholder());
  UpdateMenuForCount();
}

void TPole::SetN(int32_t n) {
  // Only shrinks: with 5 curves, n = 2 resizes to 3 elements (placeholder plus 2), while n >= N()
  // changes nothing.
  if (n >= 0 && n < N()) FCurveBlock.resize(static_cast<size_t>(n) + 1);
  UpdateMenuForCount();
}

void TPole::SetPen(const QPen& p) {
  FPen = p;
  Paint();
}
void TPole::SetBrush(const QBrush& b) {
  FBrush = b;
  Paint();
}
void TPole::SetNumberFont(const QFont& f) {
  FNumberFont = f;
  Paint();
}

void TPole::MeasureNameWidth() {
  // The name strip is as wide as the height of "1" in the name font plus 2 pixels, or 0 when names
  // are off; FView.NW receives the same value so the view map leaves room for it.
  FNameWidth = FNameAxisEnable ? QFontMetrics(FNameFont).boundingRect(QStringLiteral("1")).height() + 2 : 0;
  FView.NW = FNameWidth;
}

void TPole::SetNameFont(const QFont& f) {
  FNameFont = f;
  MeasureNameWidth();  // NameFontChanged
  Paint();
}
void TPole::SetNameX(const QString& s) {
  // An unchanged name returns early to skip a full repaint.
  if (s == FNameX) return;
  FNameX = s;
  Paint();
}
void TPole::SetNameY(const QString& s) {
  if (s == FNameY) return;
  FNameY = s;
  Paint();
}
void TPole::SetNameAxisEnable(bool on) {
  if (on == FNameAxisEnable) return;
  FNameAxisEnable = on;
  MeasureNameWidth();
  Paint();
}

void TPole::SetSelectorEnabled(bool on) {
  FSelectorEnabled = on;
  // Keeps the menu's check mark and the delete items in step when the property is set from code.
  FActSelector->setChecked(on);
  FActDelete->setVisible(on);
  FActDeleteOut->setVisible(on);
}

void TPole::SetOpacity(uint8_t v) {
  if (v == FOpacity) return;
  FOpacity = v;
  FCurveManager->SetOpacity(v);
}

// Goes through SetPos, so the overlays are redrawn by OnChange.
void TPole::MarkerMove(float x, float y) { FMarker.SetPos({x, y}); }
void TPole::MarkerShow(bool v) { FMarker.SetVisible(v); }

// ---------------------------------------------------------------------------------------------
// Curve list

void TPole::AddNewLine() { AddNewLine(MakeNewLine()); }

void TPole::AddNewLine(const TCurvePtr& value) {
  // A null pointer is replaced by a fresh line.
  FCurveBlock.push_back(value ? value : MakeNewLine());
  // Only the step from 0 to 1 curve changes the menu's enabled state.
  if (N() == 1) UpdateMenuForCount();
}

void TPole::AddPointtoLastLine(float XX, float YY) {
  // Curve N is the last one; with N() == 0 there is only the placeholder and nothing is added.
  if (N() >= 1) AppendAndDraw(*FCurveBlock[N()], XX, YY);
}

void TPole::AddPointToLine(int NLine, float XX, float YY) {
  // Indices are 1-based; 0, the placeholder, is refused.
  if (NLine >= 1 && NLine <= N()) AppendAndDraw(*FCurveBlock[NLine], XX, YY);
}

void TPole::DeleteLine(int Number) {
  // The menu is updated only when the deletion empties the list.
  if (plot::DeleteLine(FCurveBlock, Number) && N() == 0) UpdateMenuForCount();
}

void TPole::DeleteLastLine() { DeleteLine(N()); }

void TPole::ClearAll() {
  // Keeps only the placeholder.
  FCurveBlock.resize(1);
  UpdateMenuForCount();
}

void TPole::SortByX(int Numb, int Key) {
  if (Numb >= 1 && Numb <= N()) SortCurveByX(*FCurveBlock[Numb], Key);
}
void TPole::SortByY(int Numb, int Key) {
  if (Numb >= 1 && Numb <= N()) SortCurveByY(*FCurveBlock[Numb], Key);
}
void TPole::JoinCurves(int V1, int V2) {
  if (plot::JoinCurves(FCurveBlock, V1, V2) && N() == 0) UpdateMenuForCount();
}
void TPole::ShiftCurve(double MultiX, double ShiftX, double MultiY, double ShiftY, int Number) {
  // Out-of-range numbers are ignored rather than trusted.
  if (Number >= 1 && Number <= N()) plot::ShiftCurve(*FCurveBlock[Number], MultiX, ShiftX, MultiY, ShiftY);
}

// ---------------------------------------------------------------------------------------------
// View operations

void TPole::MoveToLeft() { FView.X0 -= FdX; FView.Xmin -= FdX; }
void TPole::MoveToRight() { FView.X0 += FdX; FView.Xmin += FdX; }
void TPole::MoveToUp() { FView.Y0 -= FdY; FView.Ymin -= FdY; }
void TPole::MoveToDown() { FView.Y0 += FdY; FView.Ymin += FdY; }

void TPole::ScaleHorizontHigh() {
  // Widens by 1.2 about X0: X0 = 10 and Xmin = 0 give Xmin = -2, and the step is recomputed from
  // NiceStep(2 * 12 / FNumberLineX).
  FView.Xmin = FView.X0 - 1.2 * (FView.X0 - FView.Xmin);
  SetdX(NiceStep(2 * (FView.X0 - FView.Xmin) / FNumberLineX));
}
void TPole::ScaleHorizontLow() {
  // The reverse of ScaleHorizontHigh: X0 = 10 and Xmin = -2 give back Xmin = 0.
  FView.Xmin = FView.X0 - (FView.X0 - FView.Xmin) / 1.2;
  SetdX(NiceStep(2 * (FView.X0 - FView.Xmin) / FNumberLineX));
}
void TPole::ScaleVerticalHigh() {
  FView.Ymin = FView.Y0 - 1.2 * (FView.Y0 - FView.Ymin);
  SetdY(NiceStep(2 * (FView.Y0 - FView.Ymin) / FNumberLineY));
}
void TPole::ScaleVerticalLow() {
  FView.Ymin = FView.Y0 - (FView.Y0 - FView.Ymin) / 1.2;
  SetdY(NiceStep(2 * (FView.Y0 - FView.Ymin) / FNumberLineY));
}

// Returns a copy, so callers cannot change the view through it.
TViewMap TPole::ViewMap() const { return FView; }

// ---------------------------------------------------------------------------------------------
// Menu operations

void TPole::ocSelector() {
  // Toggles the selector, then redraws the overlays so its rectangle appears or disappears.
  SetSelectorEnabled(!FSelectorEnabled);
  RefreshView();
}

void TPole::ocClearAll() {
  ClearAll();
  Paint();
}

void TPole::ocCurvesManager() {
  // The hook is set before every exec; the manager works on the block it is given, and
  // CurvesChanged adopts its result.
  FCurveManager->OnChange = [this](QObject*) { CurvesChanged(); };
  FCurveManager->SetCurveBlock(FCurveBlock);
  FCurveManager->exec();
}

void TPole::CurvesChanged() {
  // SetCurveBlock restores the placeholder and the menu state before the repaint.
  SetCurveBlock(FCurveManager->CurveBlock);
  Paint();
}

void TPole::ocDeleteIn() {
  // Hidden curves are left alone; only visible ones lose the points inside the selector.
  for (int i = 1; i <= N(); ++i)
    if (FCurveBlock[i]->Visible) DeleteInside(*FCurveBlock[i], FSelector);
  Paint();
}

void TPole::ocDeleteOut() {
  for (int i = 1; i <= N(); ++i)
    if (FCurveBlock[i]->Visible) KeepStrictlyInside(*FCurveBlock[i], FSelector);
  Paint();
}

}  // namespace ox::plot
