#include "app/tfmupdate.h"

TfmUpdate::TfmUpdate(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName("fmUpdate");
  setWindowTitle("Update");
  setModal(true);
  resize(295, 119);
}
