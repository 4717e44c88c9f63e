// Where the installation puts the programs, as the build was configured.
// Its own source file, so that a test program can link its own answer in
// place of this one.
#pragma once

const char* InstalledBinaryDirectory();
// Where the installation puts the trusted keys of the package; in a file
// of its own too (installed_keys.cpp).
const char* InstalledKeyDirectory();
// Where the package's settings.ini lies (the system's settings); in a file
// of its own (installed_settings.cpp).
const char* InstalledSettingsDirectory();
