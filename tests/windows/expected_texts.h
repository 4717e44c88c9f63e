// The program's texts as the driver expects them on screen. Apart from the
// driver's own file: the core's text header and <windows.h> do not mix.
#pragma once

#include <string>

std::string ExpectedTitle();
std::string ExpectedInstructions(bool chinese);
std::string ExpectedSuccessMessage();
std::string ExpectedSuccessLabel(bool chinese);
std::string ExpectedStopQuestion(bool chinese);
