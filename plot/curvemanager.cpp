/*
 * Runs the curve manager, a tool window that lists the curves of a block and lets the user edit
 * how they look. It can also delete, join, sort, scale, copy, save, load and analyse them, and it
 * reports changes through OnChange. List row r stands for CurveBlock[r + 1], and slot 0 of the
 * block is never listed, so every handler adds one to a row and keeps the block one longer than
 * the list. A private delegate paints each row straight from the block, and mouse, key and focus
 * events reach the window through its event filter. Copy as Text, Allan variance and
 * autocorrelation run in a TPlotJob on copies of the curves, and the function the job returns
 * applies the result; TShiftForm is the modal A*X+B dialog whose close query does the scaling.
 */
#include "plot/curvemanager.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <cmath>

#include "plot/colorconv.h"
#include "plot/shapes.h"
#include "plot/colorrows.h"
#include "plot/curvefile.h"
#include "plot/numfmt.h"
#include "plot/stats.h"

namespace ox::plot {

namespace {

// Row height in pixels: both the delegate's size hint and the click zones in ListBoxClick measure
// from it.
constexpr int kItemHeight = 15;

QString QStr(const std::u16string& s) { return QString::fromStdU16String(s); }
std::u16string U16(const QString& s) { return s.toStdU16String(); }
// Decimal separator of the current locale, passed to the number parsers and formatters so input
// and output follow it.
std::string Decimal() { return QLocale().decimalPoint().toStdString(); }


// Makes one small button at a fixed place and stores tag as a dynamic property; autoDefault is off
// so a focused button does not become the dialog's default for Enter.
QPushButton* Button(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& text,
                    const QString& hint, int tag) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(x, y, w, h);
  b->setToolTip(hint);
  b->setProperty("tag", tag);
  b->setAutoDefault(false);
  return b;
}

// The owner-drawn item: swatch, lamp, line mode, name, radius and width boxes.
class CurveItemDelegate : public QStyledItemDelegate {
 public:
  // Keeps the manager so each paint reads the curve from CurveBlock; the list items carry only
  // names and selection.
  explicit CurveItemDelegate(TCustomCurveManager* m) : QStyledItemDelegate(m), m_(m) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, kItemHeight}; }
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    // Rows skip the block's slot 0, so row 0 paints CurveBlock[1]; a row past the block's end
    // paints nothing.
    const int c = idx.row() + 1;
    if (c >= static_cast<int>(m_->CurveBlock.size())) return;
    const TCurve& cv = *m_->CurveBlock[c];
    const int L = opt.rect.left(), T = opt.rect.top(), R = opt.rect.left() + opt.rect.width(),
              B = opt.rect.top() + opt.rect.height();
    // h is the row height plus one, because B is top + height: with 15-pixel rows h = 16, so the
    // colour swatch spans L+2..L+14, the visibility lamp L+16..L+28 and the line-mode box
    // L+30..L+42.
    const int h = B - T + 1;
    const bool sel = opt.state & QStyle::State_Selected;
    const QColor selColor = opt.palette.color(QPalette::Highlight);
    const QColor bg = sel ? selColor : ToQColor(color::kSilver);
    p->save();
    p->setClipRect(opt.rect);
    p->setPen(ToQColor(color::kGrey));
    p->setBrush(bg);
    PaintRect(*p, L, T, R, B + 1);
    p->setPen(Qt::black);
    p->setBrush(ToQColor(cv.Color));
    PaintRect(*p, L + 2, T + 2, L + h - 2, B - 1);
    p->setBrush(cv.Visible ? ToQColor(color::kYellow) : ToQColor(color::kBlack));
    PaintEllipse(*p, L + h, T + 2, L + 2 * h - 4, B - 1);
    p->setBrush(Qt::white);
    PaintRect(*p, L + 2 * h - 2, T + 2, L + 3 * h - 6, B - 1);
    // Solid curves show a diagonal line in the box; other curves show a dot centred at L +
    // round(2.5*h - 4), which is L + 36 for h = 16.
    if (cv.solid) {
      PaintLine(*p, L + 2 * h, T + 4, L + 3 * h - 8, B - 3);
    } else {
      const int q = static_cast<int>(std::nearbyint(2.5 * h - 4)), mid = (T + B + 1) / 2;
      p->setBrush(Qt::black);
      PaintEllipse(*p, L + q - 2, mid - 2, L + q + 2, mid + 2);
    }
    const QColor textColor = sel ? opt.palette.color(QPalette::HighlightedText) : QColor(Qt::black);
    p->setFont(opt.font);
    const QFontMetrics fm(opt.font);
    p->setPen(textColor);
    // The name starts after the three icons at L + 3*h and stops 62 pixels short of the right edge
    // to leave room for the R= and W= fields; its width is held at zero or more.
    p->drawText(QRect(L + 3 * h, T + 1, std::max(0, R - 62 - (L + 3 * h)), kItemHeight), Qt::AlignLeft | Qt::AlignTop,
                QStr(cv.Name));
    // Each field first fills its area with the row background, which covers any name text that
    // runs past its box.
    p->setPen(QPen(bg, 1));
    p->setBrush(bg);
    PaintRect(*p, R - 60, T + 1, R - 30, B);
    p->setPen(textColor);
    p->drawText(R - 58, T + 1 + fm.ascent(), QStringLiteral("R=%1").arg(cv.Radius));
    p->setPen(QPen(bg, 1));
    PaintRect(*p, R - 31, T + 1, R, B);
    p->setPen(textColor);
    p->drawText(R - 28, T + 1 + fm.ascent(), QStringLiteral("W=%1").arg(cv.width));
    p->restore();
  }

 private:
  TCustomCurveManager* m_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TShiftForm

