// Where Preferences.ini lives and the installation settings kept in it.
#pragma once

#include <QString>

// The program's folder when it is writable (a portable install), else the user's configuration
// folder. ORDAVEX_CONFIG_DIR, when set, names the folder instead (tests, several set-ups).
QString PreferencesIniPath();

// Base address of the maker's web server ([Server] WebBase); empty means work offline.
QString WebBaseAddress();
