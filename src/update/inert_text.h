// Text that comes from outside the program (another process's name, a file
// name, a device's serial, a field of a stored record), made safe to show
// on a terminal or in a window.
#pragma once

#include <string>
#include <string_view>

// text with each control character (C0, DEL, C1), each direction control
// (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), each byte that is not
// part of a well-formed UTF-8 character written as \xNN per byte, so that nothing in it can move
// the cursor, retitle a terminal, hide what follows or turn text around; every other character,
// Chinese and the backslashes of Windows paths included, stays as it is.
std::string InertText(std::string_view text);
