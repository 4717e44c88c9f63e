// A strict check of one JSON text (RFC 8259), by the library the program
// reads JSON with: well-formed UTF-8 only, no encoded surrogates, \u
// escapes that pair surrogates properly, nothing after the value but
// white space.
#pragma once

#include <string_view>

bool IsStrictJson(std::string_view text);
