#include "app/forms.h"

#include <QTimer>

#include "app/page1_welcome.h"
#include "app/page3_constants.h"
#include "app/page4_save.h"
#include "app/tfmcalibrchoose.h"
#include "app/tfmmain.h"
#include "calibration/tfmcalibr.h"
#include "calibration/tfmgraph.h"
#include "firmware/tfmupdate.h"
#include "production/core/carried.h"
#include "production/tfmftdiconfig.h"
#include "ui/settings.h"

TForms::TForms(const ox::Context& ctx, const QString& config_dir) {
  fmMain = std::make_unique<TfmMain>(ctx, config_dir);
  TfmMain* main = fmMain.get();
  fmUpdate = std::make_unique<TfmUpdate>(*main, main);
  fmFTDIConfig = std::make_unique<TfmFTDIConfig>(*main, main);
  fmFTDIConfig->SetBootloaderText(std::string(ox::production::CarriedBootloaderHex()));
  // Test #3: the update window, unattended.
  TfmUpdate* update = fmUpdate.get();
  fmFTDIConfig->RunUpdate = [update] { return update->ExecuteUnattended(); };
  fmGraph = std::make_unique<TfmGraph>();
  fmCalibr = std::make_unique<TfmCalibr>(*main, *fmGraph);
  fmCalibrChoose = std::make_unique<TfmCalibrChoose>(main);

  QObject::connect(main->Welcome, &TWelcomePage::UpdateFirmware, update, &TfmUpdate::Execute);
  // Closing the update window with its button looks for the unit again.
  QObject::connect(update, &TfmUpdate::ReEnumerateRequested, main->tStartTimer, qOverload<>(&QTimer::start));
  QObject::connect(update, &TfmUpdate::RunStarting, main->tStartTimer, &QTimer::stop);
  QObject::connect(main->Welcome, &TWelcomePage::OpenBaseConfiguration, fmFTDIConfig.get(), &QDialog::exec);
  QObject::connect(main->Constants, &TConstantsPage::CalibrationRequested, fmCalibr.get(), &TfmCalibr::Calibration);
  // The main window takes over when the calibration window closes.
  QObject::connect(fmCalibr.get(), &TfmCalibr::Closed, main, &QWidget::activateWindow);
  main->SetCalibrationSettings(fmCalibr.get());
  main->Save->SetChooser(fmCalibrChoose.get());
  fmCalibr->LoadMeterLibraries(ReadMeterLibraries(main->PreferencesIni()));
}

TForms::~TForms() {
  // The main window's children (update, production, chooser) go first, as members in reverse
  // order; the main window must not hold pointers to them meanwhile.
  if (fmMain) {
    fmMain->SetCalibrationSettings(nullptr);
    fmMain->Save->SetChooser(nullptr);
  }
  fmCalibrChoose.reset();
  fmCalibr.reset();
  fmGraph.reset();
  fmFTDIConfig.reset();
  fmUpdate.reset();
  fmMain.reset();
}
