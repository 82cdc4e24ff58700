/*
 * Sets up an empty modal tool dialog for base configuration and test.
 */
#include "app/tfmftdiconfig.h"

TfmFTDIConfig::TfmFTDIConfig(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName("fmFTDIConfig");
  setWindowTitle("Base configuration & test");
  setModal(true);
  resize(342, 244);
}
