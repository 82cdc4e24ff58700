// The program's look: Fusion with a dark palette and the font size.
#pragma once

// Pixel size of the program's font: an 8-point sans at 96 dots per inch.
inline constexpr int kFontPixels = 11;

class QApplication;
void ApplyDarkLook(QApplication& app);
