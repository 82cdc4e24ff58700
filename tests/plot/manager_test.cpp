// Curve manager, scaling dialog and colour chooser on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QListWidget>
#include <QMouseEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "plot/clipdata.h"
#include "plot/colorrows.h"
#include "plot/curvefile.h"
#include "plot/curvemanager.h"
#include "plot/pole.h"

using namespace ox::plot;

namespace {

// Saves a picture to $OX_SHOTS_DIR when that is set, for looking at.
void Shot(QWidget& w, const char* name) {
  const QString dir = QString::fromLocal8Bit(qgetenv("OX_SHOTS_DIR"));
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  w.grab().save(dir + "/" + name);
}

// The smallest rectangle of `area` holding every pixel of `img` that is not `bg`.
QRect Extent(const QImage& img, QRect area, QRgb bg) {
  QRect r;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != bg) r |= QRect(x, y, 1, 1);
  return r;
}

constexpr QRgb kSilverRgb = 0xC0C0C0, kWhiteRgb = 0xFFFFFF;

class ManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "manager_test";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TPlotDialogs::Message = [this](QWidget*, const QString& title, const QString& text) {
      messages.push_back(title + "|" + text);
    };
    TPlotDialogs::FileName = [this](QWidget*, bool) { return filePath; };
    block = {MakePlaceholder()};
    m = std::make_unique<TCustomCurveManager>();
    m->OnChange = [this](QObject*) { ++changes; };
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  TCurvePtr Add(std::u16string name, std::vector<TMyPoint> pts) {
    auto c = MakeNewLine();
    c->Name = std::move(name);
    c->SetNumber(int(pts.size()));
    for (size_t i = 0; i < pts.size(); ++i) c->Point[i + 1] = pts[i];
    block.push_back(c);
    return c;
  }
  void Open() {
    m->SetCurveBlock(block);
    m->hide();  // showing again fills the list again
    m->show();
  }
  void Select(std::initializer_list<int> rows) {
    m->ListBox->clearSelection();
    for (int r : rows) m->ListBox->item(r)->setSelected(true);
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> v;
    for (size_t i = 1; i < m->CurveBlock.size(); ++i) v.push_back(m->CurveBlock[i]->Name);
    return v;
  }
  // Waits (bounded) until the manager's job has ended and its result is applied.
  bool JobEnded() {
    return QTest::qWaitFor([&] { return !m->Job->Running(); }, 20000);
  }
  QString TempFile(const char* name) {
    dir = std::filesystem::temp_directory_path() / ("plot_manager_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return QString::fromStdString((dir / name).string());
  }

  TCurveBlock block;
  std::unique_ptr<TCustomCurveManager> m;
  int changes = 0;
  std::vector<QString> messages;
  QString filePath;
  std::filesystem::path dir;
};

}  // namespace

TEST_F(ManagerTest, WindowLayout) {
  Open();
  EXPECT_EQ(m->windowTitle(), "Curves manager");
  EXPECT_EQ(m->size(), QSize(610, 311));
  auto* join = m->findChild<QPushButton*>("btJoin");
  ASSERT_TRUE(join);
  EXPECT_EQ(join->geometry(), QRect(464, 8, 70, 17));
  EXPECT_EQ(join->text(), "Join Curves");
  EXPECT_EQ(join->toolTip(), "Join Curves (2 or more)");
  EXPECT_EQ(m->findChild<QPushButton*>("btMath")->toolTip(), "Mean and standart diviation");
  EXPECT_EQ(m->findChild<QPushButton*>("btClose")->geometry(), QRect(464, 280, 143, 25));
  EXPECT_EQ(m->findChild<QLineEdit*>("edWidth")->geometry(), QRect(544, 152, 62, 21));
  EXPECT_FALSE(m->edName->isEnabled());
}

