#include "app/forms.h"

#include "app/page1_welcome.h"
#include "app/page3_constants.h"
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

void CreateForms(const ox::Context& ctx, const QString& config_dir) {
  fmMain = new TfmMain(ctx, config_dir);
  fmUpdate = new TfmUpdate(fmMain);
  fmFTDIConfig = new TfmFTDIConfig(*fmMain, fmMain);
  fmCalibr = new TfmCalibr(ctx);
  fmGraph = new TfmGraph;
  fmCalibrChoose = new TfmCalibrChoose(fmMain);

  QObject::connect(fmMain->Welcome, &TWelcomePage::UpdateFirmware, fmUpdate, &TfmUpdate::Execute);
  QObject::connect(fmMain->Welcome, &TWelcomePage::OpenBaseConfiguration, fmFTDIConfig, &QDialog::exec);
  QObject::connect(fmMain->Constants, &TConstantsPage::CalibrationRequested, fmCalibr, &TfmCalibr::Calibration);
  fmMain->SetCalibrationWindow(fmCalibr);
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
