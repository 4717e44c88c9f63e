// The program's texts as the driver expects them on screen. Apart from the
// driver's own file: the core's text header and <windows.h> do not mix.
#pragma once

#include <string>
#include <vector>

std::string ExpectedTitle();
std::string ExpectedInstructions(bool chinese);
std::string ExpectedSuccessMessage();
std::string ExpectedSuccessLabel(bool chinese);
std::string ExpectedStopQuestion(bool chinese);
// The progress bar's name for screen readers.
std::string ExpectedProgressName(bool chinese);
// What a whole update that writes announces: each phase, each quarter.
std::vector<std::string> ExpectedAnnouncements(bool chinese);
// The two boxes of an update whose controller was lost at its very end.
std::vector<std::string> ExpectedUnfinishedEnd(bool chinese);
