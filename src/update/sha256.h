// SHA-256, for telling whether two runs hold the same image bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The digest as 64 lowercase hex digits.
std::string Sha256Hex(const uint8_t* data, size_t size);
