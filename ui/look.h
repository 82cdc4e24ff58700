// The program's look: Fusion with a dark palette and the design's font size.
#pragma once

// Pixel size of the program's font: the design's 8-point sans at 96 dots per inch.
inline constexpr int kDesignFontPixels = 11;

class QApplication;
void ApplyDarkLook(QApplication& app);
