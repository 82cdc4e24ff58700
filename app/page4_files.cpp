// Page 4 of the wizard and the preference files (save, restore from the PC).
#include "app/tfmmain.h"

void TfmMain::BuildPage4() {}

void TfmMain::btOpenPCClick() {}

void TfmMain::sButton5Click() {}
