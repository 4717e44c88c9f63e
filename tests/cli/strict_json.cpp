/*
 * Answers whether a text parses as JSON, without throwing on bad input.
 */
#include "strict_json.h"

#include <nlohmann/json.hpp>

bool IsStrictJson(std::string_view text) { return nlohmann::json::accept(text); }
