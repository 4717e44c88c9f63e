// What our windowed programs (-mwindows) share at start: their arguments
// as UTF-8, and a way to answer --help or an error without a console of
// their own.
#pragma once

#include <string>
#include <vector>

// The command line without the program's name.
std::vector<std::string> ProgramArguments();

// In the console the program was started from, or in a box when none.
void TellUser(const std::string& caption, const std::string& text, bool error);
