#include "app/forms.h"

#include "app/tfmcalibr.h"
#include "app/tfmcalibrchoose.h"
#include "app/tfmftdiconfig.h"
#include "app/tfmgraph.h"
#include "app/tfmmain.h"
#include "app/tfmupdate.h"

TfmMain* fmMain = nullptr;
TfmUpdate* fmUpdate = nullptr;
TfmFTDIConfig* fmFTDIConfig = nullptr;
TfmCalibr* fmCalibr = nullptr;
TfmGraph* fmGraph = nullptr;
TfmCalibrChoose* fmCalibrChoose = nullptr;

void CreateForms() {
  fmMain = new TfmMain;
  fmUpdate = new TfmUpdate(fmMain);
  fmFTDIConfig = new TfmFTDIConfig(fmMain);
  fmCalibr = new TfmCalibr;
  fmGraph = new TfmGraph;
  fmCalibrChoose = new TfmCalibrChoose(fmMain);
}

void DestroyForms() {
  delete fmCalibrChoose;
  fmCalibrChoose = nullptr;
  delete fmGraph;
  fmGraph = nullptr;
  delete fmCalibr;
  fmCalibr = nullptr;
  delete fmFTDIConfig;
  fmFTDIConfig = nullptr;
  delete fmUpdate;
  fmUpdate = nullptr;
  delete fmMain;
  fmMain = nullptr;
}
