// Numbers in the pages' edits: the user's decimal separator, and putting a long number into a
// narrow edit so that its first digits show.
#pragma once

class QLineEdit;
class QString;

// The user's decimal separator, as numbers are shown and read ('.' when it is not one ASCII
// character).
char DecimalSeparator();
void ShowNumber(QLineEdit* edit, const QString& text);