TShiftForm::TShiftForm(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName(QStringLiteral("ShiftForm"));
  setWindowTitle(QStringLiteral("A*X+B"));
  setFixedSize(286, 126);
  // Drawn partly see-through, 200 of 255, the same value the manager's Opacity starts at; the
  // manager sets the dialog's opacity again after creating it.
  setWindowOpacity(200 / 255.0);
  Panel = new QFrame(this);
  Panel->setObjectName(QStringLiteral("Panel"));
  Panel->setGeometry(0, 0, 286, 65);
  Panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  auto edit = [&](const char* name, int x, int y, const char* text) {
    auto* e = new QLineEdit(QString::fromLatin1(text), Panel);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(x, y, 121, 21);
    return e;
  };
  auto label = [&](const char* name, int x, int y, const char* text) {
    auto* l = new QLabel(QString::fromLatin1(text), Panel);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = l->font();
    f.setBold(true);
    f.setPixelSize(16);
    l->setFont(f);
    l->setGeometry(x, y, 30, 21);
    return l;
  };
  // Each row reads multiplier, then offset. The edits start at 1 and 0, the identity of A*X+B.
  edMX = edit("edMX", 4, 8, "1");
  Label1 = label("Label1", 125, 8, "*X+");
  edSX = edit("edSX", 155, 8, "0");
  edMY = edit("edMY", 4, 32, "1");
  Label2 = label("Label2", 125, 32, "*Y+");
  edSY = edit("edSY", 155, 32, "0");
  btOk = new QPushButton(QStringLiteral("Do It"), this);
  btOk->setObjectName(QStringLiteral("btOk"));
  btOk->setGeometry(48, 72, 75, 25);
  // Tags 0 and 1 let btClick tell Do It from Close.
  btOk->setProperty("tag", 0);
  btClose = new QPushButton(QStringLiteral("Close"), this);
  btClose->setObjectName(QStringLiteral("btClose"));
  btClose->setGeometry(160, 72, 75, 25);
  btClose->setProperty("tag", 1);
  btOk->setAutoDefault(false);
  btClose->setAutoDefault(false);
  connect(btOk, &QPushButton::clicked, this, [this] { btClick(btOk); });
  connect(btClose, &QPushButton::clicked, this, [this] { btClick(btClose); });
  CentreOnScreen(this);
}

