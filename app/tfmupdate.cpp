/*
 * Builds the modal firmware update tool window and opens it tagged.
 */
#include "app/tfmupdate.h"

TfmUpdate::TfmUpdate(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName("fmUpdate");
  setWindowTitle("Update");
  setModal(true);
  resize(295, 119);
}

void TfmUpdate::Execute(int tag) {
  // Stored before exec, which blocks until closing.
  setProperty("Tag", tag);
  exec();
}
