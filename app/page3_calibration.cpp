// Page 3 of the wizard: calibration constants, pressure and the temperature table.
#include "app/tfmmain.h"

void TfmMain::BuildPage3() {}

void TfmMain::btGetCalibrDataClick() {}

void TfmMain::OnConstants(const ox::protocol::TEEConstThread&) {}

void TfmMain::OnPage(const std::uint8_t*) {}