void TShiftForm::btClick(QPushButton* sender) {
  // Close writes Cancel into edMX; the manager's close query sees that mark and closes without
  // parsing or scaling. Do It leaves the edits as typed, so the query applies them.
  if (sender->property("tag").toInt() == 1) edMX->setText(QStringLiteral("Cancel"));
  TryClose();
}

bool TShiftForm::TryClose() {
  // The dialog closes only if the query, when one is set, returns true; false leaves it open so
  // the user can correct a value.
  if (OnCloseQuery && !OnCloseQuery()) return false;
  QDialog::done(QDialog::Accepted);
  return true;
}

// Esc and the window frame come here: they close through the same query, as the buttons do.
void TShiftForm::reject() {
  if (OnCloseQuery && !OnCloseQuery()) return;
  QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// TCustomCurveManager: window

TCustomCurveManager::TCustomCurveManager(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName(QStringLiteral("CurveManager"));
  setWindowTitle(QStringLiteral("Curves manager"));
  setFixedSize(610, 311);
  // Opacity is a byte, so 200 gives a window about 78% opaque; SetOpacity changes both the field
  // and the window later.
  setWindowOpacity(Opacity / 255.0);

  Panel = new QFrame(this);
  Panel->setObjectName(QStringLiteral("Panel"));
  Panel->setGeometry(0, 0, 460, 313);
  ListBox = new QListWidget(Panel);
  ListBox->setObjectName(QStringLiteral("ListBox"));
  ListBox->setGeometry(0, 0, 460, 313);
  ListBox->setFrameShape(QFrame::NoFrame);
  // Extended selection lets the group buttons act on several curves at once; SelectedRows reads
  // it.
  ListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListBox->setUniformItemSizes(true);
  // Rows are drawn by the delegate from CurveBlock, not from the item text.
  ListBox->setItemDelegate(new CurveItemDelegate(this));
  QFont listFont = ListBox->font();
  listFont.setPixelSize(11);  // fits the 15-pixel rows
  ListBox->setFont(listFont);
  QPalette pal = ListBox->palette();
  pal.setColor(QPalette::Base, ToQColor(color::kSilver));
  ListBox->setPalette(pal);
  // Clicks are taken from the viewport, whose coordinates are the ones ListBoxClick hit-tests; key
  // presses are taken from the list itself, for Delete.
  ListBox->viewport()->installEventFilter(this);
  ListBox->installEventFilter(this);

  btJoin = Button(this, "btJoin", 464, 8, 70, 17, "Join Curves", "Join Curves (2 or more)", 0);
  btDelete = Button(this, "btDelete", 536, 8, 70, 17, "Delete", "Delete Curves", 0);
  btSortX = Button(this, "btSortX", 464, 24, 70, 17, "Sort by X", "Sorting curves by X", 0);
  // The tags here are only stored; each handler gets its mode from the lambdas connected below.
  btSortY = Button(this, "btSortY", 536, 24, 70, 17, "Sort by Y", "Sorting curves by Y", 1);
  btScaling = Button(this, "btScaling", 464, 40, 70, 17, "A*X+B", "Scaling curves", 0);
  btAVAR = Button(this, "btAVAR", 536, 40, 70, 17, "AVAR", "Allan Variance", 0);
  btMath = Button(this, "btMath", 464, 56, 70, 17, "Math Calc", "Mean and standart diviation", 1);
  btACORR = Button(this, "btACORR", 536, 56, 70, 17, "AutoCORR", "Autocorrelation", 2);
  btSaveFile = Button(this, "btSaveFile", 464, 240, 70, 17, "Save", "Save to file", 0);
  btOpenFile = Button(this, "btOpenFile", 536, 240, 70, 17, "Open", "Open file", 0);
  btCopy = Button(this, "btCopy", 464, 260, 70, 17, "Copy", "Copy to Clipboard", 0);
  btCopyAs = Button(this, "btCopyAs", 536, 260, 70, 17, "Copy as Text", "Copy to Clipboard as Text", 1);
  btClose = Button(this, "btClose", 464, 280, 143, 25, "Close", QString(), 0);
  QFont small = font();
  small.setPixelSize(10);
  for (QPushButton* b : {btJoin, btDelete, btSortX, btSortY, btScaling, btAVAR, btMath, btACORR,
                         btSaveFile, btOpenFile, btCopy, btCopyAs})
    b->setFont(small);

  auto label = [&](const char* name, int x, int y, const char* text) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setObjectName(QString::fromLatin1(name));
    l->move(x, y);
    return l;
  };
  lbName = label("lbName", 468, 96, "Name");
  lbRadius = label("lbRadius", 468, 136, "Radius");
  lbWidth = label("lbWidth", 543, 136, "Width");
  // Edit tags 0, 1 and 2 select name, radius or width in edExit; the event filter commits an edit
  // when it loses focus.
  auto edit = [&](const char* name, int x, int y, int w, int tag) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(x, y, w, 21);
    e->setFrame(false);
    // Without a bevel the edit shows by its white field, enabled or not.
    QPalette ep = e->palette();
    ep.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    ep.setColor(QPalette::Active, QPalette::Base, Qt::white);
    ep.setColor(QPalette::Inactive, QPalette::Base, Qt::white);
    e->setPalette(ep);
    e->setAutoFillBackground(true);
    e->setProperty("tag", tag);
    e->installEventFilter(this);
    return e;
  };
  edName = edit("edName", 466, 112, 141, 0);
  edRadius = edit("edRadius", 466, 152, 62, 1);
  edWidth = edit("edWidth", 544, 152, 62, 2);

  ColorRows = new TColorRows(this);

  connect(btJoin, &QPushButton::clicked, this, [this] { JoinClick(); });
  connect(btDelete, &QPushButton::clicked, this, [this] { DeleteClick(); });
  connect(btSortX, &QPushButton::clicked, this, [this] { SortClick(0); });
  connect(btSortY, &QPushButton::clicked, this, [this] { SortClick(1); });
  connect(btScaling, &QPushButton::clicked, this, [this] { ScalingClick(); });
  connect(btAVAR, &QPushButton::clicked, this, [this] { MathClick(0); });
  connect(btMath, &QPushButton::clicked, this, [this] { MathClick(1); });
  connect(btACORR, &QPushButton::clicked, this, [this] { MathClick(2); });
  connect(btCopy, &QPushButton::clicked, this, [this] { btCopyClick(0); });
  connect(btCopyAs, &QPushButton::clicked, this, [this] { btCopyClick(1); });
  connect(btSaveFile, &QPushButton::clicked, this, [this] { SaveFile(); });
  connect(btOpenFile, &QPushButton::clicked, this, [this] { OpenFile(); });
  connect(btClose, &QPushButton::clicked, this, [this] { close(); });

  // The window owns the job: Progress feeds the progress form and Finished restores the buttons.
  Job = new TPlotJob(this);
  connect(Job, &TPlotJob::Progress, this, [this](int percent) {
    if (ProgressForm) ProgressForm->SetProgress(percent);
  });
  connect(Job, &TPlotJob::Finished, this, [this] { JobEnded(); });
  CentreOnScreen(this);
}

