// The program's look: Fusion with a dark palette.
#pragma once

class QApplication;
void ApplyDarkLook(QApplication& app);
