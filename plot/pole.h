// TPole: the program's two-dimensional plot control (curves, grid, marker, rubber-band selector,
// popup menu, clipboard exchange). The data and the arithmetic live in the Qt-free model
// (curve.h, viewmap.h, raster.h, numfmt.h, clipdata.h); this class paints, reacts and holds the state.
#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QAction>
#include <QMenu>
#include <QPen>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "plot/curve.h"
#include "plot/labelcache.h"
#include "plot/plotjob.h"
#include "plot/viewmap.h"


namespace ox::plot {

class TCustomCurveManager;
class TProgressForm;

// A circular marker at a world position; every change is reported through OnChange.
class TMyMarker {
 public:
  TMyMarker();
  TMyPoint Pos() const { return FPos; }
  void SetPos(TMyPoint p);
  int32_t Radius() const { return FRadius; }
  void SetRadius(int32_t r);
  bool Visible() const { return FVisible; }
  void SetVisible(bool v);
  const QPen& Pen() const { return FPen; }
  void SetPen(const QPen& p);
  const QBrush& Brush() const { return FBrush; }
  void SetBrush(const QBrush& b);
  // Raised after Pos, Radius or Visible is set and after a pen or brush change.
  std::function<void(TMyMarker*)> OnChange;
  void StyleChanged();

 private:
  TMyPoint FPos;
  int32_t FRadius = 10;
  bool FVisible = false;
  QPen FPen;
  QBrush FBrush;
};

class TPole : public QWidget {
  Q_OBJECT

 public:
  explicit TPole(QWidget* parent = nullptr);
  ~TPole() override;

  // View. Setting a value stores it (only when it differs) and does not repaint.
  double X0() const { return FView.X0; }
  double Y0() const { return FView.Y0; }
  double Xmin() const { return FView.Xmin; }
  double Ymin() const { return FView.Ymin; }
  double dX() const { return FdX; }
  double dY() const { return FdY; }
  void SetX0(double v) { FView.X0 = v; }
  void SetY0(double v) { FView.Y0 = v; }
  void SetXmin(double v) { FView.Xmin = v; }
  void SetYmin(double v) { FView.Ymin = v; }
  // A grid step must be a positive finite number; other values are refused (the old one stays).
  void SetdX(double v);
  void SetdY(double v);
  void SetNumberLineX(int32_t v) { if (v > 0) FNumberLineX = v; }
  void SetNumberLineY(int32_t v) { if (v > 0) FNumberLineY = v; }

  // Curves 1..N; element 0 is the placeholder.
  TCurveBlock& CurveBlock() { return FCurveBlock; }
  void SetCurveBlock(const TCurveBlock& b);
  int32_t N() const { return static_cast<int32_t>(FCurveBlock.size()) - 1; }
  // Writing N can only shorten the list (the curves above it are dropped); it never leaves N
  // different from the list's length - 1.
  void SetN(int32_t n);

  // Styles: replacing one repaints.
  const QPen& Pen() const { return FPen; }
  void SetPen(const QPen& p);
  const QBrush& Brush() const { return FBrush; }
  void SetBrush(const QBrush& b);
  const QFont& NumberFont() const { return FNumberFont; }
  void SetNumberFont(const QFont& f);
  const QFont& NameFont() const { return FNameFont; }
  void SetNameFont(const QFont& f);  // runs NameFontChanged
  void SetNameX(const QString& s);
  void SetNameY(const QString& s);
  bool NameAxisEnable() const { return FNameAxisEnable; }
  void SetNameAxisEnable(bool on);
  int NameWidth() const { return FNameWidth; }

  TMyMarker& Marker() { return FMarker; }
  void MarkerMove(float x, float y);
  void MarkerShow(bool v);

  bool SelectorEnabled() const { return FSelectorEnabled; }
  void SetSelectorEnabled(bool on);
  const TMyRect& Selector() const { return FSelector; }

  QMenu* DropDownMenu() const { return FDropDownMenu; }
  // The view image: base image plus selector and marker.
  const QImage& Image() const { return BMPaint; }
  const QImage& BaseImage() const { return BMData; }
  uint8_t Opacity() const { return FOpacity; }
  void SetOpacity(uint8_t v);
  TCustomCurveManager* CurveManager() const { return FCurveManager; }
  // A text paste reads its points here, off the window's thread; Paste is off while it runs.
  const TPlotJob& PasteJob() const { return *FPasteJob; }
  // The clipboard MIME type of "Zava2V Data" (CurveClipFormat of plotdialogs.h).
  static QString CF_MYFORMAT();