// The job's result would land on a window that is going: end it first.
TCustomCurveManager::~TCustomCurveManager() { Job->Stop(); }

void TCustomCurveManager::done(int result) {
  // A running job is stopped and JobEnded is called directly, so the progress form is gone and the
  // buttons are enabled again before the window closes.
  if (Job->Running()) {
    Job->Stop();
    JobEnded();
  }
  QDialog::done(result);
}

void TCustomCurveManager::RunJob(TPlotJob::Body body) {
  // If Start refuses the body, the buttons and the progress form stay as they were.
  if (!Job->Start(std::move(body))) return;
  // Only the three job buttons are disabled; Copy, Math Calc and the rest stay usable while the
  // job runs.
  for (QPushButton* b : {btCopyAs, btAVAR, btACORR}) b->setEnabled(false);
  ProgressForm = new TProgressForm(Opacity, this);
  ProgressForm->Start();
}

void TCustomCurveManager::JobEnded() {
  for (QPushButton* b : {btCopyAs, btAVAR, btACORR}) b->setEnabled(true);
  // ProgressForm is null when no job is running, and deleting null does nothing.
  delete ProgressForm;
  ProgressForm = nullptr;
}

void TCustomCurveManager::SetOpacity(uint8_t v) {
  Opacity = v;
  setWindowOpacity(v / 255.0);
}

