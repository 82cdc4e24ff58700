// The program's windows and their owner: made in this order (main window, update, production,
// graph, calibration, calibration chooser), deleted in the reverse order, and connected with typed
// connections here, so that no window below app/ knows the main window's class. main() owns one;
// window tests make one per case.
#pragma once

#include <memory>

class QString;
namespace ox {
struct Context;
}

class TfmMain;
class TfmUpdate;
class TfmFTDIConfig;
class TfmCalibr;
class TfmGraph;
class TfmCalibrChoose;

class TForms {
 public:
  // Needs a QApplication. `config_dir`: the settings folder asked for (ui/settings.h), empty for
  // the default one. The clock and backend the context points to must outlive the windows.
  TForms(const ox::Context& ctx, const QString& config_dir);
  ~TForms();
  TForms(const TForms&) = delete;
  TForms& operator=(const TForms&) = delete;

  // Members go in reverse order: a window goes before the windows it uses.
  std::unique_ptr<TfmMain> fmMain;
  std::unique_ptr<TfmUpdate> fmUpdate;
  std::unique_ptr<TfmFTDIConfig> fmFTDIConfig;
  std::unique_ptr<TfmGraph> fmGraph;
  std::unique_ptr<TfmCalibr> fmCalibr;
  std::unique_ptr<TfmCalibrChoose> fmCalibrChoose;
};
