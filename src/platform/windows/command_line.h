// A Win32 command line is one string that the started program splits
// again (CommandLineToArgvW, the C runtime). These build it so that the
// split gives back exactly the arguments we meant.
#pragma once

#include <string>
#include <vector>

// One argument as it must appear after the program's name: unchanged when
// it needs no quotes, otherwise quoted with its quotes and the backslashes
// before them escaped.
std::wstring QuoteArgument(const std::wstring& argument);

// argv[0] (the program's path) followed by the quoted arguments; empty
// with *error saying why when no command line can carry them.
std::wstring BuildCommandLine(const std::vector<std::string>& argv, std::string* error);
