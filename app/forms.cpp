#include "app/forms.h"

#include <QTimer>

#include "app/page1_welcome.h"
#include "app/settings.h"
#include "app/page3_constants.h"
#include "app/page4_save.h"
#include "app/tfmcalibr.h"
#include "app/tfmcalibrchoose.h"
#include "app/tfmftdiconfig.h"
#include "app/tfmgraph.h"
#include "app/tfmmain.h"
#include "app/tfmupdate.h"
#include "firmware/core/carried.h"

TfmMain* fmMain = nullptr;
TfmUpdate* fmUpdate = nullptr;
TfmFTDIConfig* fmFTDIConfig = nullptr;
TfmCalibr* fmCalibr = nullptr;
TfmGraph* fmGraph = nullptr;
TfmCalibrChoose* fmCalibrChoose = nullptr;

void CreateForms(const ox::Context& ctx, const QString& config_dir) {
  fmMain = new TfmMain(ctx, config_dir);
  fmUpdate = new TfmUpdate(*fmMain, fmMain);
  fmFTDIConfig = new TfmFTDIConfig(*fmMain, fmMain);
  fmFTDIConfig->SetBootloaderText(std::string(ox::firmware::CarriedBootloaderHex()));
  // Test #3: the update window, unattended.
  fmFTDIConfig->RunUpdate = [] { return fmUpdate->ExecuteUnattended(); };
  fmCalibr = new TfmCalibr(ctx);
  fmGraph = new TfmGraph;
  fmCalibrChoose = new TfmCalibrChoose(fmMain);

  QObject::connect(fmMain->Welcome, &TWelcomePage::UpdateFirmware, fmUpdate, &TfmUpdate::Execute);
  // Closing the update window with its button looks for the unit again.
  QObject::connect(fmUpdate, &TfmUpdate::ReEnumerateRequested, fmMain->tStartTimer, qOverload<>(&QTimer::start));
  QObject::connect(fmUpdate, &TfmUpdate::RunStarting, fmMain->tStartTimer, &QTimer::stop);
  QObject::connect(fmMain->Welcome, &TWelcomePage::OpenBaseConfiguration, fmFTDIConfig, &QDialog::exec);
  QObject::connect(fmMain->Constants, &TConstantsPage::CalibrationRequested, fmCalibr, &TfmCalibr::Calibration);
  fmMain->SetCalibrationWindow(fmCalibr);
  fmMain->Save->SetChooser(fmCalibrChoose);
  fmCalibr->SetWindows(fmMain, fmGraph);
  fmCalibr->LoadMeterLibraries(ReadMeterLibraries(fmMain->PreferencesIni()));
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
