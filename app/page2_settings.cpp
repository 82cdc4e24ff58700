// Page 2 of the wizard: the unit's options, limits and step sizes.
#include "app/tfmmain.h"

void TfmMain::BuildPage2() {}

void TfmMain::btGetDataClick() {}

void TfmMain::OnOptions(std::uint8_t) {}

void TfmMain::OnLimits(const ox::protocol::TLimitsData&) {}