void TCustomCurveManager::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TCustomCurveManager::FormShow() {
  // Rebuilds the list from CurveBlock each time the window is shown, so a block set by
  // SetCurveBlock while the window was hidden appears; the edits are cleared and disabled until a
  // row is clicked.
  ListBox->clear();
  ItemListBoxChecked(false);
  for (size_t i = 1; i < CurveBlock.size(); ++i) ListBox->addItem(QStr(CurveBlock[i]->Name));
  edName->clear();
  edRadius->clear();
  edWidth->clear();
}

bool TCustomCurveManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListBox->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* me = static_cast<QMouseEvent*>(event);
    // The release is used rather than the press, so the list has already updated its selection
    // when ListBoxClick reads it.
    if (me->button() == Qt::LeftButton) ListBoxClick(me->position().toPoint());
  } else if (watched == ListBox && event->type() == QEvent::KeyPress) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
      // Delete removes the selected curves and is consumed, so the list does not also handle the
      // key.
      DeleteClick();
      return true;
    }
  } else if (auto* e = qobject_cast<QLineEdit*>(watched); e && (e == edName || e == edRadius || e == edWidth)) {
    if (event->type() == QEvent::FocusOut) {
      // Leaving an edit commits it; the edit's tag tells edExit which field to write.
      edExit(e->property("tag").toInt());
    } else if (event->type() == QEvent::KeyPress) {
      const int k = static_cast<QKeyEvent*>(event)->key();
      if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        btClose->setFocus(Qt::OtherFocusReason);  // leaving the edit ends the edit
        // Consumed so the dialog does not also act on Enter.
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::vector<int> TCustomCurveManager::SelectedRows() const {
  std::vector<int> rows;
  for (int i = 0; i < ListBox->count(); ++i)
    if (ListBox->item(i)->isSelected()) rows.push_back(i);
  return rows;
}

int TCustomCurveManager::FirstSelected() const {
  for (int i = 0; i < ListBox->count(); ++i)
    if (ListBox->item(i)->isSelected()) return i;
  // Returns -1 when nothing is selected; callers return early on it.
  return -1;
}

void TCustomCurveManager::Changed() {
  if (OnChange) OnChange(this);
}

void TCustomCurveManager::ItemListBoxChecked(bool enabled) {
  edName->setEnabled(enabled);
  edRadius->setEnabled(enabled);
  edWidth->setEnabled(enabled);
}

void TCustomCurveManager::ListBoxClick(QPoint pos) {
  // The edits show the first selected curve, which can differ from the clicked row when several
  // rows are selected.
  const int first = FirstSelected();
  if (first < 0) return;
  const TCurve& f = *CurveBlock[first + 1];
  edName->setText(QStr(f.Name));
  edRadius->setText(QString::number(f.Radius));
  edWidth->setText(QString::number(f.width));
  ItemListBoxChecked(true);
  // The hit test then uses the clicked row, mapped to CurveBlock[row + 1].
  const QModelIndex idx = ListBox->indexAt(pos);
  if (!idx.isValid()) return;
  const int c = idx.row() + 1;
  if (c >= static_cast<int>(CurveBlock.size())) return;
  // Zones by x with I = 15: x < 14 opens the colour popup, 14 to 26 toggles visibility and 27 to
  // 39 toggles solid. Clicks further right change nothing but still call Changed.
  const int x = pos.x(), I = kItemHeight;
  if (x < I - 1) {
    // The popup's choice arrives later through ColorChange, so the target slot is kept in
    // CurrentCurve until then.
    CurrentCurve = c;
    ColorRows->OnColorChoose = [this](TColor col) { ColorChange(col); };
    ColorRows->Execute();
    return;
  }
  if (x < 2 * I - 3) CurveBlock[c]->Visible = !CurveBlock[c]->Visible;
  else if (x < 3 * I - 5) CurveBlock[c]->solid = !CurveBlock[c]->solid;
  Changed();
  ListBox->viewport()->update();
}

void TCustomCurveManager::ColorChange(TColor ColorChoose) {
  // An index outside the listed curves is ignored, for example the starting value 0 before any
  // swatch has been clicked.
  if (CurrentCurve < 1 || CurrentCurve >= static_cast<int>(CurveBlock.size())) return;
  CurveBlock[CurrentCurve]->Color = ColorChoose;
  Changed();
  ListBox->viewport()->update();
}

void TCustomCurveManager::edExit(int tag) {
  const int first = FirstSelected();
  if (first < 0) return;
  // Writes to the first selected curve, the same one ListBoxClick put into the edits.
  TCurve& c = *CurveBlock[first + 1];
  if (tag == 0) {
    c.Name = U16(edName->text());
    // A name change updates the row text directly; only radius and width go through Changed.
    ListBox->item(first)->setText(edName->text());
  } else {
    QLineEdit* e = tag == 1 ? edRadius : edWidth;
    int32_t v;
    // A value that does not parse brings up a message and puts the curve's current value back into
    // the edit, so the curve keeps its value.
    if (!ParseInt(e->text().toStdString(), v)) {
      TPlotDialogs::Message(this, QApplication::applicationName(),
                            QStringLiteral("'%1' is not a valid integer value").arg(e->text()));
      e->setText(QString::number(tag == 1 ? c.Radius : c.width));
      return;
    }
    (tag == 1 ? c.Radius : c.width) = v;
    Changed();
  }
  ListBox->viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Buttons

void TCustomCurveManager::DeleteClick() {
  const std::vector<int> rows = SelectedRows();
  // Erasing from the highest row down keeps the lower indices valid: selected rows {1, 3} erase
  // block slots 4 and then 2.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    CurveBlock.erase(CurveBlock.begin() + *it + 1);
    delete ListBox->takeItem(*it);
  }
  // Keeps the block one longer than the list: slot 0 plus one curve per row.
  CurveBlock.resize(static_cast<size_t>(ListBox->count()) + 1);
  Changed();
}

void TCustomCurveManager::JoinClick() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  // The first selected curve receives the points of the other selected curves, in list order.
  TCurve& t = *CurveBlock[rows[0] + 1];
  for (size_t k = 1; k < rows.size(); ++k) AppendPoints(t, *CurveBlock[rows[k] + 1]);
  // Deselecting the target before DeleteClick makes it delete only the merged sources; with one
  // row selected, nothing is appended or deleted.
  ListBox->item(rows[0])->setSelected(false);
  DeleteClick();
}

void TCustomCurveManager::SortClick(int tag) {
  for (int r : SelectedRows()) {
    if (tag == 0) SortCurveByX(*CurveBlock[r + 1], 1);
    else SortCurveByY(*CurveBlock[r + 1], 1);
  }
  // The selection is cleared after sorting, so the next action starts with no rows selected.
  ListBox->clearSelection();
  Changed();
}

void TCustomCurveManager::ScalingClick() {
  if (SelectedRows().empty()) return;
  // The dialog runs modally, its close query applies the scaling, and it is deleted once exec
  // returns.
  ShiftForm = new TShiftForm(this);
  ShiftForm->setWindowOpacity(Opacity / 255.0);
  ShiftForm->OnCloseQuery = [this] { return ScalingCloseQuery(); };
  ShiftForm->exec();
  delete ShiftForm;  // ScalingClose: the dialog goes when closed
  ShiftForm = nullptr;
}

bool TCustomCurveManager::ScalingCloseQuery() {
  // With no dialog, or with the Cancel mark from its Close button, the dialog closes without
  // changes.
  if (!ShiftForm || ShiftForm->edMX->text() == QStringLiteral("Cancel")) return true;
  const std::string dec = Decimal();
  double v[4];
  // The read order fixes the meaning of v: v[0] and v[1] are the offsets B for X and Y, and v[2]
  // and v[3] are the multipliers A.
  QLineEdit* order[4] = {ShiftForm->edSX, ShiftForm->edSY, ShiftForm->edMX, ShiftForm->edMY};
  for (int i = 0; i < 4; ++i) {
    if (!ParseNumber(order[i]->text().toStdString(), dec, false, v[i])) {
      TPlotDialogs::Message(ShiftForm, QStringLiteral("Error"), QStringLiteral("Incorrect Value"));
      // A bad entry keeps the dialog open, and no curve has been touched yet.
      return false;
    }
  }
  const float Bx = static_cast<float>(v[0]), By = static_cast<float>(v[1]), Ax = static_cast<float>(v[2]),
              Ay = static_cast<float>(v[3]);
  // The same four values apply to every selected curve.
  for (int r : SelectedRows()) ShiftCurve(*CurveBlock[r + 1], Ax, Bx, Ay, By);
  Changed();
  ListBox->clearSelection();
  return true;
}

void TCustomCurveManager::btCopyClick(int tag) {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  if (tag == 0) {
    std::vector<const TCurve*> list;
    for (int r : rows) list.push_back(CurveBlock[r + 1].get());
    // Plain Copy runs at once on the live curves; only Copy as Text goes through the job.
    CopyCurveRecords(list);
    return;
  }
  // The job works on copies: the window may delete, sort or edit the curves while it runs.
  std::vector<TCurve> curves;
  for (int r : rows) curves.push_back(*CurveBlock[r + 1]);
  RunJob([curves = std::move(curves), dec = Decimal()](TJobControl& job) -> std::function<void()> {
    double T = 0, D = 0;
    // T is the total point count over all copied curves and serves as the progress denominator.
    for (const TCurve& c : curves) T += c.FNumber;
    std::string text;
    for (const TCurve& c : curves) {
      job.Progress(0);
      // A header line separates the curves only when more than one is copied. Each point then
      // becomes X, a tab, Y and CRLF.
      if (curves.size() > 1) text += CurveHeaderLine(c, TFlagSpelling::Numbers) + "\r\n";
      for (int j = 1; j <= c.FNumber; ++j) {
        // A stop request returns an empty function instead of one that writes the text.
        if (job.Stop()) return {};
        text += FormatG(c.Point[j].X, dec) + "\t" + FormatG(c.Point[j].Y, dec) + "\r\n";
        // Progress counts points over all curves: with curves of 100 and 300 points, point 50 of
        // the second gives round(100*150/400) = 38.
        job.Progress(static_cast<int>(std::lround(100.0 * (D + j) / T)));
      }
      D += c.FNumber;
    }
    // Only this returned function writes to the clipboard; the job body just builds the text.
    return [text = std::move(text)] {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    };
  });
}

void TCustomCurveManager::SaveFile() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  // FileName with true asks for a path to save to; an empty path stops here.
  const QString path = TPlotDialogs::FileName(this, true);
  if (path.isEmpty()) return;
  std::vector<const TCurve*> list;
  for (int r : rows) list.push_back(CurveBlock[r + 1].get());
  std::string error;
  // A failed write shows the error text that SaveFileReplacing reports.
  if (!SaveFileReplacing(path.toStdString(), WriteCurveText(list), error))
    TPlotDialogs::Message(this, QApplication::applicationName(), QString::fromStdString(error));
}

