// The program keeps its texts in UTF-8; Win32 takes UTF-16. These convert
// at the calls, and only there.
#pragma once

#include <string>

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, size_t length);

// The system's text for a Win32 error code, without its line end.
std::string SystemErrorText(unsigned long code);