  // Curve list. None of these repaints the whole plot; the caller calls Paint.
  void AddNewLine();
  void AddNewLine(const TCurvePtr& value);
  void AddPointtoLastLine(float XX, float YY);
  void AddPointToLine(int NLine, float XX, float YY);
  void DeleteLine(int Number);
  void DeleteLastLine();
  void ClearAll();
  void SortByX(int Numb, int Key);
  void SortByY(int Numb, int Key);
  void JoinCurves(int V1, int V2);
  void ShiftCurve(double MultiX, double ShiftX, double MultiY, double ShiftY, int Number);

  void MoveToLeft();
  void MoveToRight();
  void MoveToUp();
  void MoveToDown();
  void ScaleHorizontHigh();
  void ScaleHorizontLow();
  void ScaleVerticalHigh();
  void ScaleVerticalLow();

  // Full repaint of the base and view images; RefreshView redraws only the overlays.
  virtual void Paint();
  void RefreshView();
  // Key table; returns whether the key is one of the plot's nine keys.
  virtual bool KeyDown(int key, Qt::KeyboardModifiers shift);
  virtual void ocSelector();
  void ocCopyAllCurves();
  void ocPaste();
  void ocClearAll();
  void ocCurvesManager();
  void ocDeleteIn();
  void ocDeleteOut();
  // The manager's OnChange: adopt its list and repaint.
  void CurvesChanged();

  // Paints one curve as RasterizeCurve lays it out. `optimised` skips drawing that adds nothing
  // to the picture (a repeated dot pixel, runs of segments inside one pixel column) and stamps
  // dots straight into an image; the result is the same image. Exposed for the comparison test
  // and the benchmark.
  static void DrawCurve(QPainter& p, const TCurve& c, const TViewMap& m, const QPen& linePen,
                        bool optimised);
  TViewMap ViewMap() const;
  // The grid labels of the last full repaint with their top-left corners (for tests and tools).
  struct Label {
    QPoint at;
    QString text;
  };
  const std::vector<Label>& GridLabelsDrawn() const { return FLabels; }
  // Off: curves (DrawCurve's `optimised`) and grid labels (TLabelCache) are drawn by the painter's
  // own calls, for comparing pictures.
  void SetOptimisedDrawing(bool on) { FOptimised = on; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenu();
  void UpdateMenuForCount();
  void DrawGrid(QPainter& p, bool vertical);
  void DrawOverlays();
  // The view image as a copy of the base image of its own, ready for overlays on top.
  QImage& OverlayImage();
  bool MarkerShown() const;
  bool SelectorShown() const;
  void DrawMarker(QPainter& p);
  void DrawSelectorRect(QPainter& p, QPoint from, QPoint to);
  void MeasureNameWidth();
  void AppendAndDraw(TCurve& c, float XX, float YY);
  void FocusParent();

  TViewMap FView;
  double FdX = 1, FdY = 1;
  int32_t FNumberLineX = 10, FNumberLineY = 10;
  TCurveBlock FCurveBlock;
  QPen FPen{Qt::black};
  QBrush FBrush{Qt::white, Qt::SolidPattern};
  QPen FLinePen;
  QFont FNumberFont;
  QColor FNumberFontColor{Qt::black};
  QFont FNameFont;
  QString FNameX = QStringLiteral("Axis - X");
  QString FNameY = QStringLiteral("Axis - Y");
  bool FNameAxisEnable = false;
  int FNameWidth = 0;
  TMyMarker FMarker;
  bool FSelectorEnabled = false;
  TMyRect FSelector;
  QPointer<QMenu> FDropDownMenu;
  QMenu* FOwnMenu = nullptr;
  QAction* FActCopy = nullptr;
  QAction* FActClearAll = nullptr;
  QAction* FActPaste = nullptr;
  QAction* FActSelector = nullptr;
  QAction* FActDelete = nullptr;
  QAction* FActDeleteOut = nullptr;
  uint8_t FOpacity = 200;
  QImage BMData, BMPaint, BackGroundBM;
  int FStartX = -1, FStartY = -1;
  bool Fin = false;
  int FLastPenWidth = 0;
  bool FOptimised = true;
  TCustomCurveManager* FCurveManager = nullptr;
  TPlotJob* FPasteJob = nullptr;
  TProgressForm* FPasteProgress = nullptr;  // shown while a paste job runs
  QPointer<QWidget> FKeyWindow;
  std::vector<Label> FLabels;
  TLabelCache FLabelCache;
};

}  // namespace ox::plot