void TCustomCurveManager::OpenFile() {
  const QString path = TPlotDialogs::FileName(this, false);
  if (!path.isEmpty()) {
    std::string content, error;
    // A read failure returns before the block is touched, which also skips the Changed call below.
    if (!LoadFile(path.toStdString(), content, error)) {
      TPlotDialogs::Message(this, QApplication::applicationName(), QString::fromStdString(error));
      return;
    }
    std::vector<TCurvePtr> got;
    const CurveFileResult r = ReadCurveText(content, path.toStdString(), Decimal(), got);
    for (const auto& c : got) {
      // New curves go after the existing ones, each with its own list row, so the mapping of row r
      // to slot r + 1 still holds.
      CurveBlock.push_back(c);
      ListBox->addItem(QStr(c->Name));
    }
    ListBox->clearSelection();
    ListBox->viewport()->update();
    // The curves read before a bad line stay and are shown; the message names the line.
    if (!r.ok) TPlotDialogs::Message(this, QApplication::applicationName(), QString::fromStdString(r.error));
  }
  // Changed is sent on every path that does not return early, including when no file was chosen.
  Changed();
}

void TCustomCurveManager::AddResultCurve(const TCurve& src, const std::u16string& name,
                                         const std::vector<TMyPoint>& pts) {
  // Result curves start visible with radius 2 and width 0, and take their colour and line mode
  // from the source curve.
  auto c = std::make_shared<TCurve>();
  c->Name = name;
  c->Visible = true;
  c->Radius = 2;
  c->width = 0;
  c->Color = src.Color;
  c->solid = src.solid;
  c->SetNumber(static_cast<int32_t>(pts.size()));
  // Points live at indices 1..n, so the copy starts one past the beginning, after SetNumber has
  // set the count.
  std::copy(pts.begin(), pts.end(), c->Point.begin() + 1);
  CurveBlock.push_back(c);
  ListBox->addItem(QStr(name));
}