TEST_F(ManagerTest, DeleteJoinSort) {
  Add(u"a", {{3, 0}, {1, 0}, {2, 0}});
  Add(u"b", {{9, 9}});
  Add(u"c", {{5, 0}, {4, 0}});
  Open();
  ASSERT_EQ(m->ListBox->count(), 3);

  Select({0, 2});
  m->JoinClick();
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"a", u"b"}));
  ASSERT_EQ(m->CurveBlock[1]->Number(), 5);
  EXPECT_EQ(m->CurveBlock[1]->Point[5], (TMyPoint{4, 0}));
  EXPECT_EQ(m->ListBox->count(), 2);

  Select({1});
  m->JoinClick();  // one curve: nothing joined, nothing removed
  EXPECT_EQ(Names().size(), 2u);

  Select({0});
  m->SortClick(0);
  std::vector<float> xs;
  for (int i = 1; i <= 5; ++i) xs.push_back(m->CurveBlock[1]->Point[i].X);
  EXPECT_EQ(xs, (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(m->SelectedRows().empty());

  Add(u"d", {});
  m->SetCurveBlock(block);
  m->FormShow();
  ASSERT_EQ(m->ListBox->count(), 4);  // block: a (joined), b, c, d
  Select({0, 2});
  const int before = changes;
  m->DeleteClick();
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"b", u"d"}));
  EXPECT_EQ(changes, before + 1);
}

TEST_F(ManagerTest, ScalingDialog) {
  auto c = Add(u"a", {{1, 5}});
  Open();
  Select({0});
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(m->ShiftForm);
    EXPECT_EQ(m->ShiftForm->windowTitle(), "A*X+B");
    m->ShiftForm->edMX->setText("2");
    m->ShiftForm->edSX->setText("1");
    m->ShiftForm->btOk->click();
  });
  m->ScalingClick();
  EXPECT_EQ(c->Point[1], (TMyPoint{3, 5}));
  EXPECT_TRUE(m->SelectedRows().empty());

  // A letter keeps the dialog open with the message; "Close" then changes nothing.
  Select({0});
  bool stayedOpen = false;
  QTimer::singleShot(0, [&] {
    m->ShiftForm->edMY->setText("x");
    m->ShiftForm->btOk->click();
    stayedOpen = m->ShiftForm->isVisible();
    m->ShiftForm->btClose->click();
  });
  m->ScalingClick();
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error|Incorrect Value");
  EXPECT_EQ(c->Point[1], (TMyPoint{3, 5}));
  EXPECT_EQ(m->ShiftForm, nullptr);
}

TEST_F(ManagerTest, CopyAndCopyAsText) {
  auto a = Add(u"A", {{1.5f, 2}, {0.1f, 1.52587890625e-5f}});
  a->Color = 255;
  auto b = Add(u"B", {{-3, 4}});
  b->solid = true;
  b->Visible = false;
  Open();
  Select({0});
  QSignalSpy progress(m->Job, &TPlotJob::Progress);
  m->btCopyClick(1);
  ASSERT_TRUE(JobEnded());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "1.5\t2\r\n0.100000001490116\t1.52587890625E-5\r\n");
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last().at(0).toInt(), 100);
  Select({0, 1});
  m->btCopyClick(1);
  ASSERT_TRUE(JobEnded());
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "Curve=A Color=255 Solid=0 Visible=-1 Radius=2\r\n1.5\t2\r\n0.100000001490116\t1.52587890625E-5\r\n"
            "Curve=B Color=16711680 Solid=-1 Visible=0 Radius=2\r\n-3\t4\r\n");
  m->btCopyClick(0);
  const QByteArray blk = QGuiApplication::clipboard()->mimeData()->data(TPole::CF_MYFORMAT());
  std::vector<TCurvePtr> got;
  ASSERT_TRUE(DecodeCurveRecords(std::string_view(blk.constData(), blk.size()), got).ok);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]->Name, u"B");
  EXPECT_EQ(got[1]->Point, b->Point);
}

