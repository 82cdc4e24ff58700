// The controls EnabledAll switches, in the order the wizard lists them; every one is a
// command control of the frame or of pages 1 to 3, found by its name.
#pragma once

namespace oxtest {

inline constexpr const char* kEnabledAllNames[] = {
    "btGetData", "btSetData", "btNext", "btClose", "btReEnumerate", "btUpdate", "btUpdatePC", "btOpen",
    "btOpenPC", "btSaveEEPROM", "btReboot", "btVIDERO", "btVUD", "btFTDI", "btSaveEEPROM2", "btReboot2",
    "btGetCalibrData", "btSetCalibrData",
    "cbPTSHOW", "cbHEATER", "cbSHOWBATT", "cbCH1DSBL", "cbCH2DSBL",
    "edCH1MAXU", "edCH1MINU", "edCH1MAXI", "edCH1MINI", "edCH2MAXU", "edCH2MINU", "edCH2MAXI", "edCH2MINI",
    "edCH1STEPU", "edCH1STEPI", "edCH2STEPU", "edCH2STEPI", "edHEATERSTEP",
    "btCal1I", "btCal1U", "btCal2I", "btCal2U", "btCalHeat",
    "btReadADC1", "btReadADC2", "sButton2", "sButton3", "sButton1", "sButton4"};

}  // namespace oxtest