void TCustomCurveManager::MathClick(int tag) {
  const std::vector<int> rows = SelectedRows();
  // Hold the sources: result curves are appended to the same list.
  std::vector<TCurvePtr> sources;
  for (int r : rows) sources.push_back(CurveBlock[r + 1]);
  // Tag 1 (mean and deviation) runs at once and shows one line per selected curve; tags 0 and 2 go
  // to the job.
  if (tag == 1) {
    std::string text;
    for (const auto& s : sources) text += MeanSigmaLine(*s, Decimal());
    ListBox->clearSelection();
    ListBox->viewport()->update();
    ItemListBoxChecked(false);
    TPlotDialogs::Message(this, QStringLiteral("Result"), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return;
  }
  // The job works on copies; the result curves take the sources' names and looks as they were
  // when it started.
  std::vector<TCurve> copies;
  for (const auto& c : sources) copies.push_back(*c);
  // Tag 0 computes Allan variance, which also receives the stop flag; tag 2 computes
  // autocorrelation, and a stop is checked only after each curve.
  RunJob([this, copies = std::move(copies), tag](TJobControl& job) mutable -> std::function<void()> {
    std::vector<std::vector<TMyPoint>> results;
    for (const TCurve& c : copies) {
      job.Progress(0);
      auto cb = [&](int pct) { job.Progress(pct); };
      results.push_back(tag == 0 ? AllanPoints(c, cb, job.StopFlag()) : AutoCorrPoints(c, cb));
      // A stop between curves drops the results computed so far.
      if (job.Stop()) return {};
    }
    // Runs on the window's thread, after the job.
    return [this, copies = std::move(copies), results = std::move(results), tag] {
      for (size_t i = 0; i < copies.size(); ++i) {
        const TCurve& c = copies[i];
        // Result names follow the source, for example Allan Variance (sine).
        AddResultCurve(c, (tag == 0 ? u"Allan Variance (" : u"Autocorrelation function (") + c.Name + u")", results[i]);
      }
      ListBox->clearSelection();
      ListBox->viewport()->update();
      // The edits are disabled again because the selection they showed has been cleared.
      ItemListBoxChecked(false);
      Changed();
    };
  });
}

}  // namespace ox::plot