// The copy runs on its own thread while the window goes on: a Delete handled meanwhile must not
// pull the curves away from under it, and its result arrives only through the event queue, so
// the Delete here always comes while it runs. The manager holds the only references.
TEST_F(ManagerTest, CopyAsTextSurvivesADeleteWhileRunning) {
  Add(u"A", {{1, 2}});
  Add(u"B", {{3, 4}, {5, 6}});
  Open();
  block.clear();
  Select({0, 1});
  m->btCopyClick(1);
  ASSERT_TRUE(m->Job->Running());
  for (QPushButton* b : {m->btCopyAs, m->btAVAR, m->btACORR}) EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_TRUE(m->btDelete->isEnabled());
  m->DeleteClick();
  EXPECT_EQ(m->ListBox->count(), 0);
  ASSERT_TRUE(JobEnded());
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "Curve=A Color=16711680 Solid=0 Visible=-1 Radius=2\r\n1\t2\r\n"
            "Curve=B Color=16711680 Solid=0 Visible=-1 Radius=2\r\n3\t4\r\n5\t6\r\n");
  for (QPushButton* b : {m->btCopyAs, m->btAVAR, m->btACORR}) EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_EQ(m->ProgressForm, nullptr);
}

// A job far longer than the test: meanwhile timers fire and the list repaints, a second start
// starts nothing, and closing the window ends the job without a result.
TEST_F(ManagerTest, WindowRunsWhileAJobRunsAndCloseEndsIt) {
  std::vector<TMyPoint> pts(1000000);
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = {float(i + 1), float(i % 7)};
  Add(u"long", std::move(pts));
  Open();
  Select({0});
  m->MathClick(0);  // the Allan variance of a million points
  ASSERT_TRUE(m->Job->Running());
  ASSERT_TRUE(m->ProgressForm && m->ProgressForm->isVisible());
  m->MathClick(2);

  struct PaintCount : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      n += e->type() == QEvent::Paint;
      return false;
    }
  } paints;
  m->ListBox->viewport()->installEventFilter(&paints);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    m->ListBox->viewport()->update();
  });
  timer.start(5);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5 && paints.n >= 2; }, 10000));
  EXPECT_TRUE(m->Job->Running());
  Shot(*m, "manager_running.png");
  Shot(*m->ProgressForm, "progress_form.png");

  m->btClose->click();
  EXPECT_FALSE(m->isVisible());
  EXPECT_FALSE(m->Job->Running());
  EXPECT_EQ(m->ProgressForm, nullptr);
  EXPECT_TRUE(m->btAVAR->isEnabled());
  QTest::qWait(50);  // nothing arrives late
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"long"}));
  EXPECT_EQ(changes, 0);
}

