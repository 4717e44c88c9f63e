// Reads back the flat JSON objects that JsonLine writes (a child's
// --json events): strings unescaped, numbers and true/false as written.
#pragma once

#include <map>
#include <string>
#include <string_view>

// Empty when line is not such an object.
std::map<std::string, std::string> ParseFlatJson(std::string_view line);
