// The program's six windows, created once at start in this order and kept until it ends, and the
// typed connections between them.
#pragma once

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

extern TfmMain* fmMain;
extern TfmUpdate* fmUpdate;
extern TfmFTDIConfig* fmFTDIConfig;
extern TfmCalibr* fmCalibr;
extern TfmGraph* fmGraph;
extern TfmCalibrChoose* fmCalibrChoose;

// Creates the six windows (main window first) on the context and connects them; needs a
// QApplication. `config_dir`: the settings folder asked for (app/settings.h), empty for the
// default one. The clock and backend the context points to must outlive the windows.
void CreateForms(const ox::Context& ctx, const QString& config_dir);
// Deletes them in reverse order (tests create and delete them per case).
void DestroyForms();