TEST_F(ManagerTest, SaveAndOpenUnderEitherSeparator) {
  for (QLocale loc : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
    QLocale::setDefault(loc);
    block = {MakePlaceholder()};
    auto a = Add(u"A", {{1.5f, 2}, {-0.25f, 0}});
    a->Color = 255;
    a->Radius = 2;
    a->width = 4;
    Open();
    Select({0});
    filePath = TempFile("out.txt");
    m->SaveFile();
    std::string bytes, err;
    ASSERT_TRUE(LoadFile(filePath.toStdString(), bytes, err));
    EXPECT_EQ(bytes, WriteCurveText({a.get()}));
    m->OpenFile();
    ASSERT_EQ(m->ListBox->count(), 2);
    const TCurve& o = *m->CurveBlock[2];
    EXPECT_EQ(o.Name, u"A");
    EXPECT_EQ(o.Color, 255u);
    EXPECT_EQ(o.Radius, 2);
    EXPECT_EQ(o.width, 0);
    EXPECT_TRUE(o.Visible);
    EXPECT_EQ(o.Point, a->Point);
    EXPECT_EQ(m->ListBox->item(1)->text(), "A");
  }
  // Cancelled dialog: nothing read, OnChange still raised.
  const int before = changes;
  filePath.clear();
  m->OpenFile();
  EXPECT_EQ(changes, before + 1);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ManagerTest, Statistics) {
  auto s = Add(u"s", {{1, 1}, {2, 2}, {3, 3}, {4, 4}});
  s->Color = 0x123456;
  s->solid = true;
  Add(u"one", {{1, 7}});
  Open();
  Select({0, 1});
  m->MathClick(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Result|s\tmean=2.5\tsigma=1.11803398874989\rone\tmean=7\tsigma=0\r");
  EXPECT_EQ(m->ListBox->count(), 2);  // no curve made

  Select({0, 1});
  m->MathClick(0);
  ASSERT_TRUE(JobEnded());
  Select({0});
  m->MathClick(2);
  ASSERT_TRUE(JobEnded());
  ASSERT_EQ(Names(), (std::vector<std::u16string>{u"s", u"one", u"Allan Variance (s)", u"Allan Variance (one)",
                                                   u"Autocorrelation function (s)"}));
  const TCurve& av = *m->CurveBlock[3];
  EXPECT_EQ(av.Point, (std::vector<TMyPoint>{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(av.Color, 0x123456u);
  EXPECT_TRUE(av.solid && av.Visible);
  EXPECT_EQ(av.Radius, 2);
  EXPECT_EQ(m->CurveBlock[4]->Number(), 0);
  EXPECT_EQ(m->CurveBlock[5]->Point[2], (TMyPoint{2, -0.75f}));
  EXPECT_EQ(m->ListBox->count(), 5);
}

TEST_F(ManagerTest, ListClicksAndEdits) {
  auto a = Add(u"a", {});
  Open();
  m->resize(610, 311);
  const int y = 7;  // inside item 0
  QTest::mouseClick(m->ListBox->viewport(), Qt::LeftButton, {}, QPoint(20, y));  // lamp
  EXPECT_FALSE(a->Visible);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(m->edName->isEnabled());
  EXPECT_EQ(m->edName->text(), "a");
  QTest::mouseClick(m->ListBox->viewport(), Qt::LeftButton, {}, QPoint(33, y));  // line mode
  EXPECT_TRUE(a->solid);
  QTest::mouseClick(m->ListBox->viewport(), Qt::LeftButton, {}, QPoint(5, y));  // swatch
  EXPECT_TRUE(m->ColorRows->ColorForm->isVisible());
  EXPECT_EQ(changes, 2);
  m->ColorRows->ColorForm->Click(65, 5);
  EXPECT_EQ(a->Color, 0x003300u);
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(m->ColorRows->ColorForm->isVisible());

  // Second row (items are 15 pixels high), right of the line-mode box: nothing toggles, but the
  // change is still reported; the edits show the first selected curve.
  auto b = Add(u"b", {});
  m->SetCurveBlock(block);
  m->FormShow();
  QTest::mouseClick(m->ListBox->viewport(), Qt::LeftButton, {}, QPoint(45, 15 + y));
  EXPECT_TRUE(b->Visible);
  EXPECT_FALSE(b->solid);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(m->edName->text(), "b");
  QTest::mouseClick(m->ListBox->viewport(), Qt::LeftButton, {}, QPoint(20, 15 + y));
  EXPECT_FALSE(b->Visible);
  m->ListBox->clearSelection();
  m->ListBox->item(0)->setSelected(true);

  m->edRadius->setText("abc");
  m->edExit(1);
  EXPECT_EQ(a->Radius, 2);
  EXPECT_EQ(messages.size(), 1u);
  m->edRadius->setText("7");
  m->edExit(1);
  m->edName->setText("renamed");
  m->edExit(0);
  EXPECT_EQ(a->Radius, 7);
  EXPECT_EQ(a->Name, u"renamed");
  EXPECT_EQ(m->ListBox->item(0)->text(), "renamed");
  EXPECT_EQ(changes, 6);  // a new name raises nothing
}

TEST_F(ManagerTest, PlotAdoptsTheManagersList) {
  QWidget host;
  host.resize(400, 300);
  TPole pole(&host);
  pole.setGeometry(0, 0, 400, 300);
  pole.AddNewLine();
  pole.AddNewLine();
  QTimer::singleShot(0, [&] {
    TCustomCurveManager* cm = pole.CurveManager();
    ASSERT_TRUE(cm->isVisible());
    cm->ListBox->item(0)->setSelected(true);
    cm->DeleteClick();
    cm->btClose->click();
  });
  pole.ocCurvesManager();
  EXPECT_EQ(pole.N(), 1);
}

TEST(ColorRows, ClickTable) {
  const struct { int x, y; std::optional<TColor> want; } cases[] = {
      {5, 5, 0x000000},   {355, 55, 0xFFFFFF}, {65, 5, 0x003300},  {15, 5, 0x330000},
      {5, 15, 0x000033},  {355, 65, 0xFFFFFF}, {5, 65, 0x000000},  {15, 65, 0x070707},
      {10, 5, 0x330000},  {11, 11, 0x330033},  {360, 5, std::nullopt}, {100, 75, std::nullopt},
      {-1, 5, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ColorAt(c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_TRUE(OverMoreButton(170, 80));
  EXPECT_FALSE(OverMoreButton(160, 80));
}

TEST_F(ManagerTest, ColourPopup) {
  TColorRows rows;
  rows.Execute();
  TColorForm* f = rows.ColorForm;
  EXPECT_EQ(f->size(), QSize(363, 90));
  f->Click(5, 5);  // no handler: nothing, the popup stays
  EXPECT_TRUE(f->isVisible());
  std::vector<TColor> got;
  rows.OnColorChoose = [&](TColor c) { got.push_back(c); };
  rows.Execute();
  f->Click(355, 55);
  EXPECT_EQ(got, (std::vector<TColor>{0xFFFFFF}));
  EXPECT_FALSE(f->isVisible());
  // "More...": cancelled gives nothing; confirmed gives the dialog's colour.
  rows.Execute();
  f->RunColorDialog = [](QColor&) { return false; };
  f->Click(170, 80);
  EXPECT_FALSE(f->isVisible());
  rows.Execute();
  f->RunColorDialog = [](QColor& c) { c = QColor(1, 2, 3); return true; };
  f->Click(170, 80);
  EXPECT_EQ(got.back(), 0x030201u);
  // The picture: a cube cell and a grey cell in their colours.
  EXPECT_EQ(f->Bitmap().pixel(6, 6) & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(f->Bitmap().pixel(356, 66) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(f->Bitmap().pixel(66, 6) & 0xFFFFFF, 0x003300u);  // QRgb is 0xRRGGBB: green 0x33
}

TEST_F(ManagerTest, ListItemShapes) {
  auto a = Add(u"visible dots", {{1, 2}});
  a->Color = 0x0000FF;  // red
  a->Visible = true;
  a->solid = false;
  auto b = Add(u"hidden line", {{1, 2}});
  b->Color = 0xFF0000;  // blue
  b->Visible = false;
  b->solid = true;
  Open();
  QApplication::processEvents();  // the list lays its items out later
  const QImage img = m->ListBox->viewport()->grab().toImage();
  Shot(*m->ListBox, "manager_list.png");
  // Items are 15 pixels high, h = 16; every box leaves out its right and bottom edge.
  for (int T : {0, 15}) {
    // Swatch (2, T + 2, 14, T + 14), lamp (16, T + 2, 28, T + 14), line mode (30, T + 2, 42, T + 14).
    EXPECT_EQ(Extent(img, QRect(1, T + 1, 14, 14), kSilverRgb), QRect(2, T + 2, 12, 12)) << T;
    EXPECT_EQ(Extent(img, QRect(15, T + 1, 14, 14), kSilverRgb), QRect(16, T + 2, 12, 12)) << T;
    EXPECT_EQ(Extent(img, QRect(29, T + 1, 14, 14), kSilverRgb), QRect(30, T + 2, 12, 12)) << T;
  }
  EXPECT_EQ(img.pixel(7, 7) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(21, 7) & 0xFFFFFF, 0xFFFF00u);  // lamp on: yellow
  EXPECT_EQ(img.pixel(21, 22) & 0xFFFFFF, 0x000000u);
  // Not solid: the dot (34, 6, 38, 10). Solid: the line from (32, 19) to (40, 27) without its end.
  EXPECT_EQ(Extent(img, QRect(31, 3, 10, 10), kWhiteRgb), QRect(34, 6, 4, 4));
  EXPECT_EQ(Extent(img, QRect(31, 18, 10, 10), kWhiteRgb), QRect(32, 19, 8, 8));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(img.pixel(32 + i, 19 + i) & 0xFFFFFF, 0u) << i;
}

TEST_F(ManagerTest, ColourPopupShapes) {
  TColorRows rows;
  rows.Execute();
  TColorForm* f = rows.ColorForm;
  QMouseEvent move(QEvent::MouseMove, QPointF(15, 5), f->mapToGlobal(QPointF(15, 5)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(f, &move);
  const QImage img = f->grab().toImage();
  Shot(*f, "colour_popup.png");
  auto at = [&](int x, int y) { return img.pixel(x, y) & 0xFFFFFF; };
  // The frame (0, 0, 363, 90): all four sides inside the popup.
  for (QPoint p : {QPoint(0, 45), QPoint(362, 45), QPoint(181, 0), QPoint(181, 89)}) EXPECT_EQ(at(p.x(), p.y()), 0u) << p.x();
  EXPECT_EQ(at(361, 45), kSilverRgb);
  EXPECT_EQ(at(181, 88), kSilverRgb);
  // Cube cell (block 0, row 1, column 3): (32, 12, 41, 21), 9 pixels, then a 1-pixel gap.
  EXPECT_EQ(Extent(img, QRect(31, 11, 11, 11), kSilverRgb), QRect(32, 12, 9, 9));
  EXPECT_EQ(at(36, 16), 0x330099u);  // red 51, blue 153 (QRgb is 0xRRGGBB)
  // Grey cell 20: (202, 62, 211, 71), its grey inside a black outline.
  EXPECT_EQ(Extent(img, QRect(201, 61, 11, 11), kSilverRgb), QRect(202, 62, 9, 9));
  EXPECT_EQ(at(206, 66), 0x919191u);  // trunc(20 * 255 / 35) = 145
  for (QPoint p : {QPoint(202, 66), QPoint(210, 66), QPoint(206, 62), QPoint(206, 70)}) EXPECT_EQ(at(p.x(), p.y()), 0u);
  // "More..." (160, 73, 204, 88): outline on 160 and 203, 73 and 87.
  for (QPoint p : {QPoint(160, 80), QPoint(203, 80), QPoint(200, 73), QPoint(200, 87)}) EXPECT_EQ(at(p.x(), p.y()), 0u) << p.x() << "," << p.y();
  EXPECT_EQ(at(204, 80), kSilverRgb);
  EXPECT_EQ(at(200, 88), kSilverRgb);
  EXPECT_EQ(at(202, 80), kSilverRgb);
  // Hover at (15, 5): the blue box (11, 1, 22, 12) shows as a 1-pixel frame around cell 1, in the
  // gaps between it and its neighbours.
  for (QPoint p : {QPoint(11, 5), QPoint(21, 5), QPoint(15, 1), QPoint(15, 11), QPoint(11, 1), QPoint(21, 11)})
    EXPECT_EQ(at(p.x(), p.y()), 0x0000FFu) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(21, 12), QPoint(11, 12)}) EXPECT_EQ(at(p.x(), p.y()), kSilverRgb) << p.x() << "," << p.y();
  EXPECT_EQ(at(12, 5), 0u);  // cell 1's outline
  EXPECT_EQ(at(22, 5), 0u);  // cell 2's outline
  f->close();
}
