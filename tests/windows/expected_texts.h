// The program's texts as the driver expects them on screen, in a language
// given by its locale name ("en_US", "zh_CN", "de_DE"). Apart from the
// driver's own file: the core's text header and <windows.h> do not mix.
#pragma once

#include <string>
#include <vector>

std::string ExpectedTitle();
std::string ExpectedInstructions(const std::string& language);
std::string ExpectedSuccessMessage();
std::string ExpectedSuccessLabel(const std::string& language);
std::string ExpectedStopQuestion(const std::string& language);
// The progress bar's name for screen readers.
std::string ExpectedProgressName(const std::string& language);
// What a whole update that writes announces: each phase, each quarter.
std::vector<std::string> ExpectedAnnouncements(const std::string& language);
// The two boxes of an update whose controller was lost at its very end.
std::vector<std::string> ExpectedUnfinishedEnd(const std::string& language);
