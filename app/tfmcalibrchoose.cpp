#include "app/tfmcalibrchoose.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

TfmCalibrChoose::TfmCalibrChoose(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName("fmCalibrChoose");
  setWindowTitle("Choose actual file");
  setModal(true);
  resize(202, 166);
  auto* root = new QVBoxLayout(this);
  // Narrow margins leave the list as much of the small window as they can.
  root->setContentsMargins(4, 4, 4, 4);
  root->setSpacing(4);
  sListBox = new QListWidget(this);
  sListBox->setObjectName("sListBox");
  sListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  root->addWidget(sListBox, 1);
  auto* row = new QHBoxLayout;
  btOk = new QPushButton("Ok", this);
  btOk->setObjectName("btOk");
  btCancel = new QPushButton("Cancel", this);
  btCancel->setObjectName("btCancel");
  row->addWidget(btOk);
  row->addWidget(btCancel);
  root->addLayout(row);
  connect(btOk, &QPushButton::clicked, this, &TfmCalibrChoose::btOkClick);
  connect(btCancel, &QPushButton::clicked, this, &TfmCalibrChoose::btCancelClick);
}

void TfmCalibrChoose::showEvent(QShowEvent* event) {
  // Closing the window any way but Ok yields no choice.
  result_ = -1;
  // A small tool window over the middle of the main window.
  if (QWidget* owner = parentWidget()) {
    const QRect frame = owner->window()->frameGeometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(event);
}

void TfmCalibrChoose::btOkClick() {
  result_ = -1;
  for (int i = 0; i < sListBox->count(); ++i) {
    if (sListBox->item(i)->isSelected()) {
      result_ = i;
      break;
    }
  }
  accept();
}

void TfmCalibrChoose::btCancelClick() {
  result_ = -1;
  reject();
}
